/*
 * Checks that a BYE built from a kept SIP dialog has the exact text, next hop and sequence number
 * it should, and that unusable dialogs are refused. The data-driven tests call the builder and the
 * dialog check directly on variations of one sample dialog. The remaining tests go through
 * velmora_sip_bye_fresh, with a fake request layer that records the BYE instead of sending it.
 * There the caller's dialog and digest state carry over from one BYE to the next: each accepted
 * send moves the CSeq and the nonce count on.
 */
#include "engine/cleanup/cleanup_bye.h"
#include "engine/engine_errno.h"

#include "fake_request_layer.h"
#include "support/fake_clock.h"

#include <QTest>

using namespace velmora::engine;
using velmora::test::FakeClock;
using velmora::test::FakeRequestLayer;

namespace {

// The digest response expected in freshByeThroughTheLayer is computed from this password, so
// changing it invalidates that literal.
const std::string kPassword = "alice-secret";

// The lines of sampleDialog() after its routes and credentials, with CSeq 2.
const QString kDialogLines = QStringLiteral("To: <sip:bob@velmora.test>;tag=as6f2d1e0c\r\n"
                                            "From: <sip:alice@velmora.test>;tag=1928301774\r\n"
                                            "Call-ID: a84b4c76e66710@192.0.2.10\r\n"
                                            "CSeq: 2 BYE\r\n"
                                            "Content-Length: 0\r\n"
                                            "\r\n");

// Returns a fresh, valid dialog that a test may alter freely. Its tags, Call-ID, URIs and CSeq are
// repeated in kDialogLines, so both must change together. The remote target differs from the
// remote URI, which lets the tests tell the Request-URI from the To header.
CleanupDialog sampleDialog()
{
    CleanupDialog d;
    d.callId = "a84b4c76e66710@192.0.2.10";
    d.localTag = "1928301774";
    d.remoteTag = "as6f2d1e0c";
    d.localUri = "sip:alice@velmora.test";
    d.remoteUri = "sip:bob@velmora.test";
    d.remoteTarget = "sip:bob@192.0.2.4:5061;transport=tls";
    d.routeSet = {"sip:127.0.0.1:5061;transport=tls;r2=on;lr", "sip:127.0.0.1;r2=on;lr"};
    d.nextLocalCseq = 2;
    return d;
}

}  // namespace

// Lets QTest carry a CleanupDialog in its data tables. The macro specializes a Qt template, so it
// has to stand outside any namespace and before the first use.
Q_DECLARE_METATYPE(velmora::engine::CleanupDialog)

class TstCleanupBye : public QObject {
    Q_OBJECT
private slots:
    void exactText_data()
    {
        QTest::addColumn<CleanupDialog>("dialog");
        QTest::addColumn<QString>("credentials");
        QTest::addColumn<QString>("nextHop");
        QTest::addColumn<QString>("headers");

        // The first route is both the next hop and the first Route header; the order of the set is
        // kept.
        QTest::newRow("route set of two") << sampleDialog() << QString() << "sip:127.0.0.1:5061;transport=tls;r2=on;lr"
                                          << "Max-Forwards: 70\r\n"
                                             "Route: <sip:127.0.0.1:5061;transport=tls;r2=on;lr>\r\n"
                                             "Route: <sip:127.0.0.1;r2=on;lr>\r\n" +
                                                 kDialogLines;
        // Without routes the remote target doubles as the next hop and no Route line is written.
        CleanupDialog direct = sampleDialog();
        direct.routeSet.clear();
        QTest::newRow("no route set: straight to the remote target")
            << direct << QString() << "sip:bob@192.0.2.4:5061;transport=tls"
            << "Max-Forwards: 70\r\n" + kDialogLines;
        // Credentials are handed over as a finished header line with its own line end; the builder
        // inserts them as they are.
        QTest::newRow("credentials follow Max-Forwards")
            << direct << "Proxy-Authorization: Digest username=\"alice\"\r\n"
            << "sip:bob@192.0.2.4:5061;transport=tls"
            << "Max-Forwards: 70\r\n"
               "Proxy-Authorization: Digest username=\"alice\"\r\n" +
                   kDialogLines;
    }

    void exactText()
    {
        QFETCH(CleanupDialog, dialog);
        QFETCH(QString, credentials);
        QFETCH(QString, nextHop);
        QFETCH(QString, headers);
        CleanupBye bye;
        QCOMPARE(velmora_cleanup_build_bye(dialog, dialog.nextLocalCseq, credentials.toStdString(), bye), 0);
        // The same in each row: routes change where the BYE is sent, not whom it addresses.
        QCOMPARE(QString::fromStdString(bye.requestUri), QStringLiteral("sip:bob@192.0.2.4:5061;transport=tls"));
        QCOMPARE(QString::fromStdString(bye.nextHop), nextHop);
        QCOMPARE(QString::fromStdString(bye.headers), headers);
    }

    // Dialog texts come partly from the peer: anything that is missing or could end its
    // header early is refused before a byte is built.
    void dialogCheck_data()
    {
        QTest::addColumn<CleanupDialog>("dialog");
        QTest::addColumn<int>("result");
        const int einval = VELMORA_EINVAL;
        // Applies one change to a fresh sample, so each refused row differs from the accepted
        // "complete" row in that change alone.
        auto with = [](auto change) {
            CleanupDialog d = sampleDialog();
            change(d);
            return d;
        };
        QTest::newRow("complete") << sampleDialog() << 0;
        // A Call-ID may hold angle brackets, although a closing one is refused in a URI below: the
        // fields need different character rules.
        QTest::newRow("Call-ID with @, brackets and slash") << with([](auto &d) { d.callId = "<a/b>@[::1]"; }) << 0;
        QTest::newRow("empty Call-ID") << with([](auto &d) { d.callId.clear(); }) << einval;
        QTest::newRow("empty local tag") << with([](auto &d) { d.localTag.clear(); }) << einval;
        QTest::newRow("empty remote tag") << with([](auto &d) { d.remoteTag.clear(); }) << einval;
        QTest::newRow("empty local URI") << with([](auto &d) { d.localUri.clear(); }) << einval;
        QTest::newRow("empty remote URI") << with([](auto &d) { d.remoteUri.clear(); }) << einval;
        QTest::newRow("empty remote target") << with([](auto &d) { d.remoteTarget.clear(); }) << einval;
        QTest::newRow("line break in Call-ID") << with([](auto &d) { d.callId = "abc\r\nX-Evil: 1"; }) << einval;
        QTest::newRow("space in Call-ID") << with([](auto &d) { d.callId = "abc def"; }) << einval;
        // A semicolon would end the tag and start another parameter of the To header.
        QTest::newRow("parameter in remote tag") << with([](auto &d) { d.remoteTag = "abc;evil=1"; }) << einval;
        QTest::newRow("line break in local tag") << with([](auto &d) { d.localTag = "abc\n"; }) << einval;
        // The target stands in the Request-URI, not in a header, but a closing bracket is refused
        // there too.
        QTest::newRow("bracket in remote target") << with([](auto &d) { d.remoteTarget = "sip:bob@h>;x"; }) << einval;
        QTest::newRow("bracket in remote URI") << with([](auto &d) { d.remoteUri = "sip:bob@h>"; }) << einval;
        // The second route is the bad one, which shows that the check goes beyond the first.
        QTest::newRow("line break in a route") << with([](auto &d) { d.routeSet[1] = "sip:p;lr\r\n"; }) << einval;
        QTest::newRow("empty route") << with([](auto &d) { d.routeSet[0].clear(); }) << einval;
        QTest::newRow("non-ASCII in local URI") << with([](auto &d) { d.localUri = "sip:jo\xc3\xa3o@velmora.test"; })
                                                << einval;
    }

    void dialogCheck()
    {
        QFETCH(CleanupDialog, dialog);
        QFETCH(int, result);
        // The check and the builder must agree on each row. CSeq 1 and empty credentials are the
        // same throughout, so the dialog alone decides the builder's result.
        QCOMPARE(velmora_cleanup_check_dialog(dialog), result);
        CleanupBye bye;
        QCOMPARE(velmora_cleanup_build_bye(dialog, 1, {}, bye), result);
        if (result)
            QVERIFY(bye.headers.empty());
    }

    // The whole BYE as the request layer receives it, credentials from a 407 included.
    void freshByeThroughTheLayer()
    {
        FakeClock clock;
        FakeRequestLayer layer(clock);
        // A fixed random source makes the cnonce, and with it the response digest, predictable:
        // 0x0123456789abcdef appears as cnonce "0123456789abcdef".
        SipDigestAuth auth("alice", kPassword, [] { return std::uint64_t(0x0123456789abcdefULL); });
        // The second list holds the proxy's challenges, hence Proxy-Authorization rather than
        // Authorization in the BYE.
        QCOMPARE(auth.authenticate({}, {"Digest realm=\"velmora.test\", nonce=\"n2\", qop=\"auth\""}), 0);
        CleanupDialog dialog = sampleDialog();
        dialog.routeSet.resize(1);
        std::unique_ptr<CleanupRequest> request;
        int handled = 0;
        QCOMPARE(velmora_sip_bye_fresh(request, &layer, dialog, &auth, [&](int, const CleanupResponse *) { ++handled; }), 0);
        QVERIFY(request);
        QCOMPARE(layer.sent.size(), std::size_t(1));
        // This refers into layer.sent. The second send below appends to that vector and may move
        // its elements, so bye must not be used after it.
        const CleanupBye &bye = layer.sent[0].bye;
        QCOMPARE(QString::fromStdString(bye.requestUri), QStringLiteral("sip:bob@192.0.2.4:5061;transport=tls"));
        QCOMPARE(QString::fromStdString(bye.nextHop), QStringLiteral("sip:127.0.0.1:5061;transport=tls;r2=on;lr"));
        // The response value depends on the user, realm, password, nonce, URI, nonce count, cnonce
        // and the BYE method; altering one of them calls for a new literal.
        QCOMPARE(QString::fromStdString(bye.headers),
                 QStringLiteral("Max-Forwards: 70\r\n"
                                "Proxy-Authorization: Digest username=\"alice\", realm=\"velmora.test\", nonce=\"n2\", "
                                "uri=\"sip:bob@192.0.2.4:5061;transport=tls\", qop=auth, nc=00000001, "
                                "cnonce=\"0123456789abcdef\", response=\"994963e1b4b741f65a1d68e716f8d0e4\", algorithm=MD5\r\n"
                                "Route: <sip:127.0.0.1:5061;transport=tls;r2=on;lr>\r\n") +
                     kDialogLines);
        QVERIFY(bye.headers.find("User-Agent") == std::string::npos);
        QCOMPARE(dialog.nextLocalCseq, 3u);

        // One BYE at a time: an occupied slot is refused and uses no CSeq.
        QCOMPARE(velmora_sip_bye_fresh(request, &layer, dialog, &auth, {}), int(VELMORA_EINVAL));
        QCOMPARE(dialog.nextLocalCseq, 3u);
        QCOMPARE(layer.sent.size(), std::size_t(1));

        // The next BYE has the next CSeq and counts the nonce use.
        request.reset();
        // No new challenge came in between: the same auth object answers nonce n2 again, now with
        // count 2.
        QCOMPARE(velmora_sip_bye_fresh(request, &layer, dialog, &auth, {}), 0);
        QCOMPARE(layer.sent.size(), std::size_t(2));
        QVERIFY(layer.sent[1].bye.headers.find("CSeq: 3 BYE\r\n") != std::string::npos);
        QVERIFY(layer.sent[1].bye.headers.find("nc=00000002") != std::string::npos);
        // Releasing the first request did not call its handler.
        QCOMPARE(handled, 0);
    }

    void layerRefusal()
    {
        FakeClock clock;
        FakeRequestLayer layer(clock);
        layer.startResult = VELMORA_ECONNREFUSED;
        CleanupDialog dialog = sampleDialog();
        std::unique_ptr<CleanupRequest> request;
        // A null auth is accepted here: the result is the layer's own error, not VELMORA_EINVAL. A
        // start that fails leaves the request slot empty.
        QCOMPARE(velmora_sip_bye_fresh(request, &layer, dialog, nullptr, {}), int(VELMORA_ECONNREFUSED));
        QVERIFY(!request);
        QCOMPARE(velmora_sip_bye_fresh(request, nullptr, dialog, nullptr, {}), int(VELMORA_EINVAL));
    }
};

QTEST_GUILESS_MAIN(TstCleanupBye)
#include "tst_cleanup_bye.moc"
