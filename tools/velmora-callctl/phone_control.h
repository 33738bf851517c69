// velmora-callctl's --phone mode: the commands go through the phone model, whose published
// fields are printed whenever they change.
#pragma once

#include <QString>

#include <functional>
#include <memory>

namespace velmora::telephony {
class VelmoraCallCoordinator;
}

namespace velmora::callctl {

class PhoneControl {
public:
    using Print = std::function<void(const QString &line)>;

    // Main thread: a phone model over the coordinator; its lines go to `print`, and
    // `configured` is called when a configure command applies an account.
    PhoneControl(std::shared_ptr<telephony::VelmoraCallCoordinator> coordinator, Print print,
                 std::function<void()> configured);
    ~PhoneControl();

    // Main thread: one input line. Words may hold a password; the caller wipes its copy.
    void run(const QString &line);

private:
    struct State;
    std::unique_ptr<State> state_;
};

}  // namespace velmora::callctl
