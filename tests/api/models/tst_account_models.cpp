/*
 * Checks how strictly the account records decode from JSON. For each record a function builds a
 * table once, a `_data` slot turns it into rows, and the slot of the same name decodes each row
 * and compares the result with the body. Qt Test runs the `_data` slot first, and both slots share
 * one static table, so rows and checks agree on the fields. The slots after those pairs use
 * hand-written bodies for nested failures, empty values, equality and a response that takes any
 * JSON value.
 */
#include "api/models/account.h"
#include "decode_table.h"

#include <QTest>

using namespace velmora;
using namespace velmora::api;
using decodetable::Table;

namespace {

// Also spliced into the device and user bodies as a nested object, so it must stay a complete JSON
// object by itself.
const char *const kTenant = R"({"id":7,"name":"Equipa Norte","slug":"equipa-norte"})";
// Holds all five keys listed in pushTokenTable(), because checkRow() demands a non-null value for
// each listed key, optional or not. pushTokenEquality() also needs `invalidated_at` to be present
// here.
const char *const kPushToken =
    R"({"id":"pt-1","provider":"apns","purpose":"voip","environment":"production","invalidated_at":"2025-03-01T09:15:00Z"})";

const Table<Tenant> &tenantTable()
{
    // Built on the first call and kept until the program ends, so the returned reference stays
    // valid for both slots. From `id` alone come the rows missing, null, "7", 7.5 and true, which
    // must all fail.
    static const Table<Tenant> t{kTenant,
                                 {DECODE_FIELD(Tenant, id, Integer, Required), DECODE_FIELD(Tenant, name, String, Required),
                                  DECODE_FIELD(Tenant, slug, String, Required)}};
    return t;
}

const Table<UserExtension> &extensionTable()
{
    // With `id` alone required, a body without `number` must decode to an empty optional, while
    // one without `id` must fail. `number` is text: "201" is accepted and the row that puts 42
    // there is refused.
    static const Table<UserExtension> t{
        R"({"id":"ext-1","database_id":31,"tenant":"equipa-norte","number":"201","kind":"mobile","display_name":"Ana"})",
        {DECODE_FIELD(UserExtension, id, String, Required), DECODE_FIELD(UserExtension, database_id, Integer, Optional),
         DECODE_FIELD(UserExtension, tenant, String, Optional), DECODE_FIELD(UserExtension, number, String, Optional),
         DECODE_FIELD(UserExtension, kind, String, Optional), DECODE_FIELD(UserExtension, display_name, String, Optional)}};
    return t;
}

const Table<MobilePushTokenMetadata> &pushTokenTable()
{
    static const Table<MobilePushTokenMetadata> t{
        kPushToken,
        {DECODE_FIELD(MobilePushTokenMetadata, id, String, Required),
         DECODE_FIELD(MobilePushTokenMetadata, provider, String, Required),
         DECODE_FIELD(MobilePushTokenMetadata, purpose, String, Required),
         DECODE_FIELD(MobilePushTokenMetadata, environment, String, Required),
         DECODE_FIELD(MobilePushTokenMetadata, invalidated_at, String, Optional)}};
    return t;
}

const Table<MobileDevice::PreferredExtension> &preferredTable()
{
    using P = MobileDevice::PreferredExtension;
    static const Table<P> t{R"({"id":31,"number":"201"})",
                            {DECODE_FIELD(P, id, Integer, Required), DECODE_FIELD(P, number, String, Required)}};
    return t;
}

const Table<MobileDevice> &deviceTable()
{
    // The leading QByteArray makes `+` join bytes, since two plain literals cannot be added.
    // `push_tokens` needs at least one element, or checkRow() rejects the table. The bad-element
    // row appends {} after the good token, and the error path must then be `push_tokens` or begin
    // with `push_tokens[` or `push_tokens.`.
    static const Table<MobileDevice> t{
        QByteArray(R"({"id":"dev-1","installation_id":"6f1c2a4e-3b5d-4c7e-8f90-a1b2c3d4e5f6","selected_tenant":)") + kTenant +
            R"(,"preferred_extension":{"id":31,"number":"201"},"push_tokens":[)" + kPushToken + "]}",
        {DECODE_FIELD(MobileDevice, id, String, Required), DECODE_FIELD(MobileDevice, installation_id, String, Optional),
         DECODE_FIELD(MobileDevice, selected_tenant, Object, Optional),
         DECODE_FIELD(MobileDevice, preferred_extension, Object, Optional),
         DECODE_FIELD(MobileDevice, push_tokens, ObjectList, Optional)}};
    return t;
}

const Table<MobileUser> &userTable()
{
    // The nested extension leaves out keys that extensionTable() lists as optional. An appended {}
    // still counts as a bad element, because an extension needs its `id`.
    static const Table<MobileUser> t{
        QByteArray(R"({"id":12,"name":"Ana Silva","email":"ana@example.test","role":"agent","tenant":)") + kTenant +
            R"(,"extensions":[{"id":"ext-1","number":"201","kind":"mobile"}]})",
        {DECODE_FIELD(MobileUser, id, Integer, Required), DECODE_FIELD(MobileUser, name, String, Required),
         DECODE_FIELD(MobileUser, email, String, Required), DECODE_FIELD(MobileUser, role, String, Required),
         DECODE_FIELD(MobileUser, tenant, Object, Optional), DECODE_FIELD(MobileUser, extensions, ObjectList, Optional)}};
    return t;
}

const Table<MobileContext> &contextTable()
{
    // User and device carry just their required keys. The rows made here replace or remove each
    // object as a whole; faults deeper inside are left to badElementDeepInsideFailsTheContext().
    static const Table<MobileContext> t{
        R"({"user":{"id":12,"name":"Ana","email":"a@b","role":"agent"},"device":{"id":"dev-1"}})",
        {DECODE_FIELD(MobileContext, user, Object, Required), DECODE_FIELD(MobileContext, device, Object, Required)}};
    return t;
}

const Table<PushTokenResponse> &pushTokenResponseTable()
{
    static const Table<PushTokenResponse> t{QByteArray(R"({"push_token":)") + kPushToken + "}",
                                            {DECODE_FIELD(PushTokenResponse, push_token, Object, Required)}};
    return t;
}

const Table<APIMessage> &messageTable()
{
    // The one field is optional, so the "message absent" row is the body {} and must decode.
    static const Table<APIMessage> t{R"({"message":"Código inválido."})",
                                     {DECODE_FIELD(APIMessage, message, String, Optional)}};
    return t;
}

}  // namespace

class TstAccountModels : public QObject {
    Q_OBJECT
private slots:
    // Qt Test finds the rows of `tenant` by the name `tenant_data`, so the two must be renamed
    // together. Both must also pass the same table, since the key in a row is checked against the
    // error path of the record decoded.
    void tenant_data() { decodetable::addRows(tenantTable()); }
    void tenant() { decodetable::checkRow(tenantTable()); }
    void userExtension_data() { decodetable::addRows(extensionTable()); }
    void userExtension() { decodetable::checkRow(extensionTable()); }
    void pushToken_data() { decodetable::addRows(pushTokenTable()); }
    void pushToken() { decodetable::checkRow(pushTokenTable()); }
    void preferredExtension_data() { decodetable::addRows(preferredTable()); }
    void preferredExtension() { decodetable::checkRow(preferredTable()); }
    void device_data() { decodetable::addRows(deviceTable()); }
    void device() { decodetable::checkRow(deviceTable()); }
    void user_data() { decodetable::addRows(userTable()); }
    void user() { decodetable::checkRow(userTable()); }
    void context_data() { decodetable::addRows(contextTable()); }
    void context() { decodetable::checkRow(contextTable()); }
    void pushTokenResponse_data() { decodetable::addRows(pushTokenResponseTable()); }
    void pushTokenResponse() { decodetable::checkRow(pushTokenResponseTable()); }
    void message_data() { decodetable::addRows(messageTable()); }
    void message() { decodetable::checkRow(messageTable()); }

    // Empty is not the same as absent: a required string may be "", and an empty list must give a
    // present, empty vector.
    void contextWithBareUserAndDevice()
    {
        const auto c = json::decode<MobileContext>(
            R"({"user":{"id":12,"name":"","email":"","role":"","extensions":[]},"device":{"id":"dev-1"}})");
        QVERIFY(!c.user.tenant);
        // The left side guards the dereference, which would be undefined on an empty optional.
        QVERIFY(c.user.extensions && c.user.extensions->empty());
        // A null QString compares equal to an empty one, so this holds whichever of the two the
        // decoder yields.
        QCOMPARE(c.user.name, QString());
        QVERIFY(!c.device.installation_id && !c.device.selected_tenant && !c.device.preferred_extension &&
                !c.device.push_tokens);
    }

    void badElementDeepInsideFailsTheContext()
    {
        // The first token is complete and the second lacks the required `environment`. The error
        // must pass up through the list, the device and the context, although `push_tokens` and
        // `environment` sit at different levels and the list itself is optional.
        QVERIFY_THROWS_EXCEPTION(json::DecodeError,
                                 json::decode<MobileContext>(R"({"user":{"id":1,"name":"","email":"","role":""},
                                     "device":{"id":"d","push_tokens":[)" + QByteArray(kPushToken) +
                                                             R"(,{"id":"pt-2","provider":"apns","purpose":"voip"}]}})"));
    }

    // The copies differ solely in `invalidated_at` after the first reset, which proves that
    // equality looks at that field. After the second reset both are absent, and two absent values
    // must compare equal.
    void pushTokenEquality()
    {
        auto a = json::decode<MobilePushTokenMetadata>(kPushToken);
        auto b = a;
        QVERIFY(a == b);
        b.invalidated_at.reset();
        QVERIFY(!(a == b));
        a.invalidated_at.reset();
        QVERIFY(a == b);
    }

    // Written by hand because the body need not be an object here, while addRows() starts from an
    // object with listed keys.
    void emptyResponseAcceptsAnyJson_data()
    {
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<bool>("decodes");
        // The explicit QByteArray is needed: Qt Test stores a bare literal as QString, which would
        // not match the column's type.
        QTest::newRow("object") << QByteArray("{}") << true;
        QTest::newRow("object with data") << QByteArray(R"({"ok":true,"x":[1]})") << true;
        QTest::newRow("array") << QByteArray("[1,2]") << true;
        QTest::newRow("bare number") << QByteArray("1") << true;
        QTest::newRow("null") << QByteArray("null") << true;
        QTest::newRow("empty body") << QByteArray("") << false;
        // Put between brackets this would read as the valid array [1,2], so a decoder that wraps
        // bare values must still refuse it. The last row does the same with brackets of its own,
        // giving [1],[2].
        QTest::newRow("two values") << QByteArray("1,2") << false;
        QTest::newRow("not JSON") << QByteArray("<html>") << false;
        QTest::newRow("truncated") << QByteArray(R"({"ok":)") << false;
        QTest::newRow("closing bracket smuggled") << QByteArray("1],[2") << false;
    }

    void emptyResponseAcceptsAnyJson()
    {
        QFETCH(QByteArray, body);
        QFETCH(bool, decodes);
        // Becomes true only if decode() returns. Just DecodeError counts as a refusal; another
        // exception type would escape and fail the test.
        bool decoded = false;
        try {
            json::decode<EmptyResponse>(body);
            decoded = true;
        } catch (const json::DecodeError &) {
        }
        QCOMPARE(decoded, decodes);
    }
};

// Runs on QCoreApplication, so no display is needed. The moc output is included below because the
// Q_OBJECT class lives in a .cpp file.
QTEST_GUILESS_MAIN(TstAccountModels)
#include "tst_account_models.moc"
