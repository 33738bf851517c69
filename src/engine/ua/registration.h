// Registration of a user agent with its registrar: REGISTER with digest authentication over
// the outbound proxy, refreshed by libre; with the "outbound" mode the flow is kept alive and
// registered again as soon as the registrar drops it.
#pragma once

#include "engine/ua/libre.h"

#include <cstdint>

namespace velmora::ua {

class UserAgent;

class Registration {
public:
    explicit Registration(UserAgent &ua);
    ~Registration();
    Registration(const Registration &) = delete;
    Registration &operator=(const Registration &) = delete;

    // Sends a REGISTER (replacing a running registration); emits REGISTERING.
    int start();
    // Sends the REGISTER with expires 0 (when registered) and stops refreshing.
    void stop();
    // Forgets the running REGISTER and binding without the REGISTER with expires 0, staying
    // active: only while the stack has no transport (its transports were flushed), where that
    // request cannot be made and the library frees the registration at once. The next start
    // replaces the binding instead of removing it first; without one it sends again after
    // kFlowRetryMs.
    void dropFlow();
    // Between start and stop.
    bool active() const { return active_; }
    // The last REGISTER was accepted and its flow is up.
    bool registered() const { return registered_; }
    // Local address of the registration's flow, or nullptr while there is none.
    const struct sa *localAddress() const;

    // First retry after the flow was lost; later transport failures back off to kMaxRetryMs.
    static constexpr uint64_t kFlowRetryMs = 1000;
    static constexpr uint64_t kMaxRetryMs = 30000;

private:
    int send();
    void release();
    void scheduleRetry(uint64_t delayMs);
    static void responseHandler(int err, const struct sip_msg *msg, void *arg);
    static void keepaliveHandler(int err, void *arg);
    static void retryHandler(void *arg);

    UserAgent &ua_;
    struct sipreg *reg_ = nullptr;
    struct sip_keepalive *keepalive_ = nullptr;
    struct tmr retry_{};
    bool active_ = false;
    bool registered_ = false;
    unsigned transportFailures_ = 0;
};

}  // namespace velmora::ua
