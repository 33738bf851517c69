/*
 * Serves logind's Inhibit on a test bus and lets a test see when an inhibitor is let go. Each
 * granted call creates a pipe: the caller gets the write end, and the read end is kept in
 * inhibitors. isReleased() then looks for end of file on that read end.
 */
#include "support/logind_double.h"

#include <QDBusError>

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

namespace velmora::test {

namespace {

const QString serviceName = QStringLiteral("org.freedesktop.login1");
const QString objectPath = QStringLiteral("/org/freedesktop/login1");

}  // namespace

LogindDouble::LogindDouble() : service_(serviceName, objectPath) {}

LogindDouble::~LogindDouble()
{
    service_.stop();
    // stop() leaves the read ends open, so isReleased() still works after it; they are closed only
    // here.
    for (const auto &inhibitor : inhibitors)
        ::close(inhibitor.readEnd);
}

bool LogindDouble::start(const QString &address, QString *error)
{
    return service_.start(address, this, error);
}

void LogindDouble::stop()
{
    service_.stop();
}

bool LogindDouble::isReleased(std::size_t index) const
{
    if (index >= inhibitors.size())
        return false;
    // A zero timeout keeps this from blocking. A closed pipe makes poll() return 1 through
    // POLLHUP, and read() then returns 0.
    pollfd descriptor{inhibitors[index].readEnd, POLLIN, 0};
    if (::poll(&descriptor, 1, 0) <= 0)
        return false;
    char byte = 0;
    return ::read(inhibitors[index].readEnd, &byte, 1) == 0;
}

QDBusUnixFileDescriptor LogindDouble::Inhibit(const QString &what, const QString &who, const QString &why,
                                              const QString &mode)
{
    if (refuse) {
        ++refusals;
        sendErrorReply(QDBusError::AccessDenied, QStringLiteral("Permission denied"));
        return {};
    }
    int ends[2] = {-1, -1};
    if (::pipe2(ends, O_CLOEXEC) != 0) {
        sendErrorReply(QDBusError::Failed, QStringLiteral("pipe failed"));
        return {};
    }
    inhibitors.push_back({what, who, why, mode, ends[0]});
    // Our own write end has to be closed after the copy is made, or the pipe would never reach end
    // of file.
    QDBusUnixFileDescriptor holderEnd(ends[1]);  // a copy of the write end
    ::close(ends[1]);
    return holderEnd;
}

}  // namespace velmora::test
