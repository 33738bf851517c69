// Follows the network path over rtnetlink on a thread of its own and reports each change of it
// on the main thread.
#pragma once

#include "network/interface_kind.h"
#include "network/network_path.h"

#include <QString>

#include <functional>
#include <memory>
#include <string>
#include <thread>

namespace velmora::network {

class PathMonitor {
public:
    using Handler = std::function<void(const Path &)>;

    struct Options {
        QString sysfsRoot = QString::fromLatin1(defaultSysfsNetRoot);  // where interface kinds are read
        int receiveBuffer = 0;  // event socket buffer in bytes; 0 keeps the system's
        // Called on the monitor's thread whenever events are ready, before they are read (tests
        // hold the thread here so that events pile up).
        std::function<void()> eventsReady;
    };

    // `label` names the monitor's thread (its first 15 bytes) and its log lines.
    explicit PathMonitor(std::string label);
    PathMonitor(std::string label, Options options);
    ~PathMonitor();  // cancels

    PathMonitor(const PathMonitor &) = delete;
    PathMonitor &operator=(const PathMonitor &) = delete;

    const std::string &label() const { return label_; }

    // Starts following the path. `handler` runs on the main thread for the first path and then
    // for every path that differs from the last one reported; it is held weakly, so nothing runs
    // once its owner dropped it. False when already running or the sockets cannot be opened.
    bool start(std::weak_ptr<Handler> handler);

    // Stops and joins the thread (waiting at most about a second). Called on the main thread, no
    // report runs after it returns. Harmless when not running; start() may follow.
    void cancel();

    bool isRunning() const { return static_cast<bool>(run_); }

private:
    struct Run;
    static void follow(const std::shared_ptr<Run> &run);

    std::string label_;
    Options options_;
    std::shared_ptr<Run> run_;
    std::thread thread_;
};

}  // namespace velmora::network
