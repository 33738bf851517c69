/*
 * Checks the digest answers to SIP challenges against fixed expected text. One table feeds known
 * inputs straight into sipDigestResponse; a second one sends challenge headers through
 * authenticate and compares what encode then writes for a BYE. The last two tests keep one
 * SipDigestAuth across several calls, because the nonce count, the stored realms and the refusal
 * of a user name show up only in a later call. A fixed cnonce source and a fixed URI make the
 * responses repeatable.
 */
#include "engine/cleanup/sip_digest_auth.h"
#include "engine/engine_errno.h"

#include <QTest>

using velmora::engine::SipDigestAuth;
using velmora::engine::SipDigestInput;

namespace {

// Test account of the kamailio fixture; held in a variable so that failure output never
// spells it out.
const std::string kPassword = "alice-secret";
// The same text goes into encode and into the expected uri parameter. It is also part of the
// hashed data, so a change here invalidates the response values in the challenge table.
const std::string kUri = "sip:bob@192.0.2.4:5061;transport=tls";

// The test tables hold QStringList columns, while authenticate is given std::string vectors. The
// order is kept, which matters for the row where the second challenge is answered in place of the
// first.
std::vector<std::string> toStd(const QStringList &list)
{
    std::vector<std::string> out;
    for (const QString &item : list)
        out.push_back(item.toStdString());
    return out;
}

// A constant cnonce makes the MD5 responses predictable. Its first hex digit is zero, and the
// expected text 0123456789abcdef requires 16 digits with that zero kept.
SipDigestAuth::CnonceSource fixedCnonce()
{
    return [] { return std::uint64_t(0x0123456789abcdefULL); };
}

}  // namespace

class TstSipDigestAuth : public QObject {
    Q_OBJECT
private slots:
    // The worked example of RFC 2617, section 3.5, and its form without qop.
    void digestResponse_data()
    {
        QTest::addColumn<bool>("qop");
        QTest::addColumn<QString>("expected");
        QTest::newRow("qop auth") << true << "6629fae49393a05397450978507c4ef1";
        QTest::newRow("without qop") << false << "670fd8c2df070c60b045671b8b24ff02";
    }

    void digestResponse()
    {
        QFETCH(bool, qop);
        QFETCH(QString, expected);
        SipDigestInput input;
        input.username = "Mufasa";
        input.realm = "testrealm@host.com";
        input.password = "Circle Of Life";
        input.method = "GET";
        input.uri = "/dir/index.html";
        input.nonce = "dcd98b7102dd2f0e8b11d0f600bfb0c093";
        // The cnonce and the nonce count are filled in for both rows. Without qop they do not
        // enter the digest, so the second row also shows that they are ignored when qopAuth is
        // false.
        input.cnonce = "0a4f113b";
        input.nc = 1;
        input.qopAuth = qop;
        QCOMPARE(QString::fromStdString(velmora::engine::sipDigestResponse(input)), expected);
    }

    // What a challenge yields: the result of authenticate and the credentials of the next BYE.
    void challenge_data()
    {
        // www and proxy become the two arguments of authenticate, and credentials is the exact
        // header text with its closing CR LF. It is compared whole, so parameter order and quoting
        // count as well.
        QTest::addColumn<QStringList>("www");
        QTest::addColumn<QStringList>("proxy");
        QTest::addColumn<int>("result");
        QTest::addColumn<QString>("credentials");

        const QString uri = QString::fromStdString(kUri);
        // The challenge names no algorithm, yet the answer states MD5. Values such as qop, nc and
        // algorithm go out without quotes.
        QTest::newRow("401 qop auth")
            << QStringList{"Digest realm=\"velmora.test\", nonce=\"abc123\", qop=\"auth\""} << QStringList{} << 0
            << "Authorization: Digest username=\"alice\", realm=\"velmora.test\", nonce=\"abc123\", uri=\"" + uri +
                   "\", qop=auth, nc=00000001, cnonce=\"0123456789abcdef\", response=\"8c8dd60e0e14d731c2348e375be9e051\", algorithm=MD5"
                   "\r\n";
        // Of the offered list "auth,auth-int" the answer picks auth, and it returns opaque
        // unchanged. A proxy challenge is answered in a header of its own name.
        QTest::newRow("407 with opaque, algorithm and a qop list")
            << QStringList{} << QStringList{"Digest realm=\"velmora.test\", nonce=\"n2\", opaque=\"op\", algorithm=MD5, qop=\"auth,auth-int\""}
            << 0
            << "Proxy-Authorization: Digest username=\"alice\", realm=\"velmora.test\", nonce=\"n2\", uri=\"" + uri +
                   "\", qop=auth, nc=00000001, cnonce=\"0123456789abcdef\", response=\"994963e1b4b741f65a1d68e716f8d0e4\", opaque=\"op\", algorithm=MD5"
                   "\r\n";
        // No qop in the challenge means no qop, nc or cnonce in the answer.
        QTest::newRow("without qop")
            << QStringList{"Digest realm=\"r\", nonce=\"n\""} << QStringList{} << 0
            << "Authorization: Digest username=\"alice\", realm=\"r\", nonce=\"n\", uri=\"" + uri +
                   "\", response=\"96d8f3d9e72199bffcade66073ecee62\", algorithm=MD5"
                   "\r\n";
        // Values that came as bare tokens go back quoted, and the blank before the comma is not
        // part of the nonce.
        QTest::newRow("scheme and names in any case, token values")
            << QStringList{"digest REALM=velmora.test,NONCE=abc ,QOP=auth"} << QStringList{} << 0
            << "Authorization: Digest username=\"alice\", realm=\"velmora.test\", nonce=\"abc\", uri=\"" + uri +
                   "\", qop=auth, nc=00000001, cnonce=\"0123456789abcdef\", response=\"bbdd779f3cf5a2eef8d6609c252951bc\", algorithm=MD5"
                   "\r\n";
        // The realm goes back with the escapes it came with. Writing it out decoded would end the
        // quoted string at the inner quote.
        QTest::newRow("escaped quote and backslash stay escaped")
            << QStringList{"Digest realm=\"a\\\"b\\\\c\", nonce=\"n\", qop=\"auth\""} << QStringList{} << 0
            << "Authorization: Digest username=\"alice\", realm=\"a\\\"b\\\\c\", nonce=\"n\", uri=\"" + uri +
                   "\", qop=auth, nc=00000001, cnonce=\"0123456789abcdef\", response=\"15c1308454b84dd166aa1c7fc49bccbe\", algorithm=MD5"
                   "\r\n";
        // Both realms are answered in one output, the registrar's first. They keep separate
        // settings: one answer uses qop, the other does not.
        QTest::newRow("registrar and proxy realms together")
            << QStringList{"Digest realm=\"registrar\", nonce=\"w1\", qop=\"auth\""}
            << QStringList{"Digest realm=\"proxy\", nonce=\"p1\""} << 0
            << "Authorization: Digest username=\"alice\", realm=\"registrar\", nonce=\"w1\", uri=\"" + uri +
                   "\", qop=auth, nc=00000001, cnonce=\"0123456789abcdef\", response=\"7cfb79887d73187b30012a6768c95fed\", algorithm=MD5"
                   "\r\n"
                   "Proxy-Authorization: Digest username=\"alice\", realm=\"proxy\", nonce=\"p1\", uri=\"" + uri +
                   "\", response=\"3daa09826d0d4b3de8b1a2ef828d3670\", algorithm=MD5"
                   "\r\n";
        QTest::newRow("unanswerable challenge skipped for the next")
            << QStringList{"Digest realm=\"x\", nonce=\"n\", algorithm=SHA-256",
                           "Digest realm=\"velmora.test\", nonce=\"m\", qop=\"auth\""}
            << QStringList{} << 0
            << "Authorization: Digest username=\"alice\", realm=\"velmora.test\", nonce=\"m\", uri=\"" + uri +
                   "\", qop=auth, nc=00000001, cnonce=\"0123456789abcdef\", response=\"0a08f53d82af75945a79c93cdb491532\", algorithm=MD5"
                   "\r\n";

        // Qt Test checks a streamed value against the type of its column, so the constants are
        // copied into ints. The EBADMSG rows have no challenge or a malformed or incomplete one;
        // the ENOSYS rows have a readable challenge of a kind that is not answered.
        const int ebadmsg = VELMORA_EBADMSG;
        const int enosys = VELMORA_ENOSYS;
        QTest::newRow("no challenge") << QStringList{} << QStringList{} << ebadmsg << QString();
        QTest::newRow("Basic only") << QStringList{"Basic realm=\"velmora.test\""} << QStringList{} << enosys << QString();
        QTest::newRow("SHA-256 only") << QStringList{"Digest realm=\"r\", nonce=\"n\", algorithm=SHA-256"} << QStringList{}
                                      << enosys << QString();
        QTest::newRow("MD5-sess") << QStringList{"Digest realm=\"r\", nonce=\"n\", algorithm=MD5-sess"} << QStringList{}
                                  << enosys << QString();
        QTest::newRow("auth-int only") << QStringList{"Digest realm=\"r\", nonce=\"n\", qop=\"auth-int\""} << QStringList{}
                                       << enosys << QString();
        QTest::newRow("missing nonce") << QStringList{"Digest realm=\"r\", qop=\"auth\""} << QStringList{} << ebadmsg
                                       << QString();
        QTest::newRow("missing realm") << QStringList{"Digest nonce=\"n\""} << QStringList{} << ebadmsg << QString();
        // The opening quote swallows the rest, including what looks like the nonce parameter, and
        // no closing quote follows.
        QTest::newRow("unterminated quote") << QStringList{"Digest realm=\"r, nonce=n"} << QStringList{} << ebadmsg
                                            << QString();
        // The nonce is echoed in the credentials, so a CR LF inside it would start a new header
        // line in the BYE.
        QTest::newRow("line break in nonce") << QStringList{"Digest realm=\"r\", nonce=\"n\r\nX-Evil: 1\""}
                                             << QStringList{} << ebadmsg << QString();
        // Two nonces are an error; neither the first nor the last one wins.
        QTest::newRow("duplicate parameter") << QStringList{"Digest realm=\"r\", nonce=\"n\", nonce=\"m\""} << QStringList{}
                                             << ebadmsg << QString();
        QTest::newRow("missing comma") << QStringList{"Digest realm=\"r\" nonce=\"n\""} << QStringList{} << ebadmsg
                                       << QString();
    }

    void challenge()
    {
        QFETCH(QStringList, www);
        QFETCH(QStringList, proxy);
        QFETCH(int, result);
        QFETCH(QString, credentials);
        SipDigestAuth auth("alice", kPassword, fixedCnonce());
        QCOMPARE(auth.authenticate(toStd(www), toStd(proxy)), result);
        std::string out;
        // encode is called after a failed authenticate too. With no realm to answer it returns 0
        // and writes nothing, which equals the null QString of the error rows.
        QCOMPARE(auth.encode(out, "BYE", kUri), 0);
        QCOMPARE(QString::fromStdString(out), credentials);
        // QVERIFY prints only the expression when it fails, so the password stays out of the log
        // here as well.
        QVERIFY(out.find(kPassword) == std::string::npos);
    }

    // Each use of a nonce counts; stale=true renews the nonce; the same realm challenged
    // again without stale means the credentials were refused.
    void nonceCountStaleAndRefusal()
    {
        SipDigestAuth auth("alice", kPassword, fixedCnonce());
        QCOMPARE(auth.authenticate({"Digest realm=\"velmora.test\", nonce=\"n1\", qop=\"auth\""}, {}), 0);
        std::string first, second, renewed;
        QCOMPARE(auth.encode(first, "BYE", kUri), 0);
        QCOMPARE(auth.encode(second, "BYE", kUri), 0);
        QVERIFY(first.find("nc=00000001") != std::string::npos);
        QVERIFY(second.find("nc=00000002") != std::string::npos);
        QVERIFY(first != second);

        // The upper-case TRUE checks that the flag is read in any case. The new nonce replaces the
        // old one: counting starts again at 1 and the realm count stays 1.
        QCOMPARE(auth.authenticate({"Digest realm=\"velmora.test\", nonce=\"n2\", qop=\"auth\", stale=TRUE"}, {}), 0);
        QCOMPARE(auth.encode(renewed, "BYE", kUri), 0);
        QVERIFY(renewed.find("nonce=\"n2\"") != std::string::npos);
        QVERIFY(renewed.find("nc=00000001") != std::string::npos);
        QCOMPARE(auth.realmCount(), std::size_t(1));

        // The refusal also forgets the realm, so the next encode succeeds with empty output
        // instead of repeating credentials that were turned down.
        QCOMPARE(auth.authenticate({"Digest realm=\"velmora.test\", nonce=\"n3\", qop=\"auth\""}, {}), int(VELMORA_EAUTH));
        QCOMPARE(auth.realmCount(), std::size_t(0));
        std::string none;
        QCOMPARE(auth.encode(none, "BYE", kUri), 0);
        QVERIFY(none.empty());
    }

    // A user name that would break out of its header is refused rather than sent.
    void controlCharactersRefused()
    {
        SipDigestAuth auth("alice\r\nX-Evil: 1", kPassword, fixedCnonce());
        // The challenge itself is fine, so the user name is not refused until encode, which must
        // leave the output empty.
        QCOMPARE(auth.authenticate({"Digest realm=\"r\", nonce=\"n\""}, {}), 0);
        std::string out;
        QCOMPARE(auth.encode(out, "BYE", kUri), int(VELMORA_EINVAL));
        QVERIFY(out.empty());
    }
};

QTEST_GUILESS_MAIN(TstSipDigestAuth)
#include "tst_sip_digest_auth.moc"
