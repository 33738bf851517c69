// What the call system is told about a call: its far end, the name to show and its abilities.
#pragma once

#include <QString>

#include <optional>

namespace velmora::telephony {

// The far end of a call as the call system shows it.
struct CallHandle {
    enum class Type { Generic, PhoneNumber };

    Type type = Type::Generic;
    QString value;

    bool operator==(const CallHandle &) const = default;
};

// A change to a call reported to the call system; fields left empty are not changed.
struct CallUpdate {
    std::optional<CallHandle> remoteHandle;
    std::optional<QString> localizedCallerName;
    bool hasVideo = false;
    bool supportsDTMF = false;
    bool supportsHolding = false;
    bool supportsGrouping = false;
    bool supportsUngrouping = false;

    bool operator==(const CallUpdate &) const = default;
};

}  // namespace velmora::telephony
