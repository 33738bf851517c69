// The typed values of the call driver: snapshot conversion, status texts, outputs.
#include "phone/native_call.h"
#include "phone/native_phone.h"
#include "phone/system_call_driver.h"

#include <QTest>

using namespace velmora::phone;

// Test data columns hold their values by meta type, which lets an optional call travel from a
// _data slot to QFETCH.
Q_DECLARE_METATYPE(std::optional<NativeCall>)

class TstNativeCall : public QObject {
    Q_OBJECT
private slots:
    // An empty optional in the expected column means that the whole snapshot is turned down, as
    // opposed to a call filled with defaults.
    void snapshotConversion_data()
    {
        QTest::addColumn<QVariantMap>("snapshot");
        QTest::addColumn<std::optional<NativeCall>>("expected");

        // The two hold flags get opposite values, so a conversion that mixed up the locallyHeld
        // and remotelyHeld keys would fail this row. The same goes for from and to, which carry
        // different numbers.
        NativeCall full;
        full.id = "c1";
        full.state = "active";
        full.startedAtIso = "2026-01-01T10:00:00Z";
        full.centralCallId = "pbx-9";
        full.tenantId = "t1";
        full.direction = "incoming";
        full.from = "300";
        full.to = "201";
        full.muted = true;
        full.answerRequested = true;
        full.locallyHeld = false;
        full.remotelyHeld = true;
        full.holdMediaReady = false;
        QTest::newRow("every key") << QVariantMap{{"callId", "c1"}, {"state", "active"},
                                                  {"startedAtIso", "2026-01-01T10:00:00Z"},
                                                  {"centralCallId", "pbx-9"}, {"tenantId", "t1"},
                                                  {"direction", "incoming"}, {"from", "300"}, {"to", "201"},
                                                  {"muted", true}, {"answerRequested", true},
                                                  {"locallyHeld", false}, {"remotelyHeld", true},
                                                  {"holdMediaReady", false}}
                                   << std::optional<NativeCall>(full);

        // Only the two required keys are in the map. The other fields must equal those of a
        // freshly built NativeCall, so a changed member default moves both sides of this
        // comparison together.
        NativeCall bare;
        bare.id = "c2";
        bare.state = "ringing";
        QTest::newRow("defaults") << QVariantMap{{"callId", "c2"}, {"state", "ringing"}}
                                  << std::optional<NativeCall>(bare);

        // Copied from bare, so only the state and locallyHeld differ. When the key is missing, the
        // state decides: "held" gives true, while "ringing" in the row above leaves the default.
        NativeCall held = bare;
        held.state = "held";
        held.locallyHeld = true;
        QTest::newRow("held without locallyHeld counts as held here")
            << QVariantMap{{"callId", "c2"}, {"state", "held"}} << std::optional<NativeCall>(held);

        // Values of another type are not converted. QVariant would turn "yes" into true and 7 into
        // "7", yet the result has to equal bare, so the type must be checked before a value is
        // taken.
        QTest::newRow("wrong types take the defaults")
            << QVariantMap{{"callId", "c2"}, {"state", "ringing"}, {"muted", "yes"}, {"holdMediaReady", 0},
                           {"direction", 7}, {"centralCallId", QVariantList{}}}
            << std::optional<NativeCall>(bare);

        // Id and state are the two keys a call cannot do without; if either is missing the result
        // is empty, not a half-filled call.
        QTest::newRow("no callId") << QVariantMap{{"state", "active"}} << std::optional<NativeCall>();
        QTest::newRow("no state") << QVariantMap{{"callId", "c1"}} << std::optional<NativeCall>();
        // A plain toString() would give "12" and let this entry through. The id has to be a string
        // already.
        QTest::newRow("callId not text") << QVariantMap{{"callId", 12}, {"state", "active"}}
                                         << std::optional<NativeCall>();
    }
    void snapshotConversion()
    {
        QFETCH(QVariantMap, snapshot);
        QFETCH(std::optional<NativeCall>, expected);
        // Two empty optionals compare equal, and two filled ones go through the equality of
        // NativeCall, so a field that this equality skipped would go unchecked here.
        QCOMPARE(NativeCall::fromSnapshot(snapshot), expected);
    }

    // Of the four entries, the string and the map without callId are skipped one by one. They
    // neither stop the conversion nor leave a gap, so "b" moves from index 3 to index 1.
    void snapshotListKeepsOrderAndDropsBadEntries()
    {
        const QVariantList list{QVariantMap{{"callId", "a"}, {"state", "active"}}, QVariant(QStringLiteral("junk")),
                                QVariantMap{{"state", "held"}}, QVariantMap{{"callId", "b"}, {"state", "held"}}};
        const QList<NativeCall> calls = callsFromSnapshots(list);
        // QCOMPARE leaves the slot when it fails, so the size check also keeps the indexing below
        // within the list.
        QCOMPARE(calls.size(), 2);
        QCOMPARE(calls[0].id, QStringLiteral("a"));
        QCOMPARE(calls[1].id, QStringLiteral("b"));
    }

    // The rows fix which field wins when several are set. The state is looked at together with the
    // answer request first, and the hold flags and media readiness come into play in the "held"
    // rows.
    void statusText_data()
    {
        QTest::addColumn<QString>("state");
        QTest::addColumn<bool>("answerRequested");
        QTest::addColumn<bool>("locallyHeld");
        QTest::addColumn<bool>("remotelyHeld");
        QTest::addColumn<bool>("mediaReady");
        QTest::addColumn<QString>("text");
        QTest::newRow("answer requested while incoming") << "incoming" << true << false << false << true << "A atender…";
        // The request flag counts only while the call is still incoming; left set on an active
        // call, it must not hide the normal text.
        QTest::newRow("answer requested but active") << "active" << true << false << false << true << "Em chamada";
        QTest::newRow("incoming") << "incoming" << false << false << false << true << "Chamada recebida";
        QTest::newRow("dialing") << "dialing" << false << false << false << true << "A ligar…";
        QTest::newRow("ringing") << "ringing" << false << false << false << true << "A chamar…";
        QTest::newRow("active") << "active" << false << false << false << true << "Em chamada";
        // A state without a text of its own reads as a call that is ending, so a new state name
        // would show this until it gets its own row.
        QTest::newRow("other state") << "ending" << false << false << false << true << "A terminar…";
        // With the media not ready, locallyHeld tells the direction of the change: true means the
        // hold is being set up, false means the audio is coming back.
        QTest::newRow("holding") << "held" << false << true << false << false << "A colocar em espera…";
        QTest::newRow("resuming") << "held" << false << false << false << false << "A retomar áudio…";
        QTest::newRow("held by the other side") << "held" << false << false << true << true
                                                << "Em espera pela outra pessoa";
        // The hold on this side wins over the remote one. The text about the other person needs
        // remotelyHeld true and locallyHeld false.
        QTest::newRow("held by both") << "held" << false << true << true << true << "Em espera";
        QTest::newRow("held") << "held" << false << true << false << true << "Em espera";
    }
    void statusText()
    {
        QFETCH(QString, state);
        QFETCH(bool, answerRequested);
        QFETCH(bool, locallyHeld);
        QFETCH(bool, remotelyHeld);
        QFETCH(bool, mediaReady);
        QFETCH(QString, text);
        NativeCall call;
        call.id = "c";
        call.state = state;
        call.answerRequested = answerRequested;
        call.locallyHeld = locallyHeld;
        call.remotelyHeld = remotelyHeld;
        call.holdMediaReady = mediaReady;
        QCOMPARE(call.statusText(), text);
    }

    // The key is the central id when it has text, and otherwise the call's own id, here "c9".
    void canonicalCallId_data()
    {
        QTest::addColumn<std::optional<QString>>("central");
        QTest::addColumn<QString>("key");
        QTest::newRow("trimmed") << std::optional<QString>(" \n pbx-1\t") << "pbx-1";
        // Trimming leaves an empty string, which must count as absent. Used as it is, it would
        // give every call with a blank central id the same empty key.
        QTest::newRow("blank") << std::optional<QString>(" \n ") << "c9";
        QTest::newRow("absent") << std::optional<QString>() << "c9";
    }
    void canonicalCallId()
    {
        QFETCH(std::optional<QString>, central);
        QFETCH(QString, key);
        NativeCall call;
        call.id = "c9";
        call.state = "active";
        call.centralCallId = central;
        QCOMPARE(call.canonicalCallId(), key);
    }

    // Four entries give two outputs. "usb" has no label and shows its id instead, with an empty
    // kind; the entry without an id and the one with a numeric id are dropped. selectedId plays no
    // part in the list.
    void outputsConversion()
    {
        const QVariantMap snapshot{
            {"outputs", QVariantList{QVariantMap{{"id", "system"}, {"label", "Speakers"}, {"kind", "other"}},
                                     QVariantMap{{"id", "usb"}}, QVariantMap{{"label", "no id"}},
                                     QVariantMap{{"id", 4}, {"label", "numeric id"}}}},
            {"selectedId", "usb"}};
        const QList<AudioOutput> outputs = outputsFromSnapshot(snapshot);
        QCOMPARE(outputs, (QList<AudioOutput>{{"system", "Speakers", "other"}, {"usb", "usb", ""}}));
        // A value that is not a list and a missing key both end as an empty list, so a caller
        // needs no check of its own.
        QVERIFY(outputsFromSnapshot({{"outputs", "junk"}}).isEmpty());
        QVERIFY(outputsFromSnapshot({}).isEmpty());
    }

    // The last two rows cover states with no text of their own: an unfamiliar name and an empty
    // string both read like "disconnected".
    void registrationText_data()
    {
        QTest::addColumn<QString>("state");
        QTest::addColumn<QString>("text");
        QTest::newRow("registered") << "registered" << "Telefone ligado";
        QTest::newRow("registering") << "registering" << "A ligar à central…";
        QTest::newRow("error") << "error" << "Ligação indisponível";
        QTest::newRow("disconnected") << "disconnected" << "Telefone desligado";
        QTest::newRow("unknown") << "network-recovery" << "Telefone desligado";
        QTest::newRow("empty") << "" << "Telefone desligado";
    }
    void registrationText()
    {
        QFETCH(QString, state);
        QFETCH(QString, text);
        // Called on the class itself, so the mapping can be tested without building a phone or a
        // driver.
        QCOMPARE(NativePhone::registrationText(state), text);
    }
};

// No window system is needed for these value tests. The class with Q_OBJECT sits in this source
// file, so the generated moc code has to be included after it for the slots to be found and
// linked.
QTEST_GUILESS_MAIN(TstNativeCall)
#include "tst_native_call.moc"
