// The history screen and the call detail over the real store in test mode, its API client
// against the service double (in a private network namespace): the refresh button's section
// refreshes, the saved notes' loads by the call's key, the reload after a saved note, and a
// page popped mid-load.
#include "../api/client/client_rig.h"
#include "../store/store_rig.h"
#include "history_harness.h"
#include "store/app_store_probe.h"
#include "support/private_network.h"
#include "support/service_double.h"
#include "ui_rig.h"

#include <QGuiApplication>
#include <QJsonArray>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTest>

using namespace velmora;
using namespace std::chrono_literals;
using store::AppStoreProbe;
using test::ServiceDouble;
using test::UiRig;

namespace {

// The scripted replies and the request counts share these constants, so a test counts exactly the
// path it scripted.
const QByteArray historyPath = "/api/telephony/calls/history-bootstrap";
const QByteArray notesPath = "/api/telephony/calls/contact-history";

// The tenant slug matters beyond the sign-in: notesByCallKey expects "acme", not the id 7, as
// tenantId in the notes request.
QJsonObject meBody()
{
    const QJsonObject tenant{{"id", 7}, {"name", "Equipa acme"}, {"slug", "acme"}};
    return {{"user", QJsonObject{{"id", 42}, {"name", "Ana Lima"}, {"email", "ana@acme.pt"}, {"role", "agent"}, {"tenant", tenant}}},
            {"device", QJsonObject{{"id", "dev-1"}, {"installation_id", test::installationId()}}}};
}

// With no canonical id the key is left out altogether, not sent as null. That is the case in which
// the history id has to serve as the notes' key.
QJsonObject callJson(const QString &id, std::optional<QString> canonical)
{
    QJsonObject call{{"id", id}, {"number", "+351912345678"}, {"direction", "in"}, {"whenIso", "2026-12-30T10:15:00Z"},
                     {"outcome", "answered"}};
    if (canonical)
        call.insert("canonicalCallId", *canonical);
    return call;
}

// One call holding one note. The call id passed in must be the key the detail loads under, so that
// the note belongs to the call on screen.
QJsonObject notesBody(const QString &callId, const QString &text)
{
    return {{"calls", QJsonArray{QJsonObject{{"callId", callId},
                                             {"notes", QJsonArray{QJsonObject{{"id", 1}, {"note", text},
                                                                              {"createdAtIso", "2026-12-31T10:00:00Z"}}}}}}}};
}

}  // namespace

class TstUiHistoryService : public QObject {
    Q_OBJECT

    // The real store in test mode over the double, signed in as user 42 of "acme".
    struct Rig {
        // availability takes the client's defaults and store, so client has to stay declared above
        // it.
        Rig()
            : availability(client.defaults.get(), *client.store),
              push(std::make_shared<test::ScriptedPush>()),
              paths(std::make_shared<test::ScriptedPathSource::Shared>()),
              vault(std::make_shared<storage::MemoryCallNoteDraftVault>())
        {
            client.signedIn(test::makeSession("s-1", "access-1", "refresh-1"));
            diagnostics = test::makeJournalDiagnostics("velmora-ui-history-journal");
            feed = test::makeRealtimeFeed(*client.api);
            phone = test::makePhone(*client.store);
            // The store gets plain pointers to the feed, the diagnostics and the defaults, so
            // those are built first and must outlive it.
            store = std::make_unique<store::AppStore>(
                *client.api, *phone->phone, true, push, std::nullopt, &availability, vault,
                test::scriptedStoreOptions(feed.get(), diagnostics.get(), client.defaults.get(), paths));
            // The context goes in before the phase, so whatever reacts to signedIn already finds
            // the user and tenant.
            AppStoreProbe::setContext(*store, api::MobileContext::fromJson(meBody()));
            AppStoreProbe::setPhase(*store, store::AppStore::Phase::signedIn);
        }
        // The store goes first, while everything it points to is still alive.
        ~Rig() { store.reset(); }

        // Puts calls into the store without any request, so the counts of historyPath hold only
        // what the screen itself sends.
        void setHistory(const QJsonArray &calls)
        {
            std::vector<api::CallHistoryItem> items;
            for (const QJsonValue &call : calls)
                items.push_back(api::CallHistoryItem::fromJson(call.toObject()));
            AppStoreProbe::setHistory(*store, std::move(items));
        }

        // The views get a bare QObject pointer and the Rig keeps ownership. Tests therefore
        // declare the Rig before the UiRig: locals die in reverse order, so the QML goes before
        // the store.
        QVariantMap properties() { return {{"store", QVariant::fromValue(static_cast<QObject *>(store.get()))}}; }

        test::ClientRig client;
        push::VelmoraDeviceAvailability availability;
        std::shared_ptr<test::ScriptedPush> push;
        std::shared_ptr<test::ScriptedPathSource::Shared> paths;
        std::shared_ptr<storage::MemoryCallNoteDraftVault> vault;
        std::unique_ptr<MobileDiagnostics> diagnostics;
        std::unique_ptr<realtime::IncomingRealtime> feed;
        std::unique_ptr<test::PhoneRig> phone;
        std::unique_ptr<store::AppStore> store;
    };

    // Made anew in init, which Qt Test runs before each test function and each data row, so
    // request counts start from zero.
    std::unique_ptr<ServiceDouble> service;

    int sent(const QByteArray &path) const { return int(service->requests("GET", path).size()); }

    // Opens the detail of the list's first call and waits until the stack is still.
    static bool openFirstDetail(UiRig &ui)
    {
        // Each step needs the one before it and the chain stops at the first failure. The wait on
        // "busy" keeps later clicks from landing during the page transition.
        return ui.waitForItem("historyRow0") && ui.click("historyRow0") && ui.waitForItem("callDetailView")
               && ui.waitFor([&] { return !ui.root()->property("busy").toBool(); });
    }

private slots:
    void initTestCase()
    {
        UiRig::prepareProcess();
        test::isolateUserDefaults();
    }
    void init()
    {
        service = std::make_unique<ServiceDouble>();
        QVERIFY(service->listen());
        // These paths answer 500 in every test. None of the tests counts them, and the screens
        // have to work without their data.
        for (const QByteArray path : {"/api/personal-contacts", "/api/directory", "/api/presence/me", "/api/contact-tags"})
            service->on("GET", path, ServiceDouble::Reply::json(500, QJsonObject{{"message", "x"}}));
    }
    void cleanup() { service.reset(); }

    // One section refresh per press; the button is disabled while it runs, and a press then
    // sends nothing.
    void refreshButtonSendsOneRefreshPerPress()
    {
        Rig rig;
        // The answer is held for 1500 ms so that the checks in between see the refresh while it
        // runs.
        service->on("GET", historyPath,
                    ServiceDouble::Reply::json(200, QJsonObject{{"recents", QJsonArray{callJson("h1", std::nullopt)}}}).after(1500ms));
        UiRig ui;
        QVERIFY(ui.load("HistoryView", rig.properties()));
        QVERIFY(ui.waitForItem("refreshHistory"));
        QVERIFY(ui.click("refreshHistory"));
        QVERIFY(ui.waitFor([&] { return rig.store->refreshing(); }));
        QVERIFY(ui.waitFor([&] { return !ui.item("refreshHistory")->isEnabled(); }));
        QVERIFY(ui.isShown("historyLoading"));
        // The history is still empty here, yet a running load must show progress and not the empty
        // state.
        QVERIFY(!ui.isShown("historyEmpty"));
        // The result is ignored on purpose, since the button is disabled. The count of 1 below is
        // what proves that this press sent nothing.
        ui.click("refreshHistory");
        QVERIFY(ui.waitFor([&] { return !rig.store->refreshing(); }, 10000));
        QCOMPARE(sent(historyPath), 1);
        QVERIFY(ui.waitForItem("historyRow0"));
        QVERIFY(ui.item("refreshHistory")->isEnabled());
        QVERIFY(!ui.isShown("historyLoading"));

        // A second press after the end shows that the button works again: the total goes from 1 to
        // 2.
        QVERIFY(ui.click("refreshHistory"));
        QVERIFY(ui.waitFor([&] { return sent(historyPath) == 2 && !rig.store->refreshing(); }, 10000));
        ui.verifyNoWarnings();
    }

    // Pulled down past its top, the list starts one refresh; pulled again meanwhile, none.
    void pullDownRefreshesOnce()
    {
        Rig rig;
        // The list starts with the same call the refresh will bring, so there is a row to wait for
        // before pulling.
        rig.setHistory(QJsonArray{callJson("h1", std::nullopt)});
        service->on("GET", historyPath,
                    ServiceDouble::Reply::json(200, QJsonObject{{"recents", QJsonArray{callJson("h1", std::nullopt)}}}).after(1500ms));
        UiRig ui;
        QVERIFY(ui.load("HistoryView", rig.properties()));
        QVERIFY(ui.waitForItem("historyRow0"));
        // Presses 20 pixels below the list's top and drags down in 20 moves of 10 pixels, 10 ms
        // apart. The small steps make it a drag that the list can follow, where one jump might not
        // count as one.
        const auto pull = [&] {
            QQuickItem *list = ui.item("historyList");
            // QTest takes window coordinates, hence the mapping from the list's own.
            const QPoint start = list->mapToScene(QPointF(list->width() / 2, 20)).toPoint();
            QTest::mousePress(ui.window(), Qt::LeftButton, {}, start);
            for (int dy = 10; dy <= 200; dy += 10)
                QTest::mouseMove(ui.window(), start + QPoint(0, dy), 10);
            QTest::mouseRelease(ui.window(), Qt::LeftButton, {}, start + QPoint(0, 200), 10);
        };
        pull();
        QVERIFY(ui.waitFor([&] { return rig.store->refreshing(); }));
        // One pull lasts a little over 200 ms, so this one falls well inside the 1500 ms for which
        // the first answer is held.
        pull();
        QVERIFY(ui.waitFor([&] { return !rig.store->refreshing(); }, 10000));
        QCOMPARE(sent(historyPath), 1);
        ui.verifyNoWarnings();
    }

    void notesByCallKey_data()
    {
        QTest::addColumn<QJsonObject>("call");
        QTest::addColumn<QString>("key");
        // When both ids exist the canonical one wins: the key is "central-1", not "h1". The next
        // row has no canonical id and falls back to "h2".
        QTest::newRow("canonical call id") << callJson("h1", QStringLiteral("central-1")) << "central-1";
        QTest::newRow("history id") << callJson("h2", std::nullopt) << "h2";
    }
    // The detail loads the call's notes under its key; a note saved for another call (a new
    // revision) reloads them once.
    void notesByCallKey()
    {
        QFETCH(QJsonObject, call);
        QFETCH(QString, key);
        Rig rig;
        rig.setHistory(QJsonArray{call});
        service->on("GET", notesPath, ServiceDouble::Reply::json(200, notesBody(key, "Cliente pediu orçamento")).after(1500ms));
        UiRig ui;
        QVERIFY(ui.loadText(test::historyHarness(), rig.properties()));
        QVERIFY(openFirstDetail(ui));
        QVERIFY(ui.waitFor([&] { return ui.isShown("callNotesLoading"); }));
        QVERIFY(ui.waitForItem("callNote0", 10000));
        QVERIFY(!ui.isShown("callNotesLoading"));
        QCOMPARE(sent(notesPath), 1);
        // Indexing the first entry below is sound because the count of 1 was checked just before.
        const QList<ServiceDouble::Request> first = service->requests("GET", notesPath);
        QVERIFY2(first[0].target.contains("targetCallId=" + key.toUtf8()), first[0].target.constData());
        QVERIFY(first[0].target.contains("tenantId=acme"));

        // Raising the revision by one takes the place of saving a note for another call; nothing
        // is posted.
        AppStoreProbe::setCallNoteRevision(*rig.store, rig.store->callNoteRevision() + 1);
        QVERIFY(ui.waitFor([&] { return sent(notesPath) == 2; }));
        QVERIFY(ui.waitFor([&] { return rig.store->loadingSavedCallNotes().isEmpty(); }, 10000));
        // The load has ended by now; the extra 300 ms would let a third request show up before the
        // final count.
        ui.settle(300);
        QCOMPARE(sent(notesPath), 2);
        ui.verifyNoWarnings();
    }

    // A failed load shows the store's text and "Tentar novamente", which loads again.
    void failedLoadRetries()
    {
        Rig rig;
        rig.setHistory(QJsonArray{callJson("h1", QStringLiteral("central-1"))});
        // The single 500 is used up by the first load, and the retry then gets the lasting 200.
        service->once("GET", notesPath, ServiceDouble::Reply::json(500, QJsonObject{{"message", "x"}}));
        service->on("GET", notesPath, ServiceDouble::Reply::json(200, QJsonObject{{"calls", QJsonArray{}}}));
        UiRig ui;
        QVERIFY(ui.loadText(test::historyHarness(), rig.properties()));
        QVERIFY(openFirstDetail(ui));
        QVERIFY(ui.waitFor([&] { return ui.isShown("callNotesRetry"); }, 10000));
        // The text comes from the store; the "x" in the answer's message must not reach the
        // screen.
        QCOMPARE(ui.item("callNotesError")->property("text").toString(),
                 QString::fromUtf8("Não foi possível carregar as notas desta chamada."));
        QVERIFY(ui.click("callNotesRetry"));
        // An answer without calls is a successful load with no notes, so the empty state replaces
        // the error.
        QVERIFY(ui.waitFor([&] { return ui.isShown("callNotesEmpty"); }, 10000));
        QVERIFY(!ui.isShown("callNotesError"));
        QCOMPARE(sent(notesPath), 2);
        ui.verifyNoWarnings();
    }

    // Popping the detail while its load runs stores nothing of the answer.
    void poppedMidLoadStoresNothing()
    {
        Rig rig;
        rig.setHistory(QJsonArray{callJson("h1", QStringLiteral("central-1"))});
        // Three seconds leave room to open the page, see the load start and go back before the
        // answer arrives.
        service->on("GET", notesPath, ServiceDouble::Reply::json(200, notesBody("central-1", "tarde")).after(3000ms));
        UiRig ui;
        QVERIFY(ui.loadText(test::historyHarness(), rig.properties()));
        QVERIFY(openFirstDetail(ui));
        // Going back earlier could pop the page before its load began, and the test would then
        // prove nothing.
        QVERIFY(ui.waitFor([&] { return rig.store->loadingSavedCallNotes().contains("central-1"); }));
        QVERIFY(ui.click("navigationBack"));
        QVERIFY(ui.waitFor([&] { return !ui.item("callDetailView"); }));
        // The key has to leave the loading set even though the page that asked for it is gone.
        QVERIFY(ui.waitFor([&] { return rig.store->loadingSavedCallNotes().isEmpty(); }, 10000));
        QCOMPARE(sent(notesPath), 1);
        QVERIFY(rig.store->savedCallNotes().empty());
        // An abandoned load is not a failure either, so no error may stay behind under the key.
        QVERIFY(rig.store->savedCallNoteErrors().isEmpty());
        ui.verifyNoWarnings();
    }
};

int main(int argc, char **argv)
{
    QString reason;
    // A thread inherits the network namespace of the thread that starts it, so this comes before
    // QGuiApplication, which may start threads. Failure ends the run with 1, so it cannot pass for
    // a success.
    if (!velmora::test::enterPrivateNetwork(&reason)) {
        std::fprintf(stderr, "FAIL: cannot enter a private network namespace: %s\n", qPrintable(reason));
        return 1;
    }
    QGuiApplication app(argc, argv);
    TstUiHistoryService tc;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&tc, argc, argv);
}

#include "tst_ui_history_service.moc"
