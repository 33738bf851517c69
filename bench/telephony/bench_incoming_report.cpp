// bench_incoming_report [--invites N]
//
// Starts kamailio and a notification server double on a private bus, registers the engine
// adapter as alice under a call coordinator whose call-system layer alerts incoming calls, then
// sends N INVITEs from sipp one after the other, each with a linked id of its own. For each it
// measures from the INVITE reaching the user agent to (1) the call-system layer's incoming
// report (the call appears among the layer's calls) and (2) the Notify request reaching the
// notification server; each call is then declined (486) before the next. Prints min, median,
// p90 and max of both, in milliseconds.
#include "audio/audio_devices.h"
#include "callsystem/call_observer.h"
#include "engine/velmora_baresip_testing.h"
#include "storage/memory_keychain_backend.h"
#include "support/child_process.h"
#include "support/kamailio_fixture.h"
#include "support/keyring_fixture.h"
#include "support/notification_server_double.h"
#include "support/sipp_runner.h"
#include "support/temp_env.h"
#include "support/test_pki.h"
#include "telephony/baresip_engine.h"
#include "telephony/call_audio_session.h"
#include "telephony/kamailio_alice.h"
#include "telephony/coordinator/call_coordinator.h"

#include "bench_support.h"

#include <QCoreApplication>
#include <QCoro/QCoroTask>
#include <QFile>
#include <QThread>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

using namespace velmora;
using namespace velmora::telephony;
using velmora::bench::nowNs;
using velmora::bench::SilentAudioSession;
using velmora::bench::spinUntil;

namespace {

// Two threads meet in this list: the trace hook stamps INVITEs as they arrive, while main() runs
// the event loop and watches for their effects. Each round notes how many calls, notifications and
// stamps exist, starts one sipp caller, and takes the first growth of each count as that round's
// event. The round then ends its call and waits for an empty call list, because a leftover call
// would blur the next round's counts. The bus, notification server and proxy must be running
// before the coordinator is made.
bench::TraceStamps g_invitesIn;  // initial INVITEs received, steady-clock nanoseconds

// Tells requests by the start of the message, so responses that merely mention INVITE further down
// are passed over, as is everything this side sends.
void onTrace(bool sent, const std::string &message)
{
    if (sent || message.rfind("INVITE ", 0) != 0)
        return;
    g_invitesIn.add(nowNs());
}

void printFigures(const char *name, std::vector<double> ms)
{
    // Returning here also keeps size() - 1 below from wrapping round on an empty vector.
    if (ms.empty()) {
        std::printf("%s no samples\n", name);
        return;
    }
    std::sort(ms.begin(), ms.end());
    // Rounds down and caps at the last element: 50 samples give index 25 for the median and 45 for
    // p90.
    auto at = [&](double q) { return ms[std::min(ms.size() - 1, std::size_t(q * double(ms.size())))]; };
    std::printf("%s n=%zu  min %.2f  median %.2f  p90 %.2f  max %.2f  (ms)\n", name, ms.size(), ms.front(), at(0.5),
                at(0.9), ms.back());
}

}  // namespace

int main(int argc, char **argv)
{
    // A value of 0 or one that is not a number runs a single round; the flag with nothing after it
    // leaves the default of 50.
    const int invites = bench::countArgument(argc, argv, "--invites", 50);
    QCoreApplication app(argc, argv);
    velmora::test::isolateUserDefaults();
    velmora::test::isolateDataHome();
    // The private bus comes first: the call-system layer's notifier connects to it.
    velmora::test::KeyringFixture bus;
    QString error;
    if (!bus.start(velmora::test::KeyringFixture::Mode::NoSecretService, &error)) {
        std::fprintf(stderr, "bus: %s\n", qPrintable(error));
        return 1;
    }
    velmora::test::NotificationServerDouble server;
    if (!server.start(bus.busAddress(), &error)) {
        std::fprintf(stderr, "notification server: %s\n", qPrintable(error));
        return 1;
    }
    velmora::test::KamailioFixture kamailio;
    if (!kamailio.start(&error)) {
        std::fprintf(stderr, "kamailio: %s\n", qPrintable(error));
        return 1;
    }
    // Registered by address, so this object has to stay alive for as long as the hook is set.
    engine::testing::Hooks hooks;
    hooks.sipTrace = onTrace;
    engine::testing::setHooks(&hooks);

    // The test authority's certificate goes into a fresh directory, which is later handed to the
    // adapter as its resource bundle; the adapter is therefore created after this copy.
    const QString trust = velmora::test::makeTempDir("bench-trust");
    QFile::copy(velmora::test::TestPki::shared().caFile, trust + "/VelmoraSipTrust.pem");
    SilentAudioSession session;
    BaresipEngine::Options options;
    options.audioModel = &audio::MacAudioDevices::fixture;
    options.report = velmora::telephony::test::liveSessionReport();

    std::vector<double> toReport;
    std::vector<double> toNotify;
    {
        storage::VelmoraKeychainStore keychain(QStringLiteral("velmora.bench"),
                                               std::make_shared<storage::MemoryKeychainBackend>());
        VelmoraCallCoordinator::Fixed fixed;
        fixed.keychain = &keychain;
        fixed.adjustProviderConfiguration = [](callsystem::ProviderConfiguration &configuration) {
            // The notification has to be on, as its Notify request is one of the two measured
            // events. Ringtone and sleep inhibition are not measured and stay off.
            configuration.showsIncomingCallNotification = true;
            configuration.playsRingtone = false;
            configuration.inhibitsSleep = false;
        };
        auto coordinator = VelmoraCallCoordinator::make(fixed);
        // These three factories are emptied before start(), so the coordinator runs without a
        // signalling path source, realtime watch or terminal check from them.
        coordinator->injected.makeSignallingPathSource = nullptr;
        coordinator->injected.watchIncomingRealtime = nullptr;
        coordinator->injected.checkIncomingTerminal = nullptr;
        coordinator->start();
        auto adapter = BaresipEngine::create(ResourceBundle({trust}), session, options);
        // Installed without an account; the account arrives through configure() below, and
        // register_() follows once that has finished.
        coordinator->install(adapter, std::nullopt);
        const VelmoraSipAccount account = velmora::telephony::test::aliceAt(kamailio.tlsPort(), kamailio.domain());
        try {
            // waitFor() runs an event loop until the task completes and rethrows what the task
            // threw, which is how a failed configuration reaches the catch.
            QCoro::waitFor(coordinator->configure(account));
            QCoro::waitFor(coordinator->register_());
        } catch (const std::exception &e) {
            std::fprintf(stderr, "configure: %s\n", e.what());
            return 1;
        }
        if (!spinUntil([&] { return coordinator->registrationState().first == "registered"; }, 10000)) {
            std::fprintf(stderr, "registration failed\n");
            return 1;
        }

        for (int i = 0; i < invites; ++i) {
            // The three counts are taken before sipp starts. Taken later, they could already
            // include this round's call, and the waits below would then run into their time
            // limits.
            const std::size_t layerCalls = callsystem::CallObserver().calls().size();
            const std::size_t notified = server.notifications.size();
            const std::size_t received = g_invitesIn.size();
            velmora::test::SippRunner uac;
            // One call per sipp run (-m 1), with fresh local ports each time; the round number in
            // the linked id keeps the ids apart.
            const QStringList args{QStringLiteral("127.0.0.1:%1").arg(kamailio.udpPort()),
                                   "-i", "127.0.0.1",
                                   "-p", QString::number(velmora::test::freeLoopbackPort()),
                                   "-mi", "127.0.0.1",
                                   "-mp", QString::number(velmora::test::freeLoopbackPort()),
                                   "-s", "alice",
                                   "-m", "1",
                                   "-key", "hdrs", QStringLiteral("X-Velmora-Linked-ID: bench-linked-%1").arg(i),
                                   "-key", "from_user", "351210000001"};
            if (!uac.start("uac_linked.xml", args, 20000)) {
                std::fprintf(stderr, "sipp did not start\n");
                // Leaves the loop instead of the program, so the rounds already measured are still
                // printed.
                break;
            }
            if (!spinUntil([&] { return g_invitesIn.size() > received; }, 5000)) {
                std::fprintf(stderr, "no INVITE for call %d\n", i);
                break;
            }
            // Zero means not seen yet in both variables; once set, a time is not overwritten by
            // later polls.
            std::int64_t reported = 0;
            std::int64_t notifiedAt = 0;
            spinUntil(
                [&] {
                    // One clock reading serves both checks. The times are those of the poll that
                    // noticed the change, and spinUntil() sleeps 200 microseconds between polls,
                    // so the figures are no finer than that.
                    const std::int64_t now = nowNs();
                    if (!reported && callsystem::CallObserver().calls().size() > layerCalls)
                        reported = now;
                    if (!notifiedAt && server.notifications.size() > notified)
                        notifiedAt = now;
                    return reported && notifiedAt;
                },
                5000);
            // The old count is the index of the first new stamp: with three stamps before the
            // round, at(3) is this INVITE, and further stamps in the same round do not shift it.
            // Both ends come from nowNs(), so they can be subtracted; 2,500,000 ns becomes 2.50
            // ms.
            const std::int64_t arrived = g_invitesIn.at(received);
            // An event that did not show up within 5 s adds no sample, so the two vectors can
            // differ in length and the printed n values with them.
            if (reported)
                toReport.push_back(double(reported - arrived) / 1e6);
            if (notifiedAt)
                toNotify.push_back(double(notifiedAt - arrived) / 1e6);
            // The previous round ended with an empty list, so the first entry belongs to this
            // round.
            const QVariantList live = coordinator->activeCallSnapshots();
            if (!live.isEmpty())
                coordinator->requestEnd(live.first().toMap().value("callId").toString(),
                                        QStringLiteral("normal-clearing"), {});
            // The caller's log must show the refusal before its exit is awaited; the result is not
            // checked here, because the empty call list below decides whether to go on.
            spinUntil([&] { return uac.messageLog().contains("SIP/2.0 486"); }, 5000);
            uac.wait();
            if (!spinUntil([&] { return coordinator->activeCallSnapshots().isEmpty(); }, 5000)) {
                std::fprintf(stderr, "call %d did not end\n", i);
                break;
            }
        }
    }
    // Comes after the scope that owns the coordinator and adapter, so messages sent or received
    // while they are torn down still find a valid hook.
    engine::testing::setHooks(nullptr);

    printFigures("INVITE-to-report", toReport);
    printFigures("INVITE-to-Notify", toNotify);
    // Succeeds with fewer samples than asked for, but not when either measurement has none.
    return toReport.empty() || toNotify.empty() ? 1 : 0;
}
