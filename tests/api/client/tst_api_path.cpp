// The path builder: query items sorted by name and percent-encoded.
#include "api/client/mobile_api.h"

#include <QTest>

using namespace velmora::api;

using Query = QMap<QString, QString>;
// The alias is needed because the macro would take the comma in QMap<QString, QString> as the end
// of its argument.
Q_DECLARE_METATYPE(Query)

class TstApiPath : public QObject {
    Q_OBJECT

private slots:
    void path_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<Query>("query");
        QTest::addColumn<QString>("expected");

        // Sorting by name gives a stable target that tests can compare as text: status comes
        // before summary because "st" sorts before "su".
        QTest::newRow("names sorted") << "/api/call-tasks"
                                      << Query{{"tenantId", "7"}, {"status", "active"}, {"limit", "50"},
                                               {"offset", "0"}, {"summary", "1"}}
                                      << "/api/call-tasks?limit=50&offset=0&status=active&summary=1&tenantId=7";
        QTest::newRow("plus encoded") << "/api/telephony/calls/number-context"
                                      << Query{{"tenantId", "7"}, {"number", "+351912345678"}}
                                      << "/api/telephony/calls/number-context?number=%2B351912345678&tenantId=7";
        // Left bare, the ampersand would start a new item, the hash would end the query and the
        // percent sign would start an escape.
        QTest::newRow("delimiters and space encoded")
            << "/api/directory" << Query{{"q", "a&b=c#d%e f"}} << "/api/directory?q=a%26b%3Dc%23d%25e%20f";
        // The letter ã is two bytes in UTF-8, C3 A3, and each byte gets its own escape.
        QTest::newRow("non-ASCII as UTF-8") << "/api/directory" << Query{{"tenant", "joão"}}
                                            << "/api/directory?tenant=jo%C3%A3o";
        QTest::newRow("names encoded too") << "/api/directory" << Query{{"a b", "1"}} << "/api/directory?a%20b=1";
        QTest::newRow("query-safe characters kept") << "/api/directory" << Query{{"u", "a/b:c@d?e"}}
                                                    << "/api/directory?u=a/b:c@d?e";
        QTest::newRow("empty value") << "/api/directory" << Query{{"tenant", ""}} << "/api/directory?tenant=";
        // The path is encoded too, so callers pass it in plain form.
        QTest::newRow("path characters encoded") << "/api/personal-contacts/a b%" << Query{{"tenant", "x"}}
                                                 << "/api/personal-contacts/a%20b%25?tenant=x";
        QTest::newRow("empty query: bare path") << "/api/directory" << Query() << "/api/directory";
        // Before the first slash a colon marks a scheme, and a leading double slash marks a host.
        // Such paths come back unchanged and the query is dropped.
        QTest::newRow("colon in first segment: bare path") << "api:x/y" << Query{{"a", "1"}} << "api:x/y";
        QTest::newRow("leading double slash: bare path") << "//api/x" << Query{{"a", "1"}} << "//api/x";
    }

    void path()
    {
        QFETCH(QString, path);
        QFETCH(Query, query);
        QFETCH(QString, expected);
        QCOMPARE(MobileAPI::path(path, query), expected);
    }
};

// The builder is a static function, so no client, service or GUI is needed.
QTEST_GUILESS_MAIN(TstApiPath)
#include "tst_api_path.moc"
