// The device commands through the engine's small caller, against a private sound server with
// the sinks "speaker" (default) and "headset" and the source "mic": without a call, and in a
// call to a sipp peer behind kamailio whose playback stream is switched live.
#include "support/private_network.h"
#include "call_rig.h"
#include "media_support.h"
#include "sipctl_process.h"

#include "support/child_process.h"
#include "support/kamailio_fixture.h"
#include "support/pulse_fixture.h"
#include "support/sipp_runner.h"
#include "support/temp_env.h"
#include "support/test_pki.h"

#include <QElapsedTimer>
#include <QFile>
#include <QTest>

using namespace velmora::test;

namespace {

// The sinks the call's playback streams are on, as the server reports them.
QStringList playbackSinks(PulseFixture &pulse)
{
    QStringList sinks;
    for (const ServerStream &s : serverStreams(pulse, true, "Call audio"))
        sinks << QString::fromStdString(s.device);
    return sinks;
}

// Sends a command and returns its "devices" and "result" lines once the result is there.
QStringList run(SipctlProcess &ctl, const QString &line, int timeoutMs = 8000)
{
    const int from = ctl.lines().size();
    const QString word = line.section(' ', 0, 0);
    ctl.send(line.toUtf8());
    if (ctl.waitForMatch(QRegularExpression("^result " + word + " "), timeoutMs, from).isEmpty())
        return {"no result for " + line};
    QStringList answer;
    const QStringList all = ctl.lines();
    for (int i = from; i < all.size(); ++i) {
        if (all[i].startsWith("devices ") || all[i].startsWith("result "))
            answer << all[i];
    }
    return answer;
}

QString state(int in, int out, int inActive, int outActive, int inFallback, int outFallback)
{
    return QStringLiteral("devices %1 %2 %3 %4 %5 %6").arg(in).arg(out).arg(inActive).arg(outActive).arg(inFallback).arg(outFallback);
}

// kamailio, the sound server and the caller registered as alice.
struct Rig {
    KamailioFixture kamailio;
    PulseFixture pulse;
    SipctlProcess ctl;
    std::unique_ptr<SippRunner> uas;
    int speaker = -1, headset = -1, mic = -1;

    bool start(bool registered)
    {
        QString error;
        if ((registered && !kamailio.start(&error)) || !pulse.start(&error)) {
            qWarning("%s", qPrintable(error));
            return false;
        }
        speaker = serverDeviceIndex(pulse, true, "speaker");
        headset = serverDeviceIndex(pulse, true, "headset");
        mic = serverDeviceIndex(pulse, false, "mic");
        if (speaker < 0 || headset < 0 || mic < 0 || !ctl.start(TestPki::shared().caFile) || !ctl.waitForLine("ready"))
            return false;
        if (!registered)
            return true;
        const int from = ctl.lines().size();
        ctl.send(QStringLiteral("configure 127.0.0.1 %1 tls velmora.test alice alice alice-secret -")
                     .arg(kamailio.tlsPort()).toUtf8());
        ctl.send("register");
        return ctl.waitForLine("reg registered -", 8000) && resultCame("register", from);
    }

    // The command's "result" line came (after line `from`): it and the events of the command
    // come in either order, and a later command's answer must not take it in.
    bool resultCame(const QString &word, int from)
    {
        return !ctl.waitForMatch(QRegularExpression("^result " + word + " "), 5000, from).isEmpty();
    }

    // A call to a sipp peer that answers, until its audio streams run.
    bool call(const QString &callId)
    {
        const quint16 port = freeSippPort(1);
        uas = std::make_unique<SippRunner>();
        if (!uas->start("uas_answer.xml", {"-i", "127.0.0.1", "-p", QString::number(port), "-mi", "127.0.0.1",
                                           "-mp", QString::number(freeSippPort(4)), "-m", "1"},
                        30000) ||
            !waitUntil([&] { return udpBound(port); }, 5000))
            return false;
        const int from = ctl.lines().size();
        ctl.send(QStringLiteral("dial %1 77%2").arg(callId).arg(port).toUtf8());
        return ctl.waitForLine(QStringLiteral("call %1 active -").arg(callId), 8000) && resultCame("dial", from) &&
               waitUntil([&] {
                   return playbackSinks(pulse).size() == 1 && serverStreams(pulse, false, "Call microphone").size() == 1;
               }, 5000);
    }

    bool hangUp(const QString &callId)
    {
        const int from = ctl.lines().size();
        ctl.send(("hangup " + callId).toUtf8());
        return ctl.waitForMatch(QRegularExpression("^call " + callId + " ended "), 5000).size() > 0 &&
               resultCame("hangup", from) && uas->wait().exitCode == 0;
    }
};

}  // namespace

class TstEngineDevices : public QObject {
    Q_OBJECT
private slots:
    // Without a call the choice is only checked and kept; the record reports no device in use.
    void choicesWithoutACall()
    {
        Rig rig;
        QVERIFY(rig.start(false));
        const QString uid511(511, 'x'), uid512(512, 'x');
        const std::vector<std::pair<QString, QStringList>> steps = {
            {"devices - - 1", {state(0, 0, 0, 0, 0, 0), "result devices 0"}},
            {"devices mic headset 0", {state(0, 0, 0, 0, 0, 0), "result devices 0"}},
            {"devices usb-mic - 0", {"result devices 19"}},
            {"devices mic speaker.monitor 0", {"result devices 19"}},
            {"devices speaker.monitor - 0", {"result devices 19"}},
            {"query", {state(0, 0, 0, 0, 0, 0), "result query 0"}},
            {"devices usb-mic - 1", {state(0, 0, 0, 0, 1, 0), "result devices 0"}},
            {"query", {state(0, 0, 0, 0, 1, 0), "result query 0"}},
            {"devices - " + uid511 + " 1", {state(0, 0, 0, 0, 0, 1), "result devices 0"}},
            {"devices " + uid511 + " - 0", {"result devices 19"}},
            {"devices " + uid512 + " - 1", {"result devices 22"}},
            {"devices - " + uid512 + " 1", {"result devices 22"}},
            {"query", {state(0, 0, 0, 0, 0, 1), "result query 0"}},
        };
        for (const auto &[line, expected] : steps)
            QCOMPARE(run(rig.ctl, line), expected);
        rig.ctl.send("quit");
        QCOMPARE(rig.ctl.finish(), 0);
    }

    // Without a sound server a choice fails at once; a server that is back is used again.
    void aLostServerIsTriedAgain()
    {
        // the caller reaches the server through a link that the test points at each new one
        const QString link = makeTempDir("velmora-pulse-link") + "/native";
        auto pointAt = [&](const PulseFixture &pulse) {
            QFile::remove(link);
            return QFile::link(pulse.server().mid(QStringLiteral("unix:").size()), link);
        };
        Rig rig;
        QString error;
        QVERIFY2(rig.pulse.start(&error), qPrintable(error));
        QVERIFY(pointAt(rig.pulse));
        qputenv("PULSE_SERVER", ("unix:" + link).toLocal8Bit());
        QVERIFY(rig.ctl.start(TestPki::shared().caFile) && rig.ctl.waitForLine("ready"));
        QCOMPARE(run(rig.ctl, "devices - headset 0"), QStringList({state(0, 0, 0, 0, 0, 0), "result devices 0"}));

        // the engine learns of the loss from its connection; then each try answers at once
        rig.pulse.stop();
        const QStringList refused{"result devices 19"};
        QVERIFY(waitUntil([&] { return run(rig.ctl, "devices - - 1") == refused; }, 5000));
        QElapsedTimer clock;
        clock.start();
        QCOMPARE(run(rig.ctl, "devices - - 1"), refused);
        QVERIFY2(clock.elapsed() < 2000, qPrintable(QString::number(clock.elapsed())));

        QVERIFY2(rig.pulse.start(&error), qPrintable(error));
        QVERIFY(pointAt(rig.pulse));
        QCOMPARE(run(rig.ctl, "devices - - 0"), QStringList({state(0, 0, 0, 0, 0, 0), "result devices 0"}));
        rig.ctl.send("quit");
        QCOMPARE(rig.ctl.finish(), 0);
    }

    // The running call's playback stream follows the choice; a refused choice leaves it.
    void switchesTheRunningCall()
    {
        Rig rig;
        QVERIFY(rig.start(true));
        QVERIFY2(rig.call("c1"), qPrintable(rig.ctl.lines().join('\n')));
        const QStringList onSpeaker{QString::number(rig.speaker)};
        const QStringList onHeadset{QString::number(rig.headset)};
        QCOMPARE(playbackSinks(rig.pulse), onSpeaker);

        QCOMPARE(run(rig.ctl, "devices - - 1"), QStringList({state(rig.mic, rig.speaker, 1, 1, 0, 0), "result devices 0"}));
        QCOMPARE(run(rig.ctl, "devices mic headset 0"),
                 QStringList({state(rig.mic, rig.headset, 1, 1, 0, 0), "result devices 0"}));
        QCOMPARE(playbackSinks(rig.pulse), onHeadset);
        QCOMPARE(run(rig.ctl, "query"), QStringList({state(rig.mic, rig.headset, 1, 1, 0, 0), "result query 0"}));

        // an unknown output without fallback: refused, nothing changes
        QCOMPARE(run(rig.ctl, "devices mic usb-headset 0"), QStringList({"result devices 19"}));
        QCOMPARE(playbackSinks(rig.pulse), onHeadset);
        QCOMPARE(run(rig.ctl, "query"), QStringList({state(rig.mic, rig.headset, 1, 1, 0, 0), "result query 0"}));

        // with fallback: the default sink, flagged
        QCOMPARE(run(rig.ctl, "devices mic usb-headset 1"),
                 QStringList({state(rig.mic, rig.speaker, 1, 1, 0, 1), "result devices 0"}));
        QCOMPARE(playbackSinks(rig.pulse), onSpeaker);

        QVERIFY(rig.hangUp("c1"));
        QCOMPARE(run(rig.ctl, "query"), QStringList({state(0, 0, 0, 0, 0, 1), "result query 0"}));
        rig.ctl.send("quit");
        QCOMPARE(rig.ctl.finish(), 0);
    }

    // The next call's streams open on the saved devices.
    void aNewCallOpensOnTheSavedDevices()
    {
        Rig rig;
        QVERIFY(rig.start(true));
        QCOMPARE(run(rig.ctl, "devices mic headset 0"), QStringList({state(0, 0, 0, 0, 0, 0), "result devices 0"}));
        QVERIFY2(rig.call("c2"), qPrintable(rig.ctl.lines().join('\n')));
        QCOMPARE(playbackSinks(rig.pulse), QStringList{QString::number(rig.headset)});
        QCOMPARE(run(rig.ctl, "query"), QStringList({state(rig.mic, rig.headset, 1, 1, 0, 0), "result query 0"}));
        QVERIFY(rig.hangUp("c2"));
        rig.ctl.send("quit");
        QCOMPARE(rig.ctl.finish(), 0);
    }

    // The sink a call plays on goes away: the engine keeps answering and the call ends cleanly.
    void aSinkUnloadedDuringACall()
    {
        Rig rig;
        QVERIFY(rig.start(true));
        QVERIFY2(rig.call("c3"), qPrintable(rig.ctl.lines().join('\n')));
        QCOMPARE(run(rig.ctl, "devices - headset 0"),
                 QStringList({state(rig.mic, rig.headset, 1, 1, 0, 0), "result devices 0"}));

        QString modules;
        rig.pulse.pactl({"list", "short", "modules"}, &modules);
        QString headsetModule;
        for (const QString &line : modules.split('\n', Qt::SkipEmptyParts)) {
            if (line.contains("sink_name=headset"))
                headsetModule = line.section('\t', 0, 0);
        }
        QVERIFY(!headsetModule.isEmpty());
        QCOMPARE(rig.pulse.pactl({"unload-module", headsetModule}), 0);
        QVERIFY(waitUntil([&] { return serverDeviceIndex(rig.pulse, true, "headset") < 0; }, 5000));

        // the server moves the stream to the default sink or ends it; either way the report
        // names no vanished device
        QVERIFY(waitUntil([&] {
            const QStringList answer = run(rig.ctl, "query");
            return answer == QStringList({state(rig.mic, rig.speaker, 1, 1, 0, 1), "result query 0"}) ||
                   answer == QStringList({state(rig.mic, 0, 1, 0, 0, 1), "result query 0"});
        }, 5000));
        QCOMPARE(run(rig.ctl, "devices - headset 0"), QStringList({"result devices 19"}));
        const QStringList fallback = run(rig.ctl, "devices - headset 1");
        QCOMPARE(fallback.value(1), QStringLiteral("result devices 0"));
        QVERIFY2(fallback.value(0).endsWith(" 0 1"), qPrintable(fallback.join('\n')));

        QVERIFY(rig.hangUp("c3"));
        rig.ctl.send("quit");
        QCOMPARE(rig.ctl.finish(), 0);
    }
};

VELMORA_ISOLATED_NETWORK_TEST_MAIN(TstEngineDevices)
#include "tst_engine_devices.moc"
