/*
 * Tests how typed phone numbers are reduced to a dial string, how that becomes a canonical number,
 * and how names are found by it. Canonicalising builds on the dial string, and the name index
 * compares canonical numbers, so different spellings of a number reach one entry. The last test
 * covers the language identifier derived from a locale.
 */
#include "api/models/contact_name_index.h"
#include "api/models/device_locale.h"
#include "api/models/phone_number.h"

#include <QTest>

using namespace velmora::api;

namespace {

// Leaving canonical out gives nullopt, and the index then goes by number. Passing QString() is
// different: it is a present, empty canonical number. The static counter gives each contact its
// own id.
PersonalContact contact(const QString &name, const QString &number, std::optional<QString> canonical = std::nullopt)
{
    static qint64 nextId = 1;
    return PersonalContact{nextId++, name, number, std::move(canonical), false};
}

ContactTag tag(const QString &name, const QString &number, std::optional<QString> canonical = std::nullopt)
{
    return ContactTag{name, number, std::move(canonical)};
}

}  // namespace

class TstPhoneNumber : public QObject {
    Q_OBJECT
private slots:
    void sanitizedDialString_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("cleaned");
        QTest::newRow("portuguese mobile with blanks") << " +351 912 345 678 " << "+351912345678";
        QTest::newRow("tabs and line breaks") << "\t912\n345\r\n678\n" << "912345678";
        // Digits of the extension run straight on from the number, since only digits, plus, star
        // and hash are kept and nothing marks the gap.
        QTest::newRow("punctuation and extension marker") << "(+1) 555-123-4567 ext. 89" << "+1555123456789";
        QTest::newRow("inner plus kept") << "12+34" << "12+34";
        QTest::newRow("star and hash") << "*31#912" << "*31#912";
        QTest::newRow("letters dropped") << "800-FLOWERS" << "800";
        QTest::newRow("empty") << "" << "";
        QTest::newRow("only blanks") << "  \n " << "";
        QTest::newRow("no dial characters") << "Ana" << "";
        // At most 32 characters are kept: of 40 digits, three full tens and "12" remain.
        QTest::newRow("40 digits") << QString("1234567890").repeated(4) << QString("1234567890").repeated(3) + "12";
        // The limit counts kept characters, not those read: 31 nines plus the 8 make 32 although a
        // letter and a hyphen were passed, and the 7 is cut.
        QTest::newRow("32 kept after dropped ones") << "a" + QString("9").repeated(31) + "-87" << QString("9").repeated(31) + "8";
        // The accent joins the 1 into one visible character, which is dropped as a whole, leaving
        // 9 and 2. The keycap row loses its 1 in the same way.
        QTest::newRow("digit with combining mark") << QString::fromUtf8("91\u03012") << "92";
        QTest::newRow("keycap emoji") << QString::fromUtf8("1\uFE0F\u20E32") << "2";
        // Only the ASCII digits 0 to 9 count; digits of other scripts and full-width forms are
        // dropped, not converted.
        QTest::newRow("arabic-indic digits") << QString::fromUtf8("\u0661\u0662" "3") << "3";
        QTest::newRow("full-width digits") << QString::fromUtf8("\uFF11\uFF12" "3") << "3";
        QTest::newRow("non-breaking spaces") << QString::fromUtf8("\u00A0912\u00A0345\u00A0") << "912345";
    }

    void sanitizedDialString()
    {
        QFETCH(QString, text);
        QFETCH(QString, cleaned);
        // The slot has the same name as the function it tests, so an unqualified call would find
        // the slot itself. The leading :: makes the choice plain.
        QCOMPARE(::velmora::api::sanitizedDialString(text), cleaned);
    }

    void canonicalPhoneNumber_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("canonical");
        // The prefix +351 or 00351 goes only when exactly nine digits follow. With eight or ten
        // the number stays whole, as it does with a bare 351.
        QTest::newRow("+351 and nine digits") << " +351 912 345 678 " << "912345678";
        QTest::newRow("00351 and nine digits") << "00351 912345678" << "912345678";
        QTest::newRow("bare 351 kept") << "351912345678" << "351912345678";
        QTest::newRow("+351 and ten digits kept") << "+3519123456789" << "+3519123456789";
        QTest::newRow("+351 and eight digits kept") << "+35191234567" << "+35191234567";
        QTest::newRow("00351 and ten digits kept") << "003519123456789" << "003519123456789";
        QTest::newRow("00351 and eight digits kept") << "0035191234567" << "0035191234567";
        QTest::newRow("national number") << "912 345 678" << "912345678";
        QTest::newRow("another country") << "+34 912 345 678" << "+34912345678";
        QTest::newRow("extension") << "201" << "201";
        QTest::newRow("empty") << "" << "";
        // Punctuation goes first, giving +351210000000; only then does the prefix stand in front
        // of nine digits and can be removed.
        QTest::newRow("+351 prefix after cleaning") << "(+351) 21-000-0000" << "210000000";
    }

    void canonicalPhoneNumber()
    {
        QFETCH(QString, text);
        QFETCH(QString, canonical);
        QCOMPARE(::velmora::api::canonicalPhoneNumber(text), canonical);
    }

    void nameIndexPrecedence_data()
    {
        QTest::addColumn<QString>("lookup");
        QTest::addColumn<QString>("name");  // empty: no entry
        QTest::addColumn<bool>("isTag");
        QTest::newRow("contact beats tag") << "912345678" << "Rui" << false;
        QTest::newRow("first contact wins") << "+351 933 000 111" << "Marta" << false;
        QTest::newRow("first tag wins") << "210000000" << "Fornecedor" << true;
        QTest::newRow("canonical number preferred") << "00351966000222" << "Sofia" << false;
        QTest::newRow("canonical form with spaces") << "+351 966 000 222" << "Sofia" << false;
        QTest::newRow("number ignored when canonical given") << "111" << "" << false;
        // Finds the contact whose canonical number is present but empty, so an empty key is a
        // legal entry.
        QTest::newRow("empty canonical number used") << "" << "Vazio" << false;
        QTest::newRow("unknown number") << "800100100" << "" << false;
        QTest::newRow("name kept untrimmed") << "201" << " Receção " << true;
    }

    void nameIndexPrecedence()
    {
        QFETCH(QString, lookup);
        QFETCH(QString, name);
        QFETCH(bool, isTag);
        // Order within each list matters, as the first entry for a number wins: both Martas reduce
        // to 933000111, and both Fornecedor tags to 210000000. Contacts go before tags. A
        // canonical number replaces number and is itself reduced, so Sofia is found under
        // 966000222 and not under 111.
        const ContactNameIndex index(
            {
                contact("Rui", "912 345 678"),
                contact("Marta", "933000111"),
                contact("Marta segunda", "+351933000111"),
                contact("Sofia", "111", QStringLiteral("+351966000222")),
                contact("Vazio", "222", QString()),
            },
            {
                tag("Tag do Rui", "+351912345678"),
                tag("Fornecedor", "21 000 0000"),
                tag("Fornecedor antigo", "00351210000000"),
                tag(" Receção ", "xx", QStringLiteral("201")),
            });
        const auto entry = index.entry(lookup);
        // Rows with an empty name expect no entry, and the return keeps them away from the
        // dereferences below.
        if (name.isEmpty() && lookup != QString()) {
            QVERIFY(!entry);
            return;
        }
        QVERIFY(entry);
        QCOMPARE(entry->name, name);
        QCOMPARE(entry->isTag, isTag);
    }

    void emptyIndexFindsNothing()
    {
        const ContactNameIndex index;
        // The empty key is found only if some contact or tag brings it in; an empty index does not
        // know it.
        QVERIFY(!index.entry(QString()));
        QVERIFY(!index.entry(QStringLiteral("912345678")));
        QVERIFY(!ContactNameIndex({}, {}).entry(QStringLiteral("201")));
    }

    void deviceLocaleIdentifier_data()
    {
        QTest::addColumn<QLocale>("locale");
        QTest::addColumn<QString>("identifier");
        QTest::newRow("pt_PT") << QLocale("pt_PT") << "pt-PT";
        QTest::newRow("en_US") << QLocale("en_US") << "en-US";
        // With its numeric region 419 left out, only the language remains.
        QTest::newRow("es_419 numeric region dropped") << QLocale("es_419") << "es";
        QTest::newRow("C locale has no language") << QLocale::c() << "en";
    }

    void deviceLocaleIdentifier()
    {
        QFETCH(QLocale, locale);
        QFETCH(QString, identifier);
        QCOMPARE(::velmora::api::deviceLocaleIdentifier(locale), identifier);
    }
};

QTEST_GUILESS_MAIN(TstPhoneNumber)
#include "tst_phone_number.moc"
