// One CPU-usage exception of an earlier run, as the journal records it.
#pragma once

#include <QDateTime>
#include <QString>

#include <optional>

namespace velmora {

struct MobileCPUExceptionReport {
    QDateTime begin;                  // the payload's reporting window
    QDateTime end;
    QString stackHash;                // SHA-256 of the call-stack tree, lower-case hexadecimal
    std::optional<qint64> cpuTimeMS;  // 0 ... 86,400,000; absent when the time was not finite
    QString appVersion;               // at most 64 characters
    QString appBuild;                 // at most 32 characters

    bool operator==(const MobileCPUExceptionReport &) const = default;
};

}  // namespace velmora
