// The coordinator over the real engine adapter registering through kamailio: the registration
// log lines and posts (once per change), the registrar going away, and call events sent from
// the SIP thread reaching the main queue in their order.
#include "support/private_network.h"
#include "call_flows_rig.h"

#include "audio/audio_devices.h"
#include "engine/velmora_baresip.h"
#include "engine/velmora_baresip_testing.h"
#include "platform/log.h"
#include "platform/user_defaults.h"
#include "support/kamailio_fixture.h"
#include "support/temp_env.h"
#include "support/test_pki.h"
#include "telephony/baresip_engine.h"

#include <QFile>
#include <QRegularExpression>
#include <QTest>

#include <atomic>

using namespace velmora;
using namespace velmora::telephony;
using namespace velmora::telephony::test;

namespace {

// Copies the CA certificate of the shared test PKI under the name VelmoraSipTrust.pem into a new
// temporary folder, which is the only folder the bundle is given.
ResourceBundle trustBundle()
{
    const QString dir = velmora::test::makeTempDir("trust");
    QFile::copy(velmora::test::TestPki::shared().caFile, dir + "/VelmoraSipTrust.pem");
    return ResourceBundle({dir});
}

// The port and domain are read from the fixture, so the test calls this after kamailio has
// started.
VelmoraSipAccount aliceAccount(const velmora::test::KamailioFixture &kamailio)
{
    VelmoraSipAccount account;
    account.host = "127.0.0.1";
    account.port = kamailio.tlsPort();
    account.transport = "tls";
    account.domain = kamailio.domain();
    account.username = "alice";
    account.authorizationUser = "alice";
    account.password = "alice-secret";
    account.displayName = "Alice Velmora";
    account.extensionNumber = "201";
    return account;
}

// The (state, cause) of each "sip.registration.state=" line, in order.
QStringList registrationLines(const log::Capture &capture)
{
    QStringList lines;
    for (const QString &line : capture.lines()) {
        // The marker may stand anywhere in the line, and only the text after it is kept, for
        // example "registered cause=none". Lines without it are skipped.
        const int at = line.indexOf("sip.registration.state=");
        if (at >= 0)
            lines << line.mid(at + int(strlen("sip.registration.state=")));
    }
    return lines;
}

}  // namespace

class TstCallFlowsRegistration : public QObject {
    Q_OBJECT
private slots:
    void initTestCase()
    {
        isolateTestFolders();
        diagnosticEvents();
    }

    // One long scenario whose phases build on each other: register, send the burst over the live
    // engine, then lose the registrar. The final comparison covers the log and posts of all three.
    void registersThroughTheCoordinator()
    {
        velmora::test::KamailioFixture kamailio;
        QString error;
        QVERIFY2(kamailio.start(&error), qPrintable(error));

        // Call events sent from the SIP thread while it takes command 6.
        std::atomic<bool> burst{false};
        // Weak, because the hook outlives the rig and must not keep its coordinator alive. It is
        // filled in once the rig exists.
        std::weak_ptr<VelmoraCallCoordinator> target;
        engine::testing::Hooks hooks;
        // The exchange makes the burst one-shot: the first matching command after the flag is set
        // sends it and clears the flag. Other command types return before the exchange, so they
        // leave the flag set.
        hooks.commandTaken = [&](unsigned type) {
            if (type != VELMORA_CMD_CLEAR_PATH_CHANGE || !burst.exchange(false))
                return;
            // The locked pointer holds the coordinator for the whole loop; if it is already gone,
            // the loop does not run.
            const auto coordinator = target.lock();
            for (int i = 0; coordinator && i < 500; ++i)
                coordinator->engineCallStateDidChange("burst", i % 2 ? "ringing" : "dialing", QString::number(i));
        };
        // The engine gets a pointer to a local, so hooks must stay alive until setHooks(nullptr)
        // at the end.
        engine::testing::setHooks(&hooks);

        // Capturing starts before install() so that the first "registering" line is included.
        log::Capture capture;
        QuietAudioSession session;
        {
            BaresipEngine::Options options;
            options.audioModel = &audio::MacAudioDevices::fixture;
            options.report.emplace();
            options.report->microphonePermissionGranted = [] { return true; };
            options.report->loadSession = [] { return std::optional<api::MobileSession>(); };
            auto adapter = BaresipEngine::create(trustBundle(), session, options);
            CallFlowsRig rig(false);
            target = rig.coordinator;
            // Observing also starts before install(), since the posts are later matched one for
            // one against the whole log.
            Observed posts(VelmoraCallCoordinator::registrationChangedNotification);

            rig.coordinator->install(adapter, aliceAccount(kamailio));
            const auto executor = rig.coordinator->commandExecutor();
            QVERIFY(executor);
            executor->submit(uuid::generate(), std::nullopt, std::make_shared<VelmoraSipCommandToken>(),
                             [](SipEngine &e) { e.reregister(); }, {});
            QTRY_VERIFY2_WITH_TIMEOUT(rig.coordinator->registrationState().first == "registered",
                                      qPrintable(registrationLines(capture).join('\n')), 10000);
            const QStringList registering = registrationLines(capture);
            QVERIFY2(registering.indexOf("registering cause=none") >= 0, qPrintable(registering.join('\n')));
            // indexOf gives -1 for a missing entry, and the check above has ruled that out for
            // "registering", so this one proves both that "registered" was logged and that it came
            // later.
            QVERIFY2(registering.indexOf("registered cause=none") > registering.indexOf("registering cause=none"),
                     qPrintable(registering.join('\n')));


            // 500 events from the SIP thread, posted in the order they were sent.
            rig.store(makeCallRecord("burst", "outgoing", "dialing"));
            // Created after the record is stored, so the count of 500 starts from here.
            Observed changes(VelmoraCallCoordinator::callChangedNotification);
            // Set before the submit; otherwise the SIP thread could take the command while the
            // flag is still false and send nothing.
            burst = true;
            executor->submit(uuid::generate(), std::nullopt, std::make_shared<VelmoraSipCommandToken>(),
                             [](SipEngine &e) { e.clearPathChanges(); }, {});
            QTRY_COMPARE_WITH_TIMEOUT(int(changes.received.size()), 500, 10000);
            // Each event carried its index as the cause, so a swapped, lost or doubled event shows
            // up as a mismatch at its position.
            for (int i = 0; i < 500; ++i)
                QCOMPARE(changes.received[i].value("cause").toString(), QString::number(i));
            // The last index, 499, is odd, and odd indexes send "ringing".
            QCOMPARE(rig.stored("burst")->state, QStringLiteral("ringing"));
            // The burst's call-state records may have taken every capture slot; let them drain.
            QVERIFY(MobileDiagnostics::shared().drain(std::chrono::seconds(10)));

            // The registrar goes away: the account ends "error" or "disconnected".
            kamailio.stop();
            QTRY_VERIFY2_WITH_TIMEOUT(rig.coordinator->registrationState().first == "error" ||
                                          rig.coordinator->registrationState().first == "disconnected",
                                      qPrintable(registrationLines(capture).join('\n')), 20000);

            // One post per change of state or cause, none for a repeat.
            QStringList seen{"disconnected -"};
            // Rebuilds the expected posts from the log, starting from the state before any
            // registration. "registering cause=none" becomes "registering -", and an entry equal
            // to the one before it is dropped, so two such lines in a row count once.
            for (const QString &line : registrationLines(capture)) {
                const QString state = line.section(" cause=", 0, 0);
                const QString cause = line.section(" cause=", 1);
                const QString entry = state + ' ' + (cause == "none" ? "-" : cause);
                if (entry != seen.back())
                    seen << entry;
            }
            // A post without a cause is written as "-", matching how "none" from the log is
            // written above.
            QStringList posted;
            for (const QVariantMap &post : posts.received)
                posted << post.value("state").toString() + ' ' +
                              (post.contains("cause") ? post.value("cause").toString() : QStringLiteral("-"));
            // mid(1) leaves out the starting "disconnected -", which is no change and so has no
            // post.
            QCOMPARE(posted, seen.mid(1));
            for (int i = 1; i < posted.size(); ++i)
                QVERIFY(posted[i] != posted[i - 1]);

            // Without a policy the journal keeps only failures: "error" is recorded, as an error.
            if (rig.coordinator->registrationState().first == "error") {
                // Checked only when the account ended in "error"; an ending of "disconnected"
                // skips the journal.
                const auto events = diagnosticEvents();
                QVERIFY(std::any_of(events.begin(), events.end(), [](const MobileDiagnosticEvent &e) {
                    return e.code == QLatin1String("sip.registration") && e.state == QStringLiteral("error") &&
                           e.severity == QLatin1String("error");
                }));
            }
            // From here the hook's lock() yields null, so no event can be sent while the rig is
            // torn down.
            target.reset();
        }
        engine::testing::setHooks(nullptr);
    }
};

VELMORA_ISOLATED_NETWORK_TEST_MAIN(TstCallFlowsRegistration)
#include "tst_call_flows_registration.moc"
