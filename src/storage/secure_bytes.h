// Wiping of our own copies of secret bytes.
#pragma once

#include <QByteArray>
#include <QString>

namespace velmora::storage {

// Overwrites the buffer of `bytes` when no other QByteArray shares it (the last holder wipes),
// then empties `bytes`.
void wipeBytes(QByteArray &bytes);

// Overwrites the buffer of `bytes` whoever else still refers to it, then empties `bytes`: for a
// buffer this code made and lent out for a call that has ended, so that every copy of the
// value reads zeros.
void wipeLentBytes(QByteArray &bytes);

// Overwrites the characters of `text` when no other QString shares them (the last holder
// wipes), then empties `text`.
void wipeText(QString &text);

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
