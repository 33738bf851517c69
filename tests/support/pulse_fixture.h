// A private PulseAudio server with null sinks "speaker" and "headset" and a null source "mic".
// start() points PULSE_SERVER of this process at it.
#pragma once

#include "support/child_process.h"

#include <QString>
#include <QStringList>

namespace velmora::test {

class PulseFixture {
public:
    PulseFixture();
    ~PulseFixture();

    bool start(QString *error = nullptr);
    void stop();
    // Starts the server again on the same socket, after stop() or its death.
    bool restart(QString *error = nullptr);
    bool isRunning() const { return process_.isRunning(); }
    qint64 pid() const { return process_.pid(); }  // the server process

    QString server() const;  // "unix:<socket>"
    QProcessEnvironment environment() const;
    // Runs pactl against this server; returns its exit code.
    int pactl(const QStringList &args, QString *output = nullptr) const;
    // Sends lines of the server's own command language (pacmd's, e.g. "update-sink-proplist")
    // through its command socket, loaded on first use. Their output is not read: wait for their
    // effect. False when the socket could not take them.
    bool command(const QString &lines);
    QString log() const;

private:
    bool launch(QString *error);

    QString dir_;
    ChildProcess process_;
    bool commandSocket_ = false;  // the running server has its command socket
};

}  // namespace velmora::test
