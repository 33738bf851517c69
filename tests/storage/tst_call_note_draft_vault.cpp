// Both call-note draft vaults: lists per scope; the keychain vault's stored form and failures.
#include "storage_rig.h"

#include "api/models/json.h"
#include "storage/call_note_draft_vault.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTest>

using namespace velmora;
using namespace velmora::storage;
using velmora::api::CallNoteDraft;
using velmora::test::StorageRig;
using Op = MemoryKeychainBackend::Operation;
using Drafts = std::vector<CallNoteDraft>;

namespace {

// Builds a draft whose fields derive from the text, so drafts with different texts differ in more
// than their id: text "short" gives callId "call-short". The optional fields stay unset unless
// full is true.
CallNoteDraft draft(const char *id, const QString &text, bool full = false)
{
    CallNoteDraft d;
    // The id must be a well-formed UUID string, because fromString gives a null UUID for anything
    // else instead of failing.
    d.id = QUuid::fromString(QLatin1String(id));
    d.callId = "call-" + text;
    d.number = "+351210000000";
    d.text = text;
    if (full) {
        d.from = "+351910000000";
        d.to = "201";
        d.startedAtIso = "2025-03-01T09:15:00Z";
        d.submittedText = text.trimmed();
    }
    return d;
}

const char *const kIdA = "6f1c2a4e-3b5d-4c7e-8f90-a1b2c3d4e5f6";
const char *const kIdB = "0a1b2c3d-4e5f-4a6b-8c7d-9e0f1a2b3c4d";
const char *const kIdC = "ffffffff-0000-4000-8000-000000000001";

// The rig is declared first because members are initialised in declaration order and the secure
// vault is built from the rig's store.
struct Vaults {
    StorageRig rig;
    SecureCallNoteDraftVault secure{*rig.store};
    MemoryCallNoteDraftVault memory;

    // Any name other than "secure" selects the memory vault, so a misspelt row would quietly test
    // the wrong one.
    CallNoteDraftVault &pick(const QString &name)
    {
        if (name == "secure")
            return secure;
        return memory;
    }
};

}  // namespace

class TstCallNoteDraftVault : public QObject {
    Q_OBJECT

    void bothVaults()
    {
        // This helper is not a slot, so Qt Test does not run it as a test. The _data slots call
        // it, and each matching test then runs once per vault.
        QTest::addColumn<QString>("vault");
        QTest::newRow("secure") << "secure";
        QTest::newRow("memory") << "memory";
    }

private slots:
    void initTestCase() { velmora::test::isolateUserDefaults(); }

    void neverSavedScopeIsEmpty_data() { bothVaults(); }
    void neverSavedScopeIsEmpty()
    {
        QFETCH(QString, vault);
        // Fresh vaults for each row keep one run's saved lists out of the next.
        Vaults v;
        QVERIFY(v.pick(vault).load("12-34").empty());
    }

    void listsArePerScopeInSavedOrder_data() { bothVaults(); }
    void listsArePerScopeInSavedOrder()
    {
        QFETCH(QString, vault);
        Vaults v;
        CallNoteDraftVault &drafts = v.pick(vault);
        // One draft has its optional fields set and the other does not, so the round trip covers
        // both shapes.
        const Drafts a = {draft(kIdB, "second first", true), draft(kIdA, "then this")};
        const Drafts b = {draft(kIdC, "other scope")};
        drafts.save(a, "12-34");
        drafts.save(b, "12-35");
        QCOMPARE(drafts.load("12-34"), a);
        QCOMPARE(drafts.load("12-35"), b);

        // A save replaces the whole list of its scope only.
        drafts.save({a[1]}, "12-34");
        QCOMPARE(drafts.load("12-34"), Drafts({a[1]}));
        QCOMPARE(drafts.load("12-35"), b);
    }

    void emptyListIsStoredAsSuch_data() { bothVaults(); }
    void emptyListIsStoredAsSuch()
    {
        QFETCH(QString, vault);
        Vaults v;
        CallNoteDraftVault &drafts = v.pick(vault);
        drafts.save({draft(kIdA, "x")}, "12-34");
        drafts.save({}, "12-34");
        QVERIFY(drafts.load("12-34").empty());
        // An empty load cannot tell a saved empty list from a scope never saved, so the stored
        // state is checked directly: an item holding "[]" in the keychain, or an entry for the
        // scope in memory.
        if (vault == "secure")
            QCOMPARE(v.rig.item("call-note-drafts-v1-12-34"), QByteArray("[]"));
        else
            QCOMPARE(v.memory.draftsByScope.count("12-34"), 1u);
    }

    void keychainFormIsAJsonArrayUnderTheScopesAccount()
    {
        Vaults v;
        // The space, slash, quotes and non-ASCII letters must reach the account name unescaped.
        const QString scope = QStringLiteral("12-34 / çã \"x\"");
        v.secure.save({draft(kIdA, "full", true), draft(kIdB, "short")}, scope);
        // Two drafts yield a single account, since the whole list is one item. A mismatch returns
        // here, before the item is dereferenced below.
        QCOMPARE(v.rig.keychain->accounts(StorageRig::service()), QStringList({"call-note-drafts-v1-" + scope}));
        QCOMPARE(SecureCallNoteDraftVault::account(scope), "call-note-drafts-v1-" + scope);

        const QJsonDocument doc = QJsonDocument::fromJson(*v.rig.item("call-note-drafts-v1-" + scope));
        QVERIFY(doc.isArray());
        const QJsonArray array = doc.array();
        QCOMPARE(array.size(), 2);
        // QJsonObject returns its keys sorted, so the expected names are alphabetical whatever
        // order they were written in.
        QCOMPARE(array[0].toObject().keys(), QStringList({"callId", "from", "id", "number", "startedAtIso",
                                                           "submittedText", "text", "to"}));
        // Ids are stored in upper case: "6f1c2a4e-..." becomes "6F1C2A4E-...".
        QCOMPARE(array[0].toObject().value("id").toString(), QString::fromLatin1(kIdA).toUpper());
        // Unset optional fields are left out of the object, not written as null.
        QCOMPARE(array[1].toObject().keys(), QStringList({"callId", "id", "number", "text"}));
    }

    void undecodableItemFailsUntilReplaced_data()
    {
        QTest::addColumn<QByteArray>("stored");
        QTest::newRow("object") << QByteArray("{\"id\":\"6f1c2a4e-3b5d-4c7e-8f90-a1b2c3d4e5f6\"}");
        QTest::newRow("not JSON") << QByteArray("not json");
        // Here the array itself is valid but its element has no id; one bad element fails the
        // whole load.
        QTest::newRow("bad element") << QByteArray("[{\"callId\":\"c\",\"number\":\"1\",\"text\":\"t\"}]");
        QTest::newRow("null element") << QByteArray("[null]");
    }
    void undecodableItemFailsUntilReplaced()
    {
        QFETCH(QByteArray, stored);
        Vaults v;
        v.rig.put("call-note-drafts-v1-12-34", stored);
        QVERIFY_THROWS_EXCEPTION(json::DecodeError, v.secure.load("12-34"));
        // The second load must fail like the first, and the stored bytes must be unchanged
        // afterwards: a failed load neither deletes nor resets the item.
        QVERIFY_THROWS_EXCEPTION(json::DecodeError, v.secure.load("12-34"));
        QCOMPARE(v.rig.item("call-note-drafts-v1-12-34"), stored);

        // Saving works over an undecodable item and makes the scope loadable again.
        v.secure.save({draft(kIdA, "fresh")}, "12-34");
        QCOMPARE(v.secure.load("12-34"), Drafts({draft(kIdA, "fresh")}));
    }

    void keychainFailuresAreThrown()
    {
        Vaults v;
        // Nothing is stored here, so a load that swallowed the error would look like a scope never
        // saved. It must throw instead of returning an empty list.
        v.rig.keychain->failWith(Op::Copy, keychain_status::interactionNotAllowed);
        v.rig.keychain->failWith(Op::Update, keychain_status::interactionNotAllowed);
        QVERIFY_THROWS_EXCEPTION(VelmoraKeychainError, v.secure.load("12-34"));
        QVERIFY_THROWS_EXCEPTION(VelmoraKeychainError, v.secure.save({draft(kIdA, "x")}, "12-34"));
    }
};

QTEST_GUILESS_MAIN(TstCallNoteDraftVault)
#include "tst_call_note_draft_vault.moc"
