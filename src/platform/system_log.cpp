#include "platform/system_log.h"

#define SD_JOURNAL_SUPPRESS_LOCATION
#include <systemd/sd-journal.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <sys/stat.h>
#include <syslog.h>
#include <unistd.h>

namespace velmora::log {

namespace {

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

void writeSystemLine(std::string_view category, std::string_view message, Level level)
{
    if (stderrIsJournal()) {
        const std::string cat(category), msg(message);
        sd_journal_send("MESSAGE=%s", msg.c_str(), "PRIORITY=%d", priority(level), "SYSLOG_IDENTIFIER=velmora",
                        "VELMORA_SUBSYSTEM=velmora.app", "VELMORA_CATEGORY=%s", cat.c_str(), nullptr);
        return;
    }
    std::string line;
    line.reserve(subsystem.size() + category.size() + message.size() + 4);
    line.append(subsystem).append("[").append(category).append("] ").append(message).append("\n");
    std::fwrite(line.data(), 1, line.size(), stderr);
}

}  // namespace velmora::log
