/*
 * Sends one log message either to journald as separate fields or to stderr as a single text line.
 * Which way it goes depends on whether stderr is itself the journal stream; that answer and the
 * journald function pointer are each worked out once and then reused by every later message. If
 * stderr is the journal but the function cannot be loaded, the message falls through to the stderr
 * line.
 */
#include "platform/system_log.h"

#include <systemd/sd-journal.h>

#include <dlfcn.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <syslog.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <iterator>
#include <string>

namespace velmora::log {

namespace {

// True when stderr is the journal stream systemd handed us (JOURNAL_STREAM=dev:ino).
bool stderrIsJournal()
{
    static const bool value = [] {
        const char *stream = std::getenv("JOURNAL_STREAM");
        if (!stream)
            return false;
        // "8:12345" gives dev 8 and ino 12345; text without both numbers counts as no journal.
        unsigned long long dev = 0, ino = 0;
        if (std::sscanf(stream, "%llu:%llu", &dev, &ino) != 2)
            return false;
        struct stat st {};
        // A child process can inherit the variable while its stderr is redirected elsewhere, so
        // the descriptor's own device and inode must match too.
        if (fstat(STDERR_FILENO, &st) != 0)
            return false;
        return static_cast<unsigned long long>(st.st_dev) == dev &&
               static_cast<unsigned long long>(st.st_ino) == ino;
    }();
    return value;
}

// journald's sender, from libsystemd loaded the first time the journal is written to (a
// process outside the journal never maps it); nullptr when it cannot be loaded.
using JournalSendv = decltype(&sd_journal_sendv);

JournalSendv journalSender()
{
    static const JournalSendv sender = [] {
        // The handle is never closed, which keeps the cached function pointer valid for the whole
        // run.
        void *handle = dlopen("libsystemd.so.0", RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE);
        return handle ? reinterpret_cast<JournalSendv>(dlsym(handle, "sd_journal_sendv")) : nullptr;
    }();
    return sender;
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
        if (JournalSendv send = journalSender()) {
            const std::string fields[] = {
                std::string("MESSAGE=").append(message),
                "PRIORITY=" + std::to_string(priority(level)),
                "SYSLOG_IDENTIFIER=velmora",
                std::string("VELMORA_SUBSYSTEM=").append(subsystem),
                std::string("VELMORA_CATEGORY=").append(category),
            };
            // The iovecs only point into `fields`, so those strings must stay alive and unchanged
            // until `send` returns.
            struct iovec iov[std::size(fields)];
            for (std::size_t i = 0; i < std::size(fields); ++i)
                iov[i] = {const_cast<char *>(fields[i].data()), fields[i].size()};
            send(iov, static_cast<int>(std::size(fields)));
            return;
        }
    }
    std::string line;
    // The 4 extra bytes are "[", "] " and the newline.
    line.reserve(subsystem.size() + category.size() + message.size() + 4);
    line.append(subsystem).append("[").append(category).append("] ").append(message).append("\n");
    std::fwrite(line.data(), 1, line.size(), stderr);
}

}  // namespace velmora::log
