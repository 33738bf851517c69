// The keychain over the freedesktop Secret Service (libsecret): one schema with the string
// attributes "service" and "account", items created in the default collection, values kept as
// opaque bytes ("application/octet-stream").
//
// No call ever prompts or waits without end: locked items and a locked default collection are
// refused with interactionNotAllowed before anything would need an unlock, and every call, from
// connecting to the bus to the last reply, is cancelled when `limit` passes (also
// interactionNotAllowed). A missing session bus or Secret Service answers the same status.
#pragma once

#include "storage/keychain_backend.h"

#include <chrono>

namespace velmora::storage {

class SecretServiceBackend : public KeychainBackend {
public:
    static constexpr std::chrono::milliseconds defaultLimit{5000};

    explicit SecretServiceBackend(std::chrono::milliseconds limit = defaultLimit);

    KeychainReply copy(const KeychainQuery &query) override;
    KeychainReply update(const KeychainQuery &query, const QByteArray &value) override;
    KeychainReply add(const KeychainQuery &query, const QByteArray &value) override;
    KeychainReply remove(const KeychainQuery &query) override;

private:
    std::chrono::milliseconds limit_;
};

}  // namespace velmora::storage
