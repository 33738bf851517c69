// Cost of VelmoraCallCoordinator::activeCallSnapshots() with four visible calls (and two that
// are not listed), on one thread and with four threads reading at once.
//
// Every call is timed alone with the monotonic clock, so each figure includes one clock read.
#include "storage/memory_keychain_backend.h"
#include "telephony/coordinator/call_coordinator.h"

#include <QCoreApplication>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <thread>
#include <vector>

using namespace velmora;
using namespace velmora::telephony;
using Clock = std::chrono::steady_clock;

namespace {

// Fills a coordinator with six call records, then times the same read over and over and reduces
// the samples to three figures. record() builds the entries that main() stores under the
// coordinator's lock, timeOnce() yields one sample, and figuresOf() and print() turn a run into a
// line of output. The threaded run holds its workers at a gate so that their reads overlap, and
// keeps samples per thread until all have been joined.
struct Figures {
    double median = 0;
    double p99 = 0;
    double max = 0;
};

// Takes the samples by value, so sorting leaves the caller's order alone. Needs at least one
// sample, since both the index cap and back() assume a last element.
Figures figuresOf(std::vector<double> ns)
{
    std::sort(ns.begin(), ns.end());
    // The index is q times the count, rounded down and capped at the last element: 200,000 samples
    // give 100,000 for the median and 198,000 for p99.
    auto at = [&](double q) { return ns[std::min(ns.size() - 1, static_cast<std::size_t>(q * ns.size()))]; };
    return {at(0.5), at(0.99), ns.back()};
}

void print(const char *name, const Figures &f)
{
    std::printf("%-34s median %8.1f ns   p99 %8.1f ns   max %10.1f ns\n", name, f.median, f.p99, f.max);
}

double timeOnce(VelmoraCallCoordinator &c, int *sink)
{
    const auto start = Clock::now();
    const QVariantList list = c.activeCallSnapshots();
    // The end time is read while the list is still alive, so building the list is counted and
    // destroying it is not.
    const double ns = std::chrono::duration<double, std::nano>(Clock::now() - start).count();
    *sink += static_cast<int>(list.size());
    return ns;
}

VelmoraCallRecord record(int i, bool visible, const QString &state)
{
    VelmoraCallRecord r;
    r.callId = QStringLiteral("call-%1").arg(i);
    r.uuid = QUuid::createUuid();
    r.lifecycleGeneration = QUuid::createUuid();
    r.state = state;
    r.direction = i % 2 ? QStringLiteral("incoming") : QStringLiteral("outgoing");
    r.from = QStringLiteral("+35191234567%1").arg(i);
    r.to = QStringLiteral("201");
    // Needs i from 0 to 9 to stay a valid time. Start times fall as i rises: call-0 starts at
    // second 09 and call-5 at second 04.
    r.startedAtISO = QStringLiteral("2024-05-01T10:00:0%1Z").arg(9 - i);
    r.centralCallId = QStringLiteral("central-%1").arg(i);
    r.displayName = QStringLiteral("Caller %1").arg(i);
    r.tenantId = QStringLiteral("tenant-1");
    r.isVisibleToApp = visible;
    return r;
}

}  // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    storage::VelmoraKeychainStore keychain(QStringLiteral("velmora.bench"), std::make_shared<storage::MemoryKeychainBackend>());
    VelmoraCallCoordinator::Fixed fixed;
    fixed.keychain = &keychain;
    auto coordinator = VelmoraCallCoordinator::make(fixed);
    {
        // This scope closes before the first timed read, so the guard is not held during the
        // measurements.
        VelmoraCoordinatorLockGuard guard(coordinator->lock());
        auto &calls = coordinator->calls(guard.held());
        for (int i = 0; i < 4; ++i) {
            const VelmoraCallRecord r = record(i, true, i == 0 ? QStringLiteral("held") : QStringLiteral("active"));
            calls[r.callId] = r;
        }
        const VelmoraCallRecord hidden = record(4, false, QStringLiteral("ringing"));
        const VelmoraCallRecord ended = record(5, true, QStringLiteral("ended"));
        calls[hidden.callId] = hidden;
        calls[ended.callId] = ended;
    }

    constexpr int calls = 200'000;
    int sink = 0;
    // Warm-up: these 10,000 reads leave no samples, but they do add to sink, which is why the last
    // line divides by calls + 10'000.
    for (int i = 0; i < 10'000; ++i)
        timeOnce(*coordinator, &sink);

    std::vector<double> alone;
    alone.reserve(calls);
    for (int i = 0; i < calls; ++i)
        alone.push_back(timeOnce(*coordinator, &sink));
    print("1 thread, 4 visible calls", figuresOf(alone));

    constexpr int threads = 4;
    // Sized before the threads start, so each worker appends to its own element and the outer
    // vector never moves under them.
    std::vector<std::vector<double>> samples(threads);
    std::atomic<int> ready{0};
    std::atomic<bool> go{false};
    std::vector<std::thread> workers;
    std::vector<int> sinks(threads, 0);
    for (int t = 0; t < threads; ++t) {
        // t is captured by value because the loop goes on changing it. The rest is captured by
        // reference and outlives the workers, which are joined below.
        workers.emplace_back([&, t] {
            samples[t].reserve(calls / threads);
            ready.fetch_add(1);
            while (!go.load())
                std::this_thread::yield();
            for (int i = 0; i < calls / threads; ++i)
                samples[t].push_back(timeOnce(*coordinator, &sinks[t]));
        });
    }
    // Opening the gate before all four are ready would let early threads run part of their 50,000
    // reads without competition.
    while (ready.load() < threads)
        std::this_thread::yield();
    go.store(true);
    for (auto &w : workers)
        w.join();
    std::vector<double> all;
    for (auto &s : samples)
        all.insert(all.end(), s.begin(), s.end());
    print("4 threads at once, 4 visible calls", figuresOf(all));
    // Covers the single-thread reads and the warm-up: four entries per list make 840,000 / 210,000
    // = 4.
    std::printf("(listed %d)\n", sink / (calls + 10'000));
    return 0;
}
