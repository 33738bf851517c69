// The call system's provider: the calls of this application, the reports the application makes
// about them and the delegate that performs their actions. Main thread only; one per process (the
// newest one is the one call controllers talk to).
#pragma once

#include "callsystem/audio_session.h"
#include "callsystem/provider_configuration.h"
#include "callsystem/provider_delegate.h"
#include "telephony/call_provider.h"

#include <memory>

namespace velmora::callsystem {

struct ProviderState;
class Provider;

namespace testing {
void resetProvider(Provider &provider);
}

class Provider final : public telephony::CallProvider {
public:
    explicit Provider(ProviderConfiguration configuration = {});
    ~Provider() override;
    Provider(const Provider &) = delete;
    Provider &operator=(const Provider &) = delete;

    const ProviderConfiguration &configuration() const;
    // Sets the delegate (held weakly); its entries are queued on the main thread's event loop.
    void setDelegate(std::weak_ptr<ProviderDelegate> delegate);
    AudioSession &audioSession();

    // telephony::CallProvider. The completion runs later on the main thread with a
    // CallSystemError of the incoming-call domain, or none.
    void reportNewIncomingCall(const QUuid &uuid, const telephony::CallUpdate &update,
                               telephony::ErrorCompletion completion) override;
    void reportCallEnded(const QUuid &uuid, double date, telephony::CallEndedReason reason) override;
    void reportOutgoingStartedConnecting(const QUuid &uuid, double date) override;
    void reportOutgoingConnected(const QUuid &uuid, double date) override;

    // Detaches the delegate and ends every call without telling it; nothing is queued afterwards.
    void invalidate();

private:
    friend struct ProviderState;
    friend void testing::resetProvider(Provider &provider);
    std::shared_ptr<ProviderState> state_;
};

}  // namespace velmora::callsystem
