// A private X server (Xvfb) for GUI tests, started before the application object exists.
#pragma once

#include <QString>

#include <sys/types.h>

namespace velmora::test {

class XvfbServer {
public:
    XvfbServer() = default;
    ~XvfbServer();
    XvfbServer(const XvfbServer &) = delete;
    XvfbServer &operator=(const XvfbServer &) = delete;

    // Starts Xvfb on a free display (at most `timeoutMs` per attempt until it is ready) and points DISPLAY
    // and QT_QPA_PLATFORM (xcb) of this process at it. Needs no Qt application object.
    bool start(int timeoutMs = 10000);
    // ":N", once started.
    const QString &display() const { return display_; }

private:
    bool startOnce(int timeoutMs);

    pid_t pid_ = 0;
    QString display_;
};

}  // namespace velmora::test
