/*
 * Hands each message to writeSystemLine after copying it, as "category: message", to every live
 * Capture. Captures enter a global list when built and leave it when destroyed. One mutex guards
 * that list and the lines of all captures.
 */
#include "platform/log.h"

#include "platform/system_log.h"

#include <mutex>
#include <string>
#include <vector>

namespace velmora::log {

struct Capture::State {
    QStringList lines;
};

namespace {

std::mutex g_mutex;
std::vector<Capture::State *> g_captures;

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
    // Outside the lock, so a slow write does not hold up threads that use captures.
    writeSystemLine(cat, msg, level);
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
        // Leaves the list before the delete, so no writer reaches a freed state.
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
        // Splits at the first marker: "net: a: b" has the message "a: b".
        int at = line.indexOf(marker);
        if (at >= 0 && line.mid(at + marker.size()).startsWith(prefix))
            out.append(line);
    }
    return out;
}

}  // namespace velmora::log
