// The ringtone through a private PulseAudio server: a sink input while a reported call rings,
// replayed when a round ends, gone within 200 ms of answer, end or decline.
#include "recording_delegate.h"

#include "callsystem/call_controller.h"
#include "support/keyring_fixture.h"
#include "support/notification_server_double.h"
#include "support/pulse_fixture.h"

#include <QTest>

using namespace velmora;
using namespace velmora::callsystem;
using namespace velmora::callsystem::test;
using namespace velmora::test;
using telephony::CallEndedReason;
using telephony::CallHandle;
using telephony::CallUpdate;

// Watches the ringtone from outside, through the sink inputs pactl lists: none means silence, one
// means a sound is playing, and a new index means a new stream. The notification server is needed
// only for declining by a click.
class TestRingtone : public QObject {
    Q_OBJECT

    PulseFixture pulse_;
    KeyringFixture bus_;
    NotificationServerDouble server_;

    // The indexes of the server's sink inputs.
    QStringList sinkInputs()
    {
        QString output;
        // A failed pactl gives a list with one entry that is no index, so a failure never looks
        // like silence. It does have size 1, which is why stops() checks for it by name.
        if (pulse_.pactl({"list", "short", "sink-inputs"}, &output) != 0)
            return {QStringLiteral("pactl-failed")};
        QStringList indexes;
        // The short list has one line for each stream with tab-separated fields, the index first:
        // "7", a tab and the rest gives "7".
        for (const QString &line : output.split('\n', Qt::SkipEmptyParts))
            indexes << line.section('\t', 0, 0);
        return indexes;
    }

    // A ringing-only provider (no notification, no inhibitor) with a delegate.
    struct Ringing {
        // Declared before the provider and so destroyed after it. configuration() is static
        // because it runs while the members are still being initialised.
        std::shared_ptr<RecordingDelegate> delegate = std::make_shared<RecordingDelegate>();
        Provider provider{configuration()};

        static ProviderConfiguration configuration()
        {
            // playsRingtone is not touched, so the ringtone comes from the default configuration.
            ProviderConfiguration c;
            c.inhibitsSleep = false;
            c.showsIncomingCallNotification = false;
            return c;
        }
        Ringing() { provider.setDelegate(delegate); }
    };

private slots:
    // No logind double is started here, which is why the providers in these tests turn
    // inhibitsSleep off.
    void initTestCase()
    {
        QString error;
        QVERIFY2(pulse_.start(&error), qPrintable(error));
        QVERIFY2(bus_.start(KeyringFixture::Mode::NoSecretService, &error), qPrintable(error));
        QVERIFY2(server_.start(bus_.busAddress(), &error), qPrintable(error));
    }

    void stops_data()
    {
        QTest::addColumn<QString>("how");
        QTest::newRow("answer") << "answer";
        QTest::newRow("end") << "end";
        QTest::newRow("decline") << "decline";
        QTest::newRow("remote end") << "remote";
    }

    void stops()
    {
        QFETCH(QString, how);

        // Ringing is not used because its configuration shows no notification, and the "decline"
        // row needs one to click on.
        ProviderConfiguration configuration;
        configuration.inhibitsSleep = false;
        auto delegate = std::make_shared<RecordingDelegate>();
        Provider provider(configuration);
        provider.setDelegate(delegate);
        CallController controller;
        server_.notifications.clear();

        CallUpdate update;
        update.remoteHandle = CallHandle{CallHandle::Type::PhoneNumber, "+351912345678"};
        provider.reportNewIncomingCall(callId(1), update, [](std::exception_ptr) {});
        // A size of 1 also rules out two streams for one call. The server's log is printed when no
        // sound appears.
        QVERIFY2(QTest::qWaitFor([&] { return sinkInputs().size() == 1; }, 10000), qPrintable(pulse_.log()));
        QVERIFY(sinkInputs() != QStringList{"pactl-failed"});

        if (how == "answer") {
            controller.requestTransaction(std::make_shared<AnswerCallAction>(callId(1)), [](std::exception_ptr) {});
        } else if (how == "end") {
            controller.requestTransaction(std::make_shared<EndCallAction>(callId(1)), [](std::exception_ptr) {});
        } else if (how == "decline") {
            // The notification has to be listed and, after the turns, its id known to the provider
            // before a click on it can be matched to the call.
            QVERIFY(QTest::qWaitFor([&] { return server_.notifications.size() == 1; }, 5000));
            turns();
            server_.invokeAction(server_.notifications[0].id, "decline");
        }
        // A remote end is reported straight to the provider and involves no action. The other
        // three reach the delegate as an action, and fulfilling it is the moment from which the
        // silence is timed.
        if (how == "remote") {
            provider.reportCallEnded(callId(1), 0, CallEndedReason::remoteEnded);
        } else {
            QVERIFY(QTest::qWaitFor([&] { return !delegate->performed.empty(); }, 5000));
            delegate->performed[0]->fulfill();
        }
        // A fixed wait and not a poll, since 200 ms is the limit being tested.
        QTest::qWait(200);
        QCOMPARE(sinkInputs(), QStringList());
    }

    // A round of the sound lasts about 1.5 s; the ringtone plays again after it.
    void loops()
    {
        Ringing ringing;
        Provider &provider = ringing.provider;

        provider.reportNewIncomingCall(callId(1), {}, [](std::exception_ptr) {});
        QVERIFY(QTest::qWaitFor([&] { return sinkInputs().size() == 1; }, 10000));
        // The index of the first round. PulseAudio gives each new stream its own index, so another
        // one proves a new round and not a long first one.
        const QString first = sinkInputs().value(0);
        QVERIFY(QTest::qWaitFor(
            [&] {
                const auto now = sinkInputs();
                // The size is checked first because between two rounds the list can be empty, and
                // now[0] needs an entry.
                return now.size() == 1 && now[0] != first;
            },
            10000));
        // Ends the call after a replay, so the stop is also shown to work on a later round.
        provider.reportCallEnded(callId(1), 0, CallEndedReason::remoteEnded);
        QTest::qWait(200);
        QCOMPARE(sinkInputs(), QStringList());
    }

    // A ringing call keeps the sound while another call is answered; the last one stops it.
    void twoRingingCalls()
    {
        Ringing ringing;
        Provider &provider = ringing.provider;

        provider.reportNewIncomingCall(callId(1), {}, [](std::exception_ptr) {});
        provider.reportNewIncomingCall(callId(2), {}, [](std::exception_ptr) {});
        // Two ringing calls share one sound: the size has to be 1, not 2.
        QVERIFY(QTest::qWaitFor([&] { return sinkInputs().size() == 1; }, 10000));
        provider.reportCallEnded(callId(1), 0, CallEndedReason::answeredElsewhere);
        QTest::qWait(200);
        QCOMPARE(sinkInputs().size(), 1);
        // Call 2 was the last one ringing, so now the sound has to go within the same 200 ms.
        provider.reportCallEnded(callId(2), 0, CallEndedReason::declinedElsewhere);
        QTest::qWait(200);
        QCOMPARE(sinkInputs(), QStringList());
    }

    // What the provider closed on its way out reaches the server before the next test.
    void cleanup() { QVERIFY(NotificationServerDouble::flush()); }
};

QTEST_GUILESS_MAIN(TestRingtone)
#include "tst_ringtone.moc"
