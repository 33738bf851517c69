/*
 * Tests the JSON layer through two small records that read themselves with json::Reader and write
 * themselves with json::Writer. Decoding either yields a whole record or throws DecodeError, whose
 * path points at the offending field where there is one. Malformed text is put through decode,
 * validate and parse alike, also inside a key that the record never reads. Further tests cover
 * nesting depth, large bodies, 64-bit integers, the round trip and lists at the top level.
 */
#include "api/models/json.h"

#include <QTest>

using namespace velmora;

namespace {

// Serves as optional member, list element and top-level value, so one record exercises each of
// these positions.
struct Inner {
    qint64 id = 0;
    static Inner fromJson(const QJsonObject &o)
    {
        // This reader asks for plain "id", yet the expected paths read items[0].id or inner.id:
        // the enclosing key and index are put in front on the way out.
        json::Reader r(o);
        return Inner{r.required<qint64>("id")};
    }
    QJsonObject toJson() const { return json::Writer().put("id", id).object(); }
};

// Holds one field of each kind under test: required text, optional text, a flag, an optional
// record and a list of records.
struct Sample {
    QString name;
    std::optional<QString> note;
    bool flag = false;
    std::optional<Inner> inner;
    std::vector<Inner> items;

    static Sample fromJson(const QJsonObject &o)
    {
        json::Reader r(o);
        Sample s;
        s.name = r.required<QString>("name");
        s.note = r.optional<QString>("note");
        s.flag = r.required<bool>("flag");
        s.inner = r.optional<Inner>("inner");
        s.items = r.required<std::vector<Inner>>("items");
        return s;
    }
    QJsonObject toJson() const
    {
        // An unset note or inner leaves no key behind, not even a null; the round-trip test
        // depends on that.
        return json::Writer().put("name", name).put("note", note).put("flag", flag).put("inner", inner)
            .put("items", items).object();
    }
};

}  // namespace

class TstJson : public QObject {
    Q_OBJECT
private slots:
    void decodesStrictly_data()
    {
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<bool>("decodes");
        // Empty for rows that decode and also where no field can be named, as with broken text or
        // a top-level value of the wrong kind.
        QTest::addColumn<QString>("failurePath");
        QTest::newRow("valid") << QByteArray(R"({"name":"a","flag":true,"items":[{"id":1}]})") << true << "";
        QTest::newRow("extra keys ignored") << QByteArray(R"({"name":"a","flag":false,"items":[],"x":[1]})") << true << "";
        // Null equals absence for an optional field, while for a required one it is a failure, as
        // the "required null" row shows.
        QTest::newRow("optional null") << QByteArray(R"({"name":"a","note":null,"inner":null,"flag":true,"items":[]})") << true << "";
        QTest::newRow("empty string kept") << QByteArray(R"({"name":"","flag":true,"items":[]})") << true << "";
        QTest::newRow("required missing") << QByteArray(R"({"flag":true,"items":[]})") << false << "name";
        QTest::newRow("required null") << QByteArray(R"({"name":null,"flag":true,"items":[]})") << false << "name";
        QTest::newRow("required mistyped") << QByteArray(R"({"name":1,"flag":true,"items":[]})") << false << "name";
        // Being optional excuses absence, not a wrong type: 5 is refused and not read as an unset
        // note.
        QTest::newRow("optional mistyped") << QByteArray(R"({"name":"a","note":5,"flag":true,"items":[]})") << false << "note";
        QTest::newRow("bool as number") << QByteArray(R"({"name":"a","flag":1,"items":[]})") << false << "flag";
        QTest::newRow("quoted integer") << QByteArray(R"({"name":"a","flag":true,"items":[{"id":"1"}]})") << false << "items[0].id";
        QTest::newRow("fractional integer") << QByteArray(R"({"name":"a","flag":true,"items":[{"id":1.5}]})") << false << "items[0].id";
        // This number is 2^63, one more than the largest qint64, and must be refused and not
        // wrapped or rounded.
        QTest::newRow("integer too large") << QByteArray(R"({"name":"a","flag":true,"items":[{"id":9223372036854775808}]})") << false << "items[0].id";
        // A faulty element fails the whole list and is not dropped. Indexes start at 0, so the
        // empty second object is reported as items[1].id.
        QTest::newRow("one bad element") << QByteArray(R"({"name":"a","flag":true,"items":[{"id":1},{}]})") << false << "items[1].id";
        QTest::newRow("null element") << QByteArray(R"({"name":"a","flag":true,"items":[null]})") << false << "items[0]";
        QTest::newRow("nested mistyped") << QByteArray(R"({"name":"a","flag":true,"items":[],"inner":{"id":true}})") << false << "inner.id";
        QTest::newRow("not an object") << QByteArray(R"([1])") << false << "";
        QTest::newRow("invalid json") << QByteArray(R"({"name":)") << false << "";
        QTest::newRow("bare value") << QByteArray("1") << false << "";
        QTest::newRow("two documents") << QByteArray(R"({"name":"a","flag":true,"items":[]} {})") << false << "";
        QTest::newRow("empty body") << QByteArray("") << false << "";
    }

    void decodesStrictly()
    {
        QFETCH(QByteArray, body);
        QFETCH(bool, decodes);
        QFETCH(QString, failurePath);
        // Both outcomes are checked: a body that should fail but decodes trips the first QVERIFY,
        // and one that should decode but throws trips the QVERIFY2, which prints the reason.
        try {
            json::decode<Sample>(body);
            QVERIFY(decodes);
        } catch (const json::DecodeError &e) {
            QVERIFY2(!decodes, e.what());
            QCOMPARE(e.path(), failurePath);
        }
    }

    // Bodies that Qt's own reader takes but strict JSON does not.
    void refusesMalformedText_data()
    {
        // Each value is a complete JSON token, quotes included where it is a string, so that it
        // can be parsed alone or spliced in as a value.
        QTest::addColumn<QByteArray>("name");
        auto add = [](const char *label, QByteArray raw) { QTest::newRow(label) << raw; };
        add("invalid escape \\q", "\"a\\qb\"");
        add("invalid escape \\x41", "\"\\x41\"");
        add("invalid escape \\u too short", "\"\\u12\"");
        add("raw control byte", "\"a\x01b\"");
        add("raw tab", "\"a\tb\"");
        add("raw line break", "\"a\nb\"");
        // The length of 5 is needed: without it the array would end at the NUL, and the row would
        // test an unterminated string instead.
        add("raw NUL", QByteArray("\"a\0b\"", 5));
        add("lone high surrogate", "\"\\uD800\"");
        add("lone low surrogate", "\"\\uDC00\"");
        add("reversed surrogates", "\"\\uDC00\\uD800\"");
        add("high surrogate then text", "\"\\uD83Dx\"");
        // 0xC3 opens a two-byte sequence, but 0x28 is no continuation byte.
        add("invalid UTF-8", "\"\xC3\x28\"");
        // These three bytes would encode U+D800, a surrogate, which UTF-8 does not allow.
        add("encoded surrogate in UTF-8", "\"\xED\xA0\x80\"");
        add("number without fraction digits", "1.");
        add("integer beyond 64 bits", "123456789012345678901234567890");
    }

    void refusesMalformedText()
    {
        QFETCH(QByteArray, name);
        // The number rows would fail here by type alone, since name must be text. The validate,
        // ignored-key and parse calls below have no such type to check, so they pin the refusal on
        // the text itself.
        const QByteArray body = "{\"name\":" + name + ",\"flag\":true,\"items\":[]}";
        QVERIFY_THROWS_EXCEPTION(json::DecodeError, json::decode<Sample>(body));
        QVERIFY_THROWS_EXCEPTION(json::DecodeError, json::validate(body));
        // in a key the record ignores, too
        const QByteArray ignored = "{\"name\":\"a\",\"flag\":true,\"items\":[],\"x\":" + name + "}";
        QVERIFY_THROWS_EXCEPTION(json::DecodeError, json::decode<Sample>(ignored));
        QVERIFY_THROWS_EXCEPTION(json::DecodeError, json::parse(name));
    }

    void keepsValidEscapes()
    {
        const Sample s = json::decode<Sample>(
            "{\"name\":\"\\u00e3\\uD83D\\uDE00\\n\\t\\\"\\\\\\/\\u0000\",\"flag\":true,\"items\":[]}");
        QCOMPARE(s.name, QStringLiteral("\u00e3\U0001F600\n\t\"\\/") + QChar(u'\0'));
        // validate() reports a fault by throwing, so getting past this call is the check.
        json::validate(R"({"a":[1,-0,2.5e3,true,null,"x"]})");
        QCOMPARE(json::parse("  7 \n").toInteger(), 7);
    }

    // A byte-order mark is refused; the last of two equal keys counts; nesting deeper than
    // 1023 levels is refused.
    void borderCases()
    {
        QVERIFY_THROWS_EXCEPTION(json::DecodeError, json::parse("\xEF\xBB\xBF{}"));
        QCOMPARE(json::decode<Inner>(R"({"id":1,"id":2})").id, Q_INT64_C(2));
        // nested(2) gives [[]], so the argument is the number of levels. The 100000 case has to
        // end in an ordinary DecodeError, not in an exhausted stack.
        auto nested = [](int depth) { return QByteArray(depth, '[') + QByteArray(depth, ']'); };
        QVERIFY(json::parse(nested(1023)).isArray());
        QVERIFY_THROWS_EXCEPTION(json::DecodeError, json::parse(nested(1024)));
        QVERIFY_THROWS_EXCEPTION(json::DecodeError, json::parse(nested(100000)));
    }

    // Bodies past the size the reader's kept validator takes are checked all the same.
    void largeBodies()
    {
        // The filler alone is 409600 bytes. In the bad body the invalid escape comes after it, so
        // it is found only if the text is checked right to the end.
        const QByteArray filler(400 * 1024, 'x');
        const QByteArray good = "{\"name\":\"" + filler + "\",\"flag\":true,\"items\":[]}";
        QCOMPARE(json::decode<Sample>(good).name.size(), filler.size());
        const QByteArray bad = "{\"name\":\"" + filler + "\\q\",\"flag\":true,\"items\":[]}";
        QVERIFY_THROWS_EXCEPTION(json::DecodeError, json::decode<Sample>(bad));
        // A small body straight after the refused large one shows that the failure leaves nothing
        // behind that disturbs the next call.
        QCOMPARE(json::decode<Sample>(R"({"name":"a","flag":true,"items":[]})").name, QStringLiteral("a"));
    }

    void integersKeep64Bits()
    {
        // This is 2^63 - 1. A double has 53 bits of precision and would round it to 2^63, so the
        // value must not pass through one.
        auto inner = json::decode<Inner>(R"({"id":9223372036854775807})");
        QCOMPARE(inner.id, Q_INT64_C(9223372036854775807));
        QCOMPARE(json::decode<Inner>(R"({"id":-42})").id, Q_INT64_C(-42));
    }

    void writerOmitsAbsentOptionalsAndRoundTrips()
    {
        Sample s;
        s.name = QStringLiteral("Jo\u00e3o");
        s.flag = true;
        s.items = {Inner{7}};
        const QByteArray bytes = json::encode(s);
        QVERIFY(!bytes.contains("note"));
        // Searching the raw bytes works because none of the values set above contains "note" or
        // "null".
        QVERIFY(!bytes.contains("null"));
        Sample back = json::decode<Sample>(bytes);
        QCOMPARE(back.name, s.name);
        // QCOMPARE leaves the test when it fails, so the index below is never used on an empty
        // list.
        QCOMPARE(back.items.size(), 1u);
        QCOMPARE(back.items[0].id, Q_INT64_C(7));
        QVERIFY(!back.note && !back.inner);
    }

    void listsDecodeAtTheTop()
    {
        auto list = json::decode<std::vector<Inner>>(R"([{"id":1},{"id":2}])");
        QCOMPARE(list.size(), 2u);
        // One quoted id is enough to refuse the whole list, at the top level just as inside a
        // record.
        QVERIFY_THROWS_EXCEPTION(json::DecodeError, json::decode<std::vector<Inner>>(R"([{"id":1},{"id":"2"}])"));
    }
};

QTEST_GUILESS_MAIN(TstJson)
#include "tst_json.moc"
