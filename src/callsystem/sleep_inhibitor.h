// A "sleep" inhibitor of systemd-logind in "block" mode, held while calls are present. Asked for
// asynchronously on the system bus; without logind, or when it refuses, there is none (silently).
#pragma once

#include <QDBusUnixFileDescriptor>
#include <QObject>

namespace velmora::callsystem {

class SleepInhibitor : public QObject {
    Q_OBJECT
public:
    SleepInhibitor() = default;
    ~SleepInhibitor() override;

    // Asks for the inhibitor when `wanted` and none is held or asked for; closes it otherwise.
    void setWanted(bool wanted);
    bool isHeld() const { return descriptor_.isValid(); }

private:
    bool wanted_ = false;
    bool pending_ = false;
    QDBusUnixFileDescriptor descriptor_;
};

}  // namespace velmora::callsystem
