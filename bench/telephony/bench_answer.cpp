// bench_answer [--calls N]
//
// Starts kamailio and a private sound server, registers the engine adapter as alice under a
// call coordinator, then lets a sipp UAC call alice N times, one call at a time. Each INVITE
// becomes a ringing call through the desktop incoming report; once its signalling preparation
// has bound it to its call id the call is answered with a requested answer
// action, as the phone controller's driver and velmora-callctl's "answer" make it, and ended
// with the local hang-up. The terminal check before the answer finds nothing at once.
// Measures from the answer request to the 200 OK (with its SDP) leaving the user agent.
// Prints min, median, p90 and max in milliseconds.
#include "audio/audio_devices.h"
#include "callsystem/actions.h"
#include "engine/velmora_baresip_testing.h"
#include "storage/memory_keychain_backend.h"
#include "support/child_process.h"
#include "support/kamailio_fixture.h"
#include "support/pulse_fixture.h"
#include "support/sipp_runner.h"
#include "support/temp_env.h"
#include "support/test_pki.h"
#include "telephony/baresip_engine.h"
#include "telephony/call_audio_session.h"
#include "telephony/coordinator/call_coordinator.h"

#include "bench_support.h"

#include <QCoro/QCoroTask>
#include <QCoreApplication>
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

bench::TraceStamps g_answersOut;  // 200 OKs with SDP sent, steady-clock nanoseconds

void onTrace(bool sent, const std::string &message)
{
    if (!sent || message.rfind("SIP/2.0 200 ", 0) != 0 || message.find("\r\nCSeq: 1 INVITE") == std::string::npos ||
        message.find("\r\nm=audio ") == std::string::npos)
        return;
    g_answersOut.add(nowNs());
}

}  // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const int calls = bench::countArgument(argc, argv, "--calls", 30);
    test::KamailioFixture kamailio;
    QString error;
    test::PulseFixture pulse;  // the answered calls' audio
    if (!kamailio.start(&error) || !pulse.start(&error)) {
        std::fprintf(stderr, "fixtures: %s\n", qPrintable(error));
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
    options.report.emplace();
    options.report->microphonePermissionGranted = [] { return true; };
    options.report->loadSession = [] {
        api::MobileSession live;
        live.refreshExpiresAt = QStringLiteral("2099-01-01T00:00:00.000Z");
        return std::optional<api::MobileSession>(live);
    };

    const QString linked = QStringLiteral("bench-answer");
    std::vector<double> ms;
    {
        storage::VelmoraKeychainStore keychain(QStringLiteral("velmora.bench"),
                                               std::make_shared<storage::MemoryKeychainBackend>());
        VelmoraCallCoordinator::Fixed fixed;
        fixed.keychain = &keychain;
        fixed.adjustProviderConfiguration = [](callsystem::ProviderConfiguration &configuration) {
            configuration.showsIncomingCallNotification = false;
            configuration.playsRingtone = false;
            configuration.inhibitsSleep = false;
        };
        auto coordinator = VelmoraCallCoordinator::make(fixed);
        coordinator->injected.makeSignallingPathSource = nullptr;
        // A realtime feed that knows of no end: the answer's terminal check returns at once.
        // (The default feed, never connected here, would hold every answer for its 1.5 s limit.)
        coordinator->injected.checkIncomingTerminal =
            [](VelmoraIncomingCallIdentity, QString) -> QCoro::Task<std::optional<VelmoraIncomingAttemptEvidence>> {
            co_return std::nullopt;
        };
        coordinator->injected.watchIncomingRealtime = nullptr;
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
        account.tenantId = QStringLiteral("tenant-1");
        account.extensionNumber = QStringLiteral("201");
        coordinator->install(adapter, std::nullopt);
        // as the phone does it: the account stored and applied, then registered
        try {
            QCoro::waitFor(coordinator->configure(account));
            QCoro::waitFor(coordinator->register_());
        } catch (...) {
            std::fprintf(stderr, "configure or register failed\n");
            return 1;
        }
        if (!spinUntil([&] { return coordinator->registrationState().first == "registered"; }, 10000)) {
            std::fprintf(stderr, "registration failed\n");
            return 1;
        }

        test::SippRunner uac;
        uac.start("uac_linked.xml",
                  {QStringLiteral("127.0.0.1:%1").arg(kamailio.udpPort()), "-i", "127.0.0.1", "-p",
                   QString::number(test::freeLoopbackPort()), "-mi", "127.0.0.1", "-mp",
                   QString::number(test::freeLoopbackPort()), "-s", "alice", "-m", QString::number(calls), "-l", "1",
                   "-key", "hdrs", "X-Velmora-Linked-ID: " + linked, "-key", "from_user", "351210000000"},
                  60000 + calls * 1000);
        for (int i = 0; i < calls; ++i) {
            QString callId;
            QUuid uuid;
            const bool ringing = spinUntil(
                [&] {
                    VelmoraCoordinatorLockGuard guard(coordinator->lock());
                    for (const auto &[id, record] : coordinator->calls(guard.held())) {
                        callId = id;
                        uuid = record.uuid;
                    }
                    return !callId.isEmpty();
                },
                10000);
            if (!ringing) {
                std::fprintf(stderr, "no ringing call %d\n", i);
                break;
            }
            const bool bound = spinUntil(
                [&] {
                    VelmoraCoordinatorLockGuard guard(coordinator->lock());
                    return coordinator->sipReadyIncomingCallIds(guard.held()).count(callId) > 0;
                },
                5000);
            if (!bound) {
                std::fprintf(stderr, "call %d was not bound\n", i);
                break;
            }
            const std::int64_t requested = nowNs();
            coordinator->requestTransaction(std::make_shared<callsystem::AnswerCallAction>(uuid),
                                            [](std::exception_ptr) {});
            if (!spinUntil([&] { return g_answersOut.size() > std::size_t(i); }, 5000)) {
                std::fprintf(stderr, "no 200 for call %d\n", i);
                break;
            }
            ms.push_back(double(g_answersOut.at(std::size_t(i)) - requested) / 1e6);
            spinUntil([&] { return coordinator->activeCallSnapshots().value(0).toMap().value("state") == "active"; },
                      5000);
            coordinator->requestEnd(callId, QStringLiteral("normal-clearing"), [](std::exception_ptr) {});
            if (!spinUntil([&] { return coordinator->activeCallSnapshots().isEmpty(); }, 5000)) {
                std::fprintf(stderr, "call %d did not end\n", i);
                break;
            }
        }
        uac.wait();
    }
    engine::testing::setHooks(nullptr);

    if (ms.empty()) {
        std::printf("answer-to-200 no samples\n");
        return 1;
    }
    std::sort(ms.begin(), ms.end());
    auto at = [&](double q) { return ms[std::min(ms.size() - 1, std::size_t(q * double(ms.size())))]; };
    std::printf("answer-to-200 n=%zu  min %.2f  median %.2f  p90 %.2f  max %.2f  (ms)\n", ms.size(), ms.front(),
                at(0.5), at(0.9), ms.back());
    return 0;
}
