// bench_engine_command [--ca FILE] [--rounds N] [--iterations N] [--only engine|pipe]
//
// Measures one command's round trip through the engine (post, take on the SIP thread,
// finish, wake the caller) with command 6, and beside it the floor: a one-byte ping-pong over
// two pipes between two threads. Both run interleaved in rounds, so that the machine's drift
// hits both alike. Prints median and p99 in microseconds, and their ratio.
// Where idle CPUs are slow to wake (a virtual machine), the wake-up latency hides both costs:
// run it on one CPU (taskset -c N) to compare what the round trips cost.
// With --only, one side runs alone (no warm-up), for counting its system calls from outside:
//   perf stat -e raw_syscalls:sys_enter -e syscalls:sys_enter_futex -- bench_engine_command --only engine
// once with --iterations N and once with --iterations 0; the difference over rounds x N is
// the system calls per command (both threads).
#include "engine/velmora_baresip.h"

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

double micros(Clock::duration d)
{
    return std::chrono::duration<double, std::micro>(d).count();
}

void noCall(void *, const char *, int, const char *) {}
void noRegistration(void *, int, const char *) {}

// A throw-away CA for the engine's trust store (the benchmark never connects).
std::string makeCa()
{
    char dir[] = "/tmp/velmora-bench-XXXXXX";
    if (!mkdtemp(dir))
        return {};
    const std::string ca = std::string(dir) + "/ca.pem";
    const std::string cmd = "openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes "
                            "-keyout " + std::string(dir) + "/ca.key -out " + ca +
                            " -subj /CN=bench -days 1 >/dev/null 2>&1";
    return std::system(cmd.c_str()) == 0 ? ca : std::string();
}

void measureEngine(struct velmora_baresip *engine, int n, std::vector<double> &out)
{
    for (int i = 0; i < n; ++i) {
        const auto t0 = Clock::now();
        const int r = velmora_baresip_clear_path_change(engine);
        const auto t1 = Clock::now();
        if (r != 0) {
            std::fprintf(stderr, "command failed: %d\n", r);
            std::exit(1);
        }
        out.push_back(micros(t1 - t0));
    }
}

void measurePipe(int n, std::vector<double> &out)
{
    int ping[2], pong[2];
    if (pipe(ping) || pipe(pong)) {
        std::perror("pipe");
        std::exit(1);
    }
    std::thread echo([&] {
        char c;
        for (int i = 0; i < n; ++i) {
            if (read(ping[0], &c, 1) != 1 || write(pong[1], &c, 1) != 1)
                break;
        }
    });
    char c = 'x';
    for (int i = 0; i < n; ++i) {
        const auto t0 = Clock::now();
        if (write(ping[1], &c, 1) != 1 || read(pong[0], &c, 1) != 1)
            break;
        out.push_back(micros(Clock::now() - t0));
    }
    echo.join();
    for (int fd : {ping[0], ping[1], pong[0], pong[1]})
        close(fd);
}

// Prints the figures of `v`; its median.
double report(const char *name, std::vector<double> v)
{
    if (v.empty())
        return 0;
    std::sort(v.begin(), v.end());
    const double median = v[v.size() / 2];
    const double p99 = v[std::min(v.size() - 1, v.size() * 99 / 100)];
    std::printf("%-28s n=%zu  median %7.1f us  p99 %7.1f us\n", name, v.size(), median, p99);
    return median;
}

}  // namespace

int main(int argc, char **argv)
{
    std::string ca;
    int rounds = 5;
    int iterations = 4000;
    std::string only;
    for (int i = 1; i + 1 < argc; i += 2) {
        if (!std::strcmp(argv[i], "--ca"))
            ca = argv[i + 1];
        else if (!std::strcmp(argv[i], "--rounds"))
            rounds = std::atoi(argv[i + 1]);
        else if (!std::strcmp(argv[i], "--iterations"))
            iterations = std::atoi(argv[i + 1]);
        else if (!std::strcmp(argv[i], "--only"))
            only = argv[i + 1];
    }
    const bool engineRuns = only.empty() || only == "engine";
    const bool pipeRuns = only.empty() || only == "pipe";
    if (!engineRuns && !pipeRuns) {
        std::fprintf(stderr, "--only engine or --only pipe\n");
        return 2;
    }
    if (ca.empty())
        ca = makeCa();
    if (ca.empty()) {
        std::fprintf(stderr, "no CA file (give --ca FILE or install openssl)\n");
        return 1;
    }
    struct velmora_baresip *engine = nullptr;
    if (int err = velmora_baresip_start(&engine, ca.c_str(), noCall, noRegistration, nullptr)) {
        std::fprintf(stderr, "engine start failed: %d\n", err);
        return 1;
    }
    if (only.empty()) {
        std::vector<double> warm;
        measureEngine(engine, 500, warm);
        measurePipe(500, warm);
    }

    std::vector<double> engineTimes, pipeTimes;
    for (int r = 0; r < rounds; ++r) {
        if (engineRuns)
            measureEngine(engine, iterations, engineTimes);
        if (pipeRuns)
            measurePipe(iterations, pipeTimes);
    }
    velmora_baresip_stop(engine);
    const double engineMedian = report("engine command round trip", engineTimes);
    const double pipeMedian = report("pipe ping-pong (floor)", pipeTimes);
    if (engineMedian > 0 && pipeMedian > 0)
        std::printf("ratio engine / pipe (medians) %.2f\n", engineMedian / pipeMedian);
    return 0;
}
