// The call commands without a registrar: their answers for calls that do not exist, the
// validation of dial's call id and number, and command 1 refused while a call exists.
#include "engine_events.h"

#include "engine/velmora_baresip.h"
#include "support/private_network.h"

#include <QTcpServer>
#include <QTest>

using namespace velmora::test;

namespace {

// Gives the tests one account that differs only in port. The domain matters to the length tests:
// "@velmora.test" adds 13 bytes to a dialled URI.
int configure(struct velmora_baresip *engine, quint16 port)
{
    return velmora_baresip_configure_account(engine, "127.0.0.1", port, "tls", "velmora.test", "alice", "alice",
                                             "alice-secret", "Alice");
}

}  // namespace

// Each test starts its own engine, so "call-1" can be reused without a leftover from another test.
// No SIP server answers here: results come from return codes and from the event lines the engine
// reports.
class TstEngineCallCommands : public QObject {
    Q_OBJECT
private slots:
    void withoutACall_data()
    {
        QTest::addColumn<bool>("account");
        QTest::newRow("no account") << false;
        QTest::newRow("account") << true;
    }

    // The order matters: dial comes after the commands that need a missing call, because with an
    // account it creates "call-1" and their answers would change.
    void withoutACall()
    {
        QFETCH(bool, account);
        EngineEvents events;
        // Declared after events, so it is destroyed first, while the object passed to startEngine
        // still exists.
        EngineGuard guard(startEngine(&events));
        struct velmora_baresip *e = guard.get();
        QVERIFY(e);
        if (account)
            QCOMPARE(configure(e, 9), 0);
        const int noEntry = VELMORA_ENOENT;
        QCOMPARE(velmora_baresip_claim_incoming(e, "call-1", "linked-1"), noEntry);
        QCOMPARE(velmora_baresip_answer(e, "call-1"), noEntry);
        QCOMPARE(velmora_baresip_set_mute(e, "call-1", true), noEntry);
        QCOMPARE(velmora_baresip_send_dtmf(e, "call-1", "1"), noEntry);
        QCOMPARE(velmora_baresip_transfer(e, "call-1", "5550100"), noEntry);
        QCOMPARE(velmora_baresip_attended_transfer(e, "call-1", "call-2"), noEntry);
        // the call has ended already or was never there
        QCOMPARE(velmora_baresip_reject(e, "call-1"), 0);
        QCOMPARE(velmora_baresip_hangup(e, "call-1"), 0);
        QCOMPARE(velmora_baresip_fail_outgoing_network_change(e, "call-1"), 0);
        // With an account, 0 means only that the call was taken on. The refused connection shows
        // up later as an event, not in this return value.
        QCOMPARE(velmora_baresip_dial(e, "call-1", "5550100"), account ? 0 : noEntry);
        if (account) {
            QVERIFY(events.waitFor("call call-1 dialing -", 1000));
            QCOMPARE(velmora_baresip_hangup(e, "call-1"), 0);
            // nothing listens on port 9: the refused connection may end the call first
            QTRY_VERIFY_WITH_TIMEOUT(events.lines().contains("call call-1 ended normal-clearing") ||
                                         events.lines().contains("call call-1 failed transport-error"),
                                     2000);
            // One dialing line plus exactly one end line: the two outcomes accepted above are
            // alternatives, and a hang-up that races the transport error must not add a third
            // report.
            QCOMPARE(events.lines().filter("call call-1 ").size(), 2);
        }
        // missing strings never reach the engine
        QCOMPARE(velmora_baresip_dial(e, nullptr, "5550100"), int(VELMORA_EINVAL));
        // "call-1" does not exist at this point, yet the answer is EINVAL and not ENOENT: the
        // argument check comes before the lookup.
        QCOMPARE(velmora_baresip_claim_incoming(e, "call-1", nullptr), int(VELMORA_EINVAL));
    }

    void dialValidatesItsArguments_data()
    {
        QTest::addColumn<QByteArray>("callId");
        QTest::addColumn<QByteArray>("number");
        QTest::addColumn<int>("expected");
        const int inval = VELMORA_EINVAL;
        // Each EINVAL row spoils one argument and keeps the other valid, so the refusal can be
        // pinned on that argument.
        QTest::newRow("call id with a space") << QByteArray("call 1") << QByteArray("5550100") << inval;
        QTest::newRow("empty call id") << QByteArray("") << QByteArray("5550100") << inval;
        QTest::newRow("257-character call id") << QByteArray(257, 'c') << QByteArray("5550100") << inval;
        QTest::newRow("call id with a control character") << QByteArray("call\t1") << QByteArray("5550100") << inval;
        QTest::newRow("number with a space") << QByteArray("call-1") << QByteArray("555 0100") << inval;
        QTest::newRow("number with a slash") << QByteArray("call-1") << QByteArray("555/0100") << inval;
        // The literal is split because a hex escape takes every hex digit that follows: "\xa90"
        // would be read as a single escape.
        QTest::newRow("number with a non-ASCII letter") << QByteArray("call-1") << QByteArray("55\xc3\xa9" "0") << inval;
        QTest::newRow("number with a quote") << QByteArray("call-1") << QByteArray("555\"0100") << inval;
        QTest::newRow("empty number") << QByteArray("call-1") << QByteArray("") << inval;
        // "sip:" + number + "@velmora.test" must stay below 1024 bytes
        QTest::newRow("URI of 1024 bytes") << QByteArray("call-1") << QByteArray(1007, '5') << int(VELMORA_ENAMETOOLONG);
        // Counted raw, 4 + 1000 + 13 = 1017 bytes would fit. The refusal shows that '#' takes more
        // room in the URI, as it does when escaped to the three bytes %23: 4 + 3000 + 13 = 3017.
        QTest::newRow("number of 1000 '#'") << QByteArray("call-1") << QByteArray(1000, '#') << int(VELMORA_ENAMETOOLONG);
    }

    void dialValidatesItsArguments()
    {
        QFETCH(QByteArray, callId);
        QFETCH(QByteArray, number);
        QFETCH(int, expected);
        EngineEvents events;
        EngineGuard guard(startEngine(&events));
        // Without an account even a valid dial answers ENOENT, so one is set up to leave the
        // arguments as the reason for refusal.
        QCOMPARE(configure(guard.get(), 9), 0);
        QCOMPARE(velmora_baresip_dial(guard.get(), callId.constData(), number.constData()), expected);
        QVERIFY(events.lines().isEmpty());
    }

    void longestNumberFits()
    {
        EngineEvents events;
        EngineGuard guard(startEngine(&events));
        QCOMPARE(configure(guard.get(), 9), 0);
        // The counterpart of the 1007-digit row: 4 + 1006 + 13 = 1023 bytes, the longest URI below
        // the limit.
        QCOMPARE(velmora_baresip_dial(guard.get(), "call-1", QByteArray(1006, '5').constData()), 0);
        QVERIFY(events.waitFor("call call-1 dialing -", 1000));
        QCOMPARE(velmora_baresip_hangup(guard.get(), "call-1"), 0);
    }

    // The outbound proxy accepts TCP and never answers the TLS handshake: the call stays.
    void accountStaysWhileACallExists()
    {
        QTcpServer silent;
        QVERIFY(silent.listen(QHostAddress::LocalHost));
        EngineEvents events;
        EngineGuard guard(startEngine(&events));
        struct velmora_baresip *e = guard.get();
        QCOMPARE(configure(e, silent.serverPort()), 0);
        QCOMPARE(velmora_baresip_dial(e, "call-1", "5550100"), 0);
        // The number differs, but the call id alone decides what counts as a duplicate.
        QCOMPARE(velmora_baresip_dial(e, "call-1", "5550101"), int(VELMORA_EEXIST));
        // Even identical settings are refused while the call exists.
        QCOMPARE(configure(e, silent.serverPort()), int(VELMORA_EBUSY));
        QCOMPARE(velmora_baresip_hangup(e, "call-1"), 0);
        // Waiting for the end matters: the hang-up's 0 does not show that the call is gone, and
        // the account can be set again only once it is.
        QVERIFY(events.waitFor("call call-1 ended normal-clearing", 2000));
        QCOMPARE(configure(e, silent.serverPort()), 0);
        // The exact list also proves that the refused dial and the refused configure reported
        // nothing.
        QCOMPARE(events.lines(), QStringList({"call call-1 dialing -", "call call-1 ended normal-clearing"}));
    }
};

VELMORA_ISOLATED_NETWORK_TEST_MAIN(TstEngineCallCommands)
#include "tst_engine_call_commands.moc"
