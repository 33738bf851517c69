/*
 * Runs the demo's peers and turns their logs into short lines on standard output. start() brings
 * up kamailio and the service double before the answerer, and hooks up standard input last. From
 * then on the event loop drives everything: input lines go through command() to ring(), a timer
 * watches kamailio's log for alice's registration, and the two sipp peers report through signals.
 * For a ring, the log messages only collect facts in ringing_, and the end of the sipp run picks
 * the final line from them. The answerer takes one call per run and is started again after each.
 */
#include "demo_service.h"

#include "support/child_process.h"
#include "support/demo_tenant.h"
#include "support/sipp_runner.h"
#include "support/temp_env.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>

#include <cstdio>
#include <unistd.h>

namespace velmora::demo {

namespace {

// The caller's scenario with the ringing time filled in, written under `dir`.
QString callerScenario(const QString &dir, int ringSeconds)
{
    // An empty path tells ring() that the scenario could not be read or written.
    QFile in(test::SippRunner::scenarioPath("uac_rings.xml.in"));
    if (!in.open(QIODevice::ReadOnly))
        return {};
    const QString path = dir + "/uac_rings.xml";
    QFile out(path);
    if (!out.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return {};
    // sipp gets milliseconds: 30 seconds become "30000". The product is computed in 64 bits
    // because from 2,147,484 seconds on it would not fit a 32-bit int.
    out.write(in.readAll().replace("@RING_MS@", QByteArray::number(qint64(ringSeconds) * 1000)));
    return path;
}

// Asks for a new media port on each call, since the answerer and the caller can run at the same
// time.
QStringList mediaArguments()
{
    return {"-i", "127.0.0.1", "-mi", "127.0.0.1", "-mp", QString::number(test::freeLoopbackPort())};
}

}  // namespace

DemoService::DemoService(Options options, QObject *parent)
    : QObject(parent), options_(options), realtime_(service_)
{
    registration_.setInterval(100);
    connect(&registration_, &QTimer::timeout, this, &DemoService::watchRegistration);
    connect(&answerer_, &SippPeer::logged, this, [this](const QString &message) {
        if (message.contains("INVITE"))
            print("sipp 900 answered");
    });
    // Each answerer run ends after one call, so a new one is started here to keep number 900
    // answering.
    connect(&answerer_, &SippPeer::finished, this, [this](int code) {
        print(code == 0 ? "sipp 900 ended" : "sipp 900 failed");
        startAnswerer();
    });
    connect(&caller_, &SippPeer::logged, this, [this](const QString &message) {
        if (message.contains("RINGING")) {
            print("sipp ring ringing");
        } else if (message.contains("ANSWERED")) {
            ringing_.answered = true;
            print("sipp ring answered");
        } else if (message.contains("CANCELLED")) {
            ringing_.cancelled = true;
        } else if (message.contains("FINAL ")) {
            // Keeps only the code: "FINAL 486 Busy Here" gives "486".
            ringing_.refused = message.section("FINAL ", 1).section(' ', 0, 0);
        }
    });
    // Cancelled and refused are tested before the exit code, so a run that ended in one of them is
    // not reported as failed. This relies on SippPeer delivering the last log lines before it
    // emits finished.
    connect(&caller_, &SippPeer::finished, this, [this](int code) {
        if (ringing_.cancelled)
            print("sipp ring cancelled");
        else if (!ringing_.refused.isEmpty())
            print("sipp ring refused " + ringing_.refused);
        else if (ringing_.answered && code == 0)
            print("sipp ring hung-up");
        else
            print("sipp ring failed");
    });
}

// stop() cuts the link to the process first, so ending the answerer here doesn't reach the handler
// that would start it again. Kamailio goes last, after the peers that talk to it.
DemoService::~DemoService()
{
    caller_.stop();
    answerer_.stop();
    kamailio_.stop();
}

bool DemoService::start(QString *error)
{
    dir_ = test::makeTempDir("velmora-demo-service");
    if (!kamailio_.start(error))
        return false;
    if (!realtime_.listen()) {
        *error = "127.0.0.1:443 cannot be taken";
        return false;
    }
    test::demo::serveDemoTenant(service_, realtime_, kamailio_);
    QDir().mkpath(dir_ + "/answerer");
    QDir().mkpath(dir_ + "/caller");
    startAnswerer();
    // Created only once the peers have been started: a "ring" sent earlier waits in standard input
    // until the event loop runs.
    input_ = std::make_unique<QSocketNotifier>(STDIN_FILENO, QSocketNotifier::Read);
    connect(input_.get(), &QSocketNotifier::activated, this, &DemoService::readInput);
    registration_.start();
    print("ready");
    return true;
}

// Reads once per activation, because a second read could block the event loop. Input is collected
// until a newline arrives: after "ri" and "ng 201\nqu", "ring 201" is run and "qu" waits. A last
// line without a newline is not run.
void DemoService::readInput()
{
    char buffer[512];
    const ssize_t n = ::read(STDIN_FILENO, buffer, sizeof buffer);
    if (n <= 0) {
        // At the end of input the descriptor stays readable, so an enabled notifier would keep
        // firing.
        input_->setEnabled(false);
        emit quitRequested();
        return;
    }
    pending_.append(buffer, n);
    qsizetype end;
    while ((end = pending_.indexOf('\n')) >= 0) {
        // Decoding whole lines only keeps a UTF-8 character intact when two reads split it.
        const QString line = QString::fromUtf8(pending_.left(end)).trimmed();
        pending_.remove(0, end + 1);
        command(line);
    }
}

void DemoService::command(const QString &line)
{
    const QStringList words = line.split(' ', Qt::SkipEmptyParts);
    if (words.isEmpty())
        return;
    if (words.first() == QLatin1String("quit") && words.size() == 1) {
        emit quitRequested();
    } else if (words.first() == QLatin1String("ring") && words.size() <= 2) {
        ring(words.size() == 2 ? words[1] : test::demo::directoryCaller());
    } else {
        print("error unknown command: " + words.first());
    }
}

void DemoService::ring(const QString &number)
{
    static const QRegularExpression user(QStringLiteral("^[0-9A-Za-z+*#._-]{1,32}$"));
    if (!user.match(number).hasMatch()) {
        print("error not a number: " + number);
        return;
    }
    // There is one caller peer and one ringing_ record, so a second ring is turned away while the
    // first runs.
    if (caller_.isRunning()) {
        print("sipp ring busy");
        return;
    }
    // Cleared for each ring; a leftover cancelled flag would decide the next call's result.
    ringing_ = {};
    const QString scenario = callerScenario(dir_ + "/caller", options_.ringSeconds);
    QStringList args{QStringLiteral("127.0.0.1:%1").arg(kamailio_.udpPort()), "-p",
                     QString::number(test::freeLoopbackPort()), "-s", "alice", "-m", "1", "-key", "from_user", number,
                     "-key", "linked", QStringLiteral("demo-ring-%1").arg(++rings_)};
    args << mediaArguments();
    if (scenario.isEmpty() || !caller_.start(scenario, args, dir_ + "/caller"))
        print("sipp ring failed");
}

void DemoService::startAnswerer()
{
    QStringList args{"-p", QString::number(kamailio_.gatewayPort()), "-m", "1", "-rtp_echo"};
    args << mediaArguments();
    if (!answerer_.start(test::SippRunner::scenarioPath("uas_answer.xml"), args, dir_ + "/answerer"))
        print("sipp 900 failed");
}

void DemoService::watchRegistration()
{
    if (!kamailio_.log().contains("REGISTERED sip:alice@"))
        return;
    // Stopping at the first match makes "registered" appear once, however often alice registers
    // again.
    registration_.stop();
    print("registered");
}

void DemoService::print(const QString &line)
{
    std::fputs(qPrintable(line + '\n'), stdout);
    // Standard output is usually fully buffered when it is a pipe, and a reader waiting for
    // "ready" would not see the line without this flush.
    std::fflush(stdout);
}

}  // namespace velmora::demo
