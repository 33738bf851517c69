// The transport rebuild's guard on a manual clock: the roaming module retries a refused
// rebuild every 1000 ms while a call is being set up or a transfer's REFER subscription runs,
// and the rebuild runs at the first retry after the call settled.
#include "engine/engine_errno.h"
#include "engine/ua/call.h"
#include "engine/ua/netroam.h"
#include "support/fake_clock.h"

#include <QTest>

#include <vector>

using velmora::test::FakeClock;
using velmora::ua::CallState;
using velmora::ua::Netroam;

Q_DECLARE_METATYPE(velmora::ua::CallState)

namespace {

struct FakeCall {
    CallState state = CallState::Established;
    bool transferPending = false;
    bool refreshAllowed = true;
    bool sdpChangeAllowed = true;
};

// The agent's rebuild over fake calls: refused while one is unsettled.
class GuardedHost : public Netroam::Host {
public:
    explicit GuardedHost(FakeClock &clock) : clock_(clock) {}

    bool hasDnsServers() override { return true; }
    void refreshDns() override {}
    bool syncLocalAddresses() override { return false; }
    void logAddresses() override {}
    int resetTransports(bool, bool) override
    {
        attempts.push_back(clock_.nowMs());
        for (const FakeCall &c : calls) {
            if (velmora::ua::call_unsettled(c.state, c.transferPending, c.refreshAllowed, c.sdpChangeAllowed))
                return VELMORA_EAGAIN;
        }
        rebuilds.push_back(clock_.nowMs());
        return 0;
    }

    std::vector<FakeCall> calls;
    std::vector<std::uint64_t> attempts;
    std::vector<std::uint64_t> rebuilds;

private:
    FakeClock &clock_;
};

struct Fixture {
    Fixture() : host(clock), netroam(clock, host, Netroam::kDefaultIntervalS) { netroam.start(); }
    FakeClock clock;
    GuardedHost host;
    Netroam netroam;
};

using Times = std::vector<std::uint64_t>;

}  // namespace

class TstRebuildGuard : public QObject {
    Q_OBJECT
private slots:
    void unsettledCalls_data()
    {
        QTest::addColumn<CallState>("state");
        QTest::addColumn<bool>("transferPending");
        QTest::addColumn<bool>("refreshAllowed");
        QTest::addColumn<bool>("sdpChangeAllowed");
        QTest::addColumn<bool>("unsettled");
        QTest::newRow("established") << CallState::Established << false << true << true << false;
        QTest::newRow("incoming") << CallState::Incoming << false << false << true << true;
        QTest::newRow("outgoing") << CallState::Outgoing << false << false << false << true;
        QTest::newRow("ringing") << CallState::Ringing << false << false << false << true;
        QTest::newRow("early media") << CallState::Early << false << false << false << true;
        QTest::newRow("ending") << CallState::Terminated << false << false << false << true;
        QTest::newRow("transfer pending") << CallState::Established << true << true << true << true;
        QTest::newRow("re-INVITE unanswered") << CallState::Established << false << false << false << true;
        QTest::newRow("no refresh allowed") << CallState::Established << false << false << true << true;
        QTest::newRow("no SDP change allowed") << CallState::Established << false << true << false << true;
    }

    void unsettledCalls()
    {
        QFETCH(CallState, state);
        QFETCH(bool, transferPending);
        QFETCH(bool, refreshAllowed);
        QFETCH(bool, sdpChangeAllowed);
        QFETCH(bool, unsettled);
        QCOMPARE(velmora::ua::call_unsettled(state, transferPending, refreshAllowed, sdpChangeAllowed), unsettled);
    }

    void noTransferWithoutCall() { QVERIFY(!velmora::ua::velmora_call_transfer_pending(nullptr)); }

    // An outgoing call rings when the network changes; it is answered at 1600 ms.
    void waitsForARingingCallToBeAnswered()
    {
        Fixture f;
        f.host.calls = {FakeCall{CallState::Ringing, false, false, false}};
        QCOMPARE(f.netroam.netchange(), 0);
        f.clock.advance(1599);
        QCOMPARE(f.host.attempts, (Times{250, 1250}));
        QVERIFY(f.host.rebuilds.empty());
        QVERIFY(f.netroam.resetPending());
        QCOMPARE(f.netroam.failures(), 0u);

        f.host.calls[0] = FakeCall{};
        f.clock.advance(650);
        QCOMPARE(f.host.attempts, (Times{250, 1250}));
        f.clock.advance(1);
        QCOMPARE(f.host.rebuilds, (Times{2250}));
        QVERIFY(!f.netroam.resetPending());
        // back to the periodic poll: nothing more until the interval
        f.clock.advance(59999);
        QCOMPARE(f.host.attempts.size(), size_t(3));
    }

    // An established call with a blind transfer in progress: refused until the REFER's
    // subscription ends (at 3100 ms), also when a second call is settled.
    void waitsForATransferToEnd()
    {
        Fixture f;
        f.host.calls = {FakeCall{}, FakeCall{CallState::Established, true, true, true}};
        QCOMPARE(f.netroam.netchange(), 0);
        f.clock.advance(3100);
        QCOMPARE(f.host.attempts, (Times{250, 1250, 2250}));
        QVERIFY(f.host.rebuilds.empty());
        f.host.calls[1].transferPending = false;
        f.clock.advance(150);
        QCOMPARE(f.host.rebuilds, (Times{3250}));
        QCOMPARE(f.netroam.failures(), 0u);
    }

    // A call that ends instead leaves nothing to wait for.
    void runsOnceTheLastCallIsGone()
    {
        Fixture f;
        f.host.calls = {FakeCall{CallState::Outgoing, false, false, false}};
        QCOMPARE(f.netroam.netchange(), 0);
        f.clock.advance(250);
        f.host.calls.clear();
        f.clock.advance(1000);
        QCOMPARE(f.host.attempts, (Times{250, 1250}));
        QCOMPARE(f.host.rebuilds, (Times{1250}));
    }
};

QTEST_GUILESS_MAIN(TstRebuildGuard)
#include "tst_rebuild_guard.moc"
