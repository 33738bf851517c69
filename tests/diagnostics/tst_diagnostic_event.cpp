// Event record, its JSON form, the field rules and the facts stamped on every event.
#include "diagnostics/diagnostic_event.h"
#include "diagnostics/event_environment.h"
#include "diagnostics/mobile_diagnostics.h"

#include "api/models/json.h"

#include <QJsonDocument>
#include <QRegularExpression>
#include <QTest>

using namespace velmora;

namespace {

// Checks the event record and the small functions that fill it: identifier and SIP status rules,
// date and version formatting, and the facts read from the system. Most tests are tables: Qt Test
// runs a method once for each row that its _data() partner adds. The event built here holds just
// the mandatory fields; the encoding tests use it as it is or set the optional fields on top, then
// pass it through json::encode and json::decode and compare whole records. The decoding test
// starts from handwritten JSON instead, to reach input the encoder would not produce.
MobileDiagnosticEvent mandatoryOnly()
{
    MobileDiagnosticEvent e;
    e.id = "5b0c4a6e-0f7e-4d38-9d1c-2f1f7d1c3a10";
    e.occurred_at = "2026-01-31T08:05:09Z";
    e.category = "app";
    e.code = "app.started";
    e.severity = "info";
    return e;
}

}  // namespace

class TstDiagnosticEvent : public QObject {
    Q_OBJECT
private slots:
    // The rows fix the rule: ASCII letters, digits and the four marks - . _ : are allowed, the
    // limit is inclusive, and an empty text is refused. A text that breaks the rule is refused
    // whole, not cut or repaired.
    void sanitizedIdentifier_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("limit");
        QTest::addColumn<bool>("kept");
        QTest::newRow("all allowed characters") << "call-1:abc_2.x" << 64 << true;
        QTest::newRow("80 bytes at limit 80") << QString(80, 'a') << 80 << true;
        QTest::newRow("81 bytes at limit 80") << QString(81, 'a') << 80 << false;
        QTest::newRow("160 bytes at limit 160") << QString(160, '7') << 160 << true;
        QTest::newRow("161 bytes at limit 160") << QString(161, '7') << 160 << false;
        QTest::newRow("empty") << "" << 64 << false;
        QTest::newRow("blank inside") << "call 1" << 64 << false;
        // In a regular expression, $ also matches before a final newline, so a check built on it
        // would let this text through.
        QTest::newRow("trailing newline") << "call1\n" << 64 << false;
        QTest::newRow("slash") << "a/b" << 64 << false;
        QTest::newRow("plus") << "+351" << 64 << false;
        QTest::newRow("at sign") << "user@host" << 64 << false;
        QTest::newRow("non-ASCII letter") << QString::fromUtf8("ação") << 64 << false;
        // Unicode counts this character as a decimal digit, so a test such as QChar::isDigit()
        // would accept it; the rule is ASCII only.
        QTest::newRow("fullwidth digit") << QString::fromUtf8("１") << 64 << false;
        // The length is given because fromLatin1 would otherwise stop at the NUL and leave "ab",
        // which is a valid identifier.
        QTest::newRow("NUL inside") << QString::fromLatin1("ab\0cd", 5) << 64 << false;
        QTest::newRow("only punctuation") << "-._:" << 64 << true;
    }
    void sanitizedIdentifier()
    {
        QFETCH(QString, text);
        QFETCH(int, limit);
        QFETCH(bool, kept);
        const std::optional<QString> result = MobileDiagnostics::sanitizedIdentifier(text, limit);
        QCOMPARE(result.has_value(), kept);
        if (kept)
            QCOMPARE(*result, text);  // returned unchanged, never trimmed
    }

    void sanitizedIdentifierOfNothingIsNothing()
    {
        QVERIFY(!MobileDiagnostics::sanitizedIdentifier(std::nullopt, 64));
    }

    // The accepted form is lower-case "sip-" followed by exactly three ASCII digits, with a value
    // from 100 to 699. Anything before, after or between them gives no status.
    void sipStatus_data()
    {
        QTest::addColumn<QString>("cause");
        QTest::addColumn<qint64>("status");  // -1: none
        QTest::newRow("sip-486") << "sip-486" << qint64(486);
        QTest::newRow("sip-100") << "sip-100" << qint64(100);
        QTest::newRow("sip-699") << "sip-699" << qint64(699);
        QTest::newRow("sip-700") << "sip-700" << qint64(-1);
        // Three digits, but the value 99 lies below the range; the row tells the range check from
        // the length check.
        QTest::newRow("sip-099") << "sip-099" << qint64(-1);
        QTest::newRow("SIP-486") << "SIP-486" << qint64(-1);
        QTest::newRow("sip-48") << "sip-48" << qint64(-1);
        QTest::newRow("sip-4860") << "sip-4860" << qint64(-1);
        QTest::newRow("blank after") << "sip-486 " << qint64(-1);
        QTest::newRow("signed") << "sip-+86" << qint64(-1);
        // These are decimal digits to Unicode as well, so the parser must compare with '0' to '9'
        // and not ask for the character class.
        QTest::newRow("Arabic-Indic digits") << QString::fromUtf8("sip-٤٨٦") << qint64(-1);
        QTest::newRow("other cause") << "answer-confirmation-timeout" << qint64(-1);
        QTest::newRow("empty") << "" << qint64(-1);
    }
    void sipStatus()
    {
        QFETCH(QString, cause);
        QFETCH(qint64, status);
        const std::optional<qint64> result = MobileDiagnostics::sipStatus(cause);
        if (status < 0)
            QVERIFY(!result);
        else
            QCOMPARE(result, std::optional<qint64>(status));
    }

    void sipStatusOfNothingIsNothing()
    {
        QVERIFY(!MobileDiagnostics::sipStatus(std::nullopt));
    }

    void mandatoryOnlyEncodesFiveKeys()
    {
        const MobileDiagnosticEvent event = mandatoryOnly();
        const QJsonObject object = event.toJson();
        QStringList keys = object.keys();
        keys.sort();
        // Optional fields that are not set leave no key at all, not a key with null.
        QCOMPARE(keys, QStringList({"category", "code", "id", "occurred_at", "severity"}));
        QCOMPARE(json::decode<MobileDiagnosticEvent>(json::encode(event)), event);
    }

    void everyFieldRoundTrips()
    {
        MobileDiagnosticEvent e = mandatoryOnly();
        e.run_id = "run";
        e.call_id = "c1";
        e.central_call_id = "central";
        e.app_version = "1.0.0";
        e.app_build = "7";
        e.os_version = "12.0.0";
        e.device_model = "x86_64";
        e.network = "wifi";
        e.state = "ringing";
        e.previous_state = "incoming";
        e.error_type = "http";
        e.sip_status = 486;
        e.duration_ms = 0;
        e.signal = 11;
        e.exception_code = "1";
        e.crash_signature = "abc";
        e.dropped_count = 7;
        // Five mandatory and seventeen optional fields make 22 keys. A new optional field has to
        // be set above and counted here, or the round trip does not cover it.
        QCOMPARE(e.toJson().size(), 22);
        QCOMPARE(e.toJson().value("duration_ms").toInteger(), 0);  // zero is present, not absent
        QCOMPARE(json::decode<MobileDiagnosticEvent>(json::encode(e)), e);
    }

    void decoding_data()
    {
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<bool>("decodes");
        // The members stand without braces so that each row can append its own and close the
        // object.
        const QByteArray base = R"("id":"x","occurred_at":"2026-01-31T08:05:09Z","category":"app","code":"c","severity":"info")";
        QTest::newRow("optionals null") << "{" + base + R"(,"call_id":null,"sip_status":null})" << true;
        QTest::newRow("unknown key ignored") << "{" + base + R"(,"extra":[1]})" << true;
        QTest::newRow("mandatory missing") << QByteArray(R"({"id":"x","category":"app","code":"c","severity":"info"})") << false;
        // replace() changes the array it is called on, so the row works on a copy and leaves base
        // intact for the rows that follow.
        QTest::newRow("mandatory null") << "{" + QByteArray(base).replace(R"("code":"c")", R"("code":null)") + "}" << false;
        // An optional field may be missing or null, but a value of the wrong type fails the whole
        // event; it is not treated as absent.
        QTest::newRow("optional string mistyped") << "{" + base + R"(,"state":5})" << false;
        QTest::newRow("optional integer as text") << "{" + base + R"(,"sip_status":"486"})" << false;
        QTest::newRow("optional integer fractional") << "{" + base + R"(,"duration_ms":1.5})" << false;
    }
    void decoding()
    {
        QFETCH(QByteArray, body);
        QFETCH(bool, decodes);
        bool ok = true;
        try {
            const MobileDiagnosticEvent e = json::decode<MobileDiagnosticEvent>(body);
            // Reached just by the rows that decode. It shows that null and a missing key both read
            // as an empty optional.
            QVERIFY(!e.call_id && !e.sip_status);
        } catch (const json::DecodeError &) {
            // Only DecodeError counts as a refusal; an exception of another type leaves the method
            // and fails the test.
            ok = false;
        }
        QCOMPARE(ok, decodes);
    }

    void occurredAtDropsFraction()
    {
        const QDateTime at(QDate(2026, 1, 31), QTime(8, 5, 9, 750), Qt::UTC);
        // The 750 ms are cut, not rounded: the result ends in :09, not :10.
        QCOMPARE(diagnostics::formatEventDate(at), QStringLiteral("2026-01-31T08:05:09Z"));
        // 10:00 at an offset of 3600 seconds is 09:00 UTC, so the time must be converted before it
        // is written with the Z.
        const QDateTime lisbonSummer(QDate(2026, 7, 1), QTime(10, 0, 0), QTimeZone(3600));
        QCOMPARE(diagnostics::formatEventDate(lisbonSummer), QStringLiteral("2026-07-01T09:00:00Z"));
    }

    void versionCutToCharacters_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("count");
        QTest::addColumn<QString>("expected");
        QTest::newRow("70 characters keep 64") << QString(70, 'v') << 64 << QString(64, 'v');
        QTest::newRow("shorter unchanged") << "1.0.0" << 64 << "1.0.0";
        // "e" + combining acute is one character; a flag is one character of two code points pairs.
        QTest::newRow("combining mark counts once") << QString::fromUtf8("e\u0301e\u0301e\u0301") << 2
                                                    << QString::fromUtf8("e\u0301e\u0301");
        QTest::newRow("flags count once") << QString::fromUtf8("🇵🇹🇵🇹x") << 2 << QString::fromUtf8("🇵🇹🇵🇹");
    }
    void versionCutToCharacters()
    {
        QFETCH(QString, text);
        QFETCH(int, count);
        QFETCH(QString, expected);
        // The count is in characters as a reader sees them, not in QChar units: two flags take
        // eight UTF-16 units, and a cut by units could split one.
        QCOMPARE(diagnostics::firstCharacters(text, count), expected);
    }

    // The result always has three numeric parts in these rows: missing parts become 0, and a
    // missing or non-numeric value gives 0.0.0. Parts are read as numbers, so "22.04" becomes
    // 22.4.0 and loses its leading zero.
    void osVersion_data()
    {
        QTest::addColumn<QByteArray>("osRelease");
        QTest::addColumn<QString>("expected");
        QTest::newRow("Debian 12") << QByteArray("PRETTY_NAME=\"Debian GNU/Linux 12 (bookworm)\"\nVERSION_ID=\"12\"\nID=debian\n") << "12.0.0";
        QTest::newRow("two parts") << QByteArray("VERSION_ID=22.04\n") << "22.4.0";
        QTest::newRow("three parts, single quotes") << QByteArray("VERSION_ID='3.19.1'\n") << "3.19.1";
        QTest::newRow("no VERSION_ID") << QByteArray("ID=arch\n") << "0.0.0";
        QTest::newRow("not a number") << QByteArray("VERSION_ID=\"rolling\"\n") << "0.0.0";
        // The first key merely starts with VERSION_ID. Taking it by prefix would give 9.0.0.
        QTest::newRow("prefix key not taken") << QByteArray("VERSION_ID_LIKE=9\nVERSION_ID=1.2\n") << "1.2.0";
    }
    void osVersion()
    {
        QFETCH(QByteArray, osRelease);
        QFETCH(QString, expected);
        QCOMPARE(diagnostics::osVersionFromOsRelease(osRelease), expected);
    }

    void deviceModel()
    {
        // sizeof covers the text after the inner NUL too, as in a fixed-size system buffer;
        // reading must end at the first NUL.
        const char machine[] = "x86_64\0garbage";
        QCOMPARE(diagnostics::deviceModelFromMachine(machine, sizeof(machine)), QStringLiteral("x86_64"));
        // These bytes are not valid UTF-8, so the fixed fallback name is returned instead of
        // replacement characters.
        const char invalid[] = "\xff\xfe";
        QCOMPARE(diagnostics::deviceModelFromMachine(invalid, sizeof(invalid)), QStringLiteral("iPhone"));
        // Without any NUL the result must still end, here after 256 of the 300 bytes.
        char unterminated[300];
        std::fill(std::begin(unterminated), std::end(unterminated), 'm');
        QCOMPARE(diagnostics::deviceModelFromMachine(unterminated, sizeof(unterminated)).size(), 256);
    }

    void environmentIsStamped()
    {
        const diagnostics::EventEnvironment &env = diagnostics::EventEnvironment::current();
        QCOMPARE(env.appVersion, QStringLiteral(VELMORA_TEST_APP_VERSION));
        QVERIFY(!env.appBuild.isEmpty());
        // The system's version differs between machines, so the test checks its shape alone; the
        // 0.0.0 fallback passes too.
        QVERIFY(QRegularExpression("^[0-9]+\\.[0-9]+\\.[0-9]+$").match(env.osVersion).hasMatch());
        QVERIFY(!env.deviceModel.isEmpty());
    }
};

QTEST_GUILESS_MAIN(TstDiagnosticEvent)
#include "tst_diagnostic_event.moc"
