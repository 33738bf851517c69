/*
 * Builds a folder of test certificates by running the openssl program, once per process on the
 * first call of shared(). generate() picks the folder, makes the two CAs, has them sign the server
 * certificates and then fills in the paths it returns. The CAs have to come first because signing
 * reads their .pem and .key files. A certificate whose .pem is already there is left as it is, and
 * a failing step ends the process.
 */
#include "support/test_pki.h"

#include "support/child_process.h"
#include "support/temp_env.h"

#include <QDir>
#include <QFile>

namespace velmora::test {

namespace {

void openssl(const QStringList &args, const QString &dir)
{
    // dir serves only to place openssl's random state file, so args must carry full paths. Any
    // result but 0 is fatal, with the collected output in the message.
    QByteArray out;
    QStringList full = args;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("RANDFILE", dir + "/.rnd");
    if (runCommand("openssl", full, &out, 30000, env) != 0)
        qFatal("openssl %s failed: %s", qPrintable(args.join(' ')), out.constData());
}

void makeCa(const QString &dir, const QString &name, const QString &subject)
{
    // The .pem alone decides, so a reused folder must also hold the .key that belongs to it.
    if (QFile::exists(dir + "/" + name + ".pem"))
        return;
    openssl({"req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes",
             "-keyout", dir + "/" + name + ".key", "-out", dir + "/" + name + ".pem", "-days", "3650",
             "-subj", subject, "-addext", "basicConstraints=critical,CA:TRUE",
             "-addext", "keyUsage=critical,keyCertSign,cRLSign"},
            dir);
}

// A server certificate signed by `ca`, valid for `days` from now (negative: expired); without
// `sans` it has no subjectAltName and names `commonName` only in its subject.
void makeServer(const QString &dir, const QString &name, const QString &ca, const QString &sans,
                QString commonName = QString(), int days = 825)
{
    if (QFile::exists(dir + "/" + name + ".pem"))
        return;
    const QString ext = dir + "/" + name + ".ext";
    QFile f(ext);
    if (!f.open(QIODevice::WriteOnly))
        qFatal("cannot write %s", qPrintable(ext));
    if (!sans.isEmpty())
        f.write(QStringLiteral("subjectAltName=%1\n").arg(sans).toUtf8());
    f.write("basicConstraints=CA:FALSE\n"
            "keyUsage=digitalSignature,keyEncipherment\n"
            "extendedKeyUsage=serverAuth,clientAuth\n");
    f.close();
    if (commonName.isEmpty())
        commonName = sans.section(',', 0, 0).section(':', 1);
    openssl({"req", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes",
             "-keyout", dir + "/" + name + ".key", "-out", dir + "/" + name + ".csr",
             "-subj", "/CN=" + commonName},
            dir);
    // The extensions come from the .ext file at signing, not from the request. -CAcreateserial
    // makes the CA's serial number file when it is missing.
    openssl({"x509", "-req", "-in", dir + "/" + name + ".csr", "-CA", dir + "/" + ca + ".pem",
             "-CAkey", dir + "/" + ca + ".key", "-CAcreateserial", "-out", dir + "/" + name + ".pem",
             "-days", QString::number(days), "-extfile", ext},
            dir);
}

TestPki generate()
{
    TestPki pki;
    // A folder named by VELMORA_TEST_PKI_DIR keeps what it has (the demo build's CA and server
    // certificate) and gets what it lacks.
    pki.dir = qEnvironmentVariable("VELMORA_TEST_PKI_DIR");
    if (pki.dir.isEmpty())
        pki.dir = makeTempDir("velmora-pki");
    else if (!QDir().mkpath(pki.dir))
        qFatal("cannot make %s", qPrintable(pki.dir));
    const QString &d = pki.dir;
    makeCa(d, "ca", "/CN=Velmora Test CA");
    makeCa(d, "other-ca", "/CN=Other Test CA");
    const QString names = QStringLiteral("DNS:sip.velmora.test,DNS:localhost,IP:127.0.0.1");
    makeServer(d, "server", "ca", names);
    makeServer(d, "wrong-name", "ca", QStringLiteral("DNS:wrong.velmora.test"));
    makeServer(d, "other-server", "other-ca", names);
    makeServer(d, "cn-only", "ca", QString(), QStringLiteral("127.0.0.1"));
    makeServer(d, "wildcard", "ca", QStringLiteral("DNS:*.desk.velmora.test"));
    makeServer(d, "other-name-our-cn", "ca", QStringLiteral("DNS:wrong.velmora.test"), QStringLiteral("127.0.0.1"));
    // -1 puts the end date a day before the moment of signing, so the certificate is expired from
    // the start.
    makeServer(d, "expired", "ca", names, QString(), -1);
    pki.caFile = d + "/ca.pem";
    pki.caKey = d + "/ca.key";
    pki.serverCert = d + "/server.pem";
    pki.serverKey = d + "/server.key";
    pki.wrongNameCert = d + "/wrong-name.pem";
    pki.wrongNameKey = d + "/wrong-name.key";
    pki.otherCaFile = d + "/other-ca.pem";
    pki.otherServerCert = d + "/other-server.pem";
    pki.otherServerKey = d + "/other-server.key";
    pki.commonNameOnlyCert = d + "/cn-only.pem";
    pki.commonNameOnlyKey = d + "/cn-only.key";
    pki.wildcardCert = d + "/wildcard.pem";
    pki.otherNameOurCommonNameCert = d + "/other-name-our-cn.pem";
    pki.otherNameOurCommonNameKey = d + "/other-name-our-cn.key";
    pki.expiredCert = d + "/expired.pem";
    pki.expiredKey = d + "/expired.key";
    return pki;
}

}  // namespace

const TestPki &TestPki::shared()
{
    static const TestPki pki = generate();
    return pki;
}

}  // namespace velmora::test
