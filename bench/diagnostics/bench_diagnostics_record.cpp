// Cost of MobileDiagnostics::record() on the caller's thread, beside an empty function call.
//
// Every call is timed alone with the monotonic clock, so each figure includes one clock read;
// the empty call is timed the same way, alone and on 8 threads at once, and shows that floor
// (on a loaded machine the 8-thread p99 is mostly preemption). Scenarios:
//   admitted  - one thread, the queue keeps up (drained every 64 calls), every unit is admitted
//   refused   - one thread, the queue is held and all 128 slots are taken: every unit is refused
//   8 threads - eight threads record at once as fast as they can (admitted and refused mixed)
//   8 threads, refused - the same with the queue held (all refused, the drop counter contended)
// Beside them, what a refusal of std::counting_semaphore::try_acquire() costs.
// Last, the queue side: one appendEvent with its journal rewrite, for journals of 10 and 1000 events.
#include "diagnostics/mobile_diagnostics.h"

#include "support/temp_env.h"

#include <QCoreApplication>
#include <QDir>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <semaphore>
#include <thread>
#include <vector>

using namespace velmora;
using Clock = std::chrono::steady_clock;

namespace {

__attribute__((noinline)) void emptyCall(int *sink)
{
    asm volatile("" : : "r"(sink) : "memory");
}

struct Figures {
    double median = 0;
    double p99 = 0;
    double max = 0;
};

Figures figuresOf(std::vector<double> ns)
{
    std::sort(ns.begin(), ns.end());
    auto at = [&](double q) { return ns[std::min(ns.size() - 1, static_cast<std::size_t>(q * ns.size()))]; };
    return {at(0.5), at(0.99), ns.back()};
}

void print(const char *name, const Figures &f, const char *note = "")
{
    std::printf("%-36s median %8.1f ns   p99 %8.1f ns   max %10.1f ns  %s\n", name, f.median, f.p99, f.max, note);
}

template<typename F>
double timeOnce(F &&f)
{
    const auto start = Clock::now();
    f();
    return std::chrono::duration<double, std::nano>(Clock::now() - start).count();
}

// The unit a subsystem hands over: an append with a small capture (fits std::function's buffer).
std::function<void()> unitFor(MobileDiagnostics &d, qint64 ms)
{
    return [&d, ms] { d.appendEvent("api", "api.request_completed", "info", {.durationMs = ms}); };
}

// Holds the queue and takes every slot, so that further records are refused.
struct HeldQueue {
    explicit HeldQueue(MobileDiagnostics &d) : diagnostics(d)
    {
        d.record([this] { release.try_acquire_for(std::chrono::seconds(60)); });
        for (int i = 1; i < 128; ++i)
            d.record([] {});
    }
    ~HeldQueue()
    {
        release.release();
        diagnostics.drain(std::chrono::seconds(10));
    }
    MobileDiagnostics &diagnostics;
    std::binary_semaphore release{0};
};

// Times `call` `perThread` times on each of `threads` threads started together.
template<typename F>
std::vector<double> timeFromThreads(int threads, int perThread, F call)
{
    std::vector<std::vector<double>> samples(threads);
    std::atomic<int> ready{0};
    std::atomic<bool> go{false};
    std::vector<std::thread> workers;
    for (int t = 0; t < threads; ++t) {
        workers.emplace_back([&, t] {
            samples[t].reserve(perThread);
            ready.fetch_add(1);
            while (!go.load())
                std::this_thread::yield();
            for (int i = 0; i < perThread; ++i)
                samples[t].push_back(timeOnce([&] { call(i); }));
        });
    }
    while (ready.load() < threads)
        std::this_thread::yield();
    go.store(true);
    for (auto &w : workers)
        w.join();
    std::vector<double> all;
    for (auto &s : samples)
        all.insert(all.end(), s.begin(), s.end());
    return all;
}

std::vector<double> recordFromThreads(MobileDiagnostics &d, int threads, int perThread)
{
    return timeFromThreads(threads, perThread, [&d](int i) { d.record(unitFor(d, i)); });
}

}  // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const QString folder = test::makeTempDir("bench-diagnostics");
    constexpr int calls = 200'000;

    {
        int sink = 0;
        std::vector<double> ns;
        ns.reserve(calls);
        for (int i = 0; i < calls; ++i)
            ns.push_back(timeOnce([&] { emptyCall(&sink); }));
        print("empty non-inlined call", figuresOf(ns));
    }
    {
        // The floor of the 8-thread figures: the clock reads and the machine's preemption.
        print("empty call, 8 threads at once", figuresOf(timeFromThreads(8, calls / 8, [](int i) {
                  int sink = i;
                  emptyCall(&sink);
              })));
    }

    {
        // For comparison: the library's semaphore refusing (it spins and yields first).
        std::counting_semaphore<128> full(0);
        std::vector<double> ns;
        ns.reserve(calls / 10);
        for (int i = 0; i < calls / 10; ++i)
            ns.push_back(timeOnce([&] { (void)full.try_acquire(); }));
        print("std::counting_semaphore refusal", figuresOf(ns));
    }

    // Not started: the units return at once on the queue, so only the caller's side is measured.
    MobileDiagnostics d({.journalPath = folder + "/caller/journal-v1.json"});
    {
        std::vector<double> ns;
        ns.reserve(calls);
        for (int i = 0; i < calls; ++i) {
            ns.push_back(timeOnce([&] { d.record(unitFor(d, i)); }));
            if (i % 64 == 63)
                d.drain(std::chrono::seconds(10));
        }
        print("record, admitted, 1 thread", figuresOf(ns), d.droppedCount() ? "(some refused!)" : "");
    }
    {
        HeldQueue held(d);
        const std::int64_t before = d.droppedCount();
        std::vector<double> ns;
        ns.reserve(calls);
        for (int i = 0; i < calls; ++i)
            ns.push_back(timeOnce([&] { d.record(unitFor(d, i)); }));
        print("record, refused, 1 thread", figuresOf(ns));
        if (d.droppedCount() - before != calls)
            std::printf("  unexpected drop count %lld\n", static_cast<long long>(d.droppedCount() - before));
    }
    {
        const std::int64_t before = d.droppedCount();
        const std::vector<double> ns = recordFromThreads(d, 8, calls / 8);
        d.drain(std::chrono::seconds(30));
        char note[64];
        std::snprintf(note, sizeof note, "(%.1f%% refused)", 100.0 * double(d.droppedCount() - before) / double(calls));
        print("record, 8 threads at once", figuresOf(ns), note);
    }
    {
        HeldQueue held(d);
        print("record, 8 threads, all refused", figuresOf(recordFromThreads(d, 8, calls / 8)));
    }

    // Queue side: a started, bound-free service appends and rewrites its journal for each event.
    for (int size : {10, 1000}) {
        MobileDiagnostics q({.journalPath = folder + QStringLiteral("/queue-%1/journal-v1.json").arg(size),
                             .loadSession = [] { return std::optional<api::MobileSession>(); }});
        q.start();
        for (int i = 0; i < size; ++i)
            q.record([&q] { q.appendEvent("call", "call.test", "warning"); });
        q.drain(std::chrono::seconds(60));
        std::vector<double> ns;
        for (int i = 0; i < 200; ++i) {
            std::binary_semaphore done{0};
            ns.push_back(timeOnce([&] {
                q.record([&] {
                    q.appendEvent("call", "call.test", "warning");
                    done.release();
                });
                done.try_acquire_for(std::chrono::seconds(10));
            }));
        }
        char name[64];
        std::snprintf(name, sizeof name, "appendEvent + save, %d events", size);
        const Figures f = figuresOf(ns);
        std::printf("%-36s median %8.1f us   p99 %8.1f us\n", name, f.median / 1000, f.p99 / 1000);
    }
    return 0;
}
