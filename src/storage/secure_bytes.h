// Wiping of our own copies of secret bytes.
#pragma once

#include <QByteArray>

namespace velmora::storage {

// Overwrites the buffer of `bytes` when no other QByteArray shares it (the last holder wipes),
// then empties `bytes`.
void wipeBytes(QByteArray &bytes);

// Wipes a buffer when it goes out of scope.
class WipeOnExit {
public:
    explicit WipeOnExit(QByteArray &bytes) : bytes_(bytes) {}
    ~WipeOnExit() { wipeBytes(bytes_); }
    WipeOnExit(const WipeOnExit &) = delete;
    WipeOnExit &operator=(const WipeOnExit &) = delete;

private:
    QByteArray &bytes_;
};

}  // namespace velmora::storage
