// bench_wake_send [--iterations N]
//
// The machine's floor under the CPU of a call: what one thread pays, in its own CPU time
// (CLOCK_THREAD_CPUTIME_ID), for what every softphone does about 150 times a second in a
// two-way 20 ms call. Each iteration sleeps 20 ms first, as a call's threads do between
// packets, so every figure includes a real sleep and wake-up:
//   sleep and wake        - a 20 ms sleep alone;
//   + sendto, no reader   - and one 172-byte datagram (an RTP packet of 20 ms PCMA) to a
//                           loopback socket nobody reads (its queue is large enough);
//   + sendto, reader      - the same to a socket another thread waits on (the send wakes it);
//   + getpid              - one cheap system call, for scale.
// Medians of five runs of N iterations (default 150); printed in microseconds per iteration.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace {

double threadCpuUs()
{
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return double(t.tv_sec) * 1e6 + double(t.tv_nsec) / 1e3;
}

void sleep20ms()
{
    timespec t{0, 20 * 1000 * 1000};
    while (nanosleep(&t, &t) != 0) {
    }
}

struct Loopback {
    int receiver = -1;
    int sender = -1;
    sockaddr_in to{};

    bool open()
    {
        receiver = socket(AF_INET, SOCK_DGRAM, 0);
        sender = socket(AF_INET, SOCK_DGRAM, 0);
        if (receiver < 0 || sender < 0)
            return false;
        to.sin_family = AF_INET;
        to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        int big = 1 << 22;
        setsockopt(receiver, SOL_SOCKET, SO_RCVBUF, &big, sizeof(big));
        socklen_t len = sizeof(to);
        return bind(receiver, reinterpret_cast<sockaddr *>(&to), sizeof(to)) == 0 &&
               getsockname(receiver, reinterpret_cast<sockaddr *>(&to), &len) == 0;
    }
    ~Loopback()
    {
        if (receiver >= 0)
            close(receiver);
        if (sender >= 0)
            close(sender);
    }
    void send() const
    {
        unsigned char packet[172];
        std::memset(packet, 0xd5, sizeof(packet));
        (void)sendto(sender, packet, sizeof(packet), 0, reinterpret_cast<const sockaddr *>(&to), sizeof(to));
    }
};

enum class Kind { Sleep, SendNoReader, SendReader, Getpid };

double run(Kind kind, int iterations)
{
    Loopback net;
    if (kind == Kind::SendNoReader || kind == Kind::SendReader) {
        if (!net.open())
            return -1;
    }
    std::atomic<bool> stop{false};
    std::thread reader;
    if (kind == Kind::SendReader) {
        reader = std::thread([&] {
            unsigned char buf[2048];
            while (!stop.load())
                (void)recv(net.receiver, buf, sizeof(buf), 0);
        });
    }
    const double start = threadCpuUs();
    for (int i = 0; i < iterations; ++i) {
        sleep20ms();
        switch (kind) {
        case Kind::Sleep:
            break;
        case Kind::SendNoReader:
        case Kind::SendReader:
            net.send();
            break;
        case Kind::Getpid:
            (void)syscall(SYS_getpid);
            break;
        }
    }
    const double perIteration = (threadCpuUs() - start) / iterations;
    if (reader.joinable()) {
        stop = true;
        net.send();  // wakes the reader once more so it sees the stop
        reader.join();
    }
    return perIteration;
}

}  // namespace

int main(int argc, char **argv)
{
    int iterations = 150;
    for (int i = 1; i + 1 < argc; i += 2) {
        if (std::string(argv[i]) == "--iterations")
            iterations = std::max(10, std::atoi(argv[i + 1]));
    }
    const struct {
        const char *name;
        Kind kind;
    } rows[] = {
        {"sleep and wake", Kind::Sleep},
        {"+ sendto, no reader", Kind::SendNoReader},
        {"+ sendto, reader", Kind::SendReader},
        {"+ getpid", Kind::Getpid},
    };
    std::printf("CPU time of one thread per iteration (a 20 ms sleep, then the work), us; "
                "median [min .. max] of 5 runs of %d\n",
                iterations);
    for (const auto &row : rows) {
        std::vector<double> v;
        for (int r = 0; r < 5; ++r)
            v.push_back(run(row.kind, iterations));
        std::sort(v.begin(), v.end());
        std::printf("  %-22s %7.1f [%.1f .. %.1f]\n", row.name, v[2], v[0], v[4]);
    }
    return 0;
}
