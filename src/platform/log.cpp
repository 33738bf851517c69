#include "platform/log.h"

#define SD_JOURNAL_SUPPRESS_LOCATION
#include <systemd/sd-journal.h>

#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <sys/stat.h>
#include <syslog.h>
#include <vector>

namespace velmora::log {

struct Capture::State {
    QStringList lines;
};

namespace {

std::mutex g_mutex;
std::vector<Capture::State *> g_captures;

// True when stderr is the journal stream systemd handed us (JOURNAL_STREAM=dev:ino).
bool stderrIsJournal()
{
    static const bool value = [] {
        const char *stream = std::getenv("JOURNAL_STREAM");
        if (!stream)
            return false;
        unsigned long long dev = 0, ino = 0;
        if (std::sscanf(stream, "%llu:%llu", &dev, &ino) != 2)
            return false;
        struct stat st {};
        if (fstat(STDERR_FILENO, &st) != 0)
            return false;
        return static_cast<unsigned long long>(st.st_dev) == dev &&
               static_cast<unsigned long long>(st.st_ino) == ino;
    }();
    return value;
}

int priority(Level level)
{
    switch (level) {
    case Level::Debug: return LOG_DEBUG;
    case Level::Info: return LOG_INFO;
    case Level::Default: return LOG_NOTICE;
    case Level::Error: return LOG_ERR;
    case Level::Fault: return LOG_CRIT;
    }
    return LOG_NOTICE;
}

}  // namespace

void write(std::string_view category, std::string_view message, Level level)
{
    std::string cat(category);
    std::string msg(message);
    {
        std::lock_guard lock(g_mutex);
        if (!g_captures.empty()) {
            QString line = QString::fromStdString(cat) + QStringLiteral(": ") + QString::fromStdString(msg);
            for (auto *capture : g_captures)
                capture->lines.append(line);
        }
    }
    if (stderrIsJournal()) {
        sd_journal_send("MESSAGE=%s", msg.c_str(), "PRIORITY=%d", priority(level),
                        "SYSLOG_IDENTIFIER=velmora", "VELMORA_SUBSYSTEM=velmora.app",
                        "VELMORA_CATEGORY=%s", cat.c_str(), nullptr);
        return;
    }
    std::string line = std::string(subsystem) + "[" + cat + "] " + msg + "\n";
    std::fwrite(line.data(), 1, line.size(), stderr);
}

void write(std::string_view category, const QString &message, Level level)
{
    write(category, message.toStdString(), level);
}

Capture::Capture() : state_(new State)
{
    std::lock_guard lock(g_mutex);
    g_captures.push_back(state_);
}

Capture::~Capture()
{
    {
        std::lock_guard lock(g_mutex);
        std::erase(g_captures, state_);
    }
    delete state_;
}

QStringList Capture::lines() const
{
    std::lock_guard lock(g_mutex);
    return state_->lines;
}

QStringList Capture::linesStartingWith(const QString &prefix) const
{
    QStringList out;
    const QString marker = QStringLiteral(": ");
    for (const QString &line : lines()) {
        int at = line.indexOf(marker);
        if (at >= 0 && line.mid(at + marker.size()).startsWith(prefix))
            out.append(line);
    }
    return out;
}

}  // namespace velmora::log
