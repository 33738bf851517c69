// Helpers of the fuzz targets: the input as bytes, decoding that may refuse but must not fail
// in any other way, and a round trip for records that are written too.
#pragma once

#include "api/models/json.h"

#include <QByteArray>

#include <cstddef>
#include <cstdint>

namespace velmora::fuzz {

inline QByteArray bytes(const std::uint8_t *data, std::size_t size)
{
    return QByteArray(reinterpret_cast<const char *>(data), static_cast<qsizetype>(size));
}

// Runs `f`; false when it refused with DecodeError. Any other exception escapes to libFuzzer.
template<typename F>
bool attempt(F &&f)
{
    try {
        f();
        return true;
    } catch (const json::DecodeError &) {
        return false;
    }
}

// Decodes the body as T; a record that is also written must read its own JSON back equal.
template<typename T>
void decodeOne(const QByteArray &body)
{
    attempt([&] {
        const T value = json::decode<T>(body);
        if constexpr (json::Encodable<T> && std::equality_comparable<T>) {
            if (!(json::decode<T>(json::encode(value)) == value))
                __builtin_trap();
        }
    });
}

template<typename... T>
void decodes(const QByteArray &body)
{
    (decodeOne<T>(body), ...);
}

}  // namespace velmora::fuzz
