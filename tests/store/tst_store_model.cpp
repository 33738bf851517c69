// The state store as a model: its fields at start, one NOTIFY and one changed() per real
// change, the derived indexes, the small shared operations, the network path and QML bindings.
#include "store_rig.h"

#include "support/temp_env.h"

#include <QElapsedTimer>
#include <QJsonArray>
#include <QTimer>
#include <QMetaProperty>
#include <QQmlComponent>
#include <QQmlContext>
#include <QQmlEngine>
#include <QTest>

using namespace velmora;
using namespace velmora::store;
using velmora::test::makePath;
using Kind = network::InterfaceKind;

namespace {

using Write = std::function<void(AppStore &)>;
using TextMap = QMap<QString, QString>;
using Interfaces = QList<QPair<QString, int>>;

// The display name is built from the slug, so tenant(7, "acme") is named "Equipa acme". An empty
// slug still makes a real tenant, and one tenantSlug row depends on that.
api::Tenant tenant(qint64 id, const QString &slug)
{
    return api::Tenant{id, QStringLiteral("Equipa ") + slug, slug};
}

// The user id is fixed at 42, and the scope and key rows expect that number: with tenant 9
// selected the scope is "42-9". The two tenants are separate arguments because the rows test which
// of them wins.
api::MobileContext context(std::optional<api::Tenant> userTenant, std::optional<api::Tenant> selected,
                           std::vector<api::UserExtension> extensions = {})
{
    api::MobileContext c;
    c.user.id = 42;
    c.user.name = QStringLiteral("Ana Lima");
    c.user.tenant = std::move(userTenant);
    // The list is assigned only when a row passes one, so a row without extensions leaves the
    // field as a new context has it and does not store an empty list.
    if (!extensions.empty())
        c.user.extensions = std::move(extensions);
    c.device.id = QStringLiteral("dev-1");
    c.device.selected_tenant = std::move(selected);
    return c;
}

// Kind, database id and tenant are optional so that a row can leave out exactly one of them and
// show what its absence does. The id only labels the entry for the comparison of results.
api::UserExtension extension(const QString &id, std::optional<QString> kind, std::optional<qint64> databaseId,
                             std::optional<QString> tenantSlug)
{
    api::UserExtension e;
    e.id = id;
    e.kind = std::move(kind);
    e.database_id = databaseId;
    e.tenant = std::move(tenantSlug);
    return e;
}

// A token counts as live unless a row passes an invalidation time. The environment is the same for
// each token, so the filter rows differ only in id, provider, purpose and invalidation.
api::MobilePushTokenMetadata token(const QString &id, const QString &provider, const QString &purpose,
                                   std::optional<QString> invalidated = std::nullopt)
{
    api::MobilePushTokenMetadata t;
    t.id = id;
    t.provider = provider;
    t.purpose = purpose;
    t.environment = QStringLiteral("production");
    t.invalidated_at = std::move(invalidated);
    return t;
}

// These are plain lowercase texts with hyphens and no braces. They serve both as input to QUuid
// and as the exact strings expected back from pushTokenIdsByPurpose, so a change of case or format
// here would break that comparison.
const QString uuidA = QStringLiteral("0b8f2c1e-3d4a-4b5c-8d6e-7f8091a2b3c4");
const QString uuidB = QStringLiteral("1c9a3d2f-4e5b-4c6d-9e7f-8091a2b3c4d5");
const QString uuidC = QStringLiteral("2dab4e3a-5f6c-4d7e-af80-91a2b3c4d5e6");

// The completion is taken by value, so the coroutine frame keeps its own copy while suspended. The
// test resolves through the caller's object after this copy is made, so copies must share their
// state for the wait to end.
QCoro::Task<int> awaitCompletion(Completion<int> completion)
{
    co_return co_await completion.wait();
}

// As with awaitCompletion, the frame holds a copy, and resume() on the caller's waiter has to
// reach it.
QCoro::Task<void> awaitWaiter(StoreWaiter waiter)
{
    co_await waiter.wait();
}

}  // namespace

// Test data columns travel through QVariant, so their types must be known to the meta-type system.
// The macro specialises a global Qt template and therefore stands outside the anonymous namespace.
Q_DECLARE_METATYPE(Write)
Q_DECLARE_METATYPE(std::optional<api::MobileContext>)
Q_DECLARE_METATYPE(std::optional<QString>)

class TstStoreModel : public QObject {
    Q_OBJECT

    struct Rig {
        // The initialisers follow the member order: availability borrows the defaults and the
        // store of the client, so the client must exist first. The AppStore is built last, from
        // references and raw pointers to the rest.
        Rig()
            : client(),
              availability(client.defaults.get(), *client.store),
              push(std::make_shared<test::ScriptedPush>()),
              paths(std::make_shared<test::ScriptedPathSource::Shared>()),
              vault(std::make_shared<storage::MemoryCallNoteDraftVault>())
        {
            // These three are made before the options are filled, because the options take raw
            // pointers from feed and diagnostics and the AppStore takes a reference to the phone.
            // The rig keeps ownership of all of them.
            diagnostics = test::makeJournalDiagnostics("velmora-store-journal");
            feed = test::makeRealtimeFeed(*client.api);
            phone = test::makePhone(*client.store);
            AppStoreOptions options;
            options.realtime = feed.get();
            options.diagnostics = diagnostics.get();
            options.defaults = client.defaults.get();
            // The factory captures the shared state by value, so the source it makes and the rig
            // look at the same object. Tests can thus read starts and cancels, or call report,
            // without access to the source itself.
            options.pathSource = [shared = paths] { return std::make_unique<test::ScriptedPathSource>(shared); };
            store = std::make_unique<AppStore>(*client.api, *phone->phone, false, push, std::nullopt, &availability,
                                               vault, options);
        }
        // The store goes first, while the feed, diagnostics, phone and availability it borrows are
        // still alive. Resetting it here keeps that true even if the members are reordered. After
        // a test has already reset the store this does nothing.
        ~Rig() { store.reset(); }

        // Plays the part of the system reporting a path. If no report callback is set, QVERIFY
        // records the failure but returns only from this helper, and the calling test goes on.
        // Callers wait for the revision to move before they check the outcome.
        void deliver(const network::Path &path)
        {
            QVERIFY(paths->report);
            paths->report(path);
        }

        // Declaration order is part of the design: members are built from top to bottom and
        // destroyed from bottom to top, so whatever borrows from another member must come after
        // it.
        test::ClientRig client;
        push::VelmoraDeviceAvailability availability;
        std::shared_ptr<test::ScriptedPush> push;
        std::shared_ptr<test::ScriptedPathSource::Shared> paths;
        std::shared_ptr<storage::MemoryCallNoteDraftVault> vault;
        std::unique_ptr<MobileDiagnostics> diagnostics;
        std::unique_ptr<realtime::IncomingRealtime> feed;
        std::unique_ptr<test::PhoneRig> phone;
        std::unique_ptr<AppStore> store;
    };

private slots:
    // Qt Test runs this once before the first test, so the isolation is in place before any rig
    // creates its defaults or its files.
    void initTestCase()
    {
        test::isolateUserDefaults();
        test::isolateDataHome();
    }

    // No event loop runs between building the rig and the checks, so these are the values the
    // constructor itself leaves behind.
    void startsAtTheModelsInitialValues()
    {
        Rig rig;
        const AppStore &s = *rig.store;
        QCOMPARE(s.phase(), AppStore::Phase::loading);
        QVERIFY(!s.context() && s.contacts().empty() && s.directory().empty() && s.history().empty() && s.tags().empty());
        QVERIFY(s.contactNames().entries().isEmpty() && s.extensionNames().isEmpty());
        QVERIFY(!s.presence() && !s.desiredPresence() && s.sectionErrors().isEmpty());
        QVERIFY(!s.refreshing() && !s.transferLoading() && !s.transferDirectoryError() && !s.working());
        // The store starts out online although no path has arrived yet, as the empty
        // signallingPath and revision 0 below show. Only a delivered path can correct this.
        QVERIFY(s.online());
        QCOMPARE(s.notificationStatus(), QStringLiteral("prompt"));
        QVERIFY(!s.error() && s.callNoteDrafts().empty() && !s.selectedCallNoteId() && !s.savingCallNote());
        QVERIFY(!s.callNoteError() && !s.callNoteNotice() && s.callContexts().empty() && s.callContextErrors().isEmpty());
        QVERIFY(s.savedCallNotes().empty() && s.savedCallNoteErrors().isEmpty() && s.loadingSavedCallNotes().isEmpty());
        QCOMPARE(s.callNoteRevision(), 0);
        QVERIFY(!s.locallyOffline() && !s.desktopExtensionUnavailable());
        QCOMPARE(s.generation(), 0);
        QVERIFY(!s.callNoteScope() && !s.offlineServicesStopped() && !s.bootstrapped());
        QVERIFY(!s.signallingPath());
        QCOMPARE(s.signallingPathRevision(), std::uint64_t(0));
        QVERIFY(s.foreground());
        QVERIFY(!s.pushSyncEnabled());
        QVERIFY(!s.isUITesting());
        // The path source is already started by the constructor, once, even though it has reported
        // nothing.
        QCOMPARE(rig.paths->starts, 1);
        // Compared by address: the store must work on the vault and availability it was given, not
        // on copies or replacements.
        QCOMPARE(&s.callNoteVault(), rig.vault.get());
        QCOMPARE(&s.availability(), &rig.availability);
    }

    // The third constructor argument turns test mode on, and the two null pointers leave the store
    // to supply its own availability and vault. The explicit true for push sync gives an enabled
    // flag, where the rig's nullopt gives a disabled one.
    void testModeStartsNoPathMonitorAndKeepsDraftsInMemory()
    {
        // The rig only lends its api, phone and push here. Its own store has already started a
        // source on rig.paths, so a second shared state is needed for the count of 0 to mean this
        // store alone.
        Rig rig;
        auto paths = std::make_shared<test::ScriptedPathSource::Shared>();
        AppStoreOptions options;
        options.pathSource = [paths] { return std::make_unique<test::ScriptedPathSource>(paths); };
        AppStore store(*rig.client.api, *rig.phone->phone, true, rig.push, true, nullptr, nullptr, options);
        QCOMPARE(paths->starts, 0);
        QVERIFY(store.online());
        QVERIFY(store.pushSyncEnabled());
        QVERIFY(dynamic_cast<storage::MemoryCallNoteDraftVault *>(&store.callNoteVault()));
        // The offline mark must read back from the store's own availability while the rig's
        // defaults gain no key for the device, which shows that the mark did not go there.
        store.availability().setOffline(true, QStringLiteral("dev-9"));
        QVERIFY(store.availability().isOffline(QStringLiteral("dev-9")));
        QVERIFY(!rig.client.defaults->contains(QStringLiteral("velmora.app.device-offline-v1.dev-9")));
    }

    // The rig holds the shared path state too, so the cancel count can still be read after the
    // store and its source are gone.
    void releaseCancelsThePathSource()
    {
        Rig rig;
        rig.store.reset();
        QCOMPARE(rig.paths->cancels, 1);
    }

    // Each row is named after a property and carries two writes. The first must differ from the
    // initial value and the second from the first, but the second may go back to the initial
    // value: refreshing runs false, true, false. A new published property needs a row here.
    void oneNotifyPerRealChange_data()
    {
        QTest::addColumn<QByteArray>("property");
        QTest::addColumn<Write>("write");
        QTest::addColumn<Write>("other");

        // Taking the lambdas as Write parameters converts them before they are streamed. QTestData
        // checks that each value has its column's type, and a raw lambda would fail that check.
        auto row = [](const char *property, Write write, Write other) {
            QTest::newRow(property) << QByteArray(property) << write << other;
        };
        row("phase", [](AppStore &s) { AppStoreProbe::setPhase(s, AppStore::Phase::signedIn); },
            [](AppStore &s) { AppStoreProbe::setPhase(s, AppStore::Phase::restoreFailed); });
        row("context", [](AppStore &s) { AppStoreProbe::setContext(s, context(tenant(7, "acme"), std::nullopt)); },
            [](AppStore &s) { AppStoreProbe::setContext(s, context(tenant(8, "beta"), std::nullopt)); });
        // Only the last flag of the contact changes between the two writes, so the store has to
        // compare whole contacts. A comparison by id would miss the second change.
        row("contacts", [](AppStore &s) { AppStoreProbe::setContacts(s, {api::PersonalContact{7, "Rui", "912345678", {}, false}}); },
            [](AppStore &s) { AppStoreProbe::setContacts(s, {api::PersonalContact{7, "Rui", "912345678", {}, true}}); });
        // Here the difference sits deeper, in the user's nested status. The extension names
        // derived from the directory stay the same, and the list must still notify.
        row("directory", [](AppStore &s) { AppStoreProbe::setDirectory(s, {api::DirectoryUser{1, "Ana", {{"201", {}}}, {"disponivel"}}}); },
            [](AppStore &s) { AppStoreProbe::setDirectory(s, {api::DirectoryUser{1, "Ana", {{"201", {}}}, {"ausente"}}}); });
        row("history", [](AppStore &s) { api::CallHistoryItem i; i.id = "h1"; AppStoreProbe::setHistory(s, {i}); },
            [](AppStore &s) { api::CallHistoryItem i; i.id = "h2"; AppStoreProbe::setHistory(s, {i}); });
        row("tags", [](AppStore &s) { AppStoreProbe::setTags(s, {api::ContactTag{"Loja", "210000000", {}}}); },
            [](AppStore &s) { AppStoreProbe::setTags(s, {api::ContactTag{"Loja 2", "210000000", {}}}); });
        row("presence", [](AppStore &s) { AppStoreProbe::setPresence(s, api::AgentPresence{"disponivel", "disponivel"}); },
            [](AppStore &s) { AppStoreProbe::setPresence(s, api::AgentPresence{"disponivel", "em_chamada"}); });
        // The second write goes back to null, which is the starting value. It still counts as a
        // change, because the comparison is with the current value.
        row("desiredPresence", [](AppStore &s) { AppStoreProbe::setDesiredPresence(s, QStringLiteral("ausente")); },
            [](AppStore &s) { AppStoreProbe::setDesiredPresence(s, std::nullopt); });
        // This field is written through the store's public operation, not the probe. The second
        // call passes no message and so removes the key, which is a change as well.
        row("sectionErrors", [](AppStore &s) { s.setSectionError(QStringLiteral("falhou"), QStringLiteral("tags")); },
            [](AppStore &s) { s.setSectionError(std::nullopt, QStringLiteral("tags")); });
        row("refreshing", [](AppStore &s) { AppStoreProbe::setRefreshing(s, true); },
            [](AppStore &s) { AppStoreProbe::setRefreshing(s, false); });
        row("transferLoading", [](AppStore &s) { AppStoreProbe::setTransferLoading(s, true); },
            [](AppStore &s) { AppStoreProbe::setTransferLoading(s, false); });
        row("transferDirectoryError", [](AppStore &s) { AppStoreProbe::setTransferDirectoryError(s, QStringLiteral("x")); },
            [](AppStore &s) { AppStoreProbe::setTransferDirectoryError(s, QStringLiteral("y")); });
        row("working", [](AppStore &s) { AppStoreProbe::setWorking(s, true); },
            [](AppStore &s) { AppStoreProbe::setWorking(s, false); });
        row("online", [](AppStore &s) { AppStoreProbe::setOnline(s, false); },
            [](AppStore &s) { AppStoreProbe::setOnline(s, true); });
        row("notificationStatus", [](AppStore &s) { AppStoreProbe::setNotificationStatus(s, QStringLiteral("granted")); },
            [](AppStore &s) { AppStoreProbe::setNotificationStatus(s, QStringLiteral("denied")); });
        row("error", [](AppStore &s) { AppStoreProbe::setError(s, QStringLiteral("Falhou.")); },
            [](AppStore &s) { AppStoreProbe::setError(s, std::nullopt); });
        // Both drafts have the same id and differ only in text, so an edit to an existing draft
        // has to be noticed.
        row("callNoteDrafts", [](AppStore &s) { api::CallNoteDraft d; d.id = QUuid(uuidA); AppStoreProbe::setCallNoteDrafts(s, {d}); },
            [](AppStore &s) { api::CallNoteDraft d; d.id = QUuid(uuidA); d.text = "x"; AppStoreProbe::setCallNoteDrafts(s, {d}); });
        row("selectedCallNoteId", [](AppStore &s) { AppStoreProbe::setSelectedCallNoteId(s, QUuid(uuidA)); },
            [](AppStore &s) { AppStoreProbe::setSelectedCallNoteId(s, QUuid(uuidB)); });
        row("savingCallNote", [](AppStore &s) { AppStoreProbe::setSavingCallNote(s, true); },
            [](AppStore &s) { AppStoreProbe::setSavingCallNote(s, false); });
        row("callNoteError", [](AppStore &s) { AppStoreProbe::setCallNoteError(s, QStringLiteral("x")); },
            [](AppStore &s) { AppStoreProbe::setCallNoteError(s, std::nullopt); });
        row("callNoteNotice", [](AppStore &s) { AppStoreProbe::setCallNoteNotice(s, QStringLiteral("x")); },
            [](AppStore &s) { AppStoreProbe::setCallNoteNotice(s, std::nullopt); });
        row("callContexts", [](AppStore &s) { AppStoreProbe::setCallContexts(s, {{"c1", api::NumberCallContext{"912", {}, {}}}}); },
            [](AppStore &s) { AppStoreProbe::setCallContexts(s, {{"c1", api::NumberCallContext{"913", {}, {}}}}); });
        row("callContextErrors", [](AppStore &s) { AppStoreProbe::setCallContextErrors(s, {{"c1", "x"}}); },
            [](AppStore &s) { AppStoreProbe::setCallContextErrors(s, {{"c1", "y"}}); });
        // The second write keeps the key "c1" but with an empty list. That must differ from a list
        // with one note, even though the map has the same keys.
        row("savedCallNotes", [](AppStore &s) { AppStoreProbe::setSavedCallNotes(s, {{"c1", {api::NumberCallContext::Note{1, "n", {}, {}, {}}}}}); },
            [](AppStore &s) { AppStoreProbe::setSavedCallNotes(s, {{"c1", {}}}); });
        row("savedCallNoteErrors", [](AppStore &s) { AppStoreProbe::setSavedCallNoteErrors(s, {{"c1", "x"}}); },
            [](AppStore &s) { AppStoreProbe::setSavedCallNoteErrors(s, {}); });
        row("loadingSavedCallNotes", [](AppStore &s) { AppStoreProbe::setLoadingSavedCallNotes(s, {"c1"}); },
            [](AppStore &s) { AppStoreProbe::setLoadingSavedCallNotes(s, {"c1", "c2"}); });
        // The revision starts at 0, so 1 and 2 are the smallest values that make two real changes.
        row("callNoteRevision", [](AppStore &s) { AppStoreProbe::setCallNoteRevision(s, 1); },
            [](AppStore &s) { AppStoreProbe::setCallNoteRevision(s, 2); });
        row("locallyOffline", [](AppStore &s) { AppStoreProbe::setLocallyOffline(s, true); },
            [](AppStore &s) { AppStoreProbe::setLocallyOffline(s, false); });
        row("desktopExtensionUnavailable", [](AppStore &s) { AppStoreProbe::setDesktopExtensionUnavailable(s, true); },
            [](AppStore &s) { AppStoreProbe::setDesktopExtensionUnavailable(s, false); });
    }

    // Each published field: the first write notifies once (its NOTIFY and changed()), the same
    // value again notifies nothing, another value notifies once more; QML reads the new value.
    void oneNotifyPerRealChange()
    {
        // The property is found by name in the meta-object, and its signal is taken from there
        // too, so one body serves all rows and also checks that the declared NOTIFY is the signal
        // the setter emits.
        QFETCH(QByteArray, property);
        QFETCH(Write, write);
        QFETCH(Write, other);
        Rig rig;
        AppStore &s = *rig.store;
        const QMetaObject *meta = s.metaObject();
        // indexOfProperty gives -1 for an unknown name, so a misspelt row or a renamed property
        // fails here with its name in the message.
        const int index = meta->indexOfProperty(property.constData());
        QVERIFY2(index >= 0, property.constData());
        const QMetaProperty metaProperty = meta->property(index);
        QVERIFY(metaProperty.hasNotifySignal());
        QSignalSpy notify(&s, metaProperty.notifySignal());
        QSignalSpy changed(&s, &AppStore::changed);
        // Values are read as QVariant through the property system, the way QML reads them, so the
        // test covers the property's getter as well as the setter.
        const QVariant initial = metaProperty.read(&s);

        // Exactly one changed() is expected even for contacts, tags and directory, whose writes
        // also rebuild a derived index.
        write(s);
        QCOMPARE(notify.size(), 1);
        QCOMPARE(changed.size(), 1);
        const QVariant first = metaProperty.read(&s);
        QVERIFY(first != initial);

        // The same write runs again with an equal value. Both counts stay at 1, so the setter must
        // compare before it emits.
        write(s);
        QCOMPARE(notify.size(), 1);
        QCOMPARE(changed.size(), 1);

        other(s);
        QCOMPARE(notify.size(), 2);
        QCOMPARE(changed.size(), 2);
        // Compared with the first written value and not the initial one, since several rows return
        // to where they began.
        QVERIFY(metaProperty.read(&s) != first);
    }

    // The indexes follow their lists in the step that changes them.
    void derivedIndexesFollowTheirLists()
    {
        // The lookups happen inside the signal handlers, so they record what a listener sees at
        // the moment of the signal. If the store emitted first and rebuilt the index afterwards,
        // the handlers would capture old entries and the comparisons would fail.
        Rig rig;
        AppStore &s = *rig.store;
        std::optional<api::ContactNameIndex::Entry> seenByContacts;
        std::optional<api::ContactNameIndex::Entry> seenByTags;
        QString seenExtension;
        // The lookup uses "+351912345678" while the contact is stored as "912 345 678", so the
        // index has to match numbers across spacing and the country prefix. The handlers run
        // directly within the setter, so no event loop is needed before the results are checked.
        connect(&s, &AppStore::contactsChanged, this, [&] { seenByContacts = s.contactNames().entry("+351912345678"); });
        connect(&s, &AppStore::tagsChanged, this, [&] { seenByTags = s.contactNames().entry("210000000"); });
        connect(&s, &AppStore::directoryChanged, this, [&] { seenExtension = s.extensionNames().value("201"); });

        // The second tag shares its number with the contact added next. In an index entry the flag
        // is true for a name that comes from a tag and false for one that comes from a contact.
        AppStoreProbe::setTags(s, {api::ContactTag{"Loja", "210000000", {}}, api::ContactTag{"Etiqueta", "912345678", {}}});
        QCOMPARE(seenByTags, std::optional(api::ContactNameIndex::Entry{"Loja", true}));
        // The contact now takes over 912345678 from the tag "Etiqueta": a contact wins when both
        // name the same number.
        AppStoreProbe::setContacts(s, {api::PersonalContact{7, "Rui Sá", "912 345 678", {}, false}});
        QCOMPARE(seenByContacts, std::optional(api::ContactNameIndex::Entry{"Rui Sá", false}));
        // The surrounding spaces are there on purpose: the name stored under extension 201 must
        // come out trimmed.
        AppStoreProbe::setDirectory(s, {api::DirectoryUser{1, "  Ana Lima ", {{"201", {}}}, {"disponivel"}}});
        QCOMPARE(seenExtension, QStringLiteral("Ana Lima"));

        // Removing the contact brings the hidden tag name back. This works only if the index is
        // made again from both lists, since deleting the contact's entry alone would leave the
        // number without a name.
        AppStoreProbe::setContacts(s, {});
        QCOMPARE(s.contactNames().entry("912345678"), std::optional(api::ContactNameIndex::Entry{"Etiqueta", true}));
        AppStoreProbe::setDirectory(s, {});
        QVERIFY(s.extensionNames().isEmpty());
    }

    // Each row gives the map before, the message set under "sip", the map after and the number of
    // signals. A null message means removal. The last row removes "sip" when only "push" exists,
    // so nothing may change and nothing may notify.
    void setSectionErrorWritesOnlyChanges_data()
    {
        QTest::addColumn<TextMap>("before");
        QTest::addColumn<std::optional<QString>>("message");
        QTest::addColumn<TextMap>("after");
        QTest::addColumn<int>("notifies");

        const QMap<QString, QString> one{{"sip", "Falhou."}};
        QTest::newRow("new key") << QMap<QString, QString>() << std::optional<QString>("Falhou.") << one << 1;
        QTest::newRow("same text") << one << std::optional<QString>("Falhou.") << one << 0;
        QTest::newRow("other text") << one << std::optional<QString>("Outra.") << QMap<QString, QString>{{"sip", "Outra."}} << 1;
        QTest::newRow("removed") << one << std::optional<QString>() << QMap<QString, QString>() << 1;
        QTest::newRow("absent and none") << QMap<QString, QString>{{"push", "x"}} << std::optional<QString>()
                                         << QMap<QString, QString>{{"push", "x"}} << 0;
    }

    void setSectionErrorWritesOnlyChanges()
    {
        // The TextMap alias is needed here: QFETCH is a macro, and the comma in QMap<QString,
        // QString> would split its arguments.
        QFETCH(TextMap, before);
        QFETCH(std::optional<QString>, message);
        QFETCH(TextMap, after);
        QFETCH(int, notifies);
        Rig rig;
        AppStore &s = *rig.store;
        // The starting map is written before the spies are attached, so these writes are not
        // counted.
        for (auto it = before.cbegin(); it != before.cend(); ++it)
            s.setSectionError(it.value(), it.key());
        QSignalSpy spy(&s, &AppStore::sectionErrorsChanged);
        QSignalSpy changed(&s, &AppStore::changed);
        s.setSectionError(message, QStringLiteral("sip"));
        QCOMPARE(s.sectionErrors(), after);
        QCOMPARE(spy.size(), notifies);
        QCOMPARE(changed.size(), notifies);
    }

    // The selected tenant of the device goes before the tenant of the user, and without either the
    // slug is null.
    void tenantSlug_data()
    {
        QTest::addColumn<std::optional<api::MobileContext>>("ctx");
        QTest::addColumn<std::optional<QString>>("slug");
        QTest::newRow("no context") << std::optional<api::MobileContext>() << std::optional<QString>();
        QTest::newRow("selected over user") << std::optional(context(tenant(7, "acme"), tenant(8, "beta")))
                                            << std::optional<QString>("beta");
        // An empty slug on the selected tenant is returned as it is. It must not fall back to
        // "acme", so the choice depends on whether a tenant is present, not on its text.
        QTest::newRow("selected with an empty slug") << std::optional(context(tenant(7, "acme"), tenant(8, "")))
                                                     << std::optional<QString>("");
        QTest::newRow("user tenant") << std::optional(context(tenant(7, "acme"), std::nullopt))
                                     << std::optional<QString>("acme");
        QTest::newRow("neither") << std::optional(context(std::nullopt, std::nullopt)) << std::optional<QString>();
    }

    void tenantSlug()
    {
        QFETCH(std::optional<api::MobileContext>, ctx);
        QFETCH(std::optional<QString>, slug);
        Rig rig;
        AppStoreProbe::setContext(*rig.store, ctx);
        QCOMPARE(rig.store->tenantSlug(), slug);
    }

    // An extension is kept when its kind is "mobile", it has a database id, and its tenant is
    // either absent or equal to the current slug. One shared list runs through several contexts,
    // so only the context decides which entries come out.
    void mobileExtensions_data()
    {
        QTest::addColumn<std::optional<api::MobileContext>>("ctx");
        QTest::addColumn<QStringList>("ids");
        const std::vector<api::UserExtension> extensions{
            extension("a", "mobile", 1, std::nullopt),   // no tenant: kept
            extension("b", "mobile", 2, "acme"),         // this tenant: kept
            extension("c", "mobile", std::nullopt, "acme"),  // no database id
            extension("d", "desk", 3, "acme"),           // another kind
            extension("e", "mobile", 4, "beta"),         // another tenant
            extension("f", std::nullopt, 5, "acme"),     // no kind
        };
        QTest::newRow("acme") << std::optional(context(tenant(7, "acme"), std::nullopt, extensions))
                              << QStringList{"a", "b"};
        // The selected tenant moves the filter from acme to beta: "b" falls out, "e" comes in, and
        // "a" stays because it names no tenant.
        QTest::newRow("selected beta") << std::optional(context(tenant(7, "acme"), tenant(9, "beta"), extensions))
                                       << QStringList{"a", "e"};
        // Without a current slug an extension that names a tenant has nothing to match, so only
        // "a" is left.
        QTest::newRow("no tenant drops tenanted ones") << std::optional(context(std::nullopt, std::nullopt, extensions))
                                                       << QStringList{"a"};
        QTest::newRow("no extensions") << std::optional(context(tenant(7, "acme"), std::nullopt)) << QStringList();
        QTest::newRow("no context") << std::optional<api::MobileContext>() << QStringList();
    }

    void mobileExtensions()
    {
        QFETCH(std::optional<api::MobileContext>, ctx);
        QFETCH(QStringList, ids);
        Rig rig;
        AppStoreProbe::setContext(*rig.store, ctx);
        // Ids are gathered in the order returned, so the test also fixes that the order of the
        // context's list is kept.
        QStringList got;
        for (const api::UserExtension &e : rig.store->mobileExtensions())
            got << e.id;
        QCOMPARE(got, ids);
    }

    // Only live apns tokens with a known purpose and a strictly written UUID may pass. Each
    // rejected entry breaks one of these conditions, so a filter that is dropped shows up as an
    // extra id in the result.
    void pushTokenIdsByPurpose()
    {
        const std::vector<api::MobilePushTokenMetadata> tokens{
            token(uuidB, "apns", "voip"),
            token(uuidA, "apns", "voip"),
            token(uuidC, "apns", "notifications"),
            token(uuidA, "fcm", "notifications"),                       // other provider
            token(uuidB, "apns", "notifications", "2026-01-01T00:00:00Z"),  // invalidated
            token(uuidC, "apns", "chat"),                               // unknown purpose
            token("not-a-uuid", "apns", "voip"),                        // id not a UUID
            token("{" + uuidC + "}", "apns", "voip"),                   // braces are not strict
        };
        const auto ids = AppStore::pushTokenIdsByPurpose(tokens);
        // Three of the eight tokens survive. The two voip ids are given as B then A, and the set
        // makes their order irrelevant.
        const std::map<QString, std::set<QString>> expected{{"notifications", {uuidC}}, {"voip", {uuidA, uuidB}}};
        QCOMPARE(ids, expected);
        // When every token is filtered out the map itself is empty. There must be no purpose key
        // with an empty set behind it.
        QVERIFY(AppStore::pushTokenIdsByPurpose({token(uuidA, "apns", "chat")}).empty());
    }

    // Both texts join the user id and the tenant id, the selected tenant first, with 0 where there
    // is no tenant. User 42 with tenants 7 and 9, the latter selected, gives "42-9" and a key
    // ending in "42.9".
    void scopesAndKeys_data()
    {
        QTest::addColumn<std::optional<api::MobileContext>>("ctx");
        QTest::addColumn<QString>("scope");
        QTest::addColumn<QString>("presenceKey");
        QTest::newRow("selected tenant") << std::optional(context(tenant(7, "acme"), tenant(9, "beta"))) << "42-9"
                                         << "velmora.native.presence.42.9";
        QTest::newRow("user tenant") << std::optional(context(tenant(7, "acme"), std::nullopt)) << "42-7"
                                     << "velmora.native.presence.42.7";
        QTest::newRow("no tenant") << std::optional(context(std::nullopt, std::nullopt)) << "42-0"
                                   << "velmora.native.presence.42.0";
        QTest::newRow("no context") << std::optional<api::MobileContext>() << QString()
                                    << "velmora.native.presence.0.0";
    }

    void scopesAndKeys()
    {
        QFETCH(std::optional<api::MobileContext>, ctx);
        QFETCH(QString, scope);
        QFETCH(QString, presenceKey);
        // callNoteScopeOf needs an actual context, so the row without one leaves its scope column
        // empty and skips this check. desiredPresenceKey accepts a missing context and uses 0 for
        // both ids.
        if (ctx)
            QCOMPARE(AppStore::callNoteScopeOf(*ctx), scope);
        QCOMPARE(AppStore::desiredPresenceKey(ctx), presenceKey);
    }

    void recoveryReasons()
    {
        using P = RegistrationRecoveryPolicy;
        // The priorities order the reasons: manual (2) is above the two network reasons, which tie
        // at 1, and a native failure (0) is lowest. The texts are compared exactly, so renaming
        // one is a visible change.
        const struct {
            P::Reason reason;
            const char *text;
            int priority;
        } rows[] = {{P::Reason::networkChanged, "network-changed", 1},
                    {P::Reason::networkReturned, "network-returned", 1},
                    {P::Reason::nativeFailure, "native-failure", 0},
                    {P::Reason::manual, "manual", 2}};
        for (const auto &row : rows) {
            QCOMPARE(P::text(row.reason), QString::fromLatin1(row.text));
            QCOMPARE(P::priority(row.reason), row.priority);
        }
    }

    // The kind follows a fixed preference, not the order of the interfaces. In the first row
    // "eth0" sorts before "wlan0" and the answer is still "wifi".
    void networkKind_data()
    {
        QTest::addColumn<bool>("available");
        QTest::addColumn<Interfaces>("interfaces");
        QTest::addColumn<QString>("kind");
        using L = QList<QPair<QString, int>>;
        QTest::newRow("wifi beats ethernet") << true << L{{"eth0", int(Kind::ethernet)}, {"wlan0", int(Kind::wifi)}} << "wifi";
        QTest::newRow("cellular beats ethernet") << true << L{{"eth0", int(Kind::ethernet)}, {"wwan0", int(Kind::cellular)}}
                                                 << "cellular";
        QTest::newRow("ethernet beats unknown") << true << L{{"tun0", int(Kind::unknown)}, {"eth0", int(Kind::ethernet)}}
                                                << "ethernet";
        QTest::newRow("unknown only") << true << L{{"tun0", int(Kind::unknown)}} << "unknown";
        // Availability is decided first: a wifi interface is present, yet an unavailable path is
        // "offline".
        QTest::newRow("unavailable") << false << L{{"wlan0", int(Kind::wifi)}} << "offline";
    }

    void networkKind()
    {
        QFETCH(bool, available);
        QFETCH(Interfaces, interfaces);
        QFETCH(QString, kind);
        std::map<QString, Kind> kinds;
        // The columns carry the kinds as plain integers, so they are cast back here. The map is
        // keyed by interface name, so a repeated name in a row would keep only its last kind.
        for (const auto &[name, k] : interfaces)
            kinds[name] = Kind(k);
        QCOMPARE(AppStore::networkKind(makePath(available, kinds)), kind);
    }

    // Signed out, paths only move `online` and the revision; an equal path changes nothing.
    void pathRowsWhileSignedOut()
    {
        Rig rig;
        AppStore &s = *rig.store;
        QSignalSpy online(&s, &AppStore::onlineChanged);
        const network::Path wifi = makePath(true, {{"wlan0", Kind::wifi}});

        // The first path moves the revision from 0 to 1. The store already counted as online, so
        // onlineChanged stays silent.
        rig.deliver(wifi);
        QVERIFY(test::waitUntil([&] { return s.signallingPathRevision() == 1; }));
        QCOMPARE(s.signallingPath()->interfaces, std::set<QString>{"wlan0"});
        QVERIFY(s.online());
        QCOMPARE(online.size(), 0);

        // There is no event to wait for when nothing should happen, so the test lets the loop run
        // for 50 ms and then checks that the revision is still 1.
        rig.deliver(wifi);
        QTest::qWait(50);
        QCOMPARE(s.signallingPathRevision(), std::uint64_t(1));

        // Losing the path moves the revision to 2 and switches online off, which gives the first
        // onlineChanged. The return on ethernet below gives revision 3 and the second signal.
        rig.deliver(makePath(false, {}));
        QVERIFY(test::waitUntil([&] { return s.signallingPathRevision() == 2; }));
        QVERIFY(!s.online());
        QCOMPARE(online.size(), 1);

        rig.deliver(makePath(true, {{"eth0", Kind::ethernet}}));
        QVERIFY(test::waitUntil([&] { return s.signallingPathRevision() == 3; }));
        QVERIFY(s.online());
        QCOMPARE(online.size(), 2);
        // Neither the loss nor the return of the network may disable push or move the phase while
        // no session is open.
        QCOMPARE(rig.push->disables, 0);
        QCOMPARE(s.phase(), AppStore::Phase::loading);
    }

    // The feed follows the foreground unless the device is offline; test mode leaves it alone.
    void foregroundDrivesTheFeed_data()
    {
        // The last column is the feed's expected state after the call. The feed is set to true
        // beforehand, so true in the "test mode" row means the store left it untouched, although
        // the store itself went inactive.
        QTest::addColumn<bool>("testMode");
        QTest::addColumn<bool>("offline");
        QTest::addColumn<bool>("active");
        QTest::addColumn<bool>("feedForeground");
        QTest::newRow("active") << false << false << true << true;
        QTest::newRow("active while offline") << false << true << true << false;
        QTest::newRow("inactive") << false << false << false << false;
        QTest::newRow("test mode") << true << false << false << true;
    }

    void foregroundDrivesTheFeed()
    {
        QFETCH(bool, testMode);
        QFETCH(bool, offline);
        QFETCH(bool, active);
        QFETCH(bool, feedForeground);
        Rig rig;
        AppStoreOptions options;
        options.realtime = rig.feed.get();
        options.diagnostics = rig.diagnostics.get();
        options.defaults = rig.client.defaults.get();
        options.pathSource = [paths = rig.paths] { return std::make_unique<test::ScriptedPathSource>(paths); };
        // The old store is dropped before the new one is built. Assignment alone would construct
        // the new store first, while the old one was still attached to the same feed and phone.
        rig.store.reset();
        rig.store = std::make_unique<AppStore>(*rig.client.api, *rig.phone->phone, testMode, rig.push, std::nullopt,
                                               &rig.availability, rig.vault, options);
        // Starting from true makes the rows that expect false meaningful: only the store can have
        // turned the feed off.
        rig.feed->setForeground(true);
        AppStoreProbe::setLocallyOffline(*rig.store, offline);
        rig.store->setForeground(active);
        // The store's own flag follows the call in every row, also offline and in test mode. Only
        // the passing on to the feed depends on those conditions.
        QCOMPARE(rig.store->foreground(), active);
        QCOMPARE(rig.feed->foreground(), feedForeground);
    }

    // The phone's callbacks reach the store while it lives and nothing after.
    void phoneCallbacksHoldTheStoreWeakly()
    {
        // The phone outlives the store in this test and is called again after the store is gone.
        // Nothing is compared at the end: the test passes if the late callbacks and notifications
        // run without reaching a destroyed store.
        Rig rig;
        QVERIFY(rig.phone->phone->onCallEnded && rig.phone->phone->onCallsChanged);
        rig.phone->phone->onCallsChanged();
        // Gives any work started by the callback time to run while the store is still alive.
        QTest::qWait(20);
        rig.store.reset();
        rig.phone->phone->onCallsChanged();
        rig.phone->phone->onCallEnded(phone::NativeCall());
        // These two notifications reach listeners through the shared center and not through the
        // phone, so they cover a second way into a store that no longer exists.
        NotificationCenter::defaultCenter().post(QString::fromLatin1(api::MobileAPI::sessionExpiredNotification));
        NotificationCenter::defaultCenter().post(QStringLiteral("velmora.app.registrationChanged"));
        // Work put off by the calls above would run only now, so the loop is kept going a little
        // before the test ends.
        QTest::qWait(50);
    }

    // A completion counts once, whether it comes before or after the wait begins; a waiter
    // resumed before its wait lets the wait end at once.
    void awaitablesResumeOnce()
    {
        // Two separately obtained resolvers compete for one completion. The first value, 1, stays,
        // and the later 2 is ignored.
        Completion<int> early;
        early.resolver()(1);
        early.resolver()(2);
        QCOMPARE(test::run(awaitCompletion(early)).value, std::optional(1));

        Completion<int> late;
        // A QCoro task starts running at once, so it has already reached its wait when isReady()
        // is checked. This makes it the case where the value arrives after the wait has begun.
        auto pending = awaitCompletion(late);
        QVERIFY(!pending.isReady());
        QTimer::singleShot(10, [resolve = late.resolver()] { resolve(7); });
        QCOMPARE(test::run(std::move(pending)).value, std::optional(7));

        // Resuming before anyone waits must be remembered, or the wait would never end. The second
        // resume() shows that a repeated call has no further effect.
        StoreWaiter waiter;
        waiter.resume();
        waiter.resume();
        QVERIFY(test::run(awaitWaiter(waiter)).done);
        StoreWaiter suspended;
        auto waiting = awaitWaiter(suspended);
        QVERIFY(!waiting.isReady());
        // The task is ready as soon as resume() returns, without any turn of the event loop, so
        // the waiting coroutine continues inside this call.
        suspended.resume();
        QVERIFY(waiting.isReady());
    }

    // The default sleep ends at its time, or soon after a cancellation.
    void timerSleepEndsOnCancel()
    {
        CancellationToken cancel;
        QElapsedTimer timer;
        timer.start();
        // The lambda cancels through its own copy of the token, so copies must share one state for
        // the sleeping coroutine to notice.
        QTimer::singleShot(50, [cancel] { cancel.cancel(); });
        QVERIFY(test::run(timerSleep(std::chrono::milliseconds(5000), cancel)).done);
        // The sleep asked for 5000 ms and is cancelled after 50. The limit of 1000 ms leaves room
        // for a slow machine and still proves that the sleep was cut short.
        QVERIFY2(timer.elapsed() < 1000, qPrintable(QString::number(timer.elapsed())));
        timer.restart();
        QVERIFY(test::run(timerSleep(std::chrono::milliseconds(60), CancellationToken())).done);
        // The lower bound is 55 and not 60 because a timer may fire slightly early, as Qt's coarse
        // timers can.
        QVERIFY(timer.elapsed() >= 55);
    }

    // The local teardown empties every session-bound field and leaves the rest.
    void tearDownEndsTheSessionLocally()
    {
        // Each field is first given a value unlike its starting one, so an empty field afterwards
        // can only come from the teardown. A new field bound to the session should be filled here
        // and checked below.
        Rig rig;
        AppStore &s = *rig.store;
        AppStoreProbe::setPhase(s, AppStore::Phase::signedIn);
        AppStoreProbe::setContext(s, context(tenant(7, "acme"), std::nullopt));
        AppStoreProbe::setContacts(s, {api::PersonalContact{7, "Rui", "912345678", {}, false}});
        AppStoreProbe::setDirectory(s, {api::DirectoryUser{1, "Ana", {{"201", {}}}, {"disponivel"}}});
        api::CallHistoryItem item;
        item.id = "h1";
        AppStoreProbe::setHistory(s, {item});
        AppStoreProbe::setTags(s, {api::ContactTag{"Loja", "210000000", {}}});
        AppStoreProbe::setPresence(s, api::AgentPresence{"ausente", "ausente"});
        AppStoreProbe::setDesiredPresence(s, QStringLiteral("offline"));
        AppStoreProbe::setLocallyOffline(s, true);
        AppStoreProbe::setDesktopExtensionUnavailable(s, true);
        api::CallNoteDraft draft;
        draft.id = QUuid(uuidA);
        AppStoreProbe::setCallNoteDrafts(s, {draft});
        AppStoreProbe::setSelectedCallNoteId(s, QUuid(uuidA));
        AppStoreProbe::setCallNoteScope(s, QStringLiteral("42-7"));
        AppStoreProbe::setCallNoteError(s, QStringLiteral("e"));
        AppStoreProbe::setCallNoteNotice(s, QStringLiteral("n"));
        AppStoreProbe::setCallContexts(s, {{"c1", api::NumberCallContext{"912", {}, {}}}});
        AppStoreProbe::setCallContextErrors(s, {{"c1", "x"}});
        AppStoreProbe::setSavedCallNotes(s, {{"c1", {}}});
        AppStoreProbe::setSavedCallNoteErrors(s, {{"c1", "x"}});
        AppStoreProbe::setLoadingSavedCallNotes(s, {"c1"});
        s.setSectionError(QStringLiteral("x"), QStringLiteral("sip"));
        AppStoreProbe::setSyncedPush(s, {"voip:production:ab"});
        AppStoreProbe::setServerPushTokenIds(s, {{"voip", {uuidA}}});
        AppStoreProbe::setReconnectAttempt(s, 3);
        AppStoreProbe::setTransferLoading(s, true);
        AppStoreProbe::setTransferDirectoryError(s, QStringLiteral("t"));
        AppStoreProbe::setGeneration(s, 5);
        // This error, the working flag, the offline state, the notification status and the
        // generation above are not tied to the session. They are set away from their defaults so
        // that a teardown that resets too much is caught.
        AppStoreProbe::setError(s, QStringLiteral("kept"));
        AppStoreProbe::setWorking(s, true);
        AppStoreProbe::setOnline(s, false);
        AppStoreProbe::setNotificationStatus(s, QStringLiteral("granted"));
        // Taken just before the teardown, because the check below is about a step of one and not
        // about a fixed number.
        const int transferGeneration = s.transferDirectoryGeneration();

        // The checks follow without any event loop in between, so all of the clearing has to be
        // finished when this call returns.
        s.tearDownSession();

        QCOMPARE(s.phase(), AppStore::Phase::signedOut);
        QVERIFY(!s.context() && s.contacts().empty() && s.directory().empty() && s.history().empty() && s.tags().empty());
        // The derived indexes must empty together with their lists, or names from the ended
        // session would still be found.
        QVERIFY(s.contactNames().entries().isEmpty() && s.extensionNames().isEmpty());
        QVERIFY(!s.presence() && !s.desiredPresence() && !s.locallyOffline() && !s.desktopExtensionUnavailable());
        QVERIFY(s.callNoteDrafts().empty() && !s.selectedCallNoteId() && !s.callNoteScope());
        QVERIFY(!s.callNoteError() && !s.callNoteNotice());
        QVERIFY(s.callContexts().empty() && s.callContextErrors().isEmpty() && s.savedCallNotes().empty());
        QVERIFY(s.savedCallNoteErrors().isEmpty() && s.loadingSavedCallNotes().isEmpty() && s.sectionErrors().isEmpty());
        // The store held a server token id before the teardown. It is dropped, and it must not
        // turn up among the pending invalidations either.
        QVERIFY(s.syncedPush().isEmpty() && s.serverPushTokenIdsByPurpose().empty() && s.pendingPushInvalidations().isEmpty());
        QCOMPARE(s.reconnectAttempt(), 0);
        QVERIFY(!s.reconnectTaskID() && !s.pendingRenewalReason());
        QVERIFY(!s.transferLoading() && !s.transferDirectoryError());
        // This counter moves on by exactly one instead of going back to zero.
        QCOMPARE(s.transferDirectoryGeneration(), transferGeneration + 1);
        // Left as they were.
        QCOMPARE(s.generation(), 5);
        QCOMPARE(s.error(), std::optional<QString>("kept"));
        QVERIFY(s.working());
        QVERIFY(!s.online());
        QCOMPARE(s.notificationStatus(), QStringLiteral("granted"));
        // The teardown reaches past the store: the phone must have no transfer targets left
        // either.
        QVERIFY(rig.phone->phone->transferTargets().empty());
    }

    // A QML component bound to the store follows its phase and error.
    void qmlBindingsFollowTheStore()
    {
        // The rig is declared first and so destroyed last, which keeps the store alive for as long
        // as the engine and the bound object refer to it.
        Rig rig;
        AppStore &s = *rig.store;
        QQmlEngine engine;
        // Set before the component is created, because the bindings look up "store" when they are
        // first evaluated.
        engine.rootContext()->setContextProperty(QStringLiteral("store"), &s);
        QQmlComponent component(&engine);
        // The check for signedIn compares with the number 2, so it depends on the position of that
        // value in the Phase enum. The contact name is guarded by the length, since the first
        // element of an empty list has no name to read.
        component.setData("import QtQml\n"
                          "QtObject {\n"
                          "  property int phase: store.phase\n"
                          "  property string error: store.error\n"
                          "  property bool signedIn: store.phase === 2\n"
                          "  property int contactCount: store.contacts.length\n"
                          "  property string firstContact: store.contacts.length ? store.contacts[0].name : ''\n"
                          "}\n",
                          QUrl());
        // create() returns null when the QML does not compile or load, and the error text then
        // says why.
        std::unique_ptr<QObject> object(component.create());
        QVERIFY2(object, qPrintable(component.errorString()));
        QCOMPARE(object->property("phase").toInt(), int(AppStore::Phase::loading));
        QCOMPARE(object->property("error").toString(), QString());

        // The bindings are evaluated again as part of each NOTIFY, so the new values can be read
        // straight away. A property without a working signal would leave the old value here.
        AppStoreProbe::setPhase(s, AppStore::Phase::signedIn);
        AppStoreProbe::setError(s, QStringLiteral("A sessão expirou. Entra novamente."));
        AppStoreProbe::setContacts(s, {api::PersonalContact{7, "Rui Sá", "912345678", {}, false}});
        QCOMPARE(object->property("phase").toInt(), int(AppStore::Phase::signedIn));
        QVERIFY(object->property("signedIn").toBool());
        QCOMPARE(object->property("error").toString(), QStringLiteral("A sessão expirou. Entra novamente."));
        QCOMPARE(object->property("contactCount").toInt(), 1);
        QCOMPARE(object->property("firstContact").toString(), QStringLiteral("Rui Sá"));

        // A null error has to arrive in QML as something a string property accepts, and it reads
        // back as an empty string.
        AppStoreProbe::setError(s, std::nullopt);
        AppStoreProbe::setPhase(s, AppStore::Phase::restoreFailed);
        QCOMPARE(object->property("error").toString(), QString());
        QCOMPARE(object->property("phase").toInt(), int(AppStore::Phase::restoreFailed));
    }
};

// The main function uses QCoreApplication, which gives timers and coroutines an event loop without
// needing a display. The moc output is included below because the Q_OBJECT class is defined in
// this source and not in a header.
QTEST_GUILESS_MAIN(TstStoreModel)
#include "tst_store_model.moc"
