// The call-note editor in the real root view, over the real state store in test mode (its API
// client against the service double, in a private network namespace) and the phone over a
// scripted call driver: the draft of an ended call, typing, the limit, saving and its failure,
// the saving state, closing, the name and date rows, and the focus on save.
#include "qml_probe.h"
#include "ui_rig.h"

#include "../phone/scripted_driver.h"
#include "../store/app_store_probe.h"
#include "../store/store_rig.h"

#include "storage/memory_keychain_backend.h"
#include "support/private_network.h"
#include "support/service_double.h"
#include "ui/root_services.h"
#include "ui/texts.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QJsonArray>
#include <QQuickItem>
#include <QTest>

using namespace velmora;
using namespace std::chrono_literals;
using store::AppStore;
using store::AppStoreProbe;
using test::ServiceDouble;
using test::UiRig;

namespace {

// Shared by the replies the tests register and by notesSent(), so both speak of the same route.
const QByteArray notesPath = "/api/telephony/calls/notes";
// In neither the directory nor the contacts below, so the editor's name row falls back to the
// number itself.
const QString number = QStringLiteral("+351912345678");
// Compared with endsWith(), which leaves open the reason that comes before it; the leading space
// is part of the match.
const QString keptSuffix = QStringLiteral(" A nota ficou guardada no Mac; podes tentar novamente.");

// Extension 202 is "Rui Matos" in the directory; 912000111 is the personal contact "Rita Costa".
QJsonObject directoryBody()
{
    return {{"users", QJsonArray{QJsonObject{{"id", 10},
                                             {"name", "Rui Matos"},
                                             {"extensions", QJsonArray{QJsonObject{{"number", "202"}}}},
                                             {"presence", QJsonObject{{"effectiveState", "disponivel"}}}}}}};
}

QJsonObject contactsBody()
{
    // Must hold at least one contact: StoreRig::signIn() waits for a list that is not empty and
    // would time out without it.
    return {{"contacts", QJsonArray{QJsonObject{{"id", 1}, {"name", "Rita Costa"}, {"number", "912000111"}, {"favorite", false}}}}};
}

// An incoming call, so `from` is the other party and becomes the number of the draft left when the
// call ends. Calls made here share the same start and differ by id and caller.
phone::NativeCall activeCall(const QString &id, const QString &from)
{
    phone::NativeCall call;
    call.id = id;
    call.state = QStringLiteral("active");
    call.direction = QStringLiteral("incoming");
    call.from = from;
    call.to = QStringLiteral("201");
    call.startedAtIso = QStringLiteral("2026-12-31T09:00:00Z");
    return call;
}

// A text of `count` user-perceived characters: letters, combining marks, emoji with modifiers,
// flags, spaces.
QString clusters(int count)
{
    // Each entry is one user-perceived character but 1, 2, 3, 2, 4, 4 and 1 UTF-16 units long, 17
    // units for the seven. A limit that counted units or code points would therefore cut at
    // another place than one that counts characters.
    static const QStringList kinds{QStringLiteral("a"),
                                   QString::fromUtf8("e\u0301"),
                                   QString::fromUtf8("o\u0308\u0323"),
                                   QString::fromUtf8("\U0001F600"),
                                   QString::fromUtf8("\U0001F44D\U0001F3FD"),
                                   QString::fromUtf8("\U0001F1F5\U0001F1F9"),
                                   QStringLiteral(" ")};
    QString out;
    // Cycles through the kinds from the first, so a shorter text is the exact beginning of a
    // longer one: clusters(5000) is what has to remain of clusters(6000). Every kind begins with a
    // base character of its own, so neighbours do not merge and the count stays exact. Zero gives
    // an empty text.
    for (int i = 0; i < count; ++i)
        out += kinds[i % kinds.size()];
    return out;
}

}  // namespace

// The tests declare the StoreRig before the UiRig, so the window is destroyed before the store and
// phone its view is bound to. The service double belongs to the class and is replaced around each
// test.
class TstUiCallNoteEditor : public QObject {
    Q_OBJECT

    // The real store in test mode, signed in against the double; the phone over a scripted driver.
    struct StoreRig {
        // The initializer list builds what depends only on the settings and the keychain; the body
        // then builds the rest in order of need, the API client before the feed made from it, and
        // the phone, feed and diagnostics before the store. The driver, push and paths come from
        // their member initializers and exist when the body starts.
        StoreRig()
            : defaults(std::make_unique<UserDefaults>(test::makeTempDir(QStringLiteral("velmora-ui-notes")) + "/Velmora.conf")),
              keychain(std::make_unique<storage::VelmoraKeychainStore>(
                  QString::fromLatin1(storage::VelmoraKeychainStore::defaultService),
                  std::make_shared<storage::MemoryKeychainBackend>(), *defaults)),
              vault(std::make_shared<storage::KeychainSessionVault>(*keychain, *defaults)),
              availability(defaults.get(), *keychain),
              drafts(std::make_shared<storage::MemoryCallNoteDraftVault>())
        {
            api = test::makeDoubleApi(vault, defaults.get());
            // Set before the phone is built over the driver, so the phone has no earlier
            // registration state to see.
            driver->registrationState = QStringLiteral("registered");
            phone = std::make_unique<phone::NativePhone>(driver, 20'000'000'000);
            diagnostics = test::makeJournalDiagnostics(QStringLiteral("velmora-ui-notes-journal"));
            feed = test::makeRealtimeFeed(*api);
            store = std::make_unique<AppStore>(*api, *phone, true, push, std::nullopt, &availability, drafts,
                                               test::scriptedStoreOptions(feed.get(), diagnostics.get(), defaults.get(), paths));
        }
        // The store goes before everything it was given by reference or raw pointer. The member
        // order below leads to the same, as the store is declared last.
        ~StoreRig() { store.reset(); }

        // Signed in as from the sign-in screen: the launch restore is behind it.
        bool signIn()
        {
            store->setBootstrapped(true);
            // Needs the replies that init() registers for the login, the credentials, the
            // directory and the contacts.
            if (!test::run(store->signIn(QStringLiteral("ana@acme.pt"), QStringLiteral("pw"))).done)
                return false;
            // Being signed in is not enough: the first refresh has to end and the contacts have to
            // arrive, or a name row could be read before the names it depends on are there.
            return store->phase() == AppStore::Phase::signedIn
                && test::waitUntil([&] { return !store->refreshing() && !store->contacts().empty(); }, 10s);
        }

        QVariantMap properties() const
        {
            // The variants carry plain QObject pointers and own nothing; the rig keeps both
            // objects and has to outlive the view that receives them.
            return {{QStringLiteral("store"), QVariant::fromValue(static_cast<QObject *>(store.get()))},
                    {QStringLiteral("phone"), QVariant::fromValue(static_cast<QObject *>(phone.get()))}};
        }

        void showCalls(QList<phone::NativeCall> calls)
        {
            // Replaces the whole list: a call missing from the new one has ended, and its draft is
            // in the store by the time refresh() returns. Passing an empty list ends all the
            // calls.
            driver->callList = std::move(calls);
            phone->refresh();
        }

        // A new draft for a call of that number (selected when none is); its id.
        QUuid addDraft(const QString &callId, const QString &draftNumber, std::optional<QString> startedAtIso,
                       const QString &text = QString())
        {
            api::CallNoteDraft draft;
            draft.id = QUuid::createUuid();
            draft.callId = callId;
            draft.number = draftNumber;
            draft.startedAtIso = std::move(startedAtIso);
            // Selects the draft when none is selected; with one already selected, the new draft
            // joins the list and the selection stays.
            store->addOrSelectCallNoteDraft(draft);
            // The text goes in through updateCallNote(), the store's own way of changing a note,
            // rather than in the draft handed over. An empty text skips that call.
            if (!text.isEmpty())
                store->updateCallNote(draft.id, text);
            return draft.id;
        }

        // Returns a copy, so a test has to ask again to see a later change. No value means the
        // draft is gone; the tests that read through the result directly do so while the draft
        // must still exist.
        std::optional<api::CallNoteDraft> draft(const QUuid &id) const
        {
            for (const api::CallNoteDraft &d : store->callNoteDrafts()) {
                if (d.id == id)
                    return d;
            }
            return std::nullopt;
        }

        // The order is a dependency order: the keychain takes the defaults, the vault takes both,
        // and the availability points to the defaults and the keychain. Members are destroyed the
        // other way round.
        std::unique_ptr<UserDefaults> defaults;
        std::unique_ptr<storage::VelmoraKeychainStore> keychain;
        std::shared_ptr<storage::KeychainSessionVault> vault;
        push::VelmoraDeviceAvailability availability;
        std::shared_ptr<storage::MemoryCallNoteDraftVault> drafts;
        std::unique_ptr<api::MobileAPI> api;
        // Shared with the phone, so that showCalls() can change what the driver reports after the
        // phone has been built.
        std::shared_ptr<phone::test::ScriptedDriver> driver = std::make_shared<phone::test::ScriptedDriver>();
        std::unique_ptr<phone::NativePhone> phone;
        std::shared_ptr<test::ScriptedPush> push = std::make_shared<test::ScriptedPush>();
        std::unique_ptr<MobileDiagnostics> diagnostics;
        std::unique_ptr<realtime::IncomingRealtime> feed;
        std::shared_ptr<test::ScriptedPathSource::Shared> paths = std::make_shared<test::ScriptedPathSource::Shared>();
        std::unique_ptr<AppStore> store;
    };

    // Made in init() and dropped in cleanup(), so requests and replies do not carry over from one
    // test to the next.
    std::unique_ptr<ServiceDouble> service;

    // The note posts of the current test in order of arrival; the retry test compares the first
    // with the second.
    QList<ServiceDouble::Request> notesSent() const { return service->requests("POST", notesPath); }

    // The root view over a signed-in store, its editor open on a draft of `text` for `number`.
    bool openEditor(StoreRig &rig, UiRig &ui, const QString &text = QString(), QUuid *id = nullptr)
    {
        // The view is loaded first and the draft added after it, so the editor opens in answer to
        // the store's change, as it does when a call ends.
        if (!ui.load(QStringLiteral("RootView"), rig.properties()))
            return false;
        const QUuid draftId = rig.addDraft(QStringLiteral("k1"), number, QStringLiteral("2026-12-31T09:00:00Z"), text);
        // Handed out before the wait, so the caller has the id even when the editor does not
        // appear.
        if (id)
            *id = draftId;
        return ui.waitForItem(QStringLiteral("callNoteText"), 10000) != nullptr;
    }

    // This and textOf() read the item without a check: the caller must know that it exists, by a
    // wait or because its view is loaded.
    static bool enabled(UiRig &ui, const char *name) { return ui.item(QString::fromLatin1(name))->isEnabled(); }
    static QString textOf(UiRig &ui, const char *name)
    {
        return ui.item(QString::fromLatin1(name))->property("text").toString();
    }

    // Pastes `text` into the note's area at its cursor.
    static void paste(UiRig &ui, const QString &text)
    {
        // A paste puts the whole text in at one go, so an overflow of 1000 characters reaches the
        // limit as a single change, not as 1000 keys refused one after another. The focus comes
        // first because the shortcut goes to the item that has it.
        QGuiApplication::clipboard()->setText(text);
        ui.item(QStringLiteral("callNoteText"))->forceActiveFocus();
        ui.key(Qt::Key_V, Qt::ControlModifier);
    }

private slots:
    void initTestCase()
    {
        UiRig::prepareProcess();
        test::isolateUserDefaults();
        // The instance is shared by the whole process, so these hooks serve all the tests until
        // cleanupTestCase() puts empty ones in their place. Three do nothing and the last returns
        // a constant.
        ui::RootServices::instance().setHooks({[](const QString &) {}, [] {}, [](bool) {}, [] { return std::chrono::milliseconds(5000000); }});
    }
    void init()
    {
        // A new double for each test. It has no reply for the notes route yet: the tests that save
        // add their own before they press the button.
        service = std::make_unique<ServiceDouble>();
        QVERIFY(service->listen());
        service->on("POST", "/api/mobile/v1/auth/login", ServiceDouble::Reply::json(200, test::acmeSignInBody()));
        service->on("GET", "/api/mobile/v1/sip/credentials", ServiceDouble::Reply::json(200, test::acmeCredentialsBody()));
        service->on("GET", "/api/directory", ServiceDouble::Reply::json(200, directoryBody()));
        service->on("GET", "/api/personal-contacts", ServiceDouble::Reply::json(200, contactsBody()));
    }
    // Runs after the test function has returned and its rigs are destroyed, so the double outlives
    // the store that talks to it.
    void cleanup() { service.reset(); }
    void cleanupTestCase() { ui::RootServices::instance().setHooks({}); }

    // The draft of a call that ended shows only once no call is left and the in-call sheet is
    // closed; each typed key reaches the store's draft.
    void anEndedCallOpensTheEditorOnceCallsAreOver()
    {
        StoreRig rig;
        QVERIFY(rig.signIn());
        UiRig ui;
        QVERIFY(ui.load(QStringLiteral("RootView"), rig.properties()));
        QVERIFY(ui.waitForItem(QStringLiteral("macDesktopView"), 10000));
        rig.showCalls({activeCall("c1", number), activeCall("c2", QStringLiteral("202"))});
        // The sheet is opened on purpose: the editor has to wait for two things, the end of the
        // last call and the closing of this sheet.
        rig.phone->setExpanded(true);
        QVERIFY(ui.waitForItem(QStringLiteral("inCallContent")));

        // c1 ends while c2 goes on. Its draft is there and selected at once, yet the editor stays
        // hidden: the selection alone does not open it.
        rig.showCalls({activeCall("c2", QStringLiteral("202"))});
        QCOMPARE(rig.store->callNoteDrafts().size(), size_t(1));
        const QUuid first = rig.store->callNoteDrafts().front().id;
        QCOMPARE(rig.store->selectedCallNoteId(), first);
        // Something that must not appear can only be checked after it had time to, hence the pause
        // before the check.
        ui.settle(200);
        QVERIFY(!ui.isShown(QStringLiteral("callNoteEditor")));

        // The end of c2 adds a second draft and lets the editor open. It must open on the first:
        // the selection made when c1 ended is not replaced by the newer draft.
        rig.showCalls({});
        QCOMPARE(rig.store->callNoteDrafts().size(), size_t(2));
        QVERIFY(ui.waitFor([&] { return !ui.isShown(QStringLiteral("inCallContent")); }));
        QVERIFY(ui.waitForItem(QStringLiteral("callNoteText")));
        QCOMPARE(ui.find(QStringLiteral("callNoteEditor"))->property("draftId").toString(),
                 first.toString(QUuid::WithoutBraces));
        QCOMPARE(textOf(ui, "callNoteName"), number);

        QString typed;
        for (const QChar c : QStringLiteral("Ligar às 9")) {
            // One key at a time, with the store and the area compared after each, so a lost or
            // doubled character shows at the key that caused it.
            QVERIFY(ui.type(QStringLiteral("callNoteText"), QString(c)));
            typed += c;
            QCOMPARE(rig.draft(first)->text, typed);
            QCOMPARE(textOf(ui, "callNoteText"), typed);
        }
        QCOMPARE(ui.item(QStringLiteral("callNoteText"))->property("cursorPosition").toInt(), typed.size());
        // The ten characters of the text, the two spaces included.
        QCOMPARE(textOf(ui, "callNoteCount"), QStringLiteral("10/5000"));
        QVERIFY(ui.find(QStringLiteral("callNoteEditor"))->property("editing").toBool());
        // The other draft is still blank, so the typing went to the draft shown and not to the
        // latest one.
        QVERIFY(rig.draft(rig.store->callNoteDrafts().back().id)->text.isEmpty());
        ui.verifyNoWarnings();
    }

    // The area shows what the store kept: a paste past the limit is cut to 5000 user-perceived
    // characters with the cursor at the end; the counter counts as the store does.
    void theCounterAndTheLimit_data()
    {
        QTest::addColumn<QString>("pasted");
        QTest::addColumn<QString>("expected");
        QTest::addColumn<int>("kept");
        // The text that has to remain is 12141 UTF-16 units long: 5000 is 714 rounds of the seven
        // kinds, 714 x 17 = 12138, plus "a" and the accented "e", 1 + 2.
        QTest::newRow("6000 clusters") << clusters(6000) << clusters(5000) << 5000;
        const QString two = QString::fromUtf8("\U0001F44D\U0001F3FD") + QString::fromUtf8("e\u0301");
        // Six UTF-16 units and four code points that count as 2.
        QTest::newRow("an emoji with a modifier, an e with an acute") << two << two << 2;
        // The limit itself is allowed: nothing is cut at exactly 5000.
        QTest::newRow("exactly 5000") << clusters(5000) << clusters(5000) << 5000;
    }
    void theCounterAndTheLimit()
    {
        QFETCH(QString, pasted);
        QFETCH(QString, expected);
        QFETCH(int, kept);
        StoreRig rig;
        QVERIFY(rig.signIn());
        UiRig ui;
        QUuid id;
        QVERIFY(openEditor(rig, ui, QString(), &id));
        paste(ui, pasted);
        // The store's text is the one to wait for: it decides what is kept, and the area then has
        // to show the same.
        QVERIFY(ui.waitFor([&] { return rig.draft(id)->text == expected; }));
        QCOMPARE(ui::Texts::graphemeCount(rig.draft(id)->text), kept);
        QCOMPARE(textOf(ui, "callNoteText"), expected);
        QCOMPARE(textOf(ui, "callNoteCount"), QString::number(kept) + "/5000");
        // The cursor is counted in UTF-16 units and the limit in characters, so after a full paste
        // the end is 12141 and not 5000.
        QCOMPARE(ui.item(QStringLiteral("callNoteText"))->property("cursorPosition").toInt(), expected.size());
        ui.verifyNoWarnings();
    }

    // A save sends the trimmed text once; the service's acceptance closes the sheet and the
    // draft is gone.
    void anAcceptedSaveClosesTheSheet()
    {
        StoreRig rig;
        QVERIFY(rig.signIn());
        service->on("POST", notesPath, ServiceDouble::Reply::json(200, QJsonObject{{"ok", true}}));
        UiRig ui;
        QUuid id;
        // Spaces before, and a space and line ends after, so the body shows whether the ends were
        // trimmed and the spaces between the words kept.
        QVERIFY(openEditor(rig, ui, QStringLiteral("  Voltar a ligar amanhã \n\n"), &id));
        QVERIFY(enabled(ui, "saveCallNote"));
        QVERIFY(ui.click(QStringLiteral("saveCallNote")));
        QVERIFY(ui.waitFor([&] { return rig.store->callNoteDrafts().empty(); }));
        QVERIFY(ui.waitFor([&] { return !ui.isShown(QStringLiteral("callNoteEditor")); }));
        // Read after the sheet has closed, so a second post sent while saving would be counted.
        QCOMPARE(notesSent().size(), 1);
        const QJsonObject body = notesSent().front().json();
        QCOMPARE(body.value("note").toString(), QString::fromUtf8("Voltar a ligar amanhã"));
        // Letter case is left open for the id on the wire; its value has to be the draft's own.
        QCOMPARE(body.value("clientNoteId").toString().toLower(), id.toString(QUuid::WithoutBraces));
        QVERIFY(!rig.store->selectedCallNoteId());
        ui.verifyNoWarnings();
    }

    // A failed save: the store's message in the banner, the area read-only with the retry hint;
    // a retry held 2 s shows the progress, turns every control off, keeps the sheet on Escape
    // and hides the hint; it sends the same text and client note id.
    void aFailedSaveFreezesAndARetrySendsTheSame()
    {
        StoreRig rig;
        QVERIFY(rig.signIn());
        // The single reply is used up by the first save and the lasting one answers the retry. Its
        // 2 s delay is the time in which the checks of the saving state below have to run.
        service->once("POST", notesPath, ServiceDouble::Reply::json(500, QJsonObject{{"message", "Serviço em baixo"}}));
        service->on("POST", notesPath, ServiceDouble::Reply::json(200, QJsonObject{{"ok", true}}).after(2s));
        UiRig ui;
        QUuid id;
        QVERIFY(openEditor(rig, ui, QStringLiteral("Cliente quer proposta"), &id));
        QVERIFY(!ui.isShown(QStringLiteral("callNoteRetryHint")));
        QVERIFY(!ui.isShown(QStringLiteral("callNoteError")));

        QVERIFY(ui.click(QStringLiteral("saveCallNote")));
        // Both conditions are needed: the store is also not saving before the click takes effect,
        // and the request alone arrives before its failure is known.
        QVERIFY(ui.waitFor([&] { return notesSent().size() == 1 && !rig.store->savingCallNote(); }));
        const QString message = rig.store->callNoteErrorView();
        QVERIFY(message.endsWith(keptSuffix));
        QVERIFY(ui.waitForItem(QStringLiteral("callNoteError")));
        // Other screens of the window have banners of their own: read the editor's.
        QQuickItem *banner = velmora::test::findBelow(ui.item(QStringLiteral("callNoteError")), QStringLiteral("errorBannerText"));
        QVERIFY(banner);
        QCOMPARE(banner->property("text").toString(), message);
        // The text is frozen after a failure while the save button stays on, so what can be sent
        // again is what was sent before.
        QVERIFY(!enabled(ui, "callNoteText"));
        QVERIFY(ui.isShown(QStringLiteral("callNoteRetryHint")));
        QVERIFY(enabled(ui, "saveCallNote"));
        // The draft now remembers the text that was submitted, which marks it as already sent
        // once.
        QVERIFY(rig.draft(id)->submittedText);

        QVERIFY(ui.click(QStringLiteral("saveCallNote")));
        // The request has arrived but its reply is held back, so the store is certain to be in the
        // middle of saving here.
        QVERIFY(ui.waitFor([&] { return notesSent().size() == 2; }));
        QVERIFY(rig.store->savingCallNote());
        QVERIFY(ui.isShown(QStringLiteral("saveCallNoteBusy")));
        // The label may be hidden or not exist at all while the progress shows; either will do.
        QVERIFY(!ui.item(QStringLiteral("saveCallNoteLabel")) || !ui.isShown(QStringLiteral("saveCallNoteLabel")));
        for (const char *name : {"saveCallNote", "cancelCallNote", "discardCallNote", "callNoteText"})
            QVERIFY2(!enabled(ui, name), name);
        QVERIFY(!ui.isShown(QStringLiteral("callNoteRetryHint")));
        // Escape would close the sheet at other times; after a pause it must still be there, with
        // its draft selected.
        ui.key(Qt::Key_Escape);
        ui.settle(100);
        QVERIFY(ui.isShown(QStringLiteral("callNoteEditor")));
        QVERIFY(rig.store->selectedCallNoteId());

        const QJsonObject first = notesSent().at(0).json();
        const QJsonObject second = notesSent().at(1).json();
        // The same client note id on both posts lets a receiver recognise the retry as the same
        // note.
        QCOMPARE(second.value("note"), first.value("note"));
        QCOMPARE(second.value("clientNoteId"), first.value("clientNoteId"));
        // The wait has to be longer than the 2 s for which the reply is held.
        QVERIFY(ui.waitFor([&] { return !ui.isShown(QStringLiteral("callNoteEditor")); }, 10000));
        QVERIFY(rig.store->callNoteDrafts().empty());
        ui.verifyNoWarnings();
    }

    // A blank draft cannot be saved and "Agora não" drops it; one with text stays, and comes
    // back when selected again.
    void closingKeepsOnlyDraftsWithText_data()
    {
        QTest::addColumn<QString>("text");
        // Stands for two results that go together: whether the note can be saved and whether its
        // draft survives closing.
        QTest::addColumn<bool>("kept");
        QTest::newRow("empty") << QString() << false;
        // Not empty, so it does reach the store as a text; it counts as blank because nothing is
        // left of it once trimmed.
        QTest::newRow("spaces and line ends") << QStringLiteral("  \n \t\n ") << false;
        QTest::newRow("text") << QStringLiteral("Pediu orçamento") << true;
    }
    void closingKeepsOnlyDraftsWithText()
    {
        QFETCH(QString, text);
        QFETCH(bool, kept);
        StoreRig rig;
        QVERIFY(rig.signIn());
        UiRig ui;
        QUuid id;
        QVERIFY(openEditor(rig, ui, text, &id));
        QCOMPARE(enabled(ui, "saveCallNote"), kept);
        QVERIFY(ui.click(QStringLiteral("cancelCallNote")));
        QVERIFY(ui.waitFor([&] { return !ui.isShown(QStringLiteral("callNoteEditor")); }));
        // Closing clears the selection in both cases; what differs is whether the draft stays in
        // the list.
        QVERIFY(!rig.store->selectedCallNoteId());
        QCOMPARE(rig.draft(id).has_value(), kept);
        if (kept) {
            // A kept draft is out of sight but not lost: selecting it opens the sheet again with
            // its text unchanged.
            rig.store->selectCallNote(id);
            QVERIFY(ui.waitForItem(QStringLiteral("callNoteText")));
            QCOMPARE(textOf(ui, "callNoteText"), text);
        }
        // Closing sends nothing to the service, even for a draft that has text.
        QVERIFY(notesSent().isEmpty());
        ui.verifyNoWarnings();
    }

    // "Descartar nota" removes the draft and closes the sheet.
    void discardRemovesTheDraft()
    {
        StoreRig rig;
        QVERIFY(rig.signIn());
        UiRig ui;
        QUuid id;
        // The draft has text on purpose: "Agora não" would keep it, so its removal is the work of
        // the discard button.
        QVERIFY(openEditor(rig, ui, QStringLiteral("Nada"), &id));
        QVERIFY(ui.click(QStringLiteral("discardCallNote")));
        QVERIFY(ui.waitFor([&] { return !ui.isShown(QStringLiteral("callNoteEditor")); }));
        QVERIFY(!rig.draft(id));
        ui.verifyNoWarnings();
    }

    // The name: the directory's extension, else the personal contact, else the number; the
    // start only when it parses, as the Lisbon date.
    void theNameAndDateRows_data()
    {
        QTest::addColumn<QString>("draftNumber");
        // A QString column cannot say "no value", so "-" stands for it and the test turns it into
        // nullopt.
        QTest::addColumn<QString>("startedAt");  // "-" for none
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("date");  // empty: no row
        QTest::newRow("extension, no start") << "202" << "-" << "Rui Matos" << "";
        // A start that does not parse hides the row instead of showing the raw text.
        QTest::newRow("contact, unparsable start") << "912000111" << "ontem" << "Rita Costa" << "";
        // Lisbon is an hour ahead of UTC in July, so 08:30Z reads 09:30.
        QTest::newRow("neither, a summer start") << "913999999" << "2026-07-01T08:30:00Z" << "913999999"
                                                 << "01/07/2026, 09:30";
        // In winter Lisbon is on UTC, so 23:30Z stays 23:30. So close to midnight, a summer hour
        // added by mistake would also change the day and the year, to 01/01/2027, 00:30. The
        // fraction of a second has to parse as well.
        QTest::newRow("neither, a winter start") << "913999999" << "2026-12-31T23:30:00.000Z" << "913999999"
                                                 << "31/12/2026, 23:30";
    }
    void theNameAndDateRows()
    {
        QFETCH(QString, draftNumber);
        QFETCH(QString, startedAt);
        QFETCH(QString, name);
        QFETCH(QString, date);
        StoreRig rig;
        QVERIFY(rig.signIn());
        UiRig ui;
        QVERIFY(ui.load(QStringLiteral("RootView"), rig.properties()));
        rig.addDraft(QStringLiteral("k1"), draftNumber, startedAt == "-" ? std::nullopt : std::optional<QString>(startedAt));
        QVERIFY(ui.waitForItem(QStringLiteral("callNoteName"), 10000));
        QCOMPARE(textOf(ui, "callNoteName"), name);
        // The row has to be hidden when no date is expected, not merely empty; its text is
        // compared only when it shows.
        QCOMPARE(ui.isShown(QStringLiteral("callNoteDate")), !date.isEmpty());
        if (!date.isEmpty())
            QCOMPARE(textOf(ui, "callNoteDate"), date);
        QCOMPARE(textOf(ui, "callNoteHint"),
                 QString::fromUtf8("Motivo ou próximo passo. A equipa verá esta nota na próxima chamada."));
        QCOMPARE(textOf(ui, "callNoteTitle"), QStringLiteral("Nota da chamada"));
        ui.verifyNoWarnings();
    }

    // "Guardar" pressed while typing: the area has lost the focus when the request arrives.
    void saveTakesTheFocusFirst()
    {
        StoreRig rig;
        QVERIFY(rig.signIn());
        // Three states: no value until a request arrives, then whether the area had the focus at
        // that moment. A plain bool could not tell "no request yet" from "no focus".
        std::optional<bool> focusAtRequest;
        QQuickItem *area = nullptr;
        // Captures `area` by reference: the reply is registered before the view is loaded, and the
        // item is filled in afterwards.
        service->on("POST", notesPath, [&](const ServiceDouble::Request &) {
            focusAtRequest = area && area->hasActiveFocus();
            return ServiceDouble::Reply::json(200, QJsonObject{{"ok", true}});
        });
        UiRig ui;
        QVERIFY(openEditor(rig, ui));
        area = ui.item(QStringLiteral("callNoteText"));
        QVERIFY(ui.type(QStringLiteral("callNoteText"), QStringLiteral("Nota")));
        QVERIFY(area->hasActiveFocus());
        bool focusLeftBeforeSending = false;
        // Connected after the typing, so gaining the focus is not recorded. It turns true only
        // when the focus leaves while no post has been received, and a later return of the focus
        // would set it back to false.
        connect(area, &QQuickItem::activeFocusChanged, this,
                [&](bool focused) { focusLeftBeforeSending = !focused && notesSent().isEmpty(); });
        QVERIFY(ui.click(QStringLiteral("saveCallNote")));
        QVERIFY(ui.waitFor([&] { return focusAtRequest.has_value(); }));
        // Together the two checks fix the order: the focus left before the post was sent, and it
        // had not come back when the post arrived.
        QVERIFY(!*focusAtRequest);
        QVERIFY(focusLeftBeforeSending);
        QVERIFY(ui.waitFor([&] { return !ui.isShown(QStringLiteral("callNoteEditor")); }));
        ui.verifyNoWarnings();
    }

    // Flicking the form takes the focus off the text area.
    void flickingTheFormEndsEditing()
    {
        StoreRig rig;
        QVERIFY(rig.signIn());
        const QUuid id = rig.addDraft(QStringLiteral("k1"), number, std::nullopt);
        // The banner takes up height, which with the low window below makes the form taller than
        // its view.
        AppStoreProbe::setCallNoteError(*rig.store, QStringLiteral("Uma falha que ocupa espaço no formulário."));
        UiRig ui;
        // The editor is loaded by itself, without the root view, so the size of its window and the
        // draft it shows are set directly.
        QVERIFY(ui.load(QStringLiteral("CallNoteEditor"),
                        {{"store", QVariant::fromValue(static_cast<QObject *>(rig.store.get()))},
                         {"draftId", id.toString(QUuid::WithoutBraces)}},
                        QSize(560, 360)));
        QVERIFY(ui.type(QStringLiteral("callNoteText"), QStringLiteral("Texto")));
        QObject *editor = ui.find(QStringLiteral("callNoteEditor"));
        QVERIFY(editor->property("editing").toBool());
        QObject *form = ui.find(QStringLiteral("callNoteForm"));
        // The condition for the next step: a form that fits has nowhere to scroll, and the flick
        // would not move it.
        QVERIFY(form->property("contentHeight").toReal() > form->property("height").toReal());
        // The negative vertical speed sends the content up, towards the end of the form.
        QVERIFY(QMetaObject::invokeMethod(form, "flick", Q_ARG(qreal, 0), Q_ARG(qreal, -1500)));
        QVERIFY(ui.waitFor([&] { return !editor->property("editing").toBool(); }));
        // Losing the focus ends the editing and nothing more: the typed text is still in the
        // draft.
        QCOMPARE(rig.draft(id)->text, QStringLiteral("Texto"));
        ui.verifyNoWarnings();
    }

    // The editor over a draft that goes while it shows: an empty form, "Guardar" off; the
    // text invokables ignore ids that are no draft's.
    void aVanishedDraftLeavesAnEmptyForm()
    {
        StoreRig rig;
        QVERIFY(rig.signIn());
        // The first draft gets the selection and the second is the one shown, so the editor has to
        // follow its draftId and not the store's selection.
        const QUuid selected = rig.addDraft(QStringLiteral("k0"), number, std::nullopt, QStringLiteral("Primeira"));
        const QUuid shown = rig.addDraft(QStringLiteral("k1"), number, std::nullopt, QStringLiteral("Segunda"));
        UiRig ui;
        QVERIFY(ui.load(QStringLiteral("CallNoteEditor"),
                        {{"store", QVariant::fromValue(static_cast<QObject *>(rig.store.get()))},
                         {"draftId", shown.toString(QUuid::WithoutBraces)}},
                        QSize(560, 540)));
        QVERIFY(ui.waitForItem(QStringLiteral("callNoteText")));
        QCOMPARE(textOf(ui, "callNoteText"), QStringLiteral("Segunda"));
        QVERIFY(enabled(ui, "saveCallNote"));

        // A copy of the whole list, so any change to either draft made by the four calls below
        // would show.
        const std::vector<api::CallNoteDraft> before = rig.store->callNoteDrafts();
        // Two kinds of wrong id for both calls: one that does not name a UUID, and a well-formed
        // new one that belongs to no draft.
        rig.store->updateCallNote(QStringLiteral("not-a-uuid"), QStringLiteral("x"));
        rig.store->updateCallNote(QUuid::createUuid().toString(), QStringLiteral("x"));
        rig.store->discardCallNote(QStringLiteral("{}"));
        rig.store->discardCallNote(QUuid::createUuid().toString());
        QCOMPARE(rig.store->callNoteDrafts(), before);
        QCOMPARE(rig.store->selectedCallNoteId(), selected);

        // The id is given with braces here and without them in draftId; both forms name the same
        // draft.
        rig.store->discardCallNote(shown.toString());
        QVERIFY(!rig.draft(shown));
        QVERIFY(ui.waitFor([&] { return !ui.isShown(QStringLiteral("callNoteText")); }));
        QVERIFY(!enabled(ui, "saveCallNote"));
        // The button is still in view, so it is off because there is no draft and not because the
        // whole form went away.
        QVERIFY(ui.isShown(QStringLiteral("saveCallNote")));
        // Discarding a draft that was not the selected one leaves the selection alone.
        QCOMPARE(rig.store->selectedCallNoteId(), selected);
        ui.verifyNoWarnings();
    }
};

int main(int argc, char **argv)
{
    QString reason;
    // The service double and the API client then meet inside the namespace, away from the host's
    // network. Without one the program reports the reason and fails instead of running the tests.
    if (!velmora::test::enterPrivateNetwork(&reason)) {
        std::fprintf(stderr, "FAIL: cannot enter a private network namespace: %s\n", qPrintable(reason));
        return 1;
    }
    // Has to exist before the tests run: they open windows and use the clipboard, and both belong
    // to the application object.
    QGuiApplication app(argc, argv);
    TstUiCallNoteEditor tc;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&tc, argc, argv);
}

#include "tst_ui_call_note_editor.moc"
