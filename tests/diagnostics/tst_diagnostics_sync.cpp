// The diagnostics scheduler against a scripted service: policy poll, back-off, revision scopes,
// context confirmation, upload batches and their answers, and answers that arrive too late.
#include "diagnostics_service_fixture.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QTest>

using namespace velmora;
using namespace velmora::test;

namespace {

// Builds on the poll's answer, since an upload reply carries a policy too and that policy is
// checked as well. The accepted ids need not be ids that were sent.
QJsonObject uploadAnswer(const QStringList &accepted, const QJsonObject &policy)
{
    QJsonObject a = answer(policy);
    a.insert("accepted_ids", QJsonArray::fromStringList(accepted));
    return a;
}

QStringList sentIds(const QJsonObject &upload)
{
    QStringList ids;
    for (const QJsonValue &e : upload.value("events").toArray())
        ids << e.toObject().value("id").toString();
    return ids;
}

QStringList sentCodes(const QJsonObject &upload)
{
    QStringList codes;
    for (const QJsonValue &e : upload.value("events").toArray())
        codes << e.toObject().value("code").toString();
    return codes;
}

// Journal order, oldest first, so that it can be compared directly with sentIds().
QStringList ids(const MobileDiagnosticsJournal &journal)
{
    QStringList out;
    for (const MobileDiagnosticEvent &e : journal.events)
        out << e.id;
    return out;
}

QString serverDate(const QDateTime &at)
{
    // The Z in the format is plain text, so the time has to be converted first; a local time would
    // otherwise be labelled as UTC.
    return at.toUTC().toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss'Z'"));
}

}  // namespace

class TstDiagnosticsSync : public DiagnosticsServiceFixture {
    Q_OBJECT

private slots:
    void initTestCase()
    {
        isolateDataHome();
        isolateUserDefaults();
    }

    void init() { resetFixture("diagnostics-sync"); }
    void cleanup() { tearDownFixture(); }

    // --- policy poll ---

    void firstPollBareThenWithRevision()
    {
        bound(policyJson("errors", "12.4", 60));
        // No policy is held yet, so the first poll has no revision to name.
        QCOMPARE(service_->policyRevisions, std::vector<std::optional<QString>>{std::nullopt});
        MobileDiagnostics::State s = state();
        QVERIFY(s.policyConfirmed);
        QCOMPARE(s.journal.policy->revision, QStringLiteral("12.4"));
        // The adopted policy has to be on disk as well as in memory, so the file is compared too.
        QCOMPARE(fileJournal().policy, s.journal.policy);
        QVERIFY(!service_->offMainThread);

        // One second short of the 60 s interval nothing is due; the next second brings the poll,
        // now with the held revision.
        advance(59);
        pass(false);
        QCOMPARE(service_->policyRevisions.size(), std::size_t(1));
        advance(1);
        pass(false);
        QCOMPARE(service_->policyRevisions,
                 (std::vector<std::optional<QString>>{std::nullopt, QStringLiteral("12.4")}));
    }

    void pollIntervalClamped_data()
    {
        QTest::addColumn<qint64>("pollAfter");
        QTest::addColumn<qint64>("delay");
        // Values below 30, negative ones included, become 30 and those above 300 become 300; the
        // rows at 30 and 300 check that the limits themselves pass unchanged.
        QTest::newRow("0") << qint64(0) << qint64(30);
        QTest::newRow("-5") << qint64(-5) << qint64(30);
        QTest::newRow("10") << qint64(10) << qint64(30);
        QTest::newRow("30") << qint64(30) << qint64(30);
        QTest::newRow("45") << qint64(45) << qint64(45);
        QTest::newRow("300") << qint64(300) << qint64(300);
        QTest::newRow("100000") << qint64(100000) << qint64(300);
    }
    void pollIntervalClamped()
    {
        QFETCH(qint64, pollAfter);
        QFETCH(qint64, delay);
        bound(policyJson("errors", "12.4", pollAfter));
        QCOMPARE(state().nextPolicyAt, now().addSecs(delay));
        advance(delay - 1);
        pass(false);
        QCOMPARE(service_->policyRevisions.size(), std::size_t(1));
        advance(1);
        pass(false);
        QCOMPARE(service_->policyRevisions.size(), std::size_t(2));
    }

    void forcedPassPollsAtOnceUnlessBackingOff()
    {
        bound(policyJson("errors", "12.4", 300));
        pass(true);
        QCOMPARE(service_->policyRevisions.size(), std::size_t(2));

        // Queued replies are used up before the standing policy answer, so this failure meets the
        // next poll and the one after it succeeds.
        service_->policyReplies.push_back(FakeDiagnosticsRequests::failure());
        pass(true);
        QCOMPARE(state().failures, qint64(1));
        // While backing off a forced pass does nothing extra.
        pass(true);
        // At 14 of the 15 s a forced pass still sends nothing: the three polls are those of the
        // bind, the first forced pass and the failed one.
        advance(14);
        pass(true);
        QCOMPARE(service_->policyRevisions.size(), std::size_t(3));
        advance(1);
        pass(false);
        QCOMPARE(service_->policyRevisions.size(), std::size_t(4));
        QCOMPARE(state().failures, qint64(0));
    }

    void backOffDoublesUpTo900Seconds()
    {
        // Queued before the bind, because the bind itself makes the first poll and takes the first
        // failure.
        for (int i = 0; i < 10; ++i)
            service_->policyReplies.push_back(FakeDiagnosticsRequests::failure());
        bound();
        // The n-th failure waits 15 * 2^(n-1) s up to 900: the sixth 480, the seventh 900 instead
        // of 960. The counter stops at 8, which no longer changes the delay.
        const std::vector<qint64> expected{15, 30, 60, 120, 240, 480, 900, 900, 900, 900};
        for (std::size_t i = 0; i < expected.size(); ++i) {
            const MobileDiagnostics::State s = state();
            QCOMPARE(s.failures, qint64(std::min<std::size_t>(i + 1, 8)));
            QCOMPARE(s.nextPolicyAt, now().addSecs(expected[i]));
            // A failed poll holds uploads back for the same time.
            QCOMPARE(s.nextUploadAt, s.nextPolicyAt);
            QVERIFY(!s.policyConfirmed);
            // The tenth failure is the last one queued; another round would get a good answer and
            // find no failure to check.
            if (i + 1 == expected.size())
                break;
            advance(expected[i] - 1);
            pass(false);
            // Nothing is sent one second early; i + 1 polls have been made so far, and the one now
            // due is number i + 2.
            QCOMPARE(service_->policyRevisions.size(), i + 1);
            advance(1);
            pass(false);
            QCOMPARE(service_->policyRevisions.size(), i + 2);
        }
        // A good answer ends the back-off.
        advance(900);
        pass(false);
        QCOMPARE(state().failures, qint64(0));
        QVERIFY(state().policyConfirmed);
    }

    void invalidPolicyIsAFailure_data()
    {
        QTest::addColumn<QJsonObject>("reply");
        QTest::addColumn<bool>("accepted");
        const QString detailedUntil = serverDate(QDateTime(QDate(2026, 3, 2), QTime(0, 0), Qt::UTC));
        // The limit is 256 bytes, not characters: 2 + 254 = 256 passes and one more fails.
        QTest::newRow("256-byte revision") << answer(policyJson("errors", "1." + QString(254, 'r'))) << true;
        QTest::newRow("257-byte revision") << answer(policyJson("errors", "1." + QString(255, 'r'))) << false;
        // Each of the 127 characters takes two bytes in UTF-8, so 129 characters make 2 + 254 =
        // 256 bytes, and the x of the next row makes 257.
        QTest::newRow("256 bytes in two-byte characters")
            << answer(policyJson("errors", "1." + QString(127, QChar(0xE9)))) << true;
        QTest::newRow("257 bytes in two-byte characters")
            << answer(policyJson("errors", "1." + QString(127, QChar(0xE9)) + "x")) << false;
        QTest::newRow("empty revision") << answer(policyJson("errors", "")) << false;
        QTest::newRow("unknown mode") << answer(policyJson("verbose", "1.1")) << false;
        QTest::newRow("mode in other case") << answer(policyJson("Errors", "1.1")) << false;
        // Mode "detailed" needs a readable expiry. One in the past is accepted all the same: the
        // check is on form, and an expired policy is no failure of the service.
        QTest::newRow("detailed without expiry") << answer(policyJson("detailed", "1.1")) << false;
        QTest::newRow("detailed with unreadable expiry")
            << answer(policyJson("detailed", "1.1", 60, 50, QStringLiteral("tomorrow"))) << false;
        QTest::newRow("detailed with expiry") << answer(policyJson("detailed", "1.1", 60, 50, detailedUntil)) << true;
        QTest::newRow("detailed with past expiry")
            << answer(policyJson("detailed", "1.1", 60, 50, QStringLiteral("2020-01-01T00:00:00Z"))) << true;
        QTest::newRow("ok false") << answer(policyJson("errors", "1.1"), false) << false;
        QJsonObject missing = policyJson("errors", "1.1");
        // A field that is absent is not filled with a default; the whole answer is refused.
        missing.remove("max_events");
        QTest::newRow("missing max_events") << answer(missing) << false;
        QJsonObject fraction = policyJson("errors", "1.1");
        fraction.insert("poll_after_seconds", 1.5);
        QTest::newRow("fractional poll_after_seconds") << answer(fraction) << false;
        QJsonObject noOk = answer(policyJson("errors", "1.1"));
        noOk.remove("ok");
        QTest::newRow("missing ok") << noOk << false;
    }
    void invalidPolicyIsAFailure()
    {
        QFETCH(QJsonObject, reply);
        QFETCH(bool, accepted);
        // The accepted rows use revisions that begin with "1.", as the held "1.0" does, so that
        // they are adopted in place; another number before the dot would reset the scope.
        bound(policyJson("errors", "1.0", 60));
        const MobileDiagnosticsPolicy held = *state().journal.policy;

        service_->policyReplies.push_back(FakeDiagnosticsRequests::body(reply));
        advance(60);
        pass(false);
        const MobileDiagnostics::State s = state();
        if (accepted) {
            QCOMPARE(s.failures, qint64(0));
            QCOMPARE(s.journal.policy->revision, reply.value("policy").toObject().value("revision").toString());
        } else {
            QCOMPARE(s.failures, qint64(1));
            QCOMPARE(s.nextPolicyAt, now().addSecs(15));
            QCOMPARE(s.journal.policy, std::optional(held));
            QVERIFY(s.policyConfirmed);  // the scope's earlier policy still stands
        }
    }

    void revisionScopes_data()
    {
        QTest::addColumn<QString>("received");
        QTest::addColumn<bool>("reset");
        QTest::newRow("12.4 to 12.5 keeps the events") << "12.5" << false;
        // A revision without a dot is its own scope number: "12" and "12.4" both belong to 12.
        QTest::newRow("12.4 to 12 keeps the events") << "12" << false;
        QTest::newRow("12.4 to 13.0 resets the scope") << "13.0" << true;
    }
    void revisionScopes()
    {
        QFETCH(QString, received);
        QFETCH(bool, reset);
        bound(policyJson("errors", "12.4", 60));
        append("call", "call.kept", "warning");
        QVERIFY(settle());
        const QStringList before = ids(state().journal);
        QVERIFY(!before.isEmpty());
        const qint64 generation = state().generation;

        // The service's policy from now on: the poll's answer and the upload's carry it.
        service_->policy = policyJson("errors", received);
        // Accepts no event, so that an upload in the same pass cannot empty the journal and hide
        // whether the poll kept the events.
        service_->uploadReplies.push_back(FakeDiagnosticsRequests::body(uploadAnswer({}, service_->policy)));
        // Held back, because the confirmation would otherwise bind again at once and the emptied
        // state could not be seen.
        service_->contextReplies.push_back(
            FakeDiagnosticsRequests::heldBack(FakeDiagnosticsRequests::body(*service_->context)));
        advance(60);
        pass(false);
        MobileDiagnostics::State s = state();
        if (!reset) {
            QCOMPARE(s.journal.policy->revision, received);
            QCOMPARE(ids(s.journal), before);
            QCOMPARE(service_->contextCalls, 0);
            return;
        }
        // Emptied and blocked, nothing adopted; the context confirmation is already asked for.
        QCOMPARE(s.journal, MobileDiagnosticsJournal::empty(true));
        // The reset has to reach the disk too, or a restart would bring back events of the old
        // scope.
        QCOMPARE(fileJournal(), MobileDiagnosticsJournal::empty(true));
        QVERIFY(!s.authenticated);
        QVERIFY(s.contextNeedsRefresh);
        QCOMPARE(s.generation, generation + 1);
        QCOMPARE(service_->contextCalls, 1);
        QVERIFY(s.operationID);

        // The confirmed context binds again and the new scope starts with a bare poll.
        service_->release();
        QVERIFY(settle());
        s = state();
        QVERIFY(s.authenticated);
        QVERIFY(!s.contextNeedsRefresh);
        // The binding is the same as before the reset, but the scope starts now and polls without
        // the old revision.
        QCOMPARE(s.journal.binding, std::optional(bindingA));
        QCOMPARE(s.journal.scopeStartedAt, std::optional(now()));
        QCOMPARE(service_->policyRevisions.back(), std::optional<QString>());
        QCOMPARE(s.journal.policy->revision, received);
    }

    // --- context confirmation ---

    void contextConfirmationOutcomes_data()
    {
        QTest::addColumn<QString>("outcome");  // what the first confirmation gets
        QTest::newRow("request fails") << "fail";
        QTest::newRow("client holds no session") << "no session";
        QTest::newRow("context of another device") << "other device";
    }
    void contextConfirmationOutcomes()
    {
        QFETCH(QString, outcome);
        bound(policyJson("errors", "12.4", 60));
        // Answers one poll with another scope, which forces the confirmation; later polls get the
        // standing 12.4 policy again.
        service_->policyReplies.push_back(FakeDiagnosticsRequests::body(answer(policyJson("errors", "13.0"))));
        // Three ways for the confirmation to go wrong: no answer, an answer with no session to
        // bind it to, and an answer that names a device other than the bound one.
        if (outcome == "fail")
            service_->contextReplies.push_back(FakeDiagnosticsRequests::failure());
        else if (outcome == "no session")
            service_->session.reset();
        else
            service_->contextReplies.push_back(
                FakeDiagnosticsRequests::body(contextJson(makeContext(42, "device-2", 7, std::nullopt))));
        advance(60);
        pass(false);
        QCOMPARE(service_->contextCalls, 1);
        MobileDiagnostics::State s = state();
        QVERIFY(!s.authenticated);
        // The need for a confirmation outlives the failed attempt, while the operation itself is
        // closed, so that a later pass may start another.
        QVERIFY(s.contextNeedsRefresh);
        QVERIFY(!s.operationID);

        // Gives the client its session back for the second attempt; the other two outcomes never
        // lost it.
        service_->session = sessionA();
        if (outcome == "other device") {
            // Refused by bind: nothing else changes and the next pass asks again at once.
            QCOMPARE(s.failures, qint64(0));
            pass(false);
        } else {
            // A failed request and a missing session both count as a failure, so the second
            // attempt waits 15 s.
            QCOMPARE(s.failures, qint64(1));
            advance(14);
            pass(false);
            QCOMPARE(service_->contextCalls, 1);
            advance(1);
            pass(false);
        }
        QCOMPARE(service_->contextCalls, 2);
        s = state();
        QVERIFY(s.authenticated);
        QCOMPARE(s.journal.binding, std::optional(bindingA));
        QVERIFY(s.policyConfirmed);
        QCOMPARE(s.failures, qint64(0));
    }

    // --- upload ---

    void batchSizes_data()
    {
        QTest::addColumn<qint64>("maxEvents");
        QTest::addColumn<int>("size");
        QTest::newRow("max_events 200") << qint64(200) << 50;
        QTest::newRow("max_events 10") << qint64(10) << 10;
        QTest::newRow("max_events 0") << qint64(0) << 1;
    }
    void batchSizes()
    {
        QFETCH(qint64, maxEvents);
        QFETCH(int, size);
        service_->policy = policyJson("errors", "12.4", 300, maxEvents);
        MobileDiagnostics &d = fresh();
        // Started but not yet bound, so the events gather in the journal and are all there when
        // the first batch is cut.
        d.start(sessionA());
        for (int i = 0; i < 119; ++i)
            append("sip", QStringLiteral("sip.test_%1").arg(i), "warning");
        append("api", "api.request_completed", "info");  // not admitted under "errors"
        QVERIFY(d.drain(bounded));
        const QStringList journalIds = ids(state().journal);
        QCOMPARE(journalIds.size(), 120);  // "app.started" and 119 warnings

        d.bind(makeContext(42, "device-1", 7, std::nullopt), sessionA());
        QVERIFY(settle());
        QCOMPARE(service_->uploads.size(), std::size_t(1));
        const QJsonObject upload = service_->uploads.front();
        QCOMPARE(upload.value("policy_revision").toString(), QStringLiteral("12.4"));
        QCOMPARE(upload.keys(), QStringList({"events", "policy_revision"}));
        QCOMPARE(sentIds(upload), journalIds.mid(0, size));
        // Exactly the sent events are gone and the rest keeps its order: for size 10 the events
        // from index 10 on, 110 of 120.
        QCOMPARE(ids(state().journal), journalIds.mid(size));
        QVERIFY(!QJsonDocument(upload).toJson().contains("secret"));
        QVERIFY(!service_->offMainThread);
    }

    void partialAcceptanceSendsTheRestLater()
    {
        service_->policy = policyJson("errors", "12.4", 300);
        MobileDiagnostics &d = fresh();
        d.start(sessionA());
        append("sip", "sip.one", "warning");
        append("sip", "sip.two", "error");
        QVERIFY(d.drain(bounded));
        const QStringList journalIds = ids(state().journal);
        QCOMPARE(journalIds.size(), 3);
        // Out of order and with an id that was never sent: the ids are matched one by one and the
        // unknown one has no effect.
        service_->uploadReplies.push_back(FakeDiagnosticsRequests::body(
            uploadAnswer({journalIds[2], journalIds[0], "not-sent"}, service_->policy)));

        d.bind(makeContext(42, "device-1", 7, std::nullopt), sessionA());
        QVERIFY(settle());
        QCOMPARE(sentIds(service_->uploads.at(0)), journalIds);
        QCOMPARE(ids(state().journal), QStringList{journalIds[1]});
        // Accepted events leave the file as well, or a restart would send them a second time.
        QCOMPARE(ids(fileJournal()), QStringList{journalIds[1]});
        // The rest has to wait 30 s and is not sent straight after the answer.
        QCOMPARE(state().nextUploadAt, now().addSecs(30));

        advance(29);
        pass(false);
        QCOMPARE(service_->uploads.size(), std::size_t(1));
        advance(1);
        pass(false);
        QCOMPARE(service_->uploads.size(), std::size_t(2));
        QCOMPARE(sentIds(service_->uploads.at(1)), QStringList{journalIds[1]});
        QVERIFY(state().journal.events.empty());

        // Nothing left to send: later passes start nothing.
        advance(30);
        pass(false);
        QCOMPARE(service_->uploads.size(), std::size_t(2));
        QVERIFY(!state().operationID);
    }

    void conflictEmptiesBlocksAndConfirms()
    {
        // The bind's upload meets the 409; the confirmation it leads to is held back, so the
        // blocked state can be examined.
        service_->uploadReplies.push_back(FakeDiagnosticsRequests::status(409));
        service_->contextReplies.push_back(
            FakeDiagnosticsRequests::heldBack(FakeDiagnosticsRequests::body(*service_->context)));
        bound();
        QCOMPARE(service_->uploads.size(), std::size_t(1));
        const MobileDiagnostics::State s = state();
        QCOMPARE(s.journal, MobileDiagnosticsJournal::empty(true));
        QCOMPARE(fileJournal(), MobileDiagnosticsJournal::empty(true));
        QVERIFY(!s.authenticated);
        QCOMPARE(service_->contextCalls, 1);
        // A conflict is no failure, so no back-off delays the confirmation.
        QCOMPARE(s.failures, qint64(0));

        // Capture stays closed until the context is confirmed.
        append("call", "call.blocked", "error");
        // The event is discarded, not kept for later: the journal is still empty after the queue
        // has run.
        QVERIFY(d_->drain(bounded));
        QVERIFY(state().journal.events.empty());
        service_->release();
        QVERIFY(settle());
        QVERIFY(state().authenticated);
        QVERIFY(!state().journal.blockedUntilBind);
    }

    void failedUploadBacksOff_data()
    {
        QTest::addColumn<QJsonObject>("reply");  // empty: HTTP 500
        QTest::newRow("HTTP 500") << QJsonObject();
        QJsonObject noIds = answer(policyJson("errors", "12.4"));
        QTest::newRow("accepted_ids missing") << noIds;
        QTest::newRow("ok false") << [] {
            QJsonObject a = uploadAnswer({}, policyJson("errors", "12.4"));
            a.insert("ok", false);
            return a;
        }();
        // An empty revision is invalid, and a bad policy makes the whole upload answer count as
        // failed.
        QTest::newRow("invalid returned policy") << uploadAnswer({}, policyJson("errors", ""));
    }
    void failedUploadBacksOff()
    {
        QFETCH(QJsonObject, reply);
        service_->uploadReplies.push_back(reply.isEmpty() ? FakeDiagnosticsRequests::status(500)
                                                          : FakeDiagnosticsRequests::body(reply));
        bound();
        const MobileDiagnostics::State s = state();
        QCOMPARE(service_->uploads.size(), std::size_t(1));
        // No event is given up: what was sent is still in the journal for the next try.
        QCOMPARE(ids(s.journal), sentIds(service_->uploads.front()));
        QCOMPARE(s.failures, qint64(1));
        QCOMPARE(s.nextUploadAt, now().addSecs(15));
        QCOMPARE(s.nextPolicyAt, now().addSecs(15));
        // Unlike a 409, a failure leaves the binding in place.
        QVERIFY(s.authenticated);
    }

    void uploadAnswerOfAnotherScopeResets()
    {
        // The policy in an upload's answer can end the scope just as a polled one does: 12 to 13
        // here.
        service_->uploadReplies.push_back(
            FakeDiagnosticsRequests::body(uploadAnswer({"ignored"}, policyJson("errors", "13.0"))));
        service_->contextReplies.push_back(
            FakeDiagnosticsRequests::heldBack(FakeDiagnosticsRequests::body(*service_->context)));
        bound();
        QCOMPARE(state().journal, MobileDiagnosticsJournal::empty(true));
        QCOMPARE(service_->contextCalls, 1);
    }

    void lateAnswersAreIgnored_data()
    {
        QTest::addColumn<QString>("request");  // "policy" or "upload"
        QTest::addColumn<QString>("change");   // "unbind" or "rebind"
        QTest::newRow("poll answer after unbind") << "policy" << "unbind";
        QTest::newRow("upload answer after unbind") << "upload" << "unbind";
        QTest::newRow("poll answer after another bind") << "policy" << "rebind";
        QTest::newRow("upload answer after another bind") << "upload" << "rebind";
    }
    void lateAnswersAreIgnored()
    {
        QFETCH(QString, request);
        QFETCH(QString, change);
        // Either late answer would leave a mark if it were applied: the poll's would switch the
        // mode to off, the 409 would empty the journal and ask for the context.
        if (request == "policy")
            service_->policyReplies.push_back(FakeDiagnosticsRequests::heldBack(
                FakeDiagnosticsRequests::body(answer(policyJson("off", "12.9")))));
        else
            service_->uploadReplies.push_back(
                FakeDiagnosticsRequests::heldBack(FakeDiagnosticsRequests::status(409)));
        bound();
        // Makes sure the request is really open when the binding changes.
        QCOMPARE(service_->heldCount(), 1);

        if (change == "unbind")
            d_->unbind();
        else
            d_->bind(makeContext(42, "device-1", 7, std::nullopt), sessionB());
        QVERIFY(settle());
        // Taken after the change has settled and before the old answer is let go, so a difference
        // below would come from that answer.
        const MobileDiagnostics::State before = state();
        service_->release();
        QTest::qWait(20);
        QVERIFY(settle());
        const MobileDiagnostics::State after = state();
        QCOMPARE(after.journal, before.journal);
        QCOMPARE(after.generation, before.generation);
        QCOMPARE(after.failures, qint64(0));
        QCOMPARE(service_->contextCalls, 0);
        if (change == "unbind") {
            QCOMPARE(after.journal, MobileDiagnosticsJournal::empty(true));
            QVERIFY(!after.operationID);
        } else {
            // The newer bind's own poll went through and was not disturbed by the old answer.
            QVERIFY(after.policyConfirmed);
            QCOMPARE(after.journal.policy->revision, QStringLiteral("12.4"));
            QCOMPARE(after.journal.binding->session, QStringLiteral("session-b"));
        }
    }

    void lossCountersBecomeEvents_data()
    {
        QTest::addColumn<QString>("mode");
        QTest::addColumn<qint64>("journalCount");
        QTest::addColumn<int>("refused");
        QTest::addColumn<bool>("persistenceFailed");
        QTest::addColumn<qint64>("reported");  // 0: no "diagnostics.events_dropped"
        QTest::newRow("gate count 7") << "errors" << qint64(0) << 7 << false << qint64(7);
        QTest::newRow("journal count 3") << "errors" << qint64(3) << 0 << false << qint64(3);
        // The two counts are added: 999,999,998 + 5 would be 1,000,000,003, but the sum stops at
        // 1,000,000,000.
        QTest::newRow("both saturate") << "errors" << qint64(999'999'998) << 5 << false << qint64(1'000'000'000);
        QTest::newRow("persistence failure") << "errors" << qint64(0) << 0 << true << qint64(0);
        QTest::newRow("nothing lost") << "errors" << qint64(0) << 0 << false << qint64(0);
        QTest::newRow("off discards the counts") << "off" << qint64(4) << 7 << true << qint64(0);
    }
    void lossCountersBecomeEvents()
    {
        QFETCH(QString, mode);
        QFETCH(qint64, journalCount);
        QFETCH(int, refused);
        QFETCH(bool, persistenceFailed);
        QFETCH(qint64, reported);
        // Written before fresh() and start(), so that the start finds it on disk. The binding is
        // the one bound below; the loss counters therefore belong to the same scope.
        MobileDiagnosticsJournal old;
        old.binding = bindingA;
        old.droppedEvents = journalCount;
        old.persistenceFailed = persistenceFailed;
        diagnostics::saveJournalFile(path_, old);

        service_->policy = policyJson(mode, "12.4", 300);
        MobileDiagnostics &d = fresh();
        d.start(sessionA());
        // The start has to be through the queue before units are refused, or the count could be
        // off.
        QVERIFY(d.drain(bounded));
        refuseUnits(d, refused);
        QVERIFY(d.drain(bounded));
        // Refusals stay in the counter until the bind brings a policy; nothing is reported yet.
        QCOMPARE(d.droppedCount(), std::int64_t(refused));
        d.bind(makeContext(42, "device-1", 7, std::nullopt), sessionA());
        QVERIFY(settle());

        // Both stores of the count are cleared, the one in the object and the one in the journal,
        // so a loss is reported once.
        QCOMPARE(d.droppedCount(), std::int64_t(0));
        const MobileDiagnosticsJournal j = state().journal;
        QCOMPARE(j.droppedEvents, qint64(0));
        QVERIFY(!j.persistenceFailed);
        if (mode == "off") {
            // Under "off" not even "app.started" goes out, yet the counters above were cleared all
            // the same.
            QVERIFY(service_->uploads.empty());
            return;
        }
        QCOMPARE(service_->uploads.size(), std::size_t(1));
        const QJsonArray sent = service_->uploads.front().value("events").toArray();
        // Loss events come after those already in the journal, the dropped count before the
        // persistence failure.
        QStringList expected{"app.started"};
        if (reported > 0)
            expected << "diagnostics.events_dropped";
        if (persistenceFailed)
            expected << "diagnostics.persistence_failed";
        QCOMPARE(sentCodes(service_->uploads.front()), expected);
        if (reported > 0) {
            const QJsonObject dropped = sent.at(1).toObject();
            QCOMPARE(dropped.value("dropped_count").toInteger(), reported);
            QCOMPARE(dropped.value("category").toString(), QStringLiteral("app"));
            QCOMPARE(dropped.value("severity").toString(), QStringLiteral("warning"));
        }
        if (persistenceFailed)
            QCOMPARE(sent.last().toObject().value("category").toString(), QStringLiteral("storage"));
    }

    void offPolicyForgetsCallStates()
    {
        bound(policyJson("errors", "12.4", 60));
        // The unit runs later on the queue, so it captures a plain pointer by value; d_ stays
        // alive until settle() has let it finish.
        d_->record([d = d_.get()] { d->recordCallState("call-1", "ringing"); });
        QVERIFY(settle());
        QCOMPARE(state().lastCallStates.size(), std::size_t(1));
        // Same scope as 12.4, so the policy is applied instead of resetting the scope; what is
        // cleared below is the doing of "off".
        service_->policy = policyJson("off", "12.5", 60);
        advance(60);
        pass(false);
        const MobileDiagnostics::State s = state();
        QVERIFY(s.lastCallStates.empty());
        QVERIFY(s.journal.events.empty());
        QVERIFY(!s.metricsSubscribed);
    }

    void withoutServiceClientRequestsFail()
    {
        MobileDiagnostics::Options o = options();
        // Without an adapter a poll cannot be sent; this has to end as an ordinary failure and not
        // as an operation that stays open.
        o.requests.reset();
        MobileDiagnostics d(o);
        d.start(sessionA());
        d.bind(makeContext(42, "device-1", 7, std::nullopt), sessionA());
        QVERIFY(d.drain(bounded));
        // A second drain takes in work that was queued while the first one ran.
        QVERIFY(d.drain(bounded));
        const MobileDiagnostics::State s = d.snapshot();
        QCOMPARE(s.failures, qint64(1));
        QVERIFY(!s.operationID);
        QVERIFY(!s.policyConfirmed);
    }
};

QTEST_GUILESS_MAIN(TstDiagnosticsSync)
#include "tst_diagnostics_sync.moc"
