// The in-call screen in the root view over the real call stack: kamailio, a sipp peer, the real
// engine and phone (a private sound server), the store in test mode, in a private network.
#include "ui_rig.h"

#include "../phone/phone_stack.h"
#include "../telephony/sipp_uas.h"
#include "store/store_rig.h"

#include "storage/memory_keychain_backend.h"
#include "support/private_network.h"

#include <QGuiApplication>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTest>
#include <QtQuickTest/quicktest.h>

using namespace velmora;
using phone::test::PhoneStack;
using test::UiRig;

namespace {

// A store in test mode over the stack's phone; never signed in, so it asks the service nothing.
struct StackStore {
    // The initializers run in member declaration order, whatever their order here: push and paths,
    // absent from this list, get theirs at their declaration and are ready when the store takes
    // them. The phone comes by reference and stays the caller's, so it has to outlive this struct.
    explicit StackStore(phone::NativePhone &phone)
        : defaults(std::make_unique<UserDefaults>(test::makeTempDir("velmora-call-sipp-ui") + "/Velmora.conf")),
          keychainStore(std::make_unique<storage::VelmoraKeychainStore>(
              QString::fromLatin1(storage::VelmoraKeychainStore::defaultService),
              std::make_shared<storage::MemoryKeychainBackend>(), *defaults)),
          vault(std::make_shared<storage::KeychainSessionVault>(*keychainStore, *defaults)),
          api(test::makeDoubleApi(vault, defaults.get())),
          diagnostics(test::makeJournalDiagnostics("velmora-call-sipp-journal")),
          feed(test::makeRealtimeFeed(*api)),
          store(std::make_unique<store::AppStore>(*api, phone, true, push, std::nullopt, nullptr,
                                                  std::make_shared<storage::MemoryCallNoteDraftVault>(),
                                                  test::scriptedStoreOptions(feed.get(), diagnostics.get(),
                                                                             defaults.get(), paths)))
    {
    }

    // Declaration order matters: the store is declared last, so it is destroyed first, while the
    // feed, diagnostics, defaults and paths handed to it still exist.
    std::unique_ptr<UserDefaults> defaults;
    std::unique_ptr<storage::VelmoraKeychainStore> keychainStore;
    std::shared_ptr<storage::KeychainSessionVault> vault;
    std::unique_ptr<api::MobileAPI> api;
    std::shared_ptr<test::ScriptedPush> push = std::make_shared<test::ScriptedPush>();
    std::unique_ptr<MobileDiagnostics> diagnostics;
    std::unique_ptr<realtime::IncomingRealtime> feed;
    std::shared_ptr<test::ScriptedPathSource::Shared> paths = std::make_shared<test::ScriptedPathSource::Shared>();
    std::unique_ptr<store::AppStore> store;
};

}  // namespace

class TstUiActiveCallSipp : public QObject {
    Q_OBJECT

    QString text(UiRig &ui, const QString &name) const
    {
        // A missing item reads as an empty text, so the waits below can poll for an item that is
        // not created yet.
        QQuickItem *item = ui.item(name);
        return item ? item->property("text").toString() : QString();
    }
    // Waits out a pending layout pass first, so the click lands where the item ends up; if that
    // takes over 3 s the result is false and no click is sent.
    bool press(UiRig &ui, const QString &name) { return QQuickTest::qWaitForPolish(ui.window(), 3000) && ui.click(name); }

private slots:
    void initTestCase()
    {
        UiRig::prepareProcess();
        telephony::test::isolateTestFolders();
    }
    // Runs the event loop a little longer, so that late events and deferred deletions are handled
    // before the application goes.
    void cleanupTestCase() { QTest::qWait(250); }

    // A call dialled to sipp shows "A chamar…", then "Em chamada" and a running time; the hold
    // tile sends the re-INVITE; "Desligar" sends the BYE and the sheet closes.
    void dialHoldAndHangUp()
    {
        // Stack, store, window: destroyed in reverse, so the view goes before the store and the
        // store before the phone it refers to.
        PhoneStack stack;
        QString error;
        // configure() runs only after a good start(), so the error is that of the step that
        // failed.
        QVERIFY2(stack.start(&error) && stack.configure(&error), qPrintable(error));
        StackStore store(*stack.phone);
        UiRig ui;
        QVERIFY(ui.load(QStringLiteral("RootView"),
                        {{QStringLiteral("store"), QVariant::fromValue(static_cast<QObject *>(store.store.get()))},
                         {QStringLiteral("phone"), QVariant::fromValue(static_cast<QObject *>(stack.phone.get()))}},
                        QSize(900, 680)));

        QString number;
        // The peer comes up before the call, since starting it fills in the number to dial.
        auto uas = velmora::test::startOneCallUas("uas_rings_hold_answers.xml", &number);
        QVERIFY(uas);
        // The end of dial() is not the answer: the status is still expected to say that it is
        // calling.
        QCoro::waitFor(stack.phone->dial(number));
        QVERIFY2(!stack.phone->error(), qPrintable(stack.phone->error().value_or("-")));
        QVERIFY(ui.waitForItem(QStringLiteral("activeCallView"), 10000));
        QVERIFY(ui.waitFor([&] { return text(ui, "callStatus") == QString::fromUtf8("A chamar…"); }, 10000));
        QCOMPARE(text(ui, "callerName"), number);
        QVERIFY(!ui.isShown("callDuration"));

        QVERIFY(ui.waitFor([&] { return text(ui, "callStatus") == QStringLiteral("Em chamada"); }, 15000));
        QVERIFY(ui.waitForItem(QStringLiteral("callDuration")));
        // The colon rules out the empty text of a missing item; without this, a change from "" to
        // a first time would pass for a running clock.
        QVERIFY(ui.waitFor([&] { return text(ui, "callDuration").contains(':'); }, 3000));
        const QString first = text(ui, "callDuration");
        QVERIFY(ui.waitFor([&] { return text(ui, "callDuration") != first; }, 3000));

        // Dialling has already sent INVITEs, so the hold is seen as growth over this count: with 2
        // sent so far, the third proves it.
        const qsizetype invites = stack.trace.sent("INVITE").size();
        // The tile is looked up again at each poll, as it may be missing or still disabled just
        // after the answer.
        QVERIFY(ui.waitFor([&] { return ui.item("holdTile") && ui.item("holdTile")->isEnabled(); }, 5000));
        QVERIFY(press(ui, QStringLiteral("holdTile")));
        QVERIFY(ui.waitFor([&] { return stack.trace.sent("INVITE").size() > invites; }, 10000));
        QVERIFY(ui.waitFor([&] { return text(ui, "holdTile") == QStringLiteral("Retomar"); }, 10000));
        QVERIFY(ui.waitFor([&] { return text(ui, "callStatus") == QStringLiteral("Em espera"); }, 10000));

        QVERIFY(press(ui, QStringLiteral("callEnd")));
        QVERIFY(ui.waitFor([&] { return stack.phone->calls().isEmpty(); }, 10000));
        QVERIFY(ui.waitFor([&] { return !ui.item(QStringLiteral("activeCallView")); }, 5000));
        QVERIFY(!stack.phone->expanded());
        // Waits for exactly one BYE; a count that had already reached 2 would run into the
        // timeout.
        QVERIFY(ui.waitFor([&] { return stack.trace.sent("BYE").size() == 1; }, 5000));
        QVERIFY2(!stack.phone->error(), qPrintable(stack.phone->error().value_or("-")));
        // Comes after the hang-up because sipp exits once its scenario is through; exit code 0
        // means that the peer's side of the call went as scripted too.
        const velmora::test::SippResult r = uas->wait();
        QVERIFY2(r.exitCode == 0, qPrintable(velmora::test::sippFailure(r)));
        QVERIFY(ui.verifyNoWarnings());
    }
};

int main(int argc, char **argv)
{
    QString reason;
    // Entered before the application exists, because a socket belongs to the network namespace it
    // was opened in. A failure ends the run with 1, so no test dials over the host's network.
    if (!velmora::test::enterPrivateNetwork(&reason)) {
        std::fprintf(stderr, "FAIL: cannot enter a private network namespace: %s\n", qPrintable(reason));
        return 1;
    }
    QGuiApplication app(argc, argv);
    TstUiActiveCallSipp tc;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&tc, argc, argv);
}

#include "tst_ui_active_call_sipp.moc"
