// The system log: subsystem "velmora.app" plus a category, one line per message.
// Writes to journald when stderr is the journal, else one line on stderr.
#pragma once

#include "platform/system_log.h"

#include <QString>
#include <QStringList>

#include <functional>
#include <string_view>

namespace velmora::log {

// Writes one message under the category (for example "telephony").
void write(std::string_view category, std::string_view message, Level level = Level::Default);
void write(std::string_view category, const QString &message, Level level = Level::Default);
inline void write(std::string_view category, const char *message, Level level = Level::Default)
{
    write(category, std::string_view(message), level);
}

// Collects every line written while it lives ("category: message"); for tests.
class Capture {
public:
    Capture();
    ~Capture();
    Capture(const Capture &) = delete;
    Capture &operator=(const Capture &) = delete;

    QStringList lines() const;
    // Lines whose message starts with `prefix`.
    QStringList linesStartingWith(const QString &prefix) const;

    struct State;

private:
    State *state_;
};

}  // namespace velmora::log
