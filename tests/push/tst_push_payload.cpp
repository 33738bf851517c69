// Reading a pushed telephony event: the strict reader, the keys, the announced user info and
// the coded form.
#include "push/incoming_attempt.h"
#include "push/push_payload.h"

#include <QTest>

using namespace velmora::push;

namespace {

// A complete event without queue, linked ID, caller number or display name. The tests change one
// or two keys of it, so a refused row points at the changed key.
QVariantMap validEvent()
{
    return {{"schemaVersion", "1"},          {"eventId", "ev-1"},      {"type", "incoming"},
            {"callId", "abc"},               {"tenantId", "t1"},       {"extension", "201"},
            {"occurredAt", "2026-01-01T10:00:00Z"}};
}

// Works on its own copy of the map, so the shared base stays intact. An invalid QVariant() removes
// the key, whereas an empty text is stored as such: "absent" and "empty" are separate cases in the
// rows below.
QVariantMap with(QVariantMap map, const QString &key, const QVariant &value)
{
    if (value.isValid())
        map.insert(key, value);
    else
        map.remove(key);
    return map;
}

QString repeated(const QString &piece, int times)
{
    QString text;
    for (int i = 0; i < times; ++i)
        text += piece;
    return text;
}

}  // namespace

Q_DECLARE_METATYPE(std::optional<VelmoraPushPayload>)

class TstPushPayload : public QObject {
    Q_OBJECT
private slots:
    void decode_data()
    {
        QTest::addColumn<QVariantMap>("userInfo");
        QTest::addColumn<bool>("valid");
        // Checked only when valid; "-" means absent.
        QTest::addColumn<QString>("extension");
        QTest::addColumn<QString>("queue");
        QTest::addColumn<QString>("callerNumber");
        QTest::addColumn<QString>("displayName");

        const QVariantMap ok = validEvent();
        const QString priv = VelmoraPushPayload::privateNumberText();
        // An event without a caller number still decodes; the private-number text takes the
        // number's place.
        QTest::newRow("top level") << ok << true << "201" << "-" << priv << "-";
        QTest::newRow("nested data") << QVariantMap{{"data", ok}, {"aps", QVariantMap{}}} << true << "201" << "-"
                                     << priv << "-";
        // The nested event may be a hash as well as a map. The row also shows that occurredAt
        // needs to be text but not a date ("x" passes), and that a missing extension reads as an
        // empty string while the queue stands in for it.
        QTest::newRow("nested hash") << QVariantMap{{"data", QVariantHash{{"schemaVersion", "1"}, {"eventId", "e"},
                                                                            {"type", "ended"}, {"callId", "c"},
                                                                            {"tenantId", "t"}, {"queue", "q"},
                                                                            {"occurredAt", "x"}}}}
                                     << true << "" << "q" << priv << "-";
        // Once "data" is a map, it alone is read. Here it lacks eventId, so the event is refused
        // although the top level has one; the two levels are not merged.
        QTest::newRow("nested data wins over a valid top level")
            << with(ok, "data", with(ok, "eventId", QVariant())) << false << "" << "" << "" << "";
        // A "data" value that is not a map doesn't hide the top level.
        QTest::newRow("text data is ignored") << with(ok, "data", "junk") << true << "201" << "-" << priv << "-";
        // The version is trimmed and then compared as text: " 1 " passes, while "1.0" and the
        // number 1 are refused.
        QTest::newRow("schema with spaces") << with(ok, "schemaVersion", " 1 ") << true << "201" << "-" << priv << "-";
        QTest::newRow("schema 1.0") << with(ok, "schemaVersion", "1.0") << false << "" << "" << "" << "";
        QTest::newRow("schema 2") << with(ok, "schemaVersion", "2") << false << "" << "" << "" << "";
        QTest::newRow("schema number 1") << with(ok, "schemaVersion", 1) << false << "" << "" << "" << "";
        // The type is matched with its case.
        QTest::newRow("type Incoming") << with(ok, "type", "Incoming") << false << "" << "" << "" << "";
        QTest::newRow("type other") << with(ok, "type", "ringing") << false << "" << "" << "" << "";
        QTest::newRow("eventId number") << with(ok, "eventId", 7) << false << "" << "" << "" << "";
        QTest::newRow("no callId") << with(ok, "callId", QVariant()) << false << "" << "" << "" << "";
        // Required texts are trimmed first, so one made of white space counts as missing.
        QTest::newRow("blank tenant") << with(ok, "tenantId", "  \n") << false << "" << "" << "" << "";
        QTest::newRow("no occurredAt") << with(ok, "occurredAt", QVariant()) << false << "" << "" << "" << "";
        // Extension and queue are each optional, but at least one must be usable.
        QTest::newRow("neither extension nor queue") << with(ok, "extension", QVariant()) << false << "" << "" << ""
                                                     << "";
        QTest::newRow("queue only") << with(with(ok, "extension", QVariant()), "queue", " sales ") << true << ""
                                    << "sales" << priv << "-";
        // An extension over 128 characters is treated as absent. With a queue the event survives
        // with an empty extension; in the next row nothing is left to address, so it is refused.
        QTest::newRow("129-grapheme extension with queue")
            << with(with(ok, "extension", repeated("1", 129)), "queue", "q") << true << "" << "q" << priv << "-";
        QTest::newRow("129-grapheme extension alone") << with(ok, "extension", repeated("1", 129)) << false << ""
                                                      << "" << "" << "";
        // 128 clusters of "e" + combining acute: 256 UTF-16 units, still 128 characters.
        QTest::newRow("128 combining sequences kept")
            << with(ok, "extension", repeated(QString::fromUtf8("e\xcc\x81"), 128)) << true
            << repeated(QString::fromUtf8("e\xcc\x81"), 128) << "-" << priv << "-";
        // The caller's limit is 256 characters, also counted in clusters: these 256 pairs take 512
        // UTF-16 units and are kept. Counting units would drop the number.
        QTest::newRow("256 combining sequences kept as caller")
            << with(ok, "callerNumber", repeated(QString::fromUtf8("a\xcc\x88"), 256)) << true << "201" << "-"
            << repeated(QString::fromUtf8("a\xcc\x88"), 256) << "-";
        // A caller number that is too long doesn't refuse the event; it falls back to the
        // private-number text, as a blank one does in the next row.
        QTest::newRow("257-character caller") << with(ok, "callerNumber", repeated("9", 257)) << true << "201"
                                              << "-" << priv << "-";
        QTest::newRow("blank caller") << with(ok, "callerNumber", "   ") << true << "201" << "-" << priv << "-";
        QTest::newRow("caller trimmed") << with(ok, "callerNumber", " +351 ") << true << "201" << "-" << "+351"
                                        << "-";
        QTest::newRow("empty display name") << with(ok, "displayName", "") << true << "201" << "-" << priv << "-";
        // An optional field of the wrong type is dropped, unlike the numeric eventId above, which
        // refuses the event.
        QTest::newRow("number display name") << with(ok, "displayName", 12) << true << "201" << "-" << priv << "-";
        QTest::newRow("display name") << with(ok, "displayName", " Ana ") << true << "201" << "-" << priv << "Ana";
        // The same length that merely drops a caller number refuses the whole event here, because
        // eventId is required.
        QTest::newRow("257-character eventId") << with(ok, "eventId", repeated("e", 257)) << false << "" << "" << ""
                                               << "";
    }

    void decode()
    {
        QFETCH(QVariantMap, userInfo);
        QFETCH(bool, valid);
        const std::optional<VelmoraPushPayload> payload = VelmoraPushPayload::decode(userInfo);
        QCOMPARE(payload.has_value(), valid);
        if (!valid)
            return;
        // Fetched after the early return because refused rows hold only placeholders in these
        // columns.
        QFETCH(QString, extension);
        QFETCH(QString, queue);
        QFETCH(QString, callerNumber);
        QFETCH(QString, displayName);
        // Holds for the " 1 " row too, so the payload keeps the trimmed version.
        QCOMPARE(payload->schemaVersion, QString("1"));
        QCOMPARE(payload->extension, extension);
        // The queue and the display name are optionals, so "-" tells an absent value from an empty
        // one. The "empty display name" row relies on this: "" must come out as absent.
        QCOMPARE(payload->queue.value_or("-"), queue);
        QCOMPARE(payload->callerNumber, callerNumber);
        QCOMPARE(payload->displayName.value_or("-"), displayName);
    }

    void keys_data()
    {
        QTest::addColumn<QStringList>("parts");
        QTest::addColumn<QString>("key");
        // Each part is written as its length, a colon and its text, joined by "|": "t1" gives 2:t1
        // and "abc" gives 3:abc.
        QTest::newRow("call") << QStringList{"t1", "abc"} << "2:t1|3:abc";
        QTest::newRow("fork") << QStringList{"t1", "abc", "201"} << "2:t1|3:abc|3:201";
        // Lengths count UTF-8 bytes: this single accented letter takes two.
        QTest::newRow("multi-byte") << QStringList{QString::fromUtf8("\xc3\xa9")} << QString::fromUtf8("2:\xc3\xa9");
        // The length prefix keeps keys unambiguous when a part contains the separators. "a|1:b" is
        // one part of 5 bytes and can't be confused with the parts "a" and "b", which give
        // 1:a|1:b. An empty part still appears, as 0:.
        QTest::newRow("separator inside") << QStringList{"a|1:b", ""} << "5:a|1:b|0:";
    }

    void keys()
    {
        QFETCH(QStringList, parts);
        QFETCH(QString, key);
        QCOMPARE(VelmoraPushPayload::compositeKey(parts), key);
    }

    void callAndForkKeysUseTheLinkedId()
    {
        VelmoraPushPayload payload = *VelmoraPushPayload::decode(validEvent());
        QCOMPARE(payload.callKey(), QString("2:t1|3:abc"));
        QCOMPARE(payload.forkKey(), QString("2:t1|3:abc|3:201"));
        // Once set, the linked ID replaces the call ID in both keys. The keys follow the field's
        // present value, so a change made after decoding counts. Events with different call IDs
        // but one linked ID and tenant thus share a call key, and the extension tells the forks
        // apart.
        payload.linkedId = "L9";
        QCOMPARE(payload.callKey(), QString("2:t1|2:L9"));
        QCOMPARE(payload.forkKey(), QString("2:t1|2:L9|3:201"));
    }

    void notificationUserInfo()
    {
        const VelmoraPushPayload plain =
            *VelmoraPushPayload::decode(with(with(validEvent(), "extension", QVariant()), "queue", "q"));
        QVariantMap info = plain.notificationUserInfo();
        // QVariantMap sorts its keys, so the expected list must be alphabetical. The extension is
        // announced even when empty, whereas a missing linked ID or display name leaves no key.
        QCOMPARE(info.keys(), (QStringList{"callId", "callerNumber", "eventId", "extension", "occurredAt", "queue",
                                           "schemaVersion", "tenantId", "type"}));
        QCOMPARE(info.value("extension").toString(), QString());

        const VelmoraPushPayload full = *VelmoraPushPayload::decode(
            with(with(validEvent(), "linkedId", "L"), "displayName", "Ana"));
        info = full.notificationUserInfo();
        QVERIFY(!info.contains("queue"));
        QCOMPARE(info.value("linkedId").toString(), QString("L"));
        QCOMPARE(info.value("displayName").toString(), QString("Ana"));
        QCOMPARE(info.value("callerNumber").toString(), VelmoraPushPayload::privateNumberText());
    }

    void codedForm()
    {
        VelmoraPushPayload payload = *VelmoraPushPayload::decode(with(validEvent(), "linkedId", "L"));
        // Absent optionals are left out of the object, so the missing queue gives no key at all.
        const QJsonObject object = payload.toJson();
        QVERIFY(object.contains("linkedId"));
        QVERIFY(!object.contains("queue"));
        QCOMPARE(VelmoraPushPayload::fromJson(object), std::optional<VelmoraPushPayload>(payload));

        // The coded form is stricter than the pushed one. decode() fills in a missing caller
        // number, so a coded payload has one, and fromJson() refuses an object without it.
        QJsonObject missing = object;
        missing.remove("callerNumber");
        QVERIFY(!VelmoraPushPayload::fromJson(missing));
        QJsonObject wrongType = object;
        // The queue may be missing, but a present one of the wrong type refuses the whole object
        // instead of being dropped.
        wrongType.insert("queue", 3);
        QVERIFY(!VelmoraPushPayload::fromJson(wrongType));
    }

    void terminalRawValues()
    {
        // Each name must survive the way to a terminal and back. The lookup result is dereferenced
        // unchecked, so only names known to incomingAttemptTerminal() belong in this list.
        for (const QString raw : {"cancelled", "answered", "ended"})
            QCOMPARE(velmora::realtime::terminalName(*incomingAttemptTerminal(raw)), raw);
        QVERIFY(!incomingAttemptTerminal("Ended"));
    }
};

QTEST_GUILESS_MAIN(TstPushPayload)
#include "tst_push_payload.moc"
