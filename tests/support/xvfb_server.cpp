/*
 * Runs Xvfb as a child process and learns its display number through a pipe. start() makes up to
 * three attempts, killing and reaping a child that gave no number before the next one. On success
 * DISPLAY and QT_QPA_PLATFORM are set, and the destructor ends the child.
 */
#include "support/xvfb_server.h"

#include <csignal>
#include <cstdlib>
#include <string>

#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

namespace velmora::test {

XvfbServer::~XvfbServer()
{
    // kill() with pid 0 would signal this process's whole group, so without a child nothing may be
    // sent.
    if (pid_ <= 0)
        return;
    ::kill(pid_, SIGTERM);
    // 300 waits of 10 ms give Xvfb about 3 s to exit before it is killed.
    for (int i = 0; i < 300; ++i) {
        if (::waitpid(pid_, nullptr, WNOHANG) == pid_)
            return;
        ::usleep(10000);
    }
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
}

bool XvfbServer::start(int timeoutMs)
{
    // Xvfb now and then fails to compile its keymap when the machine is busy: a fresh one then.
    for (int attempt = 0; attempt < 3; ++attempt) {
        if (startOnce(timeoutMs))
            return true;
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
        // The child is reaped, so its pid must not stay here for the destructor to signal.
        pid_ = 0;
    }
    return false;
}

bool XvfbServer::startOnce(int timeoutMs)
{
    int fds[2];
    if (::pipe(fds) != 0)
        return false;
    pid_ = ::fork();
    if (pid_ < 0)
        return false;
    if (pid_ == 0) {
        ::close(fds[0]);
        const std::string fd = std::to_string(fds[1]);
        ::execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", "800x600x24", "-nolisten", "tcp",
                 "-noreset", static_cast<char *>(nullptr));
        ::_exit(127);
    }
    ::close(fds[1]);
    // Xvfb writes its display number once it accepts clients.
    std::string number;
    pollfd wait{fds[0], POLLIN, 0};
    while (::poll(&wait, 1, timeoutMs) > 0) {
        char c = 0;
        // The bytes "99\n" give "99". If Xvfb exits early, read returns 0, which depends on our
        // own copy of the write end being closed above.
        if (::read(fds[0], &c, 1) != 1 || c == '\n')
            break;
        number += c;
    }
    ::close(fds[0]);
    if (number.empty())
        return false;
    display_ = QStringLiteral(":") + QString::fromStdString(number);
    ::setenv("DISPLAY", display_.toLocal8Bit().constData(), 1);
    ::setenv("QT_QPA_PLATFORM", "xcb", 1);
    return true;
}

}  // namespace velmora::test
