// bench_outgoing_start [--calls N]
//
// Starts kamailio (TLS registrar and proxy), registers the engine adapter as alice under a call
// coordinator, then places N calls one after the other through VelmoraCallCoordinator::start
// (record, call-system transaction, perform body, executor, dial command) and measures from
// the start call to the INVITE leaving the user agent (the first one, before the proxy's
// challenge). A sipp UAS refuses each call with 486 before the next one starts. Prints min,
// median, p90 and max in milliseconds.
#include "audio/audio_devices.h"
#include "engine/velmora_baresip_testing.h"
#include "platform/uuid.h"
#include "storage/memory_keychain_backend.h"
#include "support/child_process.h"
#include "support/kamailio_fixture.h"
#include "support/sipp_runner.h"
#include "support/temp_env.h"
#include "support/test_pki.h"
#include "telephony/baresip_engine.h"
#include "telephony/call_audio_session.h"
#include "telephony/coordinator/call_coordinator.h"

#include "bench_support.h"

#include <QCoreApplication>
#include <QFile>
#include <QThread>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdint>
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

// Pairs each placed call with the INVITE it causes, by position: the stamp at index i belongs to
// call i. That holds because initialInvite() lets one INVITE per call through and the loop stops
// at the first call that yields none. The trace hook adds the stamps while main() runs the event
// loop and polls their number. Registration must be complete and the refusing sipp bound to its
// port before the first call, and a call must have left the list before the next is placed.
bench::TraceStamps g_invitesOut;  // initial INVITEs sent, steady-clock nanoseconds

// Accepts an INVITE whose To header has no tag and which carries no proxy credentials. A tag marks
// a request inside an existing dialog; credentials mark the repeat after the challenge. Counting
// either would shift the stamps against the call numbers.
bool initialInvite(const std::string &m)
{
    if (m.rfind("INVITE ", 0) != 0)
        return false;
    // The leading line break ties the match to the start of a header line, so "To: " inside
    // another value is not taken.
    const std::size_t to = m.find("\r\nTo: ");
    // The search starts two characters on, past the line break that begins the match; otherwise it
    // would find that same break and the header would come out empty.
    const std::size_t eol = m.find("\r\n", to + 2);
    // The npos test has to come first: without a To header, substr() would throw on that position.
    return to != std::string::npos && m.substr(to, eol - to).find(";tag=") == std::string::npos &&
           m.find("\r\nProxy-Authorization: ") == std::string::npos;
}

void onTrace(bool sent, const std::string &message)
{
    // The direction is tested first, so received messages are dropped without searching their
    // text.
    if (!sent || !initialInvite(message))
        return;
    g_invitesOut.add(nowNs());
}

}  // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const int calls = bench::countArgument(argc, argv, "--calls", 50);
    test::KamailioFixture kamailio;
    QString error;
    if (!kamailio.start(&error)) {
        std::fprintf(stderr, "kamailio: %s\n", qPrintable(error));
        return 1;
    }
    engine::testing::Hooks hooks;
    hooks.sipTrace = onTrace;
    engine::testing::setHooks(&hooks);

    const QString trust = test::makeTempDir("bench-trust");
    QFile::copy(test::TestPki::shared().caFile, trust + "/VelmoraSipTrust.pem");
    SilentAudioSession session;
    BaresipEngine::Options options;
    options.audioModel = &audio::MacAudioDevices::fixture;
    // The report answers on the spot: the microphone counts as granted and there is no stored
    // session.
    options.report.emplace();
    options.report->microphonePermissionGranted = [] { return true; };
    options.report->loadSession = [] { return std::optional<api::MobileSession>(); };

    // The coordinator and adapter live in this scope and are gone before the hook is cleared, so
    // late messages still reach a valid hook.
    std::vector<double> ms;
    {
        storage::VelmoraKeychainStore keychain(QStringLiteral("velmora.bench"),
                                               std::make_shared<storage::MemoryKeychainBackend>());
        VelmoraCallCoordinator::Fixed fixed;
        fixed.keychain = &keychain;
        fixed.adjustProviderConfiguration = [](callsystem::ProviderConfiguration &configuration) {
            // Incoming alerts, ringtone and sleep inhibition are not part of an outgoing start, so
            // they are kept out of the timing.
            configuration.showsIncomingCallNotification = false;
            configuration.playsRingtone = false;
            configuration.inhibitsSleep = false;
        };
        auto coordinator = VelmoraCallCoordinator::make(fixed);
        coordinator->injected.makeSignallingPathSource = nullptr;
        coordinator->start();
        auto adapter = BaresipEngine::create(ResourceBundle({trust}), session, options);
        VelmoraSipAccount account;
        account.host = "127.0.0.1";
        account.port = kamailio.tlsPort();
        account.transport = "tls";
        account.domain = kamailio.domain();
        account.username = "alice";
        account.authorizationUser = "alice";
        account.password = "alice-secret";
        account.displayName = "Alice";
        // The account is handed over with the adapter here; registration is then triggered by a
        // command on the executor and not by configure().
        coordinator->install(adapter, account);
        coordinator->commandExecutor()->submit(uuid::generate(), std::nullopt,
                                               std::make_shared<VelmoraSipCommandToken>(),
                                               [](SipEngine &e) { e.reregister(); }, {});
        if (!spinUntil([&] { return coordinator->registrationState().first == "registered"; }, 10000)) {
            std::fprintf(stderr, "registration failed\n");
            return 1;
        }

        const quint16 port = test::freeLoopbackPort();
        test::SippRunner uas;
        // One sipp process serves the whole run: -m makes it end after that many calls, and its
        // time limit grows with them, 85,000 for 50 calls.
        uas.start("uas_busy.xml",
                  {"-i", "127.0.0.1", "-p", QString::number(port), "-mi", "127.0.0.1", "-mp",
                   QString::number(test::freeLoopbackPort()), "-m", QString::number(calls)},
                  60000 + calls * 500);
        // Without this wait the first call could be sent before anything listens on the port.
        test::waitUntil([&] { return test::udpBound(port); }, 5000);
        // The dialled number carries the port: 40123 gives 7740123.
        const QString number = QStringLiteral("77%1").arg(port);

        for (int i = 0; i < calls; ++i) {
            const QString callId = QStringLiteral("bench-%1").arg(i);
            // Read right before start(), so the coordinator's own work on the calling thread is
            // part of the figure.
            const std::int64_t started = nowNs();
            coordinator->start(callId, "alice", number, std::nullopt, [](const QString &, std::exception_ptr) {});
            // For call 0 this waits for one stamp, for call 1 for two, and so on; a call without
            // its INVITE ends the loop, so no later call can be matched with the wrong stamp.
            if (!spinUntil([&] { return g_invitesOut.size() > std::size_t(i); }, 5000)) {
                std::fprintf(stderr, "no INVITE for call %d\n", i);
                break;
            }
            // Uses the hook's stamp and not the time at which the poll noticed it, so the polling
            // interval does not add to the result.
            ms.push_back(double(g_invitesOut.at(std::size_t(i)) - started) / 1e6);
            // The refusal has to clear the call first, or the next start would be measured with
            // another call still in the list.
            if (!spinUntil([&] { return coordinator->activeCallSnapshots().isEmpty(); }, 5000)) {
                std::fprintf(stderr, "call %d did not end\n", i);
                break;
            }
        }
        uas.wait();
    }
    engine::testing::setHooks(nullptr);

    if (ms.empty()) {
        std::printf("start-to-INVITE no samples\n");
        return 1;
    }
    std::sort(ms.begin(), ms.end());
    // With 10 samples the median is index 5 and p90 index 9; with a single sample every figure is
    // that sample.
    auto at = [&](double q) { return ms[std::min(ms.size() - 1, std::size_t(q * double(ms.size())))]; };
    std::printf("start-to-INVITE n=%zu  min %.2f  median %.2f  p90 %.2f  max %.2f  (ms)\n", ms.size(), ms.front(),
                at(0.5), at(0.9), ms.back());
    return 0;
}
