// bench_engine_command [--ca FILE] [--rounds N] [--iterations N]
//
// Measures one command's round trip through the engine (post, take on the SIP thread,
// finish, wake the caller) with command 6, and beside it the floor: a one-byte ping-pong over
// two pipes between two threads. Both run interleaved in rounds, so that the machine's drift
// hits both alike. Prints median and p99 in microseconds.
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

void report(const char *name, std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    const double median = v[v.size() / 2];
    const double p99 = v[std::min(v.size() - 1, v.size() * 99 / 100)];
    std::printf("%-28s n=%zu  median %7.1f us  p99 %7.1f us\n", name, v.size(), median, p99);
}

}  // namespace

int main(int argc, char **argv)
{
    std::string ca;
    int rounds = 5;
    int iterations = 4000;
    for (int i = 1; i + 1 < argc; i += 2) {
        if (!std::strcmp(argv[i], "--ca"))
            ca = argv[i + 1];
        else if (!std::strcmp(argv[i], "--rounds"))
            rounds = std::atoi(argv[i + 1]);
        else if (!std::strcmp(argv[i], "--iterations"))
            iterations = std::atoi(argv[i + 1]);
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
    std::vector<double> warm;
    measureEngine(engine, 500, warm);
    measurePipe(500, warm);

    std::vector<double> engineTimes, pipeTimes;
    for (int r = 0; r < rounds; ++r) {
        measureEngine(engine, iterations, engineTimes);
        measurePipe(iterations, pipeTimes);
    }
    velmora_baresip_stop(engine);
    report("engine command round trip", engineTimes);
    report("pipe ping-pong (floor)", pipeTimes);
    return 0;
}
