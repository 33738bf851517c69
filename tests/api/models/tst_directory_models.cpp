/*
 * Checks how contacts, tags and directory users are decoded, and what is derived from the users:
 * presence labels, a map from extension to name, and a sorted list of transfer targets. The decode
 * tests share one table between each _data slot and the slot that checks its rows, and the
 * response bodies wrap the single-item bodies. The derived tests build their users in code and do
 * not go through JSON. initTestCase() sets the default locale before any of them runs.
 */
#include "api/models/directory.h"
#include "decode_table.h"

#include <QTest>

using namespace velmora;
using namespace velmora::api;
using decodetable::Table;

namespace {

// Serves as a body of its own, as a list element, as a single wrapped object, and as the starting
// point of the test that writes a contact back to JSON.
const char *const kContact = R"({"id":41,"name":"Rui Costa","number":"912 345 678","canonicalNumber":"+351912345678","favorite":true})";
const char *const kTag = R"({"name":"Fornecedor","number":"213 000 000","canonicalNumber":"+351213000000"})";
const char *const kUser =
    R"({"id":5,"name":"Ana","extensions":[{"number":"201","display_name":"Ana, secretária"}],"presence":{"effectiveState":"disponivel"}})";

const Table<PersonalContact> &contactTable()
{
    static const Table<PersonalContact> t{
        kContact,
        {DECODE_FIELD(PersonalContact, id, Integer, Required), DECODE_FIELD(PersonalContact, name, String, Required),
         DECODE_FIELD(PersonalContact, number, String, Required),
         DECODE_FIELD(PersonalContact, canonicalNumber, String, Optional),
         DECODE_FIELD(PersonalContact, favorite, Bool, Required)}};
    return t;
}

const Table<ContactsResponse> &contactsTable()
{
    static const Table<ContactsResponse> t{QByteArray(R"({"contacts":[)") + kContact + "]}",
                                           {DECODE_FIELD(ContactsResponse, contacts, ObjectList, Required)}};
    return t;
}

// Here the key is "contact" with one object, while the list response uses "contacts" with an
// array.
const Table<ContactResponse> &contactResponseTable()
{
    static const Table<ContactResponse> t{QByteArray(R"({"contact":)") + kContact + "}",
                                          {DECODE_FIELD(ContactResponse, contact, Object, Required)}};
    return t;
}

// Unlike a contact, a tag has no id among its fields; only the canonical number may be missing.
const Table<ContactTag> &tagTable()
{
    static const Table<ContactTag> t{
        kTag,
        {DECODE_FIELD(ContactTag, name, String, Required), DECODE_FIELD(ContactTag, number, String, Required),
         DECODE_FIELD(ContactTag, canonicalNumber, String, Optional)}};
    return t;
}

const Table<TagsResponse> &tagsTable()
{
    static const Table<TagsResponse> t{QByteArray(R"({"tags":[)") + kTag + "]}",
                                       {DECODE_FIELD(TagsResponse, tags, ObjectList, Required)}};
    return t;
}

// display_name is written with an underscore while the other keys of these bodies use camel case.
// displayNameKeyIsExact() guards that spelling.
const Table<DirectoryUser::ExtensionNumber> &extensionTable()
{
    using E = DirectoryUser::ExtensionNumber;
    static const Table<E> t{R"({"number":"201","display_name":"Ana"})",
                            {DECODE_FIELD(E, number, String, Required), DECODE_FIELD(E, display_name, String, Optional)}};
    return t;
}

const Table<DirectoryUser::Presence> &presenceTable()
{
    using P = DirectoryUser::Presence;
    static const Table<P> t{R"({"effectiveState":"em_chamada"})", {DECODE_FIELD(P, effectiveState, String, Required)}};
    return t;
}

// Presence is required in a user and effectiveState is required in a presence, so a decoded user
// has a state that can be turned into a label.
const Table<DirectoryUser> &userTable()
{
    static const Table<DirectoryUser> t{
        kUser,
        {DECODE_FIELD(DirectoryUser, id, Integer, Required), DECODE_FIELD(DirectoryUser, name, String, Required),
         DECODE_FIELD(DirectoryUser, extensions, ObjectList, Required),
         DECODE_FIELD(DirectoryUser, presence, Object, Required)}};
    return t;
}

const Table<DirectoryResponse> &directoryTable()
{
    static const Table<DirectoryResponse> t{QByteArray(R"({"users":[)") + kUser + "]}",
                                            {DECODE_FIELD(DirectoryResponse, users, ObjectList, Required)}};
    return t;
}

// The extensions get no display name, so names in the map and the targets can only come from the
// user's own name.
DirectoryUser user(qint64 id, const QString &name, const QStringList &numbers, const QString &state = "disponivel")
{
    DirectoryUser u;
    u.id = id;
    u.name = name;
    for (const QString &n : numbers)
        u.extensions.push_back({n, std::nullopt});
    u.presence.effectiveState = state;
    return u;
}

QStringList names(const std::vector<InternalTransferTarget> &targets)
{
    QStringList out;
    for (const auto &t : targets)
        out << t.name;
    return out;
}

}  // namespace

class TstDirectoryModels : public QObject {
    Q_OBJECT
private slots:
    // QtTest calls this once before the other slots, so code that asks for the default locale sees
    // Portuguese whatever the machine is set to.
    void initTestCase() { QLocale::setDefault(QLocale(QLocale::Portuguese, QLocale::Portugal)); }

    void personalContact_data() { decodetable::addRows(contactTable()); }
    void personalContact() { decodetable::checkRow(contactTable()); }
    void contactsResponse_data() { decodetable::addRows(contactsTable()); }
    void contactsResponse() { decodetable::checkRow(contactsTable()); }
    void contactResponse_data() { decodetable::addRows(contactResponseTable()); }
    void contactResponse() { decodetable::checkRow(contactResponseTable()); }
    void contactTag_data() { decodetable::addRows(tagTable()); }
    void contactTag() { decodetable::checkRow(tagTable()); }
    void tagsResponse_data() { decodetable::addRows(tagsTable()); }
    void tagsResponse() { decodetable::checkRow(tagsTable()); }
    void extensionNumber_data() { decodetable::addRows(extensionTable()); }
    void extensionNumber() { decodetable::checkRow(extensionTable()); }
    void presence_data() { decodetable::addRows(presenceTable()); }
    void presence() { decodetable::checkRow(presenceTable()); }
    void directoryUser_data() { decodetable::addRows(userTable()); }
    void directoryUser() { decodetable::checkRow(userTable()); }
    void directoryResponse_data() { decodetable::addRows(directoryTable()); }
    void directoryResponse() { decodetable::checkRow(directoryTable()); }

    // The camel-case key is not taken for display_name. Decoding still succeeds, because the field
    // is optional, and simply leaves it unset.
    void displayNameKeyIsExact()
    {
        const auto e = json::decode<DirectoryUser::ExtensionNumber>(R"({"number":"201","displayName":"Ana"})");
        QVERIFY(!e.display_name);
    }

    // What decides is whether the optional holds a value, not whether the text is empty.
    void contactWritesCanonicalNumberOnlyWhenPresent()
    {
        auto c = json::decode<PersonalContact>(kContact);
        c.canonicalNumber.reset();
        QVERIFY(!c.toJson().contains("canonicalNumber"));
        // A null QString inside the optional is still a value, so the key is written with an empty
        // string.
        c.canonicalNumber = QString();
        QCOMPARE(c.toJson().value("canonicalNumber"), QJsonValue(QString()));
        // The copy differs only in favorite and has the same id, so equality has to look beyond
        // the id.
        auto other = c;
        other.favorite = !c.favorite;
        QVERIFY(!(other == c));
        QCOMPARE(other.id, c.id);
    }

    // States are matched exactly and everything else reads "Offline", so a wrong capital or a
    // stray space turns a known state into an unknown one.
    void presenceLabels_data()
    {
        QTest::addColumn<QString>("state");
        QTest::addColumn<QString>("label");
        QTest::newRow("disponivel") << "disponivel" << "Disponível";
        QTest::newRow("em_chamada") << "em_chamada" << "Em chamada";
        QTest::newRow("ocupado") << "ocupado" << "Ocupado";
        QTest::newRow("ausente") << "ausente" << "Ausente";
        QTest::newRow("nao_incomodar") << "nao_incomodar" << "Não incomodar";
        QTest::newRow("capital D") << "Disponivel" << "Offline";
        QTest::newRow("offline") << "offline" << "Offline";
        QTest::newRow("empty") << "" << "Offline";
        QTest::newRow("trailing space") << "ocupado " << "Offline";
    }

    void presenceLabels()
    {
        QFETCH(QString, state);
        QFETCH(QString, label);
        QCOMPARE(DirectoryUser::Presence::label(state), label);
    }

    // Extension 200 is listed by users 1 and 2, so it names nobody for certain and is left out.
    // Extension 201 is listed twice for the same user and stays.
    void extensionNameMap()
    {
        // Names are trimmed, so " Ana \n" becomes "Ana", and a name of spaces only leaves its
        // extension out of the map. Extensions are not trimmed: " 204" keeps its space as a key.
        const std::vector<DirectoryUser> users{
            user(1, " Ana \n", {"201", "200"}),
            user(2, "Bruno", {"200", "202"}),
            user(3, "   ", {"203"}),
            user(1, "Ana", {"201"}),  // the same user listed again
            user(4, "Carla", {" 204"}),
        };
        const QHash<QString, QString> map = DirectoryUser::extensionNameMap(users);
        const QHash<QString, QString> expected{{"201", "Ana"}, {"202", "Bruno"}, {" 204", "Carla"}};
        QCOMPARE(map, expected);
        QVERIFY(DirectoryUser::extensionNameMap({}).isEmpty());
    }

    // An extension is kept when it has 2 to 16 digits and nothing else, differs from the number
    // passed in, and was not already taken by another target.
    void transferTargets()
    {
        // Of Ana's numbers, "7" is too short, the 17-digit one too long, and "2*1" is not all
        // digits. Bruno's 200 is dropped because Ana's is kept, while his 99 and 16-digit number
        // sit on the limits and pass.
        const std::vector<DirectoryUser> users{
            user(1, " Ana ", {"200", "7", "12345678901234567", "2*1", "210"}, "ocupado"),
            user(2, "Bruno", {"200", "99", "1234567890123456"}, "xpto"),
            user(3, "Carla", {"300"}),
            user(4, "Sem extensões", {}),
        };
        // Passing 300 removes Carla's only extension, so she disappears from the list, as does the
        // user who has none.
        const auto targets = InternalTransferTarget::targets(users, QStringLiteral("300"));
        // Names are kept with their spaces here, unlike in extensionNameMap(), and the unknown
        // state "xpto" becomes "Offline".
        const std::vector<InternalTransferTarget> expected{
            {" Ana ", "200", "Ocupado"},
            {" Ana ", "210", "Ocupado"},
            {"Bruno", "99", "Offline"},
            {"Bruno", "1234567890123456", "Offline"},
        };
        QCOMPARE(targets, expected);
    }

    void targetsSortLikeAFileManager_data()
    {
        QTest::addColumn<QStringList>("input");
        QTest::addColumn<QStringList>("sorted");
        // Plain text order would put "Ana 10" before "ana 9"; the digits have to be compared as
        // the numbers 10 and 9.
        QTest::newRow("digits by value, case ignored") << QStringList{"Ana 10", "ana 9", "Bruno"}
                                                       << QStringList{"ana 9", "Ana 10", "Bruno"};
        QTest::newRow("accents after plain") << QStringList{"Élia", "Elia", "Eduardo"}
                                             << QStringList{"Eduardo", "Elia", "Élia"};
        // Names that differ only in case still have a fixed order, with lower case ahead of upper
        // case.
        QTest::newRow("case tie broken") << QStringList{"ana", "ANA", "Ana"} << QStringList{"ana", "Ana", "ANA"};
        // The first letter is a full-width B, whose code point lies far beyond the plain letters.
        // It must still sort as a B, between Ana and Carla.
        QTest::newRow("full width alike") << QStringList{QString::fromUtf8("Ｂruno"), "Ana", "Carla"}
                                          << QStringList{"Ana", QString::fromUtf8("Ｂruno"), "Carla"};
    }

    void targetsSortLikeAFileManager()
    {
        QFETCH(QStringList, input);
        QFETCH(QStringList, sorted);
        std::vector<DirectoryUser> users;
        // Each user gets a number of its own, from 10 upwards, so none is dropped as a duplicate
        // or for being too short.
        for (int i = 0; i < input.size(); ++i)
            users.push_back(user(i, input[i], {QString::number(10 + i)}));
        const auto forward = InternalTransferTarget::targets(users, QString());
        QCOMPARE(names(forward), sorted);
        // Sorting the reversed input must give the same list. If names compared as equal, a stable
        // sort would keep the input order and one of the two checks would fail.
        std::reverse(users.begin(), users.end());
        QCOMPARE(names(InternalTransferTarget::targets(users, QString())), sorted);
    }

    // Equality covers the state too, so a target whose presence has changed is no longer equal to
    // its earlier value. Code that follows one target over time has to compare the number.
    void targetIdentityIsTheNumber()
    {
        const InternalTransferTarget a{"Ana", "200", "Disponível"};
        const InternalTransferTarget b{"Ana", "200", "Ocupado"};
        QVERIFY(!(a == b));
        QCOMPARE(a.number, b.number);
    }
};

QTEST_GUILESS_MAIN(TstDirectoryModels)
#include "tst_directory_models.moc"
