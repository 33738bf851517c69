/*
 * Runs a kamailio in a temporary directory on loopback ports picked for it. start() fills the
 * configuration templates, launches the process and polls until the TLS and UDP ports serve or the
 * process ends. An empty dir_ marks a first start, which may retry with new ports; later starts
 * reuse the directory and ports, so addresses handed out before a restart() stay valid.
 */
#include "support/kamailio_fixture.h"

#include "support/temp_env.h"
#include "support/test_pki.h"

#include <QDir>
#include <QFile>

namespace velmora::test {

namespace {

// A missing template ends the whole test program through qFatal(), so callers need no error path.
QString readTemplate(const QString &name)
{
    QFile f(dataDir() + "/" + name);
    if (!f.open(QIODevice::ReadOnly))
        qFatal("missing fixture file %s", qPrintable(name));
    return QString::fromUtf8(f.readAll());
}

bool writeFile(const QString &path, const QString &text)
{
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return false;
    return f.write(text.toUtf8()) >= 0;
}

QString modulesDir()
{
    for (const QString &dir : {QStringLiteral("/usr/lib/x86_64-linux-gnu/kamailio/modules"),
                               QStringLiteral("/usr/lib/aarch64-linux-gnu/kamailio/modules"),
                               QStringLiteral("/usr/lib/kamailio/modules")}) {
        if (QFile::exists(dir + "/tls.so"))
            return dir + "/";
    }
    return QStringLiteral("/usr/lib/x86_64-linux-gnu/kamailio/modules/");
}

}  // namespace

KamailioFixture::KamailioFixture() : KamailioFixture(Options{}) {}

KamailioFixture::KamailioFixture(Options options) : options_(std::move(options))
{
    const TestPki &pki = TestPki::shared();
    // Certificate and key are filled in together, since a key only works with its own certificate.
    if (options_.serverCert.isEmpty()) {
        options_.serverCert = pki.serverCert;
        options_.serverKey = pki.serverKey;
    }
}

KamailioFixture::~KamailioFixture()
{
    stop();
}

QString KamailioFixture::outboundProxy() const
{
    return QStringLiteral("sip:127.0.0.1:%1;transport=tls").arg(tlsPort_);
}

bool KamailioFixture::writeConfig(QString *error)
{
    QString tls = readTemplate("kamailio-tls.cfg.in");
    tls.replace("@SERVER_KEY@", options_.serverKey).replace("@SERVER_CERT@", options_.serverCert);
    QString cfg = readTemplate("kamailio.cfg.in");
    cfg.replace("@TLS_PORT@", QString::number(tlsPort_))
        .replace("@UDP_PORT@", QString::number(udpPort_))
        .replace("@GATEWAY_PORT@", QString::number(gatewayPort_))
        .replace("@MODULES@", modulesDir())
        .replace("@TLS_CFG@", dir_ + "/tls.cfg");
    if (!writeFile(dir_ + "/tls.cfg", tls) || !writeFile(dir_ + "/kamailio.cfg", cfg)) {
        if (error)
            *error = QStringLiteral("cannot write the kamailio configuration");
        return false;
    }
    // The runtime directory passed with -Y must exist before the launch; mkpath() also succeeds
    // when a restart finds it there.
    QDir().mkpath(dir_ + "/run");
    return true;
}

bool KamailioFixture::start(QString *error)
{
    // Read before the loop, because the first pass sets dir_.
    const bool fresh = dir_.isEmpty();
    for (int attempt = 0; attempt < 3; ++attempt) {
        if (fresh || attempt > 0) {
            if (dir_.isEmpty())
                dir_ = makeTempDir("velmora-kamailio");
            // freeLoopbackPort() has released each port again by the time it returns, so another
            // process can take one before kamailio binds it. That is why a further attempt draws
            // new ports.
            tlsPort_ = freeLoopbackPort();
            udpPort_ = freeLoopbackPort();
            gatewayPort_ = freeLoopbackPort();
        }
        if (!writeConfig(error))
            return false;
        // -DD keeps the main process in the foreground, so process_ follows kamailio itself and
        // not a launcher that exits at once; -E sends its log to stderr and thus into
        // kamailio.log.
        QStringList args{"-DD", "-E", "-f", dir_ + "/kamailio.cfg", "-Y", dir_ + "/run", "-w", dir_,
                         "-m", "64", "-M", "8"};
        if (!process_.start("kamailio", args, QProcessEnvironment::systemEnvironment(),
                            dir_ + "/kamailio.log")) {
            if (error)
                *error = QStringLiteral("kamailio did not start");
            return false;
        }
        // Also ends the wait when the process dies, which saves the rest of the 10 seconds on a
        // bad configuration; hence the second isRunning() check below.
        bool ready = waitUntil([&] { return !process_.isRunning() ||
                                            (tcpListening(tlsPort_) && udpBound(udpPort_)); },
                               10000);
        if (ready && process_.isRunning())
            return true;
        process_.stop();
        if (!fresh && attempt == 0)
            break;  // a restart keeps its ports; report the failure
    }
    // The log file is opened for appending, so the message holds the output of every attempt.
    if (error)
        *error = QStringLiteral("kamailio did not serve its ports; log:\n") + log();
    return false;
}

void KamailioFixture::stop()
{
    process_.stop();
}

bool KamailioFixture::restart(QString *error)
{
    stop();
    return start(error);
}

QString KamailioFixture::logPath() const
{
    return dir_ + "/kamailio.log";
}

QString KamailioFixture::log() const
{
    QFile f(logPath());
    if (!f.open(QIODevice::ReadOnly))
        return QString();
    return QString::fromUtf8(f.readAll());
}

}  // namespace velmora::test
