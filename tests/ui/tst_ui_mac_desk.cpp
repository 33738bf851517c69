// The call-task desk: the real MacDeskView and its model over a real store (test mode) whose API
// client reaches the service double, a phone over the fixture driver and a manual poll sleep, in
// a private network namespace; driven through the QML rig.
#include "app_store_fixture.h"
#include "ui_rig.h"

#include "../api/client/client_rig.h"

#include "desk/mac_desk_model.h"
#include "support/private_network.h"
#include "support/service_double.h"

#include <QCoro/QCoroTask>
#include <QCoro/QCoroTimer>
#include <QGuiApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QPointer>
#include <QQuickItem>
#include <QTest>
#include <QUrlQuery>

using namespace velmora;
using namespace std::chrono_literals;
using desk::MacDeskModel;
using test::AppStoreFixture;
using test::ServiceDouble;
using test::UiRig;

namespace {

// The list is read with GET on this path and a new task is created with POST on it, so the double
// keeps the two apart by method. Claiming and completing use longer paths that are written out
// where they are served.
const QByteArray tasksPath = "/api/call-tasks";
const QString changedText = QStringLiteral("A tarefa ou o telefone mudou. Confirma antes de ligar.");
const QString reducedHint = QStringLiteral("Só estão disponíveis tarefas de chamadas nesta versão do servidor (até 200).");
// The signed-in user in every context built here. A task claimed by this id counts as "mine", and
// the same id is the recipient already chosen when the editor opens on a new task.
constexpr qint64 ownId = 42;

// The poll's waits under the test's control: each is recorded and ends when released or
// cancelled.
class ManualSleep {
public:
    // One recorded sleep. The flag is shared with the coroutine that is waiting, so setting it
    // through any copy of a Wait ends the real one.
    struct Wait {
        std::chrono::milliseconds duration;
        std::shared_ptr<bool> done;
        CancellationToken cancel;
    };

    // The lambda holds the list by shared pointer, so a wait can still be recorded after this
    // object is gone. A QCoro task runs at once up to its first suspension, so the wait is listed
    // by the time the call returns. After that the body touches only its parameters and a local,
    // which live in the coroutine frame, not the captures of the lambda.
    store::StoreSleep function()
    {
        return [waits = waits_](std::chrono::milliseconds duration, CancellationToken cancel) -> QCoro::Task<void> {
            auto done = std::make_shared<bool>(false);
            waits->push_back({duration, done, cancel});
            // The flag and the token are looked at again every 2 ms, so an ended wait resumes the
            // poll only while an event loop runs. A test that blocks without spinning the loop
            // would never see the next load.
            while (!*done && !cancel.isCancelled())
                co_await QCoro::sleepFor(2ms);
        };
    }
    // The waits running now (not ended, not cancelled).
    std::vector<Wait> running() const
    {
        // The recorded list is never trimmed. Ended and cancelled waits stay in it and are
        // filtered out here, on each call.
        std::vector<Wait> out;
        for (const Wait &w : *waits_) {
            if (!*w.done && !w.cancel.isCancelled())
                out.push_back(w);
        }
        return out;
    }
    // Seconds of the one running wait, -1 when none or several run.
    qint64 runningSeconds() const
    {
        const std::vector<Wait> now = running();
        // Whole seconds, rounded down: 30000 ms gives 30, and a wait under a second gives 0, which
        // settled() does not accept. Demanding exactly one wait also exposes a second poll loop
        // running beside the first, because that yields -1.
        return now.size() == 1 ? qint64(now.front().duration.count() / 1000) : -1;
    }
    // Ends the running waits as if their time had passed.
    void elapse()
    {
        // running() hands out copies, but their flags are the shared ones. The waits stop counting
        // as running at once, before their coroutines wake, so runningSeconds() is -1 until the
        // poll sleeps anew.
        for (const Wait &w : running())
            *w.done = true;
    }

private:
    std::shared_ptr<std::vector<Wait>> waits_ = std::make_shared<std::vector<Wait>>();
};

// The permission flags follow from the status alone: "open" can be claimed and not completed,
// "claimed" the reverse, and archiving is allowed in both. The holder has no say in them, so a
// task claimed by user 77 still says it can be completed. Without a holder the claimedBy key is
// left out, not set to null.
QJsonObject task(qint64 id, const QString &status, std::optional<qint64> holder = std::nullopt,
                 const QString &type = QStringLiteral("agent_callback"))
{
    QJsonObject t{{"id", id},
                  {"type", type},
                  {"status", status},
                  {"title", QStringLiteral("Tarefa %1").arg(id)},
                  {"phoneNumber", "912345678"},
                  {"callbackNumberVerified", true},
                  {"canClaim", status == QLatin1String("open")},
                  {"canComplete", status == QLatin1String("claimed")},
                  {"canArchive", true}};
    if (holder)
        t.insert("claimedBy", QJsonObject{{"id", *holder}});
    return t;
}

// The pair is mine first, then available. With no counts, meta stays an empty object, and that
// absence is what puts the desk into its reduced mode.
QJsonObject deskBody(const QJsonArray &tasks, std::optional<std::pair<int, int>> counts)
{
    QJsonObject meta;
    if (counts)
        meta.insert("counts", QJsonObject{{"mine", counts->first}, {"available", counts->second}});
    return QJsonObject{{"tasks", tasks}, {"meta", meta}};
}

// The same tenant object goes under the user and under the device's selection, so a new slug moves
// both together and the two never disagree. The tenant's id and name stay the same whatever the
// slug.
QJsonObject context(qint64 userId, const QString &role, const QString &slug)
{
    const QJsonObject tenant{{"id", 1}, {"name", "Acme"}, {"slug", slug}};
    return QJsonObject{{"user", QJsonObject{{"id", userId}, {"name", "Ana Lima"}, {"email", "ana@acme.test"},
                                            {"role", role}, {"tenant", tenant}}},
                       {"device", QJsonObject{{"id", "d-1"}, {"selected_tenant", tenant}}}};
}

QString query(const ServiceDouble::Request &r, const QString &name)
{
    // Takes what follows the question mark: a target ending in "?summary=0&offset=50" gives "50"
    // for "offset". Without a question mark indexOf() is -1, the whole target is parsed, and a
    // missing name comes back as an empty string, so comparing with "0" also proves that the
    // parameter was sent.
    const QString target = QString::fromUtf8(r.target);
    const QUrlQuery items(target.mid(target.indexOf('?') + 1));
    return items.queryItemValue(name);
}

ServiceDouble::Reply claimedReply(qint64 id, qint64 holder)
{
    return ServiceDouble::Reply::json(200, QJsonObject{{"task", task(id, "claimed", holder)}});
}

}  // namespace

// A test sets the standing list answer, opens the view, then changes that answer and lets the
// poll, a click or a direct model call fetch it. Results are read from three sides: the model, the
// named QML items and the requests the double recorded. All the objects are rebuilt for each test
// and each data row, so no answer or request count carries over.
class TstUiMacDesk : public QObject {
    Q_OBJECT

    std::unique_ptr<ServiceDouble> service;
    std::unique_ptr<ManualSleep> sleep;
    std::unique_ptr<AppStoreFixture> fixture;
    std::unique_ptr<UiRig> rig;
    // Not owned. It is found in the loaded QML tree by open(), and it is valid only until the rig
    // is reset.
    MacDeskModel *model = nullptr;

    // The desk list's answer for every page request.
    void serveDesk(const QJsonObject &body, std::chrono::milliseconds delay = 0ms)
    {
        // A standing answer stays until the next one replaces it, and it also serves the polls a
        // test does not wait for. An answer given with once() is used up by a single request and
        // goes ahead of this one.
        service->on("GET", tasksPath, ServiceDouble::Reply::json(200, body).after(delay));
    }
    QList<ServiceDouble::Request> pageRequests() const { return service->requests("GET", tasksPath); }

    // Loads the desk, selected or not, and waits for its first request's answer.
    bool open(bool selected, const QString &role = QStringLiteral("agent"))
    {
        // The signed-in state and the context are applied before the view loads, so the model's
        // first request already runs for this user, role and tenant.
        fixture->apply(QJsonObject{{"phase", "signedIn"}, {"context", context(ownId, role, "acme")}});
        QVariantMap properties = fixture->properties();
        // Tab 4 is the one on which the desk counts as selected. Tab 0 stands for the user being
        // elsewhere, where the desk polls summaries and takes no rows.
        properties.insert("tab", selected ? 4 : 0);
        if (!rig->load("MacDeskView", properties))
            return false;
        // The cast gives null both for a missing object and for one of another type. The return
        // below then fails without calling settled(), which would dereference the model.
        model = qobject_cast<MacDeskModel *>(rig->find("deskModel"));
        return model && settled();
    }
    // Waits until the poll sleeps again (its load has finished).
    bool settled() { return rig->waitFor([this] { return sleep->runningSeconds() > 0 && !model->busy(); }); }
    // Ends the poll's sleep and waits for the next load to finish.
    bool pollOnce()
    {
        // The count is taken before the sleep is released, so the request this poll causes cannot
        // be missed. Waiting for that request first rules out a poll that goes back to sleep
        // without loading. settled() then waits for the answer to be handled.
        const qsizetype before = pageRequests().size();
        sleep->elapse();
        return rig->waitFor([&] { return pageRequests().size() > before; }) && settled();
    }
    QString text(const QString &name) const
    {
        QObject *o = rig->find(name);
        // A missing object yields a text naming it, so the failed comparison prints which name was
        // not found.
        return o ? o->property("text").toString() : QStringLiteral("<missing %1>").arg(name);
    }
    bool enabled(const QString &name) const
    {
        QQuickItem *i = rig->item(name);
        // isEnabled() takes the parents into account, so a button inside a disabled view reads as
        // disabled. A missing item reads as disabled too, which is why tests wait for the item
        // before they assert that it is not enabled.
        return i && i->isEnabled();
    }
    void setTab(int tab) { rig->root()->setProperty("tab", tab); }
    // The badge shows the user's own tasks when there are some, otherwise the available ones:
    // counts of 0 and 7 give 7, counts of 2 and 7 give 2.
    int badge() const { return rig->root()->property("count").toInt(); }

private slots:
    void initTestCase() { UiRig::prepareProcess(); }

    void init()
    {
        service = std::make_unique<ServiceDouble>();
        QVERIFY(service->listen());
        sleep = std::make_unique<ManualSleep>();
        // The sleep function is set for the whole process, not for one model, so it has to be in
        // place before open() creates the model. Otherwise the first poll would wait in real time
        // and settled() would never see it.
        MacDeskModel::setSleepForProcess(sleep->function());
        fixture = std::make_unique<AppStoreFixture>(AppStoreFixture::Options(), test::doubleEndpoint());
        fixture->signIn(test::makeSession("s-1", "access-1", "refresh-1"));
        api::SIPCredentials credentials;
        credentials.number = "201";
        credentials.tenant = "acme";
        // Gives the phone extension 201 at acme. claimAndCall() expects exactly these two values
        // in the driver's log, and changes the extension to 202 to disturb a claim.
        QCoro::waitFor(fixture->phone().configure(credentials));
        rig = std::make_unique<UiRig>();
    }

    void cleanup()
    {
        // The rig is still null when init() stopped early because the service could not listen.
        if (rig)
            rig->verifyNoWarnings();
        // The view goes first because its model works on the fixture's store. The fixture follows
        // once pending work has ended, and the service goes last so that the client still has a
        // peer until it is destroyed.
        rig.reset();
        model = nullptr;
        // The cancelled poll and the requests still answering end before the client goes.
        QTest::qWait(100);
        fixture.reset();
        MacDeskModel::setSleepForProcess(nullptr);
        sleep.reset();
        service.reset();
    }

    void awayPollsTheSummaryAndSelectingLoadsAtOnce()
    {
        serveDesk(deskBody({task(1, "open")}, std::pair(0, 7)));
        QVERIFY(open(false));
        QCOMPARE(pageRequests().size(), 1);
        QCOMPARE(query(pageRequests().back(), "summary"), QStringLiteral("1"));
        // An unselected desk waits 30 seconds between loads, and a selected one 10, as checked
        // further down.
        QCOMPARE(sleep->runningSeconds(), qint64(30));
        QCOMPARE(badge(), 7);
        QCOMPARE(text("deskCounters"), QStringLiteral("Minhas (0)    Disponíveis (7)"));
        // The answer did carry a task, but a summary load takes only its counts, so no rows appear
        // and the list is still not loaded. The presence of counts is also enough to learn that
        // the server supports creating tasks.
        QVERIFY(!model->loaded());
        QCOMPARE(model->items().size(), size_t(0));
        QCOMPARE(model->supportsCreation(), std::optional(true));

        serveDesk(deskBody({task(1, "open"), task(2, "claimed", ownId)}, std::pair(2, 7)));
        QVERIFY(pollOnce());
        QCOMPARE(query(pageRequests().back(), "summary"), QStringLiteral("1"));
        QCOMPARE(query(pageRequests().back(), "offset"), QStringLiteral("0"));
        QCOMPARE(badge(), 2);
        QVERIFY(!model->loaded());
        QVERIFY(!rig->find("deskRow1"));

        setTab(4);
        // No wait is released here, so the third request comes from the tab change itself. The
        // 30-second wait must also have been cancelled: were it still running beside the new one,
        // runningSeconds() would be -1 and settled() would time out.
        QVERIFY(rig->waitFor([&] { return pageRequests().size() == 3; }));
        QVERIFY(settled());
        QCOMPARE(query(pageRequests().back(), "summary"), QStringLiteral("0"));
        QCOMPARE(sleep->runningSeconds(), qint64(10));
        QVERIFY(rig->waitForItem("deskRow2"));
        QVERIFY(rig->isShown("deskRow1"));
        QVERIFY(!rig->isShown("deskLoading"));

        // An unchanged answer keeps the row delegates.
        const QPointer<QQuickItem> row = rig->item("deskRow2");
        QVERIFY(pollOnce());
        // A QPointer turns null when its item is destroyed, so this fails if the poll rebuilt the
        // rows. The comparison below then shows that the name still leads to the same item.
        QVERIFY(row);
        QCOMPARE(rig->item("deskRow2"), row.data());
    }

    void reducedDeskCountsFromTheList()
    {
        // Without counts the model counts the rows itself: task 2 is held by the user, so one is
        // mine; task 1 is open, so one is available; task 3 is held by user 77 and falls in
        // neither.
        serveDesk(deskBody({task(1, "open"), task(2, "claimed", ownId), task(3, "claimed", 77)}, std::nullopt));
        QVERIFY(open(true));
        QCOMPARE(text("deskCounters"), QStringLiteral("Minhas (1)    Disponíveis (1)"));
        QCOMPARE(text("deskMessage"), reducedHint);
        QVERIFY(rig->isShown("deskMessage"));
        QVERIFY(!rig->isShown("deskNew"));
        QVERIFY(!rig->isShown("deskNext"));
        QCOMPARE(badge(), 1);

        // Counts appearing in a later poll lift the reduced mode without reloading the view. With
        // 60 available against a page of 50, the button for the next page shows as well.
        serveDesk(deskBody({task(1, "open")}, std::pair(0, 60)));
        QVERIFY(pollOnce());
        QVERIFY(rig->isShown("deskNew"));
        QVERIFY(rig->isShown("deskNext"));
        QVERIFY(!rig->isShown("deskMessage"));
    }

    void pagesFiftyAtATimeAndReturnsFromARunOutPage()
    {
        serveDesk(deskBody({task(1, "open")}, std::pair(40, 60)));
        QVERIFY(open(true));
        QVERIFY(rig->isShown("deskNext"));
        QVERIFY(!rig->isShown("deskPrevious"));

        // Set before the click so that the request for offset 50 already finds the second page.
        // With the same counts of 40 and 60, offset 0 offers a next page and offset 50 does not.
        serveDesk(deskBody({task(51, "open")}, std::pair(40, 60)));
        QVERIFY(rig->click("deskNext"));
        QVERIFY(rig->waitFor([&] { return model->offset() == 50; }));
        QCOMPARE(query(pageRequests().back(), "offset"), QStringLiteral("50"));
        QVERIFY(rig->waitForItem("deskRow51"));
        QVERIFY(rig->isShown("deskPrevious"));
        QVERIFY(!rig->isShown("deskNext"));

        // The last task of the page was taken: the page comes back empty, page 1 shows.
        service->once("GET", tasksPath, ServiceDouble::Reply::json(200, deskBody({}, std::pair(39, 60))));
        // The single empty answer goes to the request for offset 50, and this one to the request
        // that follows for offset 0.
        serveDesk(deskBody({task(1, "open")}, std::pair(39, 60)));
        const qsizetype before = pageRequests().size();
        QVERIFY(rig->click("deskReload"));
        // One click causes two requests. The model sends the second by itself when a page beyond
        // the first comes back empty, and the two checks below fix their order.
        QVERIFY(rig->waitFor([&] { return pageRequests().size() == before + 2; }));
        QCOMPARE(query(pageRequests()[before], "offset"), QStringLiteral("50"));
        QCOMPARE(query(pageRequests()[before + 1], "offset"), QStringLiteral("0"));
        QVERIFY(rig->waitFor([&] { return model->offset() == 0; }));
        QVERIFY(rig->waitForItem("deskRow1"));
        QVERIFY(!rig->isShown("deskPrevious"));
    }

    void dropsAnswersThatArriveLate_data()
    {
        QTest::addColumn<QString>("meanwhile");
        QTest::newRow("editor opened") << "editor";
        QTest::newRow("newer load") << "load";
        QTest::newRow("tenant changed") << "tenant";
    }

    void dropsAnswersThatArriveLate()
    {
        QFETCH(QString, meanwhile);
        serveDesk(deskBody({task(1, "open")}, std::pair(0, 1)));
        QVERIFY(open(true));
        QVERIFY(rig->waitForItem("deskRow1"));

        // The late answer carries 9 both as the task id and as the available count, a value no
        // other answer here uses, so a leak shows in the counters and in the rows alike.
        service->once("GET", tasksPath, ServiceDouble::Reply::json(200, deskBody({task(9, "open")}, std::pair(0, 9))).after(400ms));
        const qsizetype before = pageRequests().size();
        model->startReload();
        // The delayed answer has to be taken by this request before anything else happens.
        // Otherwise the newer load could use it up, and nothing would arrive late.
        QVERIFY(rig->waitFor([&] { return pageRequests().size() == before + 1; }));
        if (meanwhile == "editor") {
            model->openNewEditor();
        } else if (meanwhile == "load") {
            serveDesk(deskBody({task(2, "open")}, std::pair(0, 2)));
            model->startReload();
            // The newer load finishes while the older one is still held back, so the answers
            // arrive in the opposite order to their requests.
            QVERIFY(rig->waitFor([&] { return model->available() == 2; }));
        } else {
            fixture->apply(QJsonObject{{"context", context(ownId, "agent", "beta")}});
        }
        // Past the delayed answer.
        QTest::qWait(700);
        QVERIFY(model->available() != 9);
        QVERIFY(!rig->find("deskRow9"));
        // After a newer load its task 2 must have survived. In the other two cases the standing
        // answer still lists task 1, so the row is the same whether it was kept or fetched again.
        QVERIFY(meanwhile == "load" ? model->items().front().id == 2 : model->items().front().id == 1);
    }

    void failingPollShowsItsTextOnlyWhileSelected_data()
    {
        QTest::addColumn<bool>("selected");
        QTest::newRow("selected") << true;
        QTest::newRow("away") << false;
    }

    void failingPollShowsItsTextOnlyWhileSelected()
    {
        QFETCH(bool, selected);
        serveDesk(deskBody({task(1, "open")}, std::pair(0, 3)));
        QVERIFY(open(selected));
        service->on("GET", tasksPath, ServiceDouble::Reply::json(500, QJsonObject{{"message", "Falha do serviço."}}));
        // pollOnce() succeeds only if the poll goes back to sleep, so this also shows that a
        // failed load does not end the polling.
        QVERIFY(pollOnce());
        QCOMPARE(model->error().value_or(QString()), selected ? QStringLiteral("Falha do serviço.") : QString());
        QCOMPARE(rig->isShown("deskMessage"), selected);
        // A failure keeps the last good data: the badge stays at 3 in both cases, and while
        // selected the row stays beside the error text.
        QCOMPARE(badge(), 3);
        if (selected) {
            QCOMPARE(text("deskMessage"), QStringLiteral("Falha do serviço."));
            QVERIFY(rig->isShown("deskRow1"));
        }
    }

    void claimAndCall_data()
    {
        QTest::addColumn<QString>("disturbance");
        QTest::addColumn<bool>("calls");
        QTest::newRow("success") << "" << true;
        QTest::newRow("claimed for another user") << "other" << false;
        QTest::newRow("tab switched during the claim") << "tab" << false;
        QTest::newRow("extension changed during the claim") << "origin" << false;
    }

    // Calling back claims the task first and dials only if the claim went to this user and neither
    // the tab nor the extension changed while the claim was under way.
    void claimAndCall()
    {
        QFETCH(QString, disturbance);
        QFETCH(bool, calls);
        serveDesk(deskBody({task(5, "open")}, std::pair(0, 1)));
        QVERIFY(open(true));
        QVERIFY(rig->waitForItem("deskCall5"));
        QVERIFY(enabled("deskCall5"));
        // The 400 ms delay leaves room to change the tab or the extension after the claim was sent
        // and before its answer arrives. The other cases need no such gap.
        const bool slow = disturbance == "tab" || disturbance == "origin";
        // For "other" the claim succeeds with status 200 but names user 77 as the holder, so the
        // model has to look at the holder and not just at the status.
        service->on("POST", "/api/call-tasks/5/claim",
                    claimedReply(5, disturbance == "other" ? 77 : ownId).after(slow ? 400ms : 0ms));
        const qsizetype before = pageRequests().size();

        QVERIFY(rig->click("deskCall5"));
        // Waiting for the claim to reach the service places the disturbance after the checks made
        // before sending, so what is tested is the check made after the answer.
        QVERIFY(rig->waitFor([&] { return service->requests("POST", "/api/call-tasks/5/claim").size() == 1; }));
        if (disturbance == "tab") {
            setTab(0);
        } else if (disturbance == "origin") {
            api::SIPCredentials credentials;
            credentials.number = "202";
            credentials.tenant = "acme";
            QCoro::waitFor(fixture->phone().configure(credentials));
        }
        // The log is read only after a further list request and once the model is idle, so the
        // claim has run its course and an unwanted call would already be logged.
        QVERIFY(rig->waitFor([&] { return pageRequests().size() > before && !model->busy(); }));
        const QStringList starts = fixture->driver().log.filter(QRegularExpression("^start "));
        if (calls) {
            // The entry holds the extension, the number taken from the task and the tenant, in
            // that order.
            QCOMPARE(starts, QStringList({"start 201 912345678 acme"}));
            QCOMPARE(query(pageRequests()[before], "offset"), QStringLiteral("0"));
            QCOMPARE(model->error(), std::nullopt);
        } else {
            QVERIFY(starts.isEmpty());
            if (disturbance != "tab")
                QCOMPARE(model->error().value_or(QString()), changedText);
        }
    }

    void refusedClaimShowsItsMessageAfterTheReload()
    {
        serveDesk(deskBody({task(5, "open")}, std::pair(0, 1)));
        QVERIFY(open(true));
        QVERIFY(rig->waitForItem("deskClaim5"));
        // The 200 ms delay keeps the model busy long enough to check the disabled button and to
        // tap a second time.
        service->on("POST", "/api/call-tasks/5/claim",
                    ServiceDouble::Reply::json(409, QJsonObject{{"message", "Outra pessoa assumiu a tarefa."}}).after(200ms));
        const qsizetype before = pageRequests().size();
        QVERIFY(rig->click("deskClaim5"));
        QVERIFY(rig->waitFor([&] { return model->busy(); }));
        QVERIFY(!enabled("deskArchive5"));
        rig->click("deskClaim5");  // a second tap, inert while busy
        QVERIFY(rig->waitFor([&] { return !model->busy(); }));
        QCOMPARE(service->requests("POST", "/api/call-tasks/5/claim").size(), 1);
        // Exactly one reload follows the refusal. Its success must not wipe the refusal's message,
        // which is checked next.
        QCOMPARE(pageRequests().size(), before + 1);
        QCOMPARE(text("deskMessage"), QStringLiteral("Outra pessoa assumiu a tarefa."));
        QVERIFY(rig->isShown("deskRow5"));
    }

    void callBackIsDisabledWhileThePhoneOrTheMacCannot_data()
    {
        QTest::addColumn<QString>("state");
        QTest::newRow("unregistered") << "unregistered";
        QTest::newRow("offline") << "offline";
    }

    void callBackIsDisabledWhileThePhoneOrTheMacCannot()
    {
        QFETCH(QString, state);
        serveDesk(deskBody({task(5, "open")}, std::pair(0, 1)));
        QVERIFY(open(true));
        QVERIFY(rig->waitForItem("deskCall5"));
        if (state == "offline")
            fixture->apply(QJsonObject{{"locallyOffline", true}});
        else
            fixture->apply(QJsonObject{{"registration", "registering"}});
        QVERIFY(rig->waitFor([&] { return !enabled("deskCall5"); }));
        // Calls the model directly, past the disabled button, to show that the model refuses on
        // its own and sends no claim.
        QCoro::waitFor(model->claimAndCall(model->items().front()));
        QVERIFY(service->requests("POST", "/api/call-tasks/5/claim").isEmpty());
    }

    void editorLimits_data()
    {
        QTest::addColumn<bool>("archiving");
        QTest::addColumn<QString>("title");
        QTest::addColumn<int>("notes");
        QTest::addColumn<bool>("dropSelf");
        QTest::addColumn<bool>("allowed");
        QTest::addColumn<bool>("warned");
        // A blank title is refused without the "too long" warning, since that warning belongs to
        // the limits alone. The same goes for a missing recipient.
        QTest::newRow("blank title") << false << "   \n " << 0 << false << false << false;
        QTest::newRow("161 graphemes") << false << QString(161, 'a') << 0 << false << false << true;
        // Each of these characters takes two bytes in UTF-8, 320 in all, and the title is still
        // allowed, so the limit of 160 is not counted in bytes.
        QTest::newRow("160 accented graphemes") << false << QString(160, QChar(0x00e9)) << 0 << false << true << false;
        QTest::newRow("2001 notes") << false << "Ligar" << 2001 << false << false << true;
        QTest::newRow("2000 notes") << false << "Ligar" << 2000 << false << true << false;
        QTest::newRow("no recipient") << false << "Ligar" << 0 << true << false << false;
        // Notes may be 2000 long for a new task but 1000 when archiving, so the same field has a
        // different limit in each mode. The rows sit on both sides of each limit.
        QTest::newRow("archive 1000") << true << "" << 1000 << false << true << false;
        QTest::newRow("archive 1001") << true << "" << 1001 << false << false << true;
    }

    void editorLimits()
    {
        QFETCH(bool, archiving);
        QFETCH(QString, title);
        QFETCH(int, notes);
        QFETCH(bool, dropSelf);
        QFETCH(bool, allowed);
        QFETCH(bool, warned);
        serveDesk(deskBody({task(5, "open")}, std::pair(0, 1)));
        // The recipient buttons show for an admin and not for an agent, and the row without a
        // recipient needs one to click.
        QVERIFY(open(true, "admin"));
        QVERIFY(rig->waitForItem("deskArchive5"));
        QVERIFY(rig->click(archiving ? "deskArchive5" : "deskNew"));
        QVERIFY(rig->waitForItem("deskEditor"));
        rig->grab();  // one frame lays the editor out
        if (!archiving)
            model->setTitle(title);
        model->setNotes(QString(notes, 'n'));
        if (dropSelf)
            QVERIFY(rig->click("deskRecipient42"));
        QVERIFY(rig->waitFor([&] { return enabled("deskSubmit") == allowed; }));
        QCOMPARE(rig->isShown("deskTooLong"), warned);
        QCOMPARE(text("deskEditorHeading"), archiving ? QStringLiteral("Arquivar · Pedido ao agente · 912345678") : QStringLiteral("Nova tarefa"));
        QCOMPARE(rig->isShown("deskTitle"), !archiving);
    }

    void createSendsTheTrimmedTitleToTheChosenRecipients_data()
    {
        QTest::addColumn<QString>("role");
        QTest::addColumn<QList<qint64>>("extra");
        QTest::addColumn<QJsonArray>("sent");
        QTest::newRow("agent alone") << "agent" << QList<qint64>() << QJsonArray{ownId};
        // The recipients are kept in a std::set, so they are sent in ascending order, 8 before 42,
        // although 42 was chosen first.
        QTest::newRow("admin and a colleague") << "admin" << QList<qint64>({8}) << QJsonArray{8, ownId};
    }

    void createSendsTheTrimmedTitleToTheChosenRecipients()
    {
        QFETCH(QString, role);
        QFETCH(QList<qint64>, extra);
        QFETCH(QJsonArray, sent);
        const QJsonObject presence{{"effectiveState", "disponivel"}};
        // User 9 has no extension and must not be offered as a recipient, even to an admin.
        fixture->apply(QJsonObject{{"directory", QJsonArray{
            QJsonObject{{"id", ownId}, {"name", "Ana Lima"}, {"extensions", QJsonArray{QJsonObject{{"number", "201"}}}}, {"presence", presence}},
            QJsonObject{{"id", 8}, {"name", "Bruno"}, {"extensions", QJsonArray{QJsonObject{{"number", "208"}}}}, {"presence", presence}},
            QJsonObject{{"id", 9}, {"name", "Sem Extensão"}, {"extensions", QJsonArray{}}, {"presence", presence}}}}});
        serveDesk(deskBody({task(5, "open")}, std::pair(0, 1)));
        QVERIFY(open(true, role));
        QVERIFY(rig->waitForItem("deskNew"));
        QVERIFY(rig->click("deskNew"));
        QVERIFY(rig->waitForItem("deskEditor"));
        rig->grab();  // one frame lays the editor out
        const bool admin = role == "admin";
        QCOMPARE(rig->isShown("deskRecipient42"), admin);
        QCOMPARE(rig->isShown("deskRecipient8"), admin);
        QVERIFY(!rig->find("deskRecipient9"));
        if (admin) {
            QCOMPARE(rig->find("deskRecipient42")->property("text").toString(), QStringLiteral("Eu"));
            QVERIFY(rig->find("deskRecipient42")->property("chosen").toBool());
        }
        for (qint64 id : extra)
            QVERIFY(rig->click(QStringLiteral("deskRecipient%1").arg(id)));
        const QString longTitle(160, 'T');
        // With two spaces on each side, 164 characters are typed, over the limit of 160.
        // Submitting is still allowed because the length is measured after trimming.
        QVERIFY(rig->type("deskTitle", "  " + longTitle + "  "));
        model->setNotes(QStringLiteral(" nota "));
        service->on("POST", tasksPath, ServiceDouble::Reply::json(201, QJsonObject{{"id", 99}}).after(300ms));

        QVERIFY(rig->waitFor([&] { return enabled("deskSubmit"); }));
        QVERIFY(rig->click("deskSubmit"));
        QVERIFY(rig->waitFor([&] { return model->busy(); }));
        QVERIFY(!rig->root()->property("enabled").toBool());
        // Goes straight to the model because the whole view is disabled while busy. The single
        // POST counted below shows that the second submit was dropped.
        model->startSubmitEditor();  // a second tap while busy
        QVERIFY(rig->waitFor([&] { return !model->busy() && !model->editing(); }));
        const QList<ServiceDouble::Request> posts = service->requests("POST", tasksPath);
        QCOMPARE(posts.size(), 1);
        const QJsonObject body = posts.front().json();
        QCOMPARE(body.value("title").toString(), longTitle);
        // Only the title is trimmed; the notes go out with their spaces. The tenant is sent as its
        // slug, not as its number.
        QCOMPARE(body.value("description").toString(), QStringLiteral(" nota "));
        QCOMPARE(body.value("tenantId").toString(), QStringLiteral("acme"));
        QCOMPARE(body.value("recipientIds").toArray(), sent);
        QVERIFY(model->title().isEmpty());
        QVERIFY(model->recipients().empty());
    }

    void failedCreateKeepsTheEditor()
    {
        serveDesk(deskBody({task(5, "open")}, std::pair(0, 1)));
        QVERIFY(open(true, "superadmin"));
        QVERIFY(rig->waitForItem("deskNew"));
        QVERIFY(rig->click("deskNew"));
        QVERIFY(rig->waitForItem("deskEditor"));
        rig->grab();  // one frame lays the editor out
        QVERIFY(rig->type("deskTitle", "Ligar ao cliente"));
        model->setNotes("Detalhes");
        service->on("POST", tasksPath, ServiceDouble::Reply::json(422, QJsonObject{{"message", "Destinatário inválido."}}));
        QVERIFY(rig->click("deskSubmit"));
        // The error and the end of the busy state are awaited together, so the checks below see
        // the editor after the refusal was handled in full.
        QVERIFY(rig->waitFor([&] { return model->error().has_value() && !model->busy(); }));
        QCOMPARE(text("deskMessage"), QStringLiteral("Destinatário inválido."));
        QVERIFY(model->editing());
        QCOMPARE(model->title(), QStringLiteral("Ligar ao cliente"));
        QCOMPARE(model->notes(), QStringLiteral("Detalhes"));
        QCOMPARE(model->recipients(), std::set<qint64>({ownId}));
        QVERIFY(rig->isShown("deskTitle"));

        // "Cancelar" empties the editor and reloads.
        const qsizetype before = pageRequests().size();
        QVERIFY(rig->click("deskCancel"));
        QVERIFY(rig->waitFor([&] { return pageRequests().size() > before && !model->editing(); }));
        QVERIFY(model->title().isEmpty());
        QVERIFY(rig->waitForItem("deskRow5"));
    }

    void archiveAndCompleteSendTheirRequests()
    {
        QJsonObject general = task(6, "claimed", ownId, "general");
        general.insert("description", "Rever a encomenda");
        // Both tasks are held by the user and may be completed according to their flags. Just the
        // "general" one shows the button, so the type decides as well.
        serveDesk(deskBody({general, task(7, "claimed", ownId)}, std::pair(2, 0)));
        QVERIFY(open(true));
        QVERIFY(rig->waitForItem("deskComplete6"));
        QVERIFY(!rig->isShown("deskComplete7"));
        // The detail item has the same name in every row, so it is looked up inside the row and
        // not in the whole view.
        QCOMPARE(rig->find("deskRow6")->findChild<QObject *>("deskTaskDetail")->property("text").toString(),
                 QStringLiteral("Rever a encomenda"));
        service->on("POST", "/api/call-tasks/6/complete", ServiceDouble::Reply::json(200, QJsonObject{{"task", general}}));
        service->on("POST", "/api/call-tasks/7/complete", ServiceDouble::Reply::json(200, QJsonObject{{"task", general}}));

        QVERIFY(rig->click("deskComplete6"));
        QVERIFY(rig->waitFor([&] { return service->requests("POST", "/api/call-tasks/6/complete").size() == 1 && !model->busy(); }));
        // toString() gives an empty string for a missing key as well, so this accepts a body with
        // no description or with an empty one.
        QCOMPARE(service->requests("POST", "/api/call-tasks/6/complete").front().json().value("description").toString(), QString());

        QVERIFY(rig->click("deskArchive7"));
        QVERIFY(rig->waitForItem("deskEditor"));
        rig->grab();  // one frame lays the editor out
        model->setNotes("Cliente sem interesse");
        QVERIFY(rig->click("deskSubmit"));
        QVERIFY(rig->waitFor([&] { return service->requests("POST", "/api/call-tasks/7/complete").size() == 1 && !model->editing() && !model->busy(); }));
        // Archiving uses the same path as completing; what sets it apart here is the note from the
        // editor, sent as the description.
        QCOMPARE(service->requests("POST", "/api/call-tasks/7/complete").front().json().value("description").toString(),
                 QStringLiteral("Cliente sem interesse"));
    }
};

int main(int argc, char **argv)
{
    QString reason;
    // Comes before any Qt object or socket exists, so that all traffic of the test stays inside
    // the namespace. When it cannot be entered, the run fails instead of carrying on in the host's
    // network.
    if (!velmora::test::enterPrivateNetwork(&reason)) {
        std::fprintf(stderr, "FAIL: cannot enter a private network namespace: %s\n", qPrintable(reason));
        return 1;
    }
    UiRig::prepareProcess();
    QGuiApplication app(argc, argv);
    TstUiMacDesk tc;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&tc, argc, argv);
}

#include "tst_ui_mac_desk.moc"
