// The demo's peers in one process: the service double with the demo tenant and its realtime
// feed on 127.0.0.1:443, kamailio with the test CA, a sipp answerer on number "900" (RTP echo)
// and, on `ring`, a sipp caller that rings alice.
//
// Standard input: "ring [NUMBER]" rings alice from NUMBER (a directory user's extension by
// default), "quit" (or the input's end) stops everything. Standard output: "ready", "registered"
// once alice's REGISTER succeeded, and "sipp ..." lines for each call's course ("sipp ring
// ringing|answered|cancelled|hung-up|refused CODE|failed|busy", "sipp 900 answered|ended|failed").
#pragma once

#include "sipp_peer.h"

#include "support/kamailio_fixture.h"
#include "support/realtime_double.h"
#include "support/service_double.h"

#include <QObject>
#include <QSocketNotifier>
#include <QString>
#include <QTimer>

#include <memory>

namespace velmora::demo {

class DemoService : public QObject {
    Q_OBJECT

public:
    struct Options {
        bool signedIn = false;  // a session of an earlier sign-in in the keychain
        int ringSeconds = 30;   // how long a `ring` rings before the caller gives up
    };

    explicit DemoService(Options options, QObject *parent = nullptr);
    ~DemoService() override;

    // Starts every peer and prints "ready"; false with the reason in `error`.
    bool start(QString *error);

signals:
    // "quit" or the end of the input: everything was stopped.
    void quitRequested();

private:
    void readInput();
    void command(const QString &line);
    void ring(const QString &number);
    void startAnswerer();
    void watchRegistration();
    void print(const QString &line);

    struct Ringing {
        bool answered = false;
        bool cancelled = false;
        QString refused;
    };

    Options options_;
    QString dir_;
    test::KamailioFixture kamailio_;
    test::ServiceDouble service_;
    test::RealtimeDouble realtime_;
    SippPeer answerer_;
    SippPeer caller_;
    Ringing ringing_;
    int rings_ = 0;
    QTimer registration_;
    std::unique_ptr<QSocketNotifier> input_;
    QByteArray pending_;
};

}  // namespace velmora::demo
