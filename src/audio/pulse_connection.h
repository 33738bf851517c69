// A connection to the PulseAudio server (or pipewire-pulse) on a threaded main loop of its own.
// Every call blocks its caller for at most its timeout; none may be made from the loop's own
// callbacks. Nothing here touches the Qt main thread.
#pragma once

#include <QString>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <vector>

namespace velmora::audio {

// A failure of the sound server; code() is the PulseAudio error number (PA_ERR_*).
class PulseError : public std::runtime_error {
public:
    explicit PulseError(int code);
    int code() const { return code_; }

private:
    int code_;
};

// One sink or source as the server describes it.
struct PulseDevice {
    quint32 index = 0;               // the server's object index (0 is a real device)
    QString name;                    // stable name; null when the server gave none
    QString description;             // human-readable name; null when the server gave none
    quint32 channels = 0;            // channels of its sample format
    bool isMonitor = false;          // a source that records a sink's output
    bool activePortUnavailable = false;  // its active port reports "not available"
};

// The server's default sink and source names; null when the server has none.
struct PulseDefaults {
    QString sink;
    QString source;
};

// The devices and defaults read in one round trip.
struct PulseSnapshot {
    std::vector<PulseDevice> sinks;      // in index order
    std::vector<PulseDevice> sources;    // in index order, monitors included
    std::optional<PulseDefaults> defaults;  // none when the server information could not be read
};

// What the device watch reports.
enum class PulseChange {
    devices,     // a sink or source came or went; a default, a port or a profile changed
    properties,  // a sink or source changed in place: its description, port, volume or state
    lost,        // the connection is gone; nothing follows
};

class PulseConnection {
public:
    static constexpr std::chrono::milliseconds defaultTimeout{2000};

    // Connects to the server named by PULSE_SERVER, or the session's default server; never
    // starts one. Throws PulseError (PA_ERR_TIMEOUT when the server does not answer in time).
    explicit PulseConnection(std::chrono::milliseconds timeout = defaultTimeout);
    ~PulseConnection();

    PulseConnection(const PulseConnection &) = delete;
    PulseConnection &operator=(const PulseConnection &) = delete;

    // Reads sinks, sources and defaults at once. Throws PulseError when either list cannot be
    // read; a failed server-information read only leaves `defaults` empty.
    PulseSnapshot snapshot(std::chrono::milliseconds timeout = defaultTimeout);

    // Looks a sink or source up by name; none when no device has that name (the empty name
    // and names the server refuses included). Throws PulseError on any other failure.
    std::optional<PulseDevice> sinkByName(const QString &name, std::chrono::milliseconds timeout = defaultTimeout);
    std::optional<PulseDevice> sourceByName(const QString &name, std::chrono::milliseconds timeout = defaultTimeout);

    // Reads the default sink and source names. Throws PulseError.
    PulseDefaults serverDefaults(std::chrono::milliseconds timeout = defaultTimeout);

    // Subscribes to the events of the sinks, the sources, the defaults and the cards; calls
    // `onChange` on the loop thread for each of them and once more when the connection is lost.
    // `onChange` must return promptly and must not call into this connection. Returns false
    // when the server refused the subscription.
    bool watchDeviceChanges(std::function<void(PulseChange)> onChange, std::chrono::milliseconds timeout = defaultTimeout);

    // True while the connection to the server stands.
    bool isConnected() const;

    // How many connections this process has begun to open since it started.
    static quint64 connectionsOpened();

    struct State;

private:
    std::unique_ptr<State> state_;
};

}  // namespace velmora::audio
