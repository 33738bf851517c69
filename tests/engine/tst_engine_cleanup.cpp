// The retained-dialog cleanup and the transport rebuild with kamailio and sipp: the BYE of a
// call that ended after a path change travels on a TLS connection of its own (kamailio sees
// it come from a port that no flow of the account used) with Max-Forwards 70 and no
// User-Agent, a 481 of the far end ends it, a path that is down holds it back until the path
// is up; a rebuild asked for while an outgoing call rings waits until the call is answered.
#include "support/private_network.h"
#include "call_rig.h"

#include "engine/cleanup/cleanup_sender.h"
#include "engine/engine_errno.h"
#include "engine/ua/netroam.h"
#include "engine/velmora_baresip_context.h"
#include "engine/engine_log.h"
#include "platform/log.h"

#include <QElapsedTimer>
#include <QRegularExpression>
#include <QSet>
#include <QTest>

using namespace velmora::test;

namespace {

// One "REQ ..." line of kamailio's log.
struct ProxyRequest {
    QString method;
    QString uri;
    quint16 port = 0;
    QString proto;
    QString userAgent;  // "<null>" without one
};

QList<ProxyRequest> proxyRequests(const KamailioFixture &kamailio, const QString &method)
{
    static const QRegularExpression re(
        QStringLiteral("REQ (\\S+) (\\S+) from [0-9.]+:(\\d+) proto=(\\S+) ua=\\[(.*?)\\]"));
    QList<ProxyRequest> out;
    for (const QString &line : kamailio.log().split('\n')) {
        const QRegularExpressionMatch m = re.match(line);
        if (!m.hasMatch() || m.captured(1) != method)
            continue;
        out.append({m.captured(1), m.captured(2), quint16(m.captured(3).toUInt()), m.captured(4), m.captured(5)});
    }
    return out;
}

// Source ports of the account's registrations as kamailio saw them.
QSet<quint16> registrationPorts(const KamailioFixture &kamailio)
{
    QSet<quint16> ports;
    for (const ProxyRequest &r : proxyRequests(kamailio, "REGISTER"))
        ports.insert(r.port);
    static const QRegularExpression re(QStringLiteral("REGISTERED \\S+ expires=\\S* from [0-9.]+:(\\d+)"));
    for (const QString &line : kamailio.log().split('\n')) {
        const QRegularExpressionMatch m = re.match(line);
        if (m.hasMatch())
            ports.insert(quint16(m.captured(1).toUInt()));
    }
    return ports;
}

int registeredCount(const KamailioFixture &kamailio)
{
    return kamailio.log().count(QStringLiteral("REGISTERED sip:alice@velmora.test"));
}

QStringList cleanupLines(const velmora::log::Capture &log)
{
    return log.linesStartingWith("sip.cleanup.");
}

QString lines(const CallRig &rig)
{
    return rig.events.lines().join('\n');
}

}  // namespace

class TstEngineCleanup : public QObject {
    Q_OBJECT

    // Starts the rig, places `callId` to a sipp UAS playing `scenario` and, once it is up,
    // changes the path under it: the transports are rebuilt and the account registers again
    // over a new flow. The UAS, or none.
    static std::unique_ptr<SippRunner> callThroughAPathChange(CallRig &rig, const QString &scenario,
                                                             const QString &callId)
    {
        QString error, number;
        if (!rig.start(&error)) {
            qWarning("%s", qPrintable(error));
            return nullptr;
        }
        auto uas = rig.startUas(scenario, &number);
        if (!uas || velmora_baresip_dial(rig.engine(), callId.toUtf8(), number.toUtf8()) != 0 ||
            !rig.waitCall(callId, "active"))
            return nullptr;
        const int registered = registeredCount(rig.kamailio);
        if (velmora_baresip_update_network_path(rig.engine(), true, true) != 0 ||
            !waitUntil([&] { return registeredCount(rig.kamailio) > registered; }, 5000)) {
            qWarning("%s", qPrintable(rig.kamailio.log().right(3000)));
            return nullptr;
        }
        return uas;
    }
private slots:
    // The engine's lines go to the application log, where the captures see them.
    void initTestCase() { velmora::engine::setLogSink(&velmora::log::write); }

    void byeOnAConnectionOfItsOwnAfterAPathChange()
    {
        CallRig rig;
        velmora::log::Capture log;
        auto uas = callThroughAPathChange(rig, "uas_bye_ignored.xml", "clean-1");
        QVERIFY(uas);
        struct velmora_baresip *engine = rig.engine();

        QCOMPARE(velmora_baresip_hangup(engine, "clean-1"), 0);
        QVERIFY(rig.waitCall("clean-1", "ended", "normal-clearing"));
        // the call's own BYE gets no answer: the cleanup BYE follows once its wait is over
        QVERIFY2(waitUntil([&] { return cleanupLines(log).contains("telephony: sip.cleanup.response result=481 sends=1"); },
                           int(velmora::engine::kCleanupOwnByeWaitMs) + 8000),
                 qPrintable(cleanupLines(log).join('\n')));
        const SippResult r = uas->wait();
        QVERIFY2(r.exitCode == 0, qPrintable(sippFailure(r)));

        // kamailio got the call's own BYE over the flow and the cleanup BYE from a new port
        const QList<ProxyRequest> byes = proxyRequests(rig.kamailio, "BYE");
        QCOMPARE(byes.size(), 2);
        const auto cleanup = std::find_if(byes.begin(), byes.end(), [](const ProxyRequest &b) { return b.userAgent == "<null>"; });
        const auto own = std::find_if(byes.begin(), byes.end(), [](const ProxyRequest &b) { return b.userAgent == "Velmora/1.0"; });
        QVERIFY2(cleanup != byes.end() && own != byes.end(), qPrintable(rig.kamailio.log().right(3000)));
        QCOMPARE(cleanup->proto, QStringLiteral("tls"));
        QCOMPARE(cleanup->uri, own->uri);
        const QSet<quint16> flows = registrationPorts(rig.kamailio);
        QVERIFY(flows.size() >= 2);
        QVERIFY2(!flows.contains(cleanup->port) && cleanup->port != own->port,
                 qPrintable(QStringLiteral("cleanup BYE from %1").arg(cleanup->port)));
        for (const ProxyRequest &invite : proxyRequests(rig.kamailio, "INVITE"))
            QVERIFY(invite.port != cleanup->port);

        // what its connection carried: no User-Agent, Max-Forwards 70, no body
        const QStringList sent = rig.trace.sent("BYE");
        QCOMPARE(sent.size(), 2);
        const bool firstIsFresh = sipHeader(sent[0], "User-Agent").isEmpty();
        const QString fresh = firstIsFresh ? sent[0] : sent[1];
        const QString ownBye = firstIsFresh ? sent[1] : sent[0];
        QVERIFY(!fresh.contains("\r\nUser-Agent:"));
        // a later request of the same dialog: a higher CSeq than the call's own BYE
        const auto cseq = [](const QString &m) { return sipHeader(m, "CSeq").section(' ', 0, 0).toUInt(); };
        QVERIFY2(cseq(fresh) > cseq(ownBye), qPrintable(sipHeader(fresh, "CSeq") + " after " + sipHeader(ownBye, "CSeq")));
        QCOMPARE(sipHeader(fresh, "Max-Forwards"), QStringLiteral("70"));
        QCOMPARE(sipHeader(fresh, "Content-Length"), QStringLiteral("0"));

        // 481 ended it: one submit, nothing more
        QCOMPARE(cleanupLines(log), QStringList({"telephony: sip.cleanup.retained result=0 sends=0",
                                                 "telephony: sip.cleanup.end-capture result=0 sends=0",
                                                 "telephony: sip.cleanup.submit result=0 sends=1",
                                                 "telephony: sip.cleanup.response result=481 sends=1"}));
        size_t kept = 1;
        onSipThread(rig, [&] { kept = rig.engine()->cleanup.state->entries.size(); });
        QCOMPARE(kept, size_t(0));
    }

    // After a path change the hang-up's own BYE goes over the new flow and is answered: that is
    // the only BYE, the retained dialog is dropped without sending.
    void oneByeWhenTheCallsOwnIsAnswered()
    {
        CallRig rig;
        velmora::log::Capture log;
        auto uas = callThroughAPathChange(rig, "uas_answer.xml", "one-1");
        QVERIFY(uas);
        struct velmora_baresip *engine = rig.engine();

        QCOMPARE(velmora_baresip_hangup(engine, "one-1"), 0);
        QVERIFY(rig.waitCall("one-1", "ended", "normal-clearing"));
        const SippResult r = uas->wait();
        QVERIFY2(r.exitCode == 0, qPrintable(sippFailure(r)));
        QVERIFY2(waitUntil([&] { return cleanupLines(log).size() == 3; }, 5000), qPrintable(cleanupLines(log).join('\n')));
        // past the wait for the own BYE's answer: still nothing sent
        QTest::qWait(int(velmora::engine::kCleanupOwnByeWaitMs) + 1000);
        QCOMPARE(cleanupLines(log), QStringList({"telephony: sip.cleanup.retained result=0 sends=0",
                                                 "telephony: sip.cleanup.end-capture result=0 sends=0",
                                                 "telephony: sip.cleanup.own-bye-answered result=200 sends=0"}));
        QCOMPARE(proxyRequests(rig.kamailio, "BYE").size(), 1);
        QCOMPARE(rig.trace.sent("BYE").size(), 1);
        size_t kept = 1;
        onSipThread(rig, [&] { kept = rig.engine()->cleanup.state->entries.size(); });
        QCOMPARE(kept, size_t(0));
    }

    // The account registers again over the new flow with one REGISTER (and its one digest
    // retry): the binding of the old flow is replaced, not removed first with expires 0.
    void oneRegisterPerReRegistrationAfterAPathChange()
    {
        CallRig rig;
        QString error, number;
        QVERIFY2(rig.start(&error), qPrintable(error));
        auto uas = rig.startUas("uas_answer.xml", &number);
        QVERIFY(uas);
        QCOMPARE(velmora_baresip_dial(rig.engine(), "reg-1", number.toUtf8()), 0);
        QVERIFY2(rig.waitCall("reg-1", "active"), qPrintable(lines(rig)));
        const int sentBefore = int(rig.trace.sent("REGISTER").size());
        const int seenBefore = int(proxyRequests(rig.kamailio, "REGISTER").size());
        const int registered = registeredCount(rig.kamailio);

        QCOMPARE(velmora_baresip_update_network_path(rig.engine(), true, true), 0);
        QVERIFY2(waitUntil([&] { return registeredCount(rig.kamailio) > registered; }, 5000),
                 qPrintable(rig.kamailio.log().right(3000)));
        // a late REGISTER of the old registration would follow within this
        QTest::qWait(1500);
        const QStringList sent = rig.trace.sent("REGISTER").mid(sentBefore);
        QVERIFY2(sent.size() == 2 && sipHeader(sent[0], "Authorization").isEmpty() &&
                     !sipHeader(sent[1], "Authorization").isEmpty(),
                 qPrintable(sent.join('\n')));
        for (const QString &r : sent)
            QVERIFY2(!sipHeader(r, "Contact").contains("expires=0"), qPrintable(r));
        QCOMPARE(int(proxyRequests(rig.kamailio, "REGISTER").size()) - seenBefore, 2);
        QCOMPARE(registeredCount(rig.kamailio), registered + 1);

        QCOMPARE(velmora_baresip_hangup(rig.engine(), "reg-1"), 0);
        QVERIFY(rig.waitCall("reg-1", "ended", "normal-clearing"));
        const SippResult r = uas->wait();
        QVERIFY2(r.exitCode == 0, qPrintable(sippFailure(r)));
    }

    // An outgoing call given up at its network grace is cancelled; once the far end answers
    // the INVITE (487) the early dialog kept for the cleanup is dropped: no BYE follows.
    void noByeAfterTheGraceCancelIsAnswered()
    {
        CallRig rig;
        QString error, number;
        QVERIFY2(rig.start(&error), qPrintable(error));
        struct velmora_baresip *engine = rig.engine();
        auto uas = rig.startUas("uas_rings.xml", &number);
        QVERIFY(uas);
        velmora::log::Capture log;

        QCOMPARE(velmora_baresip_dial(engine, "grace-1", number.toUtf8()), 0);
        QVERIFY2(rig.waitCall("grace-1", "ringing"), qPrintable(lines(rig)));
        QCOMPARE(velmora_baresip_update_network_path(engine, true, true), 0);
        QCOMPARE(velmora_baresip_fail_outgoing_network_change(engine, "grace-1"), 0);
        QVERIFY(rig.waitCall("grace-1", "failed", "outgoing-network-change-timeout"));
        QVERIFY(rig.waitCall("grace-1", "ended", "normal-clearing"));
        const SippResult r = uas->wait();
        QVERIFY2(r.exitCode == 0, qPrintable(sippFailure(r)));
        QCOMPARE(sippLog(r, "CANCEL").size(), 1);
        QVERIFY2(waitUntil([&] { return cleanupLines(log).size() == 4; }, 5000), qPrintable(cleanupLines(log).join('\n')));
        // past the wait for the CANCEL's answer: still nothing sent
        QTest::qWait(int(velmora::engine::kCleanupOwnByeWaitMs) + 1000);
        QCOMPARE(cleanupLines(log), QStringList({"telephony: sip.cleanup.retained result=0 sends=0",
                                                 "telephony: sip.cleanup.early-capture result=0 sends=0",
                                                 "telephony: sip.cleanup.end-capture result=37 sends=0",
                                                 "telephony: sip.cleanup.own-cancel-answered result=487 sends=0"}));
        QCOMPARE(rig.trace.sent("BYE").size(), 0);
        QCOMPARE(proxyRequests(rig.kamailio, "BYE").size(), 0);
        size_t kept = 1;
        onSipThread(rig, [&] { kept = rig.engine()->cleanup.state->entries.size(); });
        QCOMPARE(kept, size_t(0));
    }

    void pathDownHoldsTheByeBack()
    {
        CallRig rig;
        QString error;
        QVERIFY2(rig.start(&error), qPrintable(error));
        struct velmora_baresip *engine = rig.engine();
        QString number;
        auto uas = rig.startUas("uas_bye_ignored.xml", &number);
        QVERIFY(uas);
        velmora::log::Capture log;

        QCOMPARE(velmora_baresip_dial(engine, "clean-2", number.toUtf8()), 0);
        QVERIFY2(rig.waitCall("clean-2", "active"), qPrintable(lines(rig)));
        QCOMPARE(velmora_baresip_update_network_path(engine, false, true), 0);
        QCOMPARE(velmora_baresip_hangup(engine, "clean-2"), 0);
        QVERIFY(rig.waitCall("clean-2", "ended", "normal-clearing"));
        QVERIFY(waitUntil([&] { return proxyRequests(rig.kamailio, "BYE").size() == 1; }, 3000));
        // nothing goes out while the path is down
        QVERIFY(!waitUntil([&] { return cleanupLines(log).size() > 2; }, 1500));
        QCOMPARE(cleanupLines(log), QStringList({"telephony: sip.cleanup.retained result=0 sends=0",
                                                 "telephony: sip.cleanup.end-capture result=0 sends=0"}));
        QCOMPARE(proxyRequests(rig.kamailio, "BYE").size(), 1);
        QCOMPARE(rig.trace.sent("BYE").size(), 1);

        // the path comes back: sent at once
        QCOMPARE(velmora_baresip_update_network_path(engine, true, true), 0);
        QVERIFY2(waitUntil([&] { return cleanupLines(log).contains("telephony: sip.cleanup.response result=481 sends=1"); },
                           3000),
                 qPrintable(cleanupLines(log).join('\n')));
        QCOMPARE(cleanupLines(log).mid(2), QStringList({"telephony: sip.cleanup.submit result=0 sends=1",
                                                        "telephony: sip.cleanup.response result=481 sends=1"}));
        const QList<ProxyRequest> byes = proxyRequests(rig.kamailio, "BYE");
        QCOMPARE(byes.size(), 2);
        QCOMPARE(byes[1].userAgent, QStringLiteral("<null>"));
        QVERIFY(!registrationPorts(rig.kamailio).contains(byes[1].port));
        const SippResult r = uas->wait();
        QVERIFY2(r.exitCode == 0, qPrintable(sippFailure(r)));
    }

    // A network change while an outgoing call rings: the rebuild is refused (no REGISTER goes
    // out) until the far end answers, then runs at the next retry, within a second.
    void rebuildWaitsForARingingCall()
    {
        CallRig rig;
        QString error;
        QVERIFY2(rig.start(&error), qPrintable(error));
        struct velmora_baresip *engine = rig.engine();
        QString number;
        auto uas = rig.startUas("uas_answers_late.xml", &number);
        QVERIFY(uas);

        QCOMPARE(velmora_baresip_dial(engine, "late-1", number.toUtf8()), 0);
        QVERIFY2(rig.waitCall("late-1", "ringing"), qPrintable(lines(rig)));
        const int registers = rig.trace.sent("REGISTER").size();
        const qsizetype mark = rig.trace.allSent().size();
        QCOMPARE(velmora_baresip_update_network_path(engine, true, true), 0);
        QVERIFY2(rig.waitCall("late-1", "active", "-", 6000), qPrintable(lines(rig)));
        QElapsedTimer sinceAnswer;
        sinceAnswer.start();
        QVERIFY(waitUntil([&] { return rig.trace.sent("REGISTER").size() > registers; }, 3000));
        QVERIFY2(sinceAnswer.elapsed() < 1500, qPrintable(QString::number(sinceAnswer.elapsed())));
        // refused 250 ms after the change and every second after that while it rang: the
        // first REGISTER since the change follows the ACK of the answer
        const QStringList since = rig.trace.allSent().mid(mark);
        const auto startsWith = [&](const QString &prefix) {
            return std::find_if(since.begin(), since.end(), [&](const QString &m) { return m.startsWith(prefix); }) -
                   since.begin();
        };
        QVERIFY2(startsWith("ACK ") < startsWith("REGISTER "), qPrintable(since.join("\n----\n").left(4000)));
        QVERIFY(rig.events.waitFor("reg registered -", 3000));

        // the call goes on over the rebuilt transports
        QCOMPARE(velmora_baresip_clear_path_change(engine), 0);
        QCOMPARE(velmora_baresip_hangup(engine, "late-1"), 0);
        QVERIFY(rig.waitCall("late-1", "ended", "normal-clearing"));
        const SippResult r = uas->wait();
        QVERIFY2(r.exitCode == 0, qPrintable(sippFailure(r)));
    }

    // Commands 3, 5 and 6 set and clear the calls' path marks; command 4 after a "netchange" of
    // command 5 does not send it again.
    void pathMarksOfTheCalls()
    {
        CallRig rig;
        QString error;
        QVERIFY2(rig.start(&error), qPrintable(error));
        struct velmora_baresip *engine = rig.engine();
        QString number;
        auto uas = rig.startUas("uas_answer.xml", &number);
        QVERIFY(uas);
        QCOMPARE(velmora_baresip_dial(engine, "marks-1", number.toUtf8()), 0);
        QVERIFY2(rig.waitCall("marks-1", "active"), qPrintable(lines(rig)));

        struct Marks {
            bool pathChanged;
            bool netchangeSent;
        };
        const auto marks = [&] {
            Marks m{false, false};
            onSipThread(rig, [&] {
                m.pathChanged = engine->calls && engine->calls->path_changed;
                m.netchangeSent = engine->netchange_sent;
            });
            return m;
        };
        const auto pauseRoaming = [&](bool pause) { onSipThread(rig, [&] { velmora_netroam_pause(pause); }); };

        // no change of path: nothing marked
        QCOMPARE(velmora_baresip_update_network_path(engine, true, false), 0);
        QVERIFY(!marks().pathChanged);
        // changed while unavailable: marked, nothing sent
        QCOMPARE(velmora_baresip_update_network_path(engine, false, true), 0);
        QVERIFY(marks().pathChanged);
        QVERIFY(!marks().netchangeSent);
        QCOMPARE(velmora_baresip_clear_path_change(engine), 0);
        QVERIFY(!marks().pathChanged);

        // changed while available: marked and sent; with roaming paused afterwards, the next
        // command 4 answers 0 without asking the module, the one after that is refused by it
        QCOMPARE(velmora_baresip_update_network_path(engine, true, true), 0);
        QVERIFY(marks().pathChanged);
        QVERIFY(marks().netchangeSent);
        pauseRoaming(true);
        QCOMPARE(velmora_baresip_network_changed(engine), 0);
        QVERIFY(!marks().netchangeSent);
        QCOMPARE(velmora_baresip_network_changed(engine), int(VELMORA_ECANCELED));
        // refused by the paused module: marked, not sent
        QCOMPARE(velmora_baresip_update_network_path(engine, true, true), int(VELMORA_ECANCELED));
        QVERIFY(marks().pathChanged);
        QVERIFY(!marks().netchangeSent);
        pauseRoaming(false);

        // command 3 clears both
        QCOMPARE(velmora_baresip_update_network_path(engine, true, true), 0);
        QVERIFY(marks().netchangeSent);
        QCOMPARE(velmora_baresip_unregister(engine), 0);
        QVERIFY(!marks().pathChanged);
        QVERIFY(!marks().netchangeSent);

        QCOMPARE(velmora_baresip_hangup(engine, "marks-1"), 0);
        QVERIFY(rig.waitCall("marks-1", "ended", "normal-clearing"));
        const SippResult r = uas->wait();
        QVERIFY2(r.exitCode == 0, qPrintable(sippFailure(r)));
    }
};

VELMORA_ISOLATED_NETWORK_TEST_MAIN(TstEngineCleanup)
#include "tst_engine_cleanup.moc"
