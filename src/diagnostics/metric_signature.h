// The signatures that keep one crash, hang or CPU-exception report from being recorded twice.
#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QString>

namespace velmora::diagnostics {

// Seconds since 1970 as the shortest fixed decimal that reads back to the same double, always
// with a fractional part ("1772366400.0", "1772366400.25").
QString signatureSeconds(const QDateTime &date);

// SHA-256 of a call-stack tree's JSON bytes in lower-case hexadecimal (64 characters).
QString callStackDigest(const QByteArray &json);

// prefix + begin seconds + ":" + end seconds + ":" + digest; the prefix is "" for crashes,
// "hang:" for hangs and "cpu:" for CPU exceptions.
QString metricSignature(const QString &prefix, const QDateTime &begin, const QDateTime &end, const QString &digest);

}  // namespace velmora::diagnostics
