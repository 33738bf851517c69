// The engine's own log sink: the built-in writer prints the platform's line format on stderr,
// a sink set by the application takes every line instead, and nullptr brings the writer back.
#include "engine/engine_log.h"

#include <QTemporaryFile>
#include <QTest>

#include <cstdio>
#include <string>
#include <unistd.h>
#include <vector>

using velmora::engine::logWrite;
using velmora::engine::setLogSink;
using velmora::log::Level;

namespace {

struct Line {
    std::string category, message;
    Level level;
};
std::vector<Line> g_lines;

void collect(std::string_view category, std::string_view message, Level level)
{
    g_lines.push_back({std::string(category), std::string(message), level});
}

// What `write` puts on stderr, read back from a file that stands in for it.
QByteArray stderrOf(const std::function<void()> &write)
{
    QTemporaryFile file;
    if (!file.open())
        return "temporary file failed";
    std::fflush(stderr);
    const int saved = dup(STDERR_FILENO);
    dup2(file.handle(), STDERR_FILENO);
    write();
    std::fflush(stderr);
    dup2(saved, STDERR_FILENO);
    close(saved);
    file.seek(0);
    return file.readAll();
}

}  // namespace

class TstEngineLog : public QObject {
    Q_OBJECT
private slots:
    void init()
    {
        setLogSink(nullptr);
        g_lines.clear();
    }
    void cleanup() { setLogSink(nullptr); }

    void builtInWriterUsesThePlatformLineFormat()
    {
        qunsetenv("JOURNAL_STREAM");
        const QByteArray out = stderrOf([] { logWrite("telephony", "sip.cleanup.exhausted result=0 sends=4"); });
        QCOMPARE(out, QByteArray("velmora.app[telephony] sip.cleanup.exhausted result=0 sends=4\n"));
    }

    void aSinkTakesEveryLineUntilReset()
    {
        setLogSink(&collect);
        const QByteArray out = stderrOf([] {
            logWrite("telephony", "one");
            logWrite("telephony", "two", Level::Error);
        });
        QVERIFY(out.isEmpty());
        QCOMPARE(g_lines.size(), std::size_t(2));
        QCOMPARE(g_lines[0].message, std::string("one"));
        QCOMPARE(g_lines[0].level, Level::Default);
        QCOMPARE(g_lines[1].category, std::string("telephony"));
        QCOMPARE(g_lines[1].level, Level::Error);

        setLogSink(nullptr);
        QCOMPARE(stderrOf([] { logWrite("telephony", "three"); }), QByteArray("velmora.app[telephony] three\n"));
        QCOMPARE(g_lines.size(), std::size_t(2));
    }
};

QTEST_GUILESS_MAIN(TstEngineLog)
#include "tst_engine_log.moc"
