// The roaming module on a manual clock: the 60 s poll, "netchange" at 250 ms, a changed
// address rechecked after 1000 ms, EAGAIN retried every second, the 2..60 s backoff, pause.
#include "engine/engine_errno.h"
#include "engine/ua/netroam.h"
#include "support/fake_clock.h"

#include <QTest>

#include <deque>

using velmora::test::FakeClock;
using velmora::ua::Netroam;

namespace {

// Drives a Netroam through a scripted host and a hand-moved clock, so a test can check the exact
// millisecond of a poll or a transport reset. When a timer on the FakeClock expires, Netroam calls
// back into FakeHost, which logs the time and answers from what the test set up beforehand. A test
// builds a Fixture, scripts the host, may call netchange(), then advances the clock up to a
// deadline and over it. The expected lists hold absolute clock readings counted from 0, not
// delays.
class FakeHost : public Netroam::Host {
public:
    bool hasDnsServers() override { return dnsServers; }
    void refreshDns() override { ++dnsRefreshes; }
    bool syncLocalAddresses() override
    {
        ++polls;
        pollTimes.push_back(clock->nowMs());
        // Each poll uses up one change: with addressChanges = 2, two polls return true and the
        // third returns false.
        const bool changed = addressChanges > 0;
        if (changed)
            --addressChanges;
        return changed;
    }
    void logAddresses() override {}
    int resetTransports(bool reg, bool reinvite) override
    {
        resetTimes.push_back(clock->nowMs());
        lastReg = reg;
        lastReinvite = reinvite;
        // An exhausted script means success, so a test only has to list the resets that fail.
        if (results.empty())
            return 0;
        const int r = results.front();
        results.pop_front();
        return r;
    }

    // Must be set before the first poll or reset, as both dereference it unchecked.
    FakeClock *clock = nullptr;
    bool dnsServers = true;
    int dnsRefreshes = 0;
    int polls = 0;
    int addressChanges = 0;
    std::deque<int> results;
    std::vector<std::uint64_t> pollTimes;
    std::vector<std::uint64_t> resetTimes;
    bool lastReg = false;
    bool lastReinvite = false;
};

// Member order matters: netroam takes clock and host by reference, so both are declared before it
// and outlive it on destruction. The host gets its clock before start(), so it is ready for any
// callback.
struct Fixture {
    explicit Fixture(std::uint32_t interval = 60) : netroam(clock, host, interval)
    {
        host.clock = &clock;
        netroam.start();
    }
    FakeClock clock;
    FakeHost host;
    Netroam netroam;
};

}  // namespace

class TstNetroam : public QObject {
    Q_OBJECT
private slots:
    void pollsEverySixtySeconds()
    {
        Fixture f;
        f.clock.advance(59999);
        QCOMPARE(f.host.polls, 0);
        f.clock.advance(1);
        QCOMPARE(f.host.polls, 1);
        f.clock.advance(60000);
        // The extra parentheses keep the comma inside the braces from splitting the macro's
        // arguments.
        QCOMPARE(f.host.pollTimes, (std::vector<std::uint64_t>{60000, 120000}));
        QVERIFY(f.host.resetTimes.empty());
    }

    void noPeriodicPollWithIntervalZero()
    {
        Fixture f(0);
        f.clock.advance(600000);
        QCOMPARE(f.host.polls, 0);
        // Interval 0 turns off only the periodic poll: a netchange still leads to a reset, and
        // afterwards no timer is left on the clock.
        QCOMPARE(f.netroam.netchange(), 0);
        f.clock.advance(250);
        QCOMPARE(f.host.resetTimes.size(), std::size_t(1));
        QCOMPARE(f.clock.pending(), std::size_t(0));
    }

    void netchangeResetsTheTransportsAfter250Ms()
    {
        Fixture f;
        f.clock.advance(1000);
        QCOMPARE(f.netroam.netchange(), 0);
        QVERIFY(f.netroam.pending());
        f.clock.advance(249);
        QVERIFY(f.host.resetTimes.empty());
        f.clock.advance(1);
        QCOMPARE(f.host.resetTimes, (std::vector<std::uint64_t>{1250}));
        QVERIFY(f.host.lastReg && f.host.lastReinvite);
        QVERIFY(!f.netroam.pending());
        // back to the interval
        f.clock.advance(60000);
        // The interval counts from the reset at 1250, not from start(): 1250 + 60000 = 61250.
        QCOMPARE(f.host.pollTimes.back(), std::uint64_t(61250));
        QCOMPARE(f.host.resetTimes.size(), std::size_t(1));
    }

    void changedAddressIsRecheckedAfterOneSecond()
    {
        Fixture f;
        // The polls at 60000 and 61000 each see a change and put the reset off; the one at 62000
        // sees none, so the reset runs then, once.
        f.host.addressChanges = 2;
        f.clock.advance(60000);
        QVERIFY(f.netroam.resetPending());
        f.clock.advance(1000);  // changed again: wait another second
        QVERIFY(f.host.resetTimes.empty());
        f.clock.advance(1000);
        QCOMPARE(f.host.pollTimes, (std::vector<std::uint64_t>{60000, 61000, 62000}));
        QCOMPARE(f.host.resetTimes, (std::vector<std::uint64_t>{62000}));
    }

    void busyCallsAreRetriedEverySecondWithoutCounting()
    {
        Fixture f;
        // Refused at 250 and 1250, accepted at 2250. A refusal keeps the reset pending but leaves
        // failures() at 0, so the retry delay stays at one second.
        f.host.results = {VELMORA_EAGAIN, VELMORA_EAGAIN, 0};
        QCOMPARE(f.netroam.netchange(), 0);
        f.clock.advance(250);
        QCOMPARE(f.netroam.failures(), 0u);
        QVERIFY(f.netroam.pending());
        f.clock.advance(2000);
        QCOMPARE(f.host.resetTimes, (std::vector<std::uint64_t>{250, 1250, 2250}));
        QVERIFY(!f.netroam.pending());
        QCOMPARE(f.netroam.failures(), 0u);
    }

    void failedResetsBackOffUpToTheInterval_data()
    {
        QTest::addColumn<uint>("interval");
        QTest::addColumn<std::vector<std::uint64_t>>("delays");
        // Seconds to wait after each failure in turn: doubled from 2 and capped at the interval,
        // so 64 becomes 60 here and 16 becomes 10 in the last row. Interval 0 is capped at 60 too.
        QTest::newRow("default interval") << 60u << std::vector<std::uint64_t>{2, 4, 8, 16, 32, 60, 60};
        QTest::newRow("interval 0") << 0u << std::vector<std::uint64_t>{2, 4, 8, 16, 32, 60, 60};
        QTest::newRow("interval 10") << 10u << std::vector<std::uint64_t>{2, 4, 8, 10, 10};
    }

    void failedResetsBackOffUpToTheInterval()
    {
        QFETCH(uint, interval);
        QFETCH(std::vector<std::uint64_t>, delays);
        Fixture f(interval);
        // One failure per delay: the first is used by the reset at 250 ms, the others by the loop,
        // so the last delay is still to run when the loop ends.
        f.host.results.assign(delays.size(), VELMORA_EIO);
        QCOMPARE(f.netroam.netchange(), 0);
        f.clock.advance(250);
        std::vector<std::uint64_t> seen;
        for (std::size_t i = 1; i < delays.size(); ++i) {
            const std::uint64_t before = f.host.resetTimes.size();
            // Stopping 1 ms short and then stepping over shows that the retry comes neither early
            // nor late.
            f.clock.advance(delays[i - 1] * 1000 - 1);
            QCOMPARE(f.host.resetTimes.size(), before);
            f.clock.advance(1);
            QCOMPARE(f.host.resetTimes.size(), before + 1);
        }
        QCOMPARE(f.netroam.failures(), unsigned(delays.size()));
        // a success ends the backoff
        f.host.results.clear();
        f.clock.advance(delays.back() * 1000);
        QCOMPARE(f.netroam.failures(), 0u);
        QVERIFY(!f.netroam.pending());
    }

    void pauseSuspendsPollingAndNetchange()
    {
        Fixture f;
        f.host.results = {VELMORA_EIO};
        QCOMPARE(f.netroam.netchange(), 0);
        f.clock.advance(250);
        QCOMPARE(f.netroam.failures(), 1u);

        f.netroam.pause(true);
        // While paused, pending() stays true although the failure count and the waiting reset are
        // dropped and no timer runs.
        QVERIFY(f.netroam.pending());
        QCOMPARE(f.netroam.failures(), 0u);
        QVERIFY(!f.netroam.resetPending());
        QCOMPARE(f.netroam.netchange(), int(VELMORA_ECANCELED));
        const int polls = f.host.polls;
        f.clock.advance(600000);
        QCOMPARE(f.host.polls, polls);
        QCOMPARE(f.clock.pending(), std::size_t(0));

        // Pauses do not nest: a single pause(false) resumes after two pause(true) calls.
        f.netroam.pause(true);  // again: nothing
        f.netroam.pause(false);
        QVERIFY(!f.netroam.pending());
        // Resuming polls after 1000 ms instead of waiting for a whole interval.
        f.clock.advance(999);
        QCOMPARE(f.host.polls, polls);
        f.clock.advance(1);
        QCOMPARE(f.host.polls, polls + 1);
        QCOMPARE(f.netroam.netchange(), 0);
    }

    void refreshesDnsOnlyWithoutServers()
    {
        Fixture f;
        f.clock.advance(60000);
        QCOMPARE(f.host.dnsRefreshes, 0);
        // The servers are looked up anew at each poll, so losing them after the first one triggers
        // a refresh at the second.
        f.host.dnsServers = false;
        f.clock.advance(60000);
        QCOMPARE(f.host.dnsRefreshes, 1);
    }
};

QTEST_GUILESS_MAIN(TstNetroam)
#include "tst_netroam.moc"
