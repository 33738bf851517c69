// Call notes, the caller's number context and the transfer directory of the store, against the
// service double and the real API client, with the drafts in gnome-keyring, in a private
// network. The phone runs over a scripted call driver, configured by the store's preparation.
#include "store_rig.h"

#include "../phone/scripted_driver.h"

#include "api/models/api_error.h"
#include "platform/uuid.h"
#include "storage/secret_service_backend.h"
#include "support/keyring_fixture.h"
#include "support/private_network.h"
#include "support/temp_env.h"

#include <QElapsedTimer>
#include <QJsonArray>
#include <QTest>

using namespace velmora;
using namespace velmora::store;
using namespace std::chrono_literals;
using phone::NativeCall;
using test::ServiceDouble;

namespace {

// init() deletes what is stored under this service before each test, so the account below starts
// out empty.
const QString kService = QString::fromLatin1(storage::VelmoraKeychainStore::defaultService);
const QByteArray notesPath = "/api/telephony/calls/notes";
const QByteArray historyNotesPath = "/api/telephony/calls/contact-history";
const QByteArray contextPath = "/api/telephony/calls/number-context";
const QByteArray directoryPath = "/api/directory";
const QString number = QStringLiteral("+351912345678");
// The drafts' scope of user 42 in tenant 7.
const QString draftsAccount = QStringLiteral("call-note-drafts-v1-42-7");

// The store's messages are compared whole, so a change of wording in the store has to be made here
// as well. This one is expected when the drafts have no scope, the next one when the keychain
// refuses the write.
const QString unscopedText =
    QStringLiteral("O rascunho está nesta sessão, mas ainda não foi possível guardá-lo no Mac.");
const QString unsavedText =
    QStringLiteral("Não foi possível guardar o rascunho no Mac. Mantém a app aberta e tenta novamente.");
// Starts with a space because it is put directly behind another message: "Nota demasiado longa."
// is shown as "Nota demasiado longa. A nota ficou guardada no Mac; podes tentar novamente."
const QString keptSuffix = QStringLiteral(" A nota ficou guardada no Mac; podes tentar novamente.");
const QString contextFailedText = QStringLiteral("Não foi possível carregar o contexto deste número.");
const QString savedNotesFailedText = QStringLiteral("Não foi possível carregar as notas desta chamada.");

// Builds a directory answer with one user per extension, numbered from 10. {"203", "204"} gives
// user 10 "User 203" and user 11 "User 204", each with a single extension.
QJsonObject directoryBody(const QStringList &extensions)
{
    QJsonArray users;
    qint64 id = 10;
    for (const QString &extension : extensions)
        users.append(QJsonObject{{"id", id++},
                                 {"name", "User " + extension},
                                 {"extensions", QJsonArray{QJsonObject{{"number", extension}}}},
                                 {"presence", QJsonObject{{"effectiveState", "disponivel"}}}});
    return {{"users", users}};
}

// The creation time is fixed, so the same id and text give an identical object.
// savedNotesOfAPastCall relies on that to put one note into two lists.
QJsonObject noteJson(qint64 id, const QString &text)
{
    return {{"id", id}, {"note", text}, {"createdAtIso", "2026-12-31T10:00:00Z"}};
}

// Gives a call record in state "active" although it is named for its end: the same record is shown
// as a running call through showCalls or handed directly to handleCallEnded. Without a central id
// the store falls back to `id` as the key of the draft.
NativeCall endedCall(const QString &id, const QString &direction, const QString &other,
                     std::optional<QString> tenant = QStringLiteral("acme"), std::optional<QString> central = std::nullopt)
{
    NativeCall call;
    call.id = id;
    call.state = QStringLiteral("active");
    call.direction = direction;
    // The phone's own extension 201 takes the side the other party leaves free. An incoming call
    // from 912000000 has that number in `from` and 201 in `to`; an outgoing one has them the other
    // way round.
    call.from = direction == "incoming" ? other : QStringLiteral("201");
    call.to = direction == "incoming" ? QStringLiteral("201") : other;
    call.tenantId = std::move(tenant);
    call.centralCallId = std::move(central);
    call.startedAtIso = QStringLiteral("2026-12-31T09:00:00Z");
    return call;
}

// Sets no parties, only the number, which is why a draft made from such an item is sent without
// "from" and "to". With `canonical` empty the item's own id becomes the key, as with "h7" and "h1"
// below.
api::CallHistoryItem historyItem(const QString &id, std::optional<QString> canonical, const QString &itemNumber)
{
    api::CallHistoryItem item;
    item.id = id;
    item.canonicalCallId = std::move(canonical);
    item.whenIso = QStringLiteral("2026-12-30T08:00:00Z");
    item.direction = QStringLiteral("out");
    item.number = itemNumber;
    return item;
}

// A text of `count` user-perceived characters drawn in turn from clusters of one to eleven
// UTF-16 units: plain letters, combining marks, surrogate pairs, a modifier and a flag.
QStringList clusters(int count)
{
    // Every kind begins with a base character, so joining neighbours merges no two clusters. A
    // kind that began with a combining mark would attach itself to the one before and spoil the
    // count. One round of the eight kinds takes 18 UTF-16 units, so 6000 clusters are 750 rounds
    // and 13500 units.
    static const QStringList kinds{QStringLiteral("a"),
                                   QString::fromUtf8("e\u0301"),
                                   QString::fromUtf8("o\u0308\u0323"),
                                   QString::fromUtf8("\U0001F600"),
                                   QString::fromUtf8("\U0001F44D\U0001F3FD"),
                                   QString::fromUtf8("\U0001F1F5\U0001F1F9"),
                                   QString::fromUtf8("\u00E7"),
                                   QStringLiteral(" ")};
    // The clusters stay separate in a list so that a caller can cut between them with mid() and
    // join the rest. The expected text then needs no text segmentation of its own.
    QStringList out;
    for (int i = 0; i < count; ++i)
        out << kinds[i % kinds.size()];
    return out;
}

}  // namespace

// The keyring lives as long as the whole class, the service double for one test. Each test makes
// its Rig as a local after init(), so the Rig is gone before cleanup() takes the double away.
class TstStoreNotes : public QObject {
    Q_OBJECT

    // One store over the real client, the drafts in the fixture's gnome-keyring, a phone over a
    // scripted driver and a scripted push service.
    struct Rig : test::KeyringStorage {
        // The order follows the dependencies: the client needs the vault and defaults of the base,
        // the phone needs the driver, and the feed needs the client. The store refers to all of
        // them and is therefore made last.
        explicit Rig(bool uiTesting = false) : KeyringStorage("velmora-notes-defaults")
        {
            api = test::makeDoubleApi(vault, defaults.get());
            // Set before the phone is built, so the phone finds the driver registered from the
            // start.
            driver->registrationState = QStringLiteral("registered");
            phone::NativePhoneEnvironment environment;
            environment.coordinator = driver;
            environment.notifications = &phoneCenter;
            phone = std::make_unique<phone::NativePhone>(driver, 20'000'000'000, std::move(environment));
            diagnostics = test::makeJournalDiagnostics("velmora-notes-journal");
            feed = test::makeRealtimeFeed(*api);
            makeStore(uiTesting);
        }
        // The store holds references and plain pointers to the other members, so it has to go
        // first. As the last member it would do so anyway; the reset keeps that true if the
        // members are reordered.
        ~Rig() { store.reset(); }

        // Replaces the store but keeps the client, phone, push service and drafts storage, like a
        // restart of the app over the same keychain. The flag is not remembered from the
        // constructor: makeStore() without an argument makes a store outside test mode.
        void makeStore(bool uiTesting = false)
        {
            // The old store is destroyed first. The assignment alone would build the new one while
            // the old one still lived, with two stores on the same phone and push service.
            store.reset();
            store = std::make_unique<AppStore>(*api, *phone, uiTesting, push, std::nullopt, &availability, drafts,
                                               test::scriptedStoreOptions(feed.get(), diagnostics.get(),
                                                                          defaults.get(), paths));
        }

        // By default a check that fails in here returns from this helper only, and the calling
        // test goes on with a store that is not signed in. The first failure reported is then the
        // one to look at.
        void signIn()
        {
            QVERIFY(test::run(store->signIn(QStringLiteral("ana@acme.pt"), QStringLiteral("pw"))).done);
            QCOMPARE(store->phase(), AppStore::Phase::signedIn);
            // The phone can receive its tenant after the sign-in has completed. The calls in these
            // tests carry tenant "acme", so they wait until the phone has it too.
            QVERIFY(test::waitUntil([&] { return phone->tenant() == "acme"; }));
            // In the background: a change of the calls sends no presence heartbeat that could
            // outlive the test.
            AppStoreProbe::setForegroundFlag(*store, false);
        }

        // The calls the phone shows, as the driver reports them.
        void showCalls(QList<NativeCall> calls)
        {
            // The list replaces the previous one, and the refresh makes the phone read it. A call
            // that was in the last list and is not in this one has ended, so showCalls({}) ends
            // them all.
            driver->callList = std::move(calls);
            phone->refresh();
        }

        // The raw bytes of the keychain entry, empty while nothing has been written. Tests use
        // them to see whether an entry exists at all, or whether it changed; vaultDrafts() reads
        // the same drafts decoded.
        std::optional<QByteArray> storedDrafts() { return keychain->read(draftsAccount); }

        // The scope is user and tenant, "42-7", which is also the tail of draftsAccount.
        std::vector<api::CallNoteDraft> vaultDrafts() { return drafts->load(QStringLiteral("42-7")); }

        // A draft made for a past call of tenant "acme" with a canonical call id; its id.
        QUuid openDraft(const QString &key = QStringLiteral("central-1"))
        {
            // The item's id "h-central-1" differs from its canonical id "central-1", so a draft
            // keyed by the wrong one of the two would show.
            store->openCallNote(historyItem("h-" + key, key, number));
            // If no draft was selected a null id is returned instead of an empty optional being
            // read.
            return store->selectedCallNoteId().value_or(QUuid());
        }

        // Returns a copy as the draft stands now, or nothing once it is gone. Tests therefore ask
        // again after each step instead of keeping the result.
        std::optional<api::CallNoteDraft> draft(const QUuid &id) const
        {
            for (const api::CallNoteDraft &d : store->callNoteDrafts()) {
                if (d.id == id)
                    return d;
            }
            return std::nullopt;
        }

        std::unique_ptr<api::MobileAPI> api;
        // Shared with the phone and its environment, and kept here so that tests can change the
        // call list, hold commands back and read the log.
        std::shared_ptr<phone::test::ScriptedDriver> driver = std::make_shared<phone::test::ScriptedDriver>();
        // Declared before the phone, which is given its address. Members are destroyed in reverse
        // order, so the center outlives the phone.
        NotificationCenter phoneCenter;
        std::unique_ptr<phone::NativePhone> phone;
        std::shared_ptr<test::ScriptedPush> push = std::make_shared<test::ScriptedPush>();
        std::unique_ptr<MobileDiagnostics> diagnostics;
        std::unique_ptr<realtime::IncomingRealtime> feed;
        std::shared_ptr<test::ScriptedPathSource::Shared> paths = std::make_shared<test::ScriptedPathSource::Shared>();
        // Has to stay the last member, behind everything it refers to.
        std::unique_ptr<AppStore> store;
    };

    // Started once in initTestCase() and shared by all tests. A test that locks it has to bring it
    // back for the ones that follow.
    test::KeyringFixture keyring;
    // Made anew for each test, so neither prepared replies nor recorded requests pass from one
    // test to the next.
    std::unique_ptr<ServiceDouble> service;

    // The two answers Rig::signIn() depends on. They are set in init(), so a test only has to
    // prepare the requests it is about.
    void serveSession()
    {
        service->on("POST", "/api/mobile/v1/auth/login", ServiceDouble::Reply::json(200, test::acmeSignInBody()));
        service->on("GET", "/api/mobile/v1/sip/credentials", ServiceDouble::Reply::json(200, test::acmeCredentialsBody()));
    }

    QList<ServiceDouble::Request> sent(const QByteArray &method, const QByteArray &path) const
    {
        // The path is matched without the query: "/api/directory" also finds a request for
        // "/api/directory?tenant=acme". Tests that care about the query compare the request's
        // `target`.
        return service->requests(method, path);
    }

    // Runs the event loop until `count` requests of that method and path arrived (at most 5 s).
    bool waitForSent(const QByteArray &method, const QByteArray &path, qsizetype count = 1)
    {
        // `count` is the total since the last clearRequests(), not the number of further requests.
        // Using "at least" keeps the wait from running into its limit when one more request than
        // expected has come in.
        return test::waitUntil([&] { return sent(method, path).size() >= count; });
    }

private slots:
    void initTestCase()
    {
        // Both isolations come before the keyring is started and before the first Rig opens its
        // defaults and drafts.
        test::isolateUserDefaults();
        test::isolateDataHome();
        QString error;
        QVERIFY2(keyring.start(test::KeyringFixture::Mode::Unlocked, &error), qPrintable(error));
    }

    // The double has to be listening, with the session's answers in place, before the test body
    // makes its Rig and signs in.
    void init()
    {
        service = std::make_unique<ServiceDouble>();
        QVERIFY(service->listen());
        serveSession();
        // All tests use the same user and tenant and thus the same keychain account. A draft left
        // by one test would otherwise be loaded at the next sign-in, and the checks that nothing
        // was stored would fail.
        storage::VelmoraKeychainStore store(kService, std::make_shared<storage::SecretServiceBackend>());
        store.deleteAll();
    }

    void cleanup() { service.reset(); }

    // ---- Drafts of ended calls

    // Through the phone's own callback: one draft with the number and the call's key,
    // selected and in the keychain; a new store over the same keychain lists it again once the
    // same session is applied.
    void anEndedCallLeavesADraftThatOutlivesTheStore()
    {
        Rig rig;
        rig.signIn();
        // The central id has a space on either side. The draft must carry it trimmed, " central-1
        // " becoming "central-1", and prefer it to the record's id "c1".
        rig.showCalls({endedCall("c1", "outgoing", number, QStringLiteral("acme"), QStringLiteral(" central-1 "))});
        // The call vanishes from the driver's list, which is what the phone reports to the store
        // as its end.
        rig.showCalls({});

        QCOMPARE(rig.store->callNoteDrafts().size(), size_t(1));
        const api::CallNoteDraft draft = rig.store->callNoteDrafts().front();
        QCOMPARE(draft.callId, QStringLiteral("central-1"));
        QCOMPARE(draft.number, number);
        QCOMPARE(draft.startedAtIso, QStringLiteral("2026-12-31T09:00:00Z"));
        QVERIFY(draft.text.isEmpty() && !draft.submittedText);
        QCOMPARE(rig.store->selectedCallNoteId(), draft.id);
        // The draft is written as soon as it is made, while its text is still empty, not only at
        // the first edit.
        QCOMPARE(rig.vaultDrafts(), std::vector<api::CallNoteDraft>{draft});

        // Copied out, because makeStore() destroys the store the context belongs to.
        const api::MobileContext context = *rig.store->context();
        rig.makeStore();
        // A new store has no session and so no scope to load drafts for. They appear only when
        // applySession() supplies the user and tenant.
        QVERIFY(rig.store->callNoteDrafts().empty());
        QVERIFY(test::run(rig.store->applySession(context)).done);
        QCOMPARE(rig.store->callNoteDrafts(), std::vector<api::CallNoteDraft>{draft});
    }

    // A draft needs a number that can be dialled and a call of the signed-in tenant. Each refused
    // row breaks just one of these conditions, so the reason for a failure can be read from the
    // row's name.
    void whichEndedCallsLeaveADraft_data()
    {
        QTest::addColumn<QString>("direction");
        QTest::addColumn<QString>("other");
        QTest::addColumn<QString>("tenant");  // "-" for none
        QTest::addColumn<bool>("uiTesting");
        QTest::addColumn<bool>("draft");
        QTest::newRow("outgoing to a number") << "outgoing" << number << "acme" << false << true;
        // Star and hash count as part of a number, and the draft keeps them as they are.
        QTest::newRow("incoming from a number") << "incoming" << "*21#912" << "acme" << false << true;
        QTest::newRow("letters as the number") << "incoming" << "anonymous" << "acme" << false << false;
        QTest::newRow("an address") << "outgoing" << "bob@acme.test" << "acme" << false << false;
        QTest::newRow("32 digits") << "outgoing" << QString(32, '9') << "acme" << false << false;
        // In many regular expressions "$" also matches just before a final line end. This row
        // fails if the number check is anchored that way instead of at the very end.
        QTest::newRow("a number and a line end") << "outgoing" << number + "\n" << "acme" << false << false;
        QTest::newRow("another tenant") << "outgoing" << number << "other" << false << false;
        QTest::newRow("an empty tenant") << "outgoing" << number << "" << false << false;
        QTest::newRow("no tenant") << "outgoing" << number << "-" << false << false;
        // The same call as in the row "an empty tenant", which leaves no draft. Only the test mode
        // of the store makes the difference.
        QTest::newRow("an empty tenant in test mode") << "outgoing" << number << "" << true << true;
    }

    void whichEndedCallsLeaveADraft()
    {
        QFETCH(QString, direction);
        QFETCH(QString, other);
        QFETCH(QString, tenant);
        QFETCH(bool, uiTesting);
        QFETCH(bool, draft);
        Rig rig(uiTesting);
        rig.signIn();
        // Calls the handler directly, without the phone, so that the outcome depends on the
        // store's own checks alone.
        rig.store->handleCallEnded(
            endedCall("c1", direction, other, tenant == "-" ? std::nullopt : std::optional<QString>(tenant)));
        QCOMPARE(rig.store->callNoteDrafts().size(), size_t(draft ? 1 : 0));
        // For a refused call there must be no entry at all, not even one with an empty list.
        QCOMPARE(rig.storedDrafts().has_value(), draft);
        if (draft) {
            QCOMPARE(rig.store->callNoteDrafts().front().number, other);
            // endedCall() was given no central id here, so the record's id serves as the key.
            QCOMPARE(rig.store->callNoteDrafts().front().callId, QStringLiteral("c1"));
        }
    }

    // The call itself would qualify, with a good number and tenant "acme". Without a session there
    // is no tenant to match and no scope to store under.
    void noDraftWhenSignedOut()
    {
        Rig rig;
        rig.store->handleCallEnded(endedCall("c1", "outgoing", number));
        QVERIFY(rig.store->callNoteDrafts().empty());
    }

    // A call whose key has a draft selects it and writes nothing; a second call ending while a
    // draft is open adds its own and keeps the selection; the calls' contexts are forgotten.
    void endedCallsAndTheOpenDraft()
    {
        Rig rig;
        rig.signIn();
        // Nothing is open yet, so the new draft is also selected.
        rig.store->handleCallEnded(endedCall("c1", "outgoing", number, QStringLiteral("acme"), QStringLiteral("k1")));
        const QUuid first = *rig.store->selectedCallNoteId();
        rig.store->updateCallNote(first, QStringLiteral("texto"));
        // Taken after the edit, so the comparison further down shows any later write that changes
        // the list or the text.
        const std::optional<QByteArray> before = rig.storedDrafts();
        QVERIFY(before);

        // The draft has text, so closing only clears the selection and the draft stays in the
        // list.
        rig.store->closeCallNote();
        QVERIFY(!rig.store->selectedCallNoteId());
        // The same key from another call record.
        rig.store->handleCallEnded(endedCall("c9", "outgoing", number, QStringLiteral("acme"), QStringLiteral("k1")));
        QCOMPARE(rig.store->selectedCallNoteId(), first);
        QCOMPARE(rig.store->callNoteDrafts().size(), size_t(1));
        QCOMPARE(rig.storedDrafts(), before);

        api::NumberCallContext context;
        context.number = number;
        // Both calls get a context and an error, but only "c2" ends. The entries of "c3" have to
        // survive, which shows that the store removes one call's data and does not clear the maps.
        AppStoreProbe::setCallContexts(*rig.store, {{"c2", context}, {"c3", context}});
        AppStoreProbe::setCallContextErrors(*rig.store, {{"c2", contextFailedText}, {"c3", contextFailedText}});
        AppStoreProbe::setCallNoteNotice(*rig.store, QStringLiteral("Nota guardada e partilhada com a equipa."));
        rig.store->handleCallEnded(endedCall("c2", "incoming", "912000000"));
        QCOMPARE(rig.store->callNoteDrafts().size(), size_t(2));
        QCOMPARE(rig.store->callNoteDrafts().back().callId, QStringLiteral("c2"));
        // The draft being written in keeps the selection; the draft for "c2" only joins the end of
        // the list.
        QCOMPARE(rig.store->selectedCallNoteId(), first);
        // The notice belonged to an earlier save and disappears when a new draft is made.
        QVERIFY(!rig.store->callNoteNotice());
        QCOMPARE(rig.vaultDrafts(), rig.store->callNoteDrafts());
        QCOMPARE(rig.store->callContexts().count("c2"), size_t(0));
        QCOMPARE(rig.store->callContexts().count("c3"), size_t(1));
        QVERIFY(!rig.store->callContextErrors().contains("c2"));
        QVERIFY(rig.store->callContextErrors().contains("c3"));
    }

    // ---- Editing

    void editingKeepsTheFirstGraphemes()
    {
        Rig rig;
        rig.signIn();
        const QUuid id = rig.openDraft();
        // The limit counts characters as a reader sees them. These clusters average more than two
        // UTF-16 units each, so a cut counted in units would keep far less text and could split a
        // surrogate pair or a flag.
        const QStringList parts = clusters(6000);
        rig.store->updateCallNote(id, parts.join(QString()));
        const QString expected = parts.mid(0, AppStore::callNoteLimit).join(QString());
        QCOMPARE(rig.draft(id)->text, expected);
        // The stored copy is cut in the same way, so a reload gives the text the editor shows.
        QCOMPARE(rig.vaultDrafts().front().text, expected);

        // Short texts are kept whole, the blank one too.
        rig.store->updateCallNote(id, QString::fromUtf8("olá \U0001F44D\U0001F3FD"));
        QCOMPARE(rig.draft(id)->text, QString::fromUtf8("olá \U0001F44D\U0001F3FD"));
        // An id without a draft is ignored; an edit never creates one.
        rig.store->updateCallNote(QUuid::createUuid(), QStringLiteral("ninguém"));
        QCOMPARE(rig.store->callNoteDrafts().size(), size_t(1));
    }

    void closingTheEditor_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("kept");
        QTest::newRow("nothing typed") << "" << false;
        // A text made only of white space counts as empty, whichever characters it is made of.
        QTest::newRow("spaces and line ends") << " \n\t \r\n" << false;
        // The spaces around the text stay in the draft exactly as typed. They are removed only in
        // what is sent, as saveOutcomes() shows.
        QTest::newRow("text") << "  ligar amanhã " << true;
    }

    void closingTheEditor()
    {
        QFETCH(QString, text);
        QFETCH(bool, kept);
        Rig rig;
        rig.signIn();
        const QUuid id = rig.openDraft();
        // The edit stores even a blank text, so closing has to remove the draft from memory and
        // from the keychain.
        rig.store->updateCallNote(id, text);
        rig.store->closeCallNote();
        QVERIFY(!rig.store->selectedCallNoteId());
        QCOMPARE(rig.draft(id).has_value(), kept);
        QCOMPARE(rig.vaultDrafts().size(), size_t(kept ? 1 : 0));
        if (kept) {
            // A kept draft can be opened again by its id, with its text unchanged.
            rig.store->selectCallNote(id);
            QCOMPARE(rig.store->selectedCallNote()->text, text);
            // Discarding the open draft also ends the selection, so no editor is left on a draft
            // that is gone.
            rig.store->discardCallNote(id);
            QVERIFY(!rig.store->selectedCallNoteId());
            QVERIFY(rig.vaultDrafts().empty());
        }
    }

    // Without a scope the drafts stay in memory with the first message; saving sends nothing
    // and freezes nothing.
    void withoutAScopeNothingIsKeptOrSent()
    {
        Rig rig;
        rig.signIn();
        // The scope is removed after the sign-in, so the session is valid and only the place to
        // store drafts is lacking.
        AppStoreProbe::setCallNoteScope(*rig.store, std::nullopt);
        rig.store->handleCallEnded(endedCall("c1", "outgoing", number));
        QCOMPARE(rig.store->callNoteError(), unscopedText);
        QVERIFY(!rig.storedDrafts());
        const QUuid id = *rig.store->selectedCallNoteId();
        rig.store->updateCallNote(id, QStringLiteral("nota"));
        // Editing still works in memory, so the user loses nothing as long as the app stays open.
        QCOMPARE(rig.draft(id)->text, QStringLiteral("nota"));

        // Cleared first, so that the message found after the save was set by the save and is not
        // the one left by the ended call.
        AppStoreProbe::setCallNoteError(*rig.store, std::nullopt);
        QVERIFY(test::run(rig.store->saveCallNote(id)).done);
        QCOMPARE(rig.store->callNoteError(), unscopedText);
        // The draft is not frozen, since nothing was sent that a retry would have to repeat. It
        // stays editable.
        QVERIFY(!rig.draft(id)->submittedText);
        QVERIFY(!rig.store->savingCallNote());
        QVERIFY(sent("POST", notesPath).isEmpty());
    }

    // A keychain that cannot be written at save: the second message, not frozen, nothing sent.
    void aLockedKeyringStopsTheSave()
    {
        Rig rig;
        rig.signIn();
        const QUuid id = rig.openDraft();
        // This text reaches the keychain before it is locked. The failure checked below is
        // therefore that of the save, which must store the frozen draft before it may send it.
        rig.store->updateCallNote(id, QStringLiteral("nota"));
        QString error;
        QVERIFY2(keyring.lockDefaultCollection(&error), qPrintable(error));
        QVERIFY(test::run(rig.store->saveCallNote(id)).done);
        // Kept in a local so that the keyring can be restored before anything is compared. A
        // failed comparison leaves the test at once and would leave the keyring locked for the
        // tests after it.
        const std::optional<QString> shown = rig.store->callNoteError();
        keyring.stopKeyring();
        QVERIFY2(keyring.restartKeyring(&error), qPrintable(error));

        QCOMPARE(shown, unsavedText);
        QVERIFY(!rig.draft(id)->submittedText);
        QVERIFY(!rig.store->savingCallNote());
        QVERIFY(sent("POST", notesPath).isEmpty());
        // The draft can still be edited and saved once the keychain is back.
        service->on("POST", notesPath, ServiceDouble::Reply::json(200, {{"ok", true}}));
        rig.store->updateCallNote(id, QStringLiteral("nota final"));
        QVERIFY(test::run(rig.store->saveCallNote(id)).done);
        QCOMPARE(sent("POST", notesPath).size(), 1);
        QCOMPARE(sent("POST", notesPath).first().json().value("note").toString(), QStringLiteral("nota final"));
    }

    // ---- Saving

    void saveOutcomes_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<bool>("accepted");
        QTest::addColumn<QString>("message");  // notice when accepted, else error
        QTest::newRow("ok, pending") << 200 << QByteArray(R"({"ok":true,"pending":true})") << true
                                     << "Nota guardada. A aguardar o registo final da chamada.";
        QTest::newRow("ok") << 200 << QByteArray(R"({"ok":true})") << true << "Nota guardada e partilhada com a equipa.";
        QTest::newRow("ok, not pending") << 200 << QByteArray(R"({"ok":true,"pending":false})") << true
                                         << "Nota guardada e partilhada com a equipa.";
        QTest::newRow("refused") << 200 << QByteArray(R"({"ok":false})") << false
                                 << "A resposta do serviço não é válida. Tenta novamente." + keptSuffix;
        QTest::newRow("no ok") << 200 << QByteArray(R"({"pending":true})") << false
                               << "A resposta do serviço não é válida. Tenta novamente." + keptSuffix;
        // A message from the service takes the place of the general one, and the suffix is added
        // to either.
        QTest::newRow("service message") << 422 << QByteArray(R"({"message":"Nota demasiado longa."})") << false
                                         << "Nota demasiado longa." + keptSuffix;
    }

    void saveOutcomes()
    {
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        QFETCH(bool, accepted);
        QFETCH(QString, message);
        Rig rig;
        rig.signIn();
        rig.store->handleCallEnded(endedCall("c1", "outgoing", number, QStringLiteral("acme"), QStringLiteral("k1")));
        const QUuid id = *rig.store->selectedCallNoteId();
        // White space at both ends but also between the words. Only the ends are trimmed, in the
        // request as well as in `submittedText`.
        rig.store->updateCallNote(id, QStringLiteral("  \nligar à Ana amanhã \n"));
        service->on("POST", notesPath,
                    ServiceDouble::Reply::raw(status, body).withHeader("Content-Type", "application/json"));

        // Watches from just before the save. Two signals mean the flag was raised once and lowered
        // once, with no further change in between.
        QSignalSpy saving(rig.store.get(), &AppStore::savingCallNoteChanged);
        QVERIFY(test::run(rig.store->saveCallNote(id)).done);
        QCOMPARE(saving.size(), 2);
        QVERIFY(!rig.store->savingCallNote());
        QCOMPARE(sent("POST", notesPath).size(), 1);
        // The whole body is compared, so an additional field fails as well. The client's note id
        // is the draft's own id in upper case.
        const QJsonObject expected{{"tenantId", "acme"},
                                   {"callId", "k1"},
                                   {"number", number},
                                   {"clientNoteId", uuid::upperString(id)},
                                   {"note", "ligar à Ana amanhã"},
                                   {"from", "201"},
                                   {"to", number},
                                   {"startedAtIso", "2026-12-31T09:00:00Z"}};
        QCOMPARE(sent("POST", notesPath).first().json(), expected);

        // An accepted note leaves nothing behind: the draft goes from memory and keychain, the
        // selection ends, and the revision rises from 0 to 1.
        if (accepted) {
            QVERIFY(rig.store->callNoteDrafts().empty());
            QVERIFY(rig.vaultDrafts().empty());
            QVERIFY(!rig.store->selectedCallNoteId());
            QCOMPARE(rig.store->callNoteRevision(), 1);
            QCOMPARE(rig.store->callNoteNotice(), message);
            QVERIFY(!rig.store->callNoteError());
        } else {
            QCOMPARE(rig.store->callNoteError(), message);
            // After a refusal the sent text is frozen in `submittedText`, in the keychain too. A
            // retry after a restart can thus repeat exactly what the service may already have
            // received.
            QCOMPARE(rig.draft(id)->submittedText, QStringLiteral("ligar à Ana amanhã"));
            QCOMPARE(rig.vaultDrafts().front().submittedText, QStringLiteral("ligar à Ana amanhã"));
            QCOMPARE(rig.store->callNoteRevision(), 0);
            QVERIFY(!rig.store->callNoteNotice());
        }
    }

    // A draft of a past call without parties sends no "from" or "to" (and an empty number, which
    // the service refuses: the frozen draft can still be discarded); a blank one sends nothing.
    void savingADraftOfAPastCall()
    {
        Rig rig;
        rig.signIn();
        service->on("POST", notesPath, ServiceDouble::Reply::json(422, {{"message", "Número inválido."}}));
        const QUuid blank = rig.openDraft("k-blank");
        rig.store->updateCallNote(blank, QStringLiteral("   "));
        // The save ends normally without a request, and no reply has to be waited for.
        QVERIFY(test::run(rig.store->saveCallNote(blank)).done);
        QVERIFY(sent("POST", notesPath).isEmpty());

        // The blank draft is dropped on closing, so the list is empty and the next draft is the
        // only one.
        rig.store->closeCallNote();
        QVERIFY(rig.store->callNoteDrafts().empty());
        rig.store->openCallNote(historyItem("h7", std::nullopt, QString()));
        const QUuid id = *rig.store->selectedCallNoteId();
        rig.store->updateCallNote(id, QStringLiteral("sem número"));
        QVERIFY(test::run(rig.store->saveCallNote(id)).done);
        QCOMPARE(sent("POST", notesPath).size(), 1);
        // Without a canonical id "h7" becomes the call id, and the item's time becomes the start.
        // "from" and "to" are absent altogether and not sent as empty texts, while the empty
        // number is sent.
        QCOMPARE(sent("POST", notesPath).first().json(),
                 (QJsonObject{{"tenantId", "acme"},
                              {"callId", "h7"},
                              {"number", ""},
                              {"clientNoteId", uuid::upperString(id)},
                              {"note", "sem número"},
                              {"startedAtIso", "2026-12-30T08:00:00Z"}}));
        QCOMPARE(rig.store->callNoteError(), "Número inválido." + keptSuffix);
        QVERIFY(rig.draft(id)->submittedText);
        // Freezing stops edits but not discarding. Otherwise a draft the service will never accept
        // could not be got rid of.
        rig.store->discardCallNote(id);
        QVERIFY(rig.store->callNoteDrafts().empty());
        QVERIFY(rig.vaultDrafts().empty());
    }

    // After a 500 the draft is frozen: edits do nothing, a retry sends the same text and id.
    void aFailedSaveFreezesTheDraftForTheRetry()
    {
        Rig rig;
        rig.signIn();
        const QUuid id = rig.openDraft();
        rig.store->updateCallNote(id, QStringLiteral("primeira versão"));
        // Answers one request only. The answer set later with on() then serves the retry.
        service->once("POST", notesPath, ServiceDouble::Reply::json(500, {}));
        QVERIFY(test::run(rig.store->saveCallNote(id)).done);
        QVERIFY(rig.store->callNoteError() && rig.store->callNoteError()->endsWith(keptSuffix));

        rig.store->updateCallNote(id, QStringLiteral("segunda versão"));
        QCOMPARE(rig.draft(id)->text, QStringLiteral("primeira versão"));
        // Discarding an unknown id must not touch the frozen draft, and closing the editor must
        // not drop it either.
        rig.store->discardCallNote(QUuid::createUuid());
        rig.store->closeCallNote();
        QVERIFY(rig.draft(id));

        service->on("POST", notesPath, ServiceDouble::Reply::json(200, {{"ok", true}}));
        // The editor is closed by now: a save goes by id and needs no selection.
        QVERIFY(test::run(rig.store->saveCallNote(id)).done);
        const QList<ServiceDouble::Request> posts = sent("POST", notesPath);
        QCOMPARE(posts.size(), 2);
        // The service may have stored the note before it answered with 500. Repeating the same
        // text under the same id keeps both posts recognisable as one note.
        QCOMPARE(posts[1].json().value("note"), posts[0].json().value("note"));
        QCOMPARE(posts[1].json().value("clientNoteId").toString(), uuid::upperString(id));
        QCOMPARE(posts[0].json().value("clientNoteId").toString(), uuid::upperString(id));
        QVERIFY(!rig.draft(id));
        QVERIFY(!rig.store->callNoteError());
    }

    // While a save runs nothing else starts, no draft is edited or discarded; a session change
    // meanwhile only ends `savingCallNote`.
    void aSessionChangeDuringASaveOnlyEndsIt()
    {
        Rig rig;
        rig.signIn();
        const QUuid id = rig.openDraft();
        rig.store->updateCallNote(id, QStringLiteral("nota"));
        // The delay keeps the save open long enough for the steps below to happen while it runs.
        service->on("POST", notesPath, ServiceDouble::Reply::json(200, {{"ok", true}}).after(800ms));
        // A QCoro task runs at once up to its first suspension, so the saving flag can be checked
        // on the next line without the event loop.
        QCoro::Task<void> saving = rig.store->saveCallNote(id);
        QVERIFY(rig.store->savingCallNote());
        // The second save returns without sending anything, as the single post counted further
        // down confirms.
        QVERIFY(test::run(rig.store->saveCallNote(id)).done);
        rig.store->updateCallNote(id, QStringLiteral("outra"));
        rig.store->discardCallNote(id);
        // The session may change only after the post has arrived. Earlier, the change could stop
        // the save before it sent anything, which is a different case.
        QVERIFY(waitForSent("POST", notesPath));
        AppStoreProbe::setGeneration(*rig.store, rig.store->generation() + 1);
        QVERIFY(test::waitUntil([&] { return !rig.store->savingCallNote(); }));
        QCOMPARE(sent("POST", notesPath).size(), 1);
        // The service did accept the note, but the answer belongs to a session that is over. The
        // draft therefore stays, still frozen with the text sent, and neither revision nor
        // messages change.
        QCOMPARE(rig.draft(id)->text, QStringLiteral("nota"));
        QCOMPARE(rig.draft(id)->submittedText, QStringLiteral("nota"));
        QCOMPARE(rig.store->callNoteRevision(), 0);
        QVERIFY(!rig.store->callNoteNotice());
        QVERIFY(!rig.store->callNoteError());
    }

    // ---- Saved notes

    void savedNotesOfAPastCall()
    {
        Rig rig;
        rig.signIn();
        const api::CallHistoryItem item = historyItem("h1", QStringLiteral("central-1"), number);
        // Note 2 is both among the call's notes and among the pending ones, and must appear only
        // once in the result.
        const QJsonObject body{
            {"calls", QJsonArray{QJsonObject{{"canonicalCallId", "central-1"},
                                             {"notes", QJsonArray{noteJson(1, "primeira"), noteJson(2, "segunda")}}}}},
            {"pendingNotes", QJsonArray{noteJson(2, "segunda"), noteJson(3, "pendente")}}};
        service->once(
            "GET", historyNotesPath, ServiceDouble::Reply::json(200, body).after(300ms));
        QCoro::Task<void> loading = rig.store->loadSavedCallNotes(item);
        // The key is marked as loading before the first suspension, so a screen can show progress
        // at once. It is the canonical id, not "h1".
        QCOMPARE(rig.store->loadingSavedCallNotes(), QSet<QString>{"central-1"});
        QVERIFY(test::run(std::move(loading)).done);
        QVERIFY(rig.store->loadingSavedCallNotes().isEmpty());
        // The plus sign of the number must be sent as %2B, since a bare "+" in a query is commonly
        // read as a space.
        QCOMPARE(sent("GET", historyNotesPath).first().target,
                 QByteArray("/api/telephony/calls/contact-history?limit=1&number=%2B351912345678"
                            "&targetCallId=central-1&tenantId=acme"));
        QList<qint64> ids;
        for (const api::NumberCallContext::Note &note : rig.store->savedCallNotes().at("central-1"))
            ids << note.id;
        // The call's notes 1 and 2 come first, then the pending ones without the duplicate: 1, 2
        // and 2, 3 give 1, 2, 3.
        QCOMPARE(ids, (QList<qint64>{1, 2, 3}));

        // A failure keeps the notes with the call's message; a success clears the message.
        service->once("GET", historyNotesPath, ServiceDouble::Reply::json(500, {}));
        QVERIFY(test::run(rig.store->loadSavedCallNotes(item)).done);
        QCOMPARE(rig.store->savedCallNoteErrors().value("central-1"), savedNotesFailedText);
        QCOMPARE(rig.store->savedCallNotes().at("central-1").size(), size_t(3));
        // An answer without calls is a success with no notes. It replaces the three old notes with
        // an empty list, and the entry for the key stays.
        service->once("GET", historyNotesPath, ServiceDouble::Reply::json(200, {{"calls", QJsonArray{}}}));
        QVERIFY(test::run(rig.store->loadSavedCallNotes(item)).done);
        QVERIFY(rig.store->savedCallNoteErrors().isEmpty());
        QVERIFY(rig.store->savedCallNotes().at("central-1").empty());
    }

    // The screen went before the answer: nothing is stored, the key leaves the loading set.
    void aCancelledLoadOfSavedNotesStoresNothing_data()
    {
        QTest::addColumn<int>("status");
        QTest::newRow("answered") << 200;
        QTest::newRow("failed") << 500;
    }

    void aCancelledLoadOfSavedNotesStoresNothing()
    {
        QFETCH(int, status);
        Rig rig;
        rig.signIn();
        // The body names the call by "callId", to fit an item without a canonical id. In the
        // answered row it has a note that would be stored if the load had not been cancelled.
        const QJsonObject body{{"calls", QJsonArray{QJsonObject{{"callId", "h1"}, {"notes", QJsonArray{noteJson(1, "x")}}}}}};
        service->on("GET", historyNotesPath, ServiceDouble::Reply::json(status, body).after(300ms));
        CancellationToken screen;
        QCoro::Task<void> loading = rig.store->loadSavedCallNotes(historyItem("h1", std::nullopt, number), screen);
        QCOMPARE(rig.store->loadingSavedCallNotes(), QSet<QString>{"h1"});
        // Cancelling does not make the task fail. It runs to its end and only leaves out its
        // results, the error in the row with status 500 included.
        screen.cancel();
        QVERIFY(test::run(std::move(loading)).done);
        QVERIFY(rig.store->loadingSavedCallNotes().isEmpty());
        QVERIFY(rig.store->savedCallNotes().empty());
        QVERIFY(rig.store->savedCallNoteErrors().isEmpty());
    }

    // ---- Number context

    void numberContextOfACall_data()
    {
        // The answer is stored only if its number means the same line as the one asked for.
        // "+351912345678", "00351912345678" and the national "912345678" do; "+351912000000" does
        // not.
        QTest::addColumn<QString>("direction");
        QTest::addColumn<QString>("other");
        QTest::addColumn<QString>("answered");  // the context's number
        QTest::addColumn<bool>("requested");
        QTest::addColumn<bool>("stored");
        QTest::newRow("same number") << "incoming" << number << number << true << true;
        QTest::newRow("international prefix") << "incoming" << number << "00351912345678" << true << true;
        QTest::newRow("national number") << "outgoing" << number << "912345678" << true << true;
        QTest::newRow("another number") << "incoming" << number << "+351912000000" << true << false;
        // A party that is no number is dropped before any request is made.
        QTest::newRow("letters") << "incoming" << "anonymous" << number << false << false;
    }

    void numberContextOfACall()
    {
        QFETCH(QString, direction);
        QFETCH(QString, other);
        QFETCH(QString, answered);
        QFETCH(bool, requested);
        QFETCH(bool, stored);
        Rig rig;
        rig.signIn();
        const NativeCall call = endedCall("c1", direction, other);
        // The phone has to show the call, because a context is kept only for a call that still
        // exists when the answer comes.
        rig.showCalls({call});
        service->on("GET", contextPath,
                    ServiceDouble::Reply::json(200, {{"number", answered},
                                                     {"profile", QJsonObject{{"description", "Cliente desde 2020"}}},
                                                     {"recentNotes", QJsonArray{noteJson(5, "ligou ontem")}}}));
        QVERIFY(test::run(rig.store->loadNumberContext(call)).done);
        QCOMPARE(sent("GET", contextPath).size(), requested ? 1 : 0);
        // The number asked for is the other party's, `from` of an incoming call and `to` of an
        // outgoing one, never the own extension 201.
        if (requested)
            QCOMPARE(sent("GET", contextPath).first().target,
                     QByteArray("/api/telephony/calls/number-context?number=%2B351912345678&tenantId=acme"));
        QCOMPARE(rig.store->callContexts().count("c1"), size_t(stored ? 1 : 0));
        if (stored)
            QCOMPARE(rig.store->callContexts().at("c1").recentNotes.front().note, QStringLiteral("ligou ontem"));
        // An answer for a different number is dropped silently and is not reported as an error of
        // the call.
        QVERIFY(rig.store->callContextErrors().isEmpty());
    }

    // The call ended or its screen went before the answer: nothing stored, no error either.
    void aLateNumberContextIsDropped_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<bool>("cancelled");  // else the call ends
        QTest::newRow("answered after the end") << 200 << false;
        QTest::newRow("failed after the end") << 500 << false;
        QTest::newRow("answered after the screen went") << 200 << true;
        QTest::newRow("failed after the screen went") << 500 << true;
    }

    void aLateNumberContextIsDropped()
    {
        QFETCH(int, status);
        QFETCH(bool, cancelled);
        Rig rig;
        rig.signIn();
        const NativeCall call = endedCall("c1", "incoming", number);
        rig.showCalls({call});
        // In the rows with status 200 the number matches the call, so only the end of the call or
        // the cancelled screen can be the reason for dropping it.
        service->on("GET", contextPath,
                    ServiceDouble::Reply::json(status, {{"number", number}, {"recentNotes", QJsonArray{}}}).after(500ms));
        CancellationToken screen;
        QCoro::Task<void> loading = rig.store->loadNumberContext(call, screen);
        // The call must end, or the screen go, while the answer is on its way, so the request has
        // to have arrived first.
        QVERIFY(waitForSent("GET", contextPath));
        if (cancelled)
            screen.cancel();
        else
            rig.showCalls({});
        QVERIFY(test::run(std::move(loading)).done);
        QVERIFY(rig.store->callContexts().empty());
        QVERIFY(rig.store->callContextErrors().isEmpty());
    }

    // An answer later than the 4 s time-out: the call's message, and no context.
    void aSlowNumberContextTimesOut()
    {
        Rig rig;
        rig.signIn();
        const NativeCall call = endedCall("c1", "incoming", number);
        rig.showCalls({call});
        service->on("GET", contextPath,
                    ServiceDouble::Reply::json(200, {{"number", number}, {"recentNotes", QJsonArray{}}}).after(5s));
        // Measures from the start of the load, to tell a real time-out from a request that failed
        // straight away.
        QElapsedTimer timer;
        timer.start();
        QVERIFY(test::run(rig.store->loadNumberContext(call)).done);
        const qint64 elapsed = timer.elapsed();
        QCOMPARE(rig.store->callContextErrors().value("c1"), contextFailedText);
        QVERIFY(rig.store->callContexts().empty());
        // Half a second of tolerance below the 4 s. No upper bound is needed: had the load waited
        // the full 5 s for the answer, there would be a context and no error.
        QVERIFY2(elapsed >= 3500, qPrintable(QString::number(elapsed)));
    }

    // ---- Transfer directory

    // The second of two loads wins: the first, answering earlier, neither sets the targets nor
    // ends the loading.
    void theLatestTransferDirectoryLoadWins()
    {
        Rig rig;
        rig.signIn();
        // The two replies are used up in order: extension 202 for the first load after 400 ms, 203
        // and 204 for the second after 1200 ms.
        service->once("GET", directoryPath, ServiceDouble::Reply::json(200, directoryBody({"202"})).after(400ms));
        service->once("GET", directoryPath, ServiceDouble::Reply::json(200, directoryBody({"203", "204"})).after(1200ms));
        service->clearRequests();
        QCoro::Task<bool> first = rig.store->loadTransferDirectory();
        // The first request must arrive before the second load starts. Otherwise it would not be
        // certain which of them gets which reply.
        QVERIFY(waitForSent("GET", directoryPath));
        QCoro::Task<bool> second = rig.store->loadTransferDirectory();
        QVERIFY(rig.store->transferLoading());

        const test::Outcome<bool> early = test::run(std::move(first));
        QVERIFY(!early.failure);
        // An overtaken load ends with false and not with an exception. The loading flag stays up,
        // because it now belongs to the second load.
        QCOMPARE(early.value, false);
        QVERIFY(rig.store->transferLoading());
        QVERIFY(rig.phone->transferTargets().empty());

        const test::Outcome<bool> late = test::run(std::move(second));
        QCOMPARE(late.value, true);
        QVERIFY(!rig.store->transferLoading());
        QStringList numbers;
        for (const api::InternalTransferTarget &target : rig.phone->transferTargets())
            numbers << target.number;
        QCOMPARE(numbers, (QStringList{"203", "204"}));
        QCOMPARE(sent("GET", directoryPath).first().target, QByteArray("/api/directory?tenant=acme"));
    }

    void closingDuringALoadIgnoresTheAnswer_data()
    {
        QTest::addColumn<int>("status");
        QTest::newRow("answered") << 200;
        QTest::newRow("failed") << 500;
    }

    void closingDuringALoadIgnoresTheAnswer()
    {
        QFETCH(int, status);
        Rig rig;
        rig.signIn();
        service->on("GET", directoryPath, ServiceDouble::Reply::json(status, directoryBody({"202"})).after(500ms));
        QCoro::Task<bool> loading = rig.store->loadTransferDirectory();
        QVERIFY(rig.store->transferLoading());
        // Closing lowers the loading flag at once, without waiting for the answer. When the answer
        // comes it must not set targets, raise the flag again or show an error.
        rig.store->closeTransferDirectory();
        QVERIFY(!rig.store->transferLoading());
        QCOMPARE(test::run(std::move(loading)).value, false);
        QVERIFY(!rig.store->transferLoading());
        QVERIFY(!rig.store->transferDirectoryError());
        QVERIFY(rig.phone->transferTargets().empty());
    }

    void aFailedTransferDirectoryShowsItsError()
    {
        Rig rig;
        rig.signIn();
        service->on("GET", directoryPath, ServiceDouble::Reply::json(503, {{"message", "Diretório indisponível."}}));
        QCOMPARE(test::run(rig.store->loadTransferDirectory()).value, false);
        // The service's message is shown as it is, without the suffix used for notes.
        QCOMPARE(rig.store->transferDirectoryError(), QStringLiteral("Diretório indisponível."));
        QVERIFY(!rig.store->transferLoading());
        QVERIFY(rig.phone->transferTargets().empty());
    }

    // A picked target: the directory is reloaded, then the current call is held and the
    // target dialled as the consultation.
    void startingATransfer()
    {
        Rig rig;
        rig.signIn();
        rig.showCalls({endedCall("c1", "outgoing", number)});
        service->on("GET", directoryPath, ServiceDouble::Reply::json(200, directoryBody({"202"})));
        // Drops the requests recorded so far, so that the count below holds only the reload made
        // by startTransfer().
        service->clearRequests();
        QVERIFY(test::run(rig.store->startTransfer(QStringLiteral("202"))).done);
        QCOMPARE(sent("GET", directoryPath).size(), 1);
        // The log is attached to the failure message, since a bare false would not say which
        // commands the driver did get.
        QVERIFY2(rig.driver->log.contains("hold c1 on"), qPrintable(rig.driver->log.join(", ")));
        // The consultation is dialled from the own extension 201 to the target 202 in tenant
        // "acme".
        QVERIFY2(rig.driver->log.contains("start 201 202 acme"), qPrintable(rig.driver->log.join(", ")));
        QVERIFY(rig.phone->consultation());
    }

    // Nothing while the phone is busy or the directory loads; nothing when another call became
    // the main one during the reload, or when the reload fails.
    void aTransferThatDoesNotStart_data()
    {
        QTest::addColumn<QString>("when");
        QTest::newRow("phone busy") << "busy";
        QTest::newRow("directory loading") << "loading";
        QTest::newRow("another main call") << "switched";
        QTest::newRow("reload fails") << "failed";
        QTest::newRow("no call") << "none";
    }

    void aTransferThatDoesNotStart()
    {
        QFETCH(QString, when);
        Rig rig;
        rig.signIn();
        if (when != "none")
            rig.showCalls({endedCall("c1", "outgoing", number)});
        service->on("GET", directoryPath,
                    ServiceDouble::Reply::json(when == "failed" ? 500 : 200, directoryBody({"202"})).after(400ms));
        service->clearRequests();
        // Optional because only one row each needs them. They live to the end of the test, so the
        // phone stays busy, or the directory loading, while the transfer is attempted.
        std::optional<QCoro::Task<void>> busy;
        std::optional<QCoro::Task<bool>> loading;
        if (when == "busy") {
            // The driver holds this mute command back, which keeps the phone busy until the
            // release further down.
            rig.driver->holdBack.insert("mute c1 on");
            busy.emplace(rig.phone->send(phone::CallCommand::mute("c1", true)));
            QVERIFY(rig.phone->busy());
        } else if (when == "loading") {
            loading.emplace(rig.store->loadTransferDirectory());
            // Without this wait the request could arrive after the count below was taken and be
            // mistaken for a reload by startTransfer().
            QVERIFY(waitForSent("GET", directoryPath));
        }
        // Both marks are taken after the preparation, so the row's own load and mute command are
        // not counted as the transfer's.
        const qsizetype loadedBefore = sent("GET", directoryPath).size();
        const int logged = int(rig.driver->log.size());

        QCoro::Task<void> transfer = rig.store->startTransfer(QStringLiteral("202"));
        if (when == "switched") {
            // The switch has to fall into the reload, after its request and before its delayed
            // answer. The total expected is one more than before the transfer.
            QVERIFY(waitForSent("GET", directoryPath, loadedBefore + 1));
            NativeCall other = endedCall("c2", "incoming", "912000000");
            NativeCall held = endedCall("c1", "outgoing", number);
            // With "c1" on hold and "c2" active, "c2" becomes the main call. The transfer was
            // meant for "c1" and must then neither hold nor dial.
            held.state = QStringLiteral("held");
            held.locallyHeld = true;
            rig.showCalls({held, other});
            QCOMPARE(rig.phone->currentCall()->id, QStringLiteral("c2"));
        }
        QVERIFY(test::run(std::move(transfer)).done);
        // The mute is released only after the transfer has returned, so the phone was busy during
        // the whole attempt. Both tasks are finished before the Rig they refer to is destroyed.
        if (busy) {
            rig.driver->release("mute c1 on");
            QVERIFY(test::run(std::move(*busy)).done);
        }
        if (loading)
            QVERIFY(!test::run(std::move(*loading)).failure);

        // Looks only at the commands logged since the mark. Neither a hold nor a start may be
        // among them.
        const QStringList commands = rig.driver->log.mid(logged);
        QVERIFY2(!commands.join(' ').contains("hold") && !commands.join(' ').contains("start"),
                 qPrintable(commands.join(", ")));
        QVERIFY(!rig.phone->consultation());
        const qsizetype loads = sent("GET", directoryPath).size() - loadedBefore;
        // A busy phone, a running load and the lack of a call are noticed before any reload,
        // giving 0 requests. The other two rows can only be noticed once the reload has been sent,
        // giving 1.
        QCOMPARE(loads, qsizetype(when == "switched" || when == "failed" ? 1 : 0));
    }
};

// The generated code for the class is included right below, as a class with Q_OBJECT defined in a
// source file needs it in the same file.
VELMORA_PRIVATE_NETWORK_TEST_MAIN(TstStoreNotes)
#include "tst_store_notes.moc"
