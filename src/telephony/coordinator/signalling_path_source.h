// The signalling path as the call coordinator sees it, and the source that reports it.
#pragma once

#include <QString>

#include <functional>
#include <memory>
#include <set>

namespace velmora::telephony {

// The network path SIP signalling can use: whether it is satisfied and the interfaces it uses.
struct VelmoraSignallingPath {
    bool available = false;
    std::set<QString> interfaces;
    bool operator==(const VelmoraSignallingPath &) const = default;
};

// Reports the signalling path; one per coordinator, made by its start().
class VelmoraSignallingPathSource {
public:
    virtual ~VelmoraSignallingPathSource() = default;
    // Starts reporting; `report` runs on the main thread, the first time for the first path.
    virtual void start(std::function<void(const VelmoraSignallingPath &)> report) = 0;
    // Stops; no report runs after it returns. Harmless twice.
    virtual void cancel() = 0;
};

}  // namespace velmora::telephony
