#include "api/models/json.h"

#include <QTest>

using namespace velmora;

namespace {

struct Inner {
    qint64 id = 0;
    static Inner fromJson(const QJsonObject &o)
    {
        json::Reader r(o);
        return Inner{r.required<qint64>("id")};
    }
    QJsonObject toJson() const { return json::Writer().put("id", id).object(); }
};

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
        QTest::addColumn<QString>("failurePath");
        QTest::newRow("valid") << QByteArray(R"({"name":"a","flag":true,"items":[{"id":1}]})") << true << "";
        QTest::newRow("extra keys ignored") << QByteArray(R"({"name":"a","flag":false,"items":[],"x":[1]})") << true << "";
        QTest::newRow("optional null") << QByteArray(R"({"name":"a","note":null,"inner":null,"flag":true,"items":[]})") << true << "";
        QTest::newRow("empty string kept") << QByteArray(R"({"name":"","flag":true,"items":[]})") << true << "";
        QTest::newRow("required missing") << QByteArray(R"({"flag":true,"items":[]})") << false << "name";
        QTest::newRow("required null") << QByteArray(R"({"name":null,"flag":true,"items":[]})") << false << "name";
        QTest::newRow("required mistyped") << QByteArray(R"({"name":1,"flag":true,"items":[]})") << false << "name";
        QTest::newRow("optional mistyped") << QByteArray(R"({"name":"a","note":5,"flag":true,"items":[]})") << false << "note";
        QTest::newRow("bool as number") << QByteArray(R"({"name":"a","flag":1,"items":[]})") << false << "flag";
        QTest::newRow("quoted integer") << QByteArray(R"({"name":"a","flag":true,"items":[{"id":"1"}]})") << false << "items[0].id";
        QTest::newRow("fractional integer") << QByteArray(R"({"name":"a","flag":true,"items":[{"id":1.5}]})") << false << "items[0].id";
        QTest::newRow("integer too large") << QByteArray(R"({"name":"a","flag":true,"items":[{"id":9223372036854775808}]})") << false << "items[0].id";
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
        try {
            json::decode<Sample>(body);
            QVERIFY(decodes);
        } catch (const json::DecodeError &e) {
            QVERIFY2(!decodes, e.what());
            QCOMPARE(e.path(), failurePath);
        }
    }

    void integersKeep64Bits()
    {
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
        QVERIFY(!bytes.contains("null"));
        Sample back = json::decode<Sample>(bytes);
        QCOMPARE(back.name, s.name);
        QCOMPARE(back.items.size(), 1u);
        QCOMPARE(back.items[0].id, Q_INT64_C(7));
        QVERIFY(!back.note && !back.inner);
    }

    void listsDecodeAtTheTop()
    {
        auto list = json::decode<std::vector<Inner>>(R"([{"id":1},{"id":2}])");
        QCOMPARE(list.size(), 2u);
        QVERIFY_THROWS_EXCEPTION(json::DecodeError, json::decode<std::vector<Inner>>(R"([{"id":1},{"id":"2"}])"));
    }
};

QTEST_GUILESS_MAIN(TstJson)
#include "tst_json.moc"
