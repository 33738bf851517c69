// bench_engine_calls [--calls N]
//
// Starts kamailio (TLS registrar and proxy) and registers the engine as alice, then measures
// over N calls each:
//   incoming: from the INVITE's arrival at the user agent (the SIP stack received it) to the
//             offer callback; sipp calls one at a time and every offer is rejected at once;
//   outgoing: from the dial command's call to the INVITE leaving the user agent (the first
//             one, before the proxy's challenge); a sipp UAS refuses each call with 486.
// Prints min, median, p90 and max in microseconds.
#include "engine/velmora_baresip.h"
#include "engine/velmora_baresip_testing.h"
#include "support/child_process.h"
#include "support/kamailio_fixture.h"
#include "support/sipp_runner.h"
#include "support/test_pki.h"

#include <QCoreApplication>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

using namespace velmora;
using Clock = std::chrono::steady_clock;
using Nanos = std::int64_t;  // steady_clock nanoseconds

namespace {

// What the callbacks and the SIP trace saw, with their times.
struct Observed {
    std::mutex lock;
    std::condition_variable changed;
    // Filled by onTrace, which does not notify; main reads both INVITE lists only after the engine
    // has stopped.
    std::vector<Nanos> invitesIn;   // initial INVITEs received
    std::vector<Nanos> offers;
    // Drained by main as it rejects calls, while offers keeps each time until the end for the
    // pairing with invitesIn.
    std::deque<std::string> offeredIds;
    std::vector<Nanos> invitesOut;  // initial INVITEs sent
    // Counts calls of both directions, failed ones included, so the outgoing loop compares it with
    // a baseline instead of with zero.
    int ended = 0;
    bool registered = false;
};

// Global because the trace hook gets no context argument; the callbacks leave theirs unused and
// meet main here too.
Observed g_seen;

Nanos nowNs()
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch()).count();
}

// True for an INVITE that opens a call. A tag in the To header marks a request inside an existing
// dialog, and Proxy-Authorization marks the repeat after the proxy's challenge; counting either
// would shift the pairing by index in main.
bool initialInvite(const std::string &m)
{
    if (m.rfind("INVITE ", 0) != 0)
        return false;
    const std::size_t to = m.find("\r\nTo: ");
    // Without a To header, to + 2 wraps around to 1; that is harmless, as the npos test below
    // comes before substr uses either position.
    const std::size_t eol = m.find("\r\n", to + 2);
    return to != std::string::npos && m.substr(to, eol - to).find(";tag=") == std::string::npos &&
           m.find("\r\nProxy-Authorization: ") == std::string::npos;
}

void onTrace(bool sent, const std::string &message)
{
    if (!initialInvite(message))
        return;
    // Taken before the lock, so that waiting for another thread does not add to the measured time.
    const Nanos now = nowNs();
    std::lock_guard<std::mutex> lock(g_seen.lock);
    if (sent)
        g_seen.invitesOut.emplace_back(now);
    else
        g_seen.invitesIn.emplace_back(now);
}

void onCall(void *, const char *, int state, const char *)
{
    std::lock_guard<std::mutex> lock(g_seen.lock);
    // Both final states count, because a call refused with 486 must also release the wait in the
    // outgoing loop.
    if (state == VELMORA_CALL_ENDED || state == VELMORA_CALL_FAILED)
        ++g_seen.ended;
    g_seen.changed.notify_all();
}

void onRegistration(void *, int state, const char *)
{
    std::lock_guard<std::mutex> lock(g_seen.lock);
    if (state == VELMORA_REG_REGISTERED)
        g_seen.registered = true;
    g_seen.changed.notify_all();
}

void onOffer(void *, const char *callId, const char *, const char *, const char *, const char *)
{
    // The end point of the incoming measurement, read first so that neither the lock nor the
    // copying of the id is included.
    const Nanos now = nowNs();
    std::lock_guard<std::mutex> lock(g_seen.lock);
    g_seen.offers.emplace_back(now);
    g_seen.offeredIds.emplace_back(callId);
    g_seen.changed.notify_all();
}

// The predicate runs with g_seen.lock held, so it may read g_seen directly but must not lock it
// again. Returns the predicate's last value: false means that ms milliseconds passed without it
// coming true.
template <class Pred>
bool waitFor(Pred pred, int ms)
{
    std::unique_lock<std::mutex> lock(g_seen.lock);
    return g_seen.changed.wait_for(lock, std::chrono::milliseconds(ms), pred);
}

// Takes its own copy of the samples, since sorting would destroy the order of the calls.
void report(const char *name, std::vector<double> v)
{
    if (v.empty()) {
        std::printf("%-9s no samples\n", name);
        return;
    }
    std::sort(v.begin(), v.end());
    // Picks the sample at index q * n, rounded down, without interpolation: with 100 samples the
    // median is v[50] and p90 is v[90]. The cap keeps the index inside the vector.
    auto at = [&](double q) { return v[std::min(v.size() - 1, std::size_t(q * double(v.size())))]; };
    std::printf("%-9s n=%zu  min %.1f  median %.1f  p90 %.1f  max %.1f  (us)\n", name, v.size(), v.front(),
                at(0.5), at(0.9), v.back());
}

double micros(Nanos d)
{
    return double(d) / 1000.0;
}

}  // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    int calls = 100;
    for (int i = 1; i + 1 < argc; ++i) {
        // Text that is not a number gives 0 from atoi and so becomes 1 call.
        if (std::strcmp(argv[i], "--calls") == 0)
            calls = std::max(1, std::atoi(argv[i + 1]));
    }

    test::KamailioFixture kamailio;
    QString error;
    if (!kamailio.start(&error)) {
        std::fprintf(stderr, "kamailio: %s\n", qPrintable(error));
        return 1;
    }
    // Set before the engine starts, so that the trace covers its first message; the object lives
    // on main's stack and is unset only after the engine has stopped.
    engine::testing::Hooks hooks;
    hooks.sipTrace = onTrace;
    engine::testing::setHooks(&hooks);
    struct velmora_baresip *engine = nullptr;
    const QByteArray ca = test::TestPki::shared().caFile.toUtf8();
    if (velmora_baresip_start(&engine, ca.constData(), onCall, onRegistration, nullptr)) {
        std::fprintf(stderr, "engine start failed\n");
        return 1;
    }
    velmora_baresip_set_offer_handler(engine, onOffer);
    int err = velmora_baresip_configure_account(engine, "127.0.0.1", kamailio.tlsPort(), "tls", "velmora.test",
                                                "alice", "alice", "alice-secret", "Alice");
    if (!err)
        err = velmora_baresip_reregister(engine);
    // An error from either step skips the wait, so a refused configuration fails at once and not
    // after 5 s.
    if (err || !waitFor([] { return g_seen.registered; }, 5000)) {
        std::fprintf(stderr, "registration failed (%d)\n", err);
        velmora_baresip_stop(engine);
        return 1;
    }

    // incoming: sipp calls one at a time; each offer is rejected at once
    test::SippRunner uac;
    // "-l 1" allows one open call at a time, which keeps INVITEs and offers in the same order. The
    // last argument grows with the work: 100 calls give 60000 + 50000 = 110000.
    uac.start("uac_linked.xml",
              {QStringLiteral("127.0.0.1:%1").arg(kamailio.udpPort()), "-i", "127.0.0.1", "-p",
               QString::number(test::freeLoopbackPort()), "-mi", "127.0.0.1", "-mp",
               QString::number(test::freeLoopbackPort()), "-s", "alice", "-m", QString::number(calls), "-l", "1",
               "-key", "hdrs", "X-Velmora-Linked-ID: bench", "-key", "from_user", "+351210000000"},
              60000 + calls * 500);
    for (int i = 0; i < calls; ++i) {
        if (!waitFor([] { return !g_seen.offeredIds.empty(); }, 5000)) {
            std::fprintf(stderr, "no offer for call %d\n", i);
            break;
        }
        // The id is copied out and the lock released before the reject, because the engine's
        // callbacks need the same lock to report what follows.
        std::string id;
        {
            std::lock_guard<std::mutex> lock(g_seen.lock);
            id = g_seen.offeredIds.front();
            g_seen.offeredIds.pop_front();
        }
        velmora_baresip_reject(engine, id.c_str());
    }
    uac.wait();

    // outgoing: each call is refused by the far end with 486 before the next one is dialled
    QString number;
    const quint16 port = test::freeLoopbackPort();
    test::SippRunner uas;
    uas.start("uas_busy.xml",
              {"-i", "127.0.0.1", "-p", QString::number(port), "-mi", "127.0.0.1", "-mp",
               QString::number(test::freeLoopbackPort()), "-m", QString::number(calls)},
              60000 + calls * 500);
    // Gives sipp up to 5 s to bind its port; a call dialled earlier would find nobody listening.
    test::waitUntil([&] { return test::udpBound(port); }, 5000);
    // The far end's port is carried in the dialled number: port 40000 gives 7740000.
    number = QStringLiteral("77%1").arg(port);
    std::vector<Nanos> dialled;
    const int endedBefore = g_seen.ended;
    for (int i = 0; i < calls; ++i) {
        const std::string id = "bench-" + std::to_string(i);
        // Read before the call into the engine, so the time that the dial command itself takes is
        // part of the figure.
        dialled.emplace_back(nowNs());
        if (velmora_baresip_dial(engine, id.c_str(), number.toUtf8().constData()) != 0) {
            std::fprintf(stderr, "dial %d failed\n", i);
            break;
        }
        // Call i is over once the counter has passed the baseline by i + 1: with a baseline of
        // 100, the first call needs 101. Waiting here keeps dialled[i] and invitesOut[i] about the
        // same call.
        if (!waitFor([&] { return g_seen.ended > endedBefore + i; }, 5000)) {
            std::fprintf(stderr, "call %d did not end\n", i);
            break;
        }
    }
    uas.wait();
    velmora_baresip_stop(engine);
    engine::testing::setHooks(nullptr);

    std::vector<double> incoming, outgoing;
    {
        std::lock_guard<std::mutex> lock(g_seen.lock);
        // The i-th INVITE belongs to the i-th offer. The shorter list sets the limit, so an INVITE
        // that got no offer before the loop gave up is left out at the end.
        for (std::size_t i = 0; i < std::min(g_seen.invitesIn.size(), g_seen.offers.size()); ++i)
            incoming.push_back(micros(g_seen.offers[i] - g_seen.invitesIn[i]));
        // A dial that failed has a start time but may have no INVITE; it is the last entry, as the
        // loop stops there, and the limit drops it.
        for (std::size_t i = 0; i < std::min(dialled.size(), g_seen.invitesOut.size()); ++i)
            outgoing.push_back(micros(g_seen.invitesOut[i] - dialled[i]));
    }
    std::printf("INVITE arrival -> offer callback, and dial command -> INVITE sent, over %d calls\n", calls);
    report("incoming", incoming);
    report("outgoing", outgoing);
    return 0;
}
