// The service's ISO 8601 timestamps.
#pragma once

#include <QDateTime>
#include <QString>

#include <optional>

namespace velmora::api {

// One ISO 8601 timestamp style of the service: "2025-03-01T09:15:00Z", or with fractional
// seconds "2025-03-01T09:15:00.250Z". Parsing accepts the zone as "Z", "+hhmm" or "+hh:mm"
// and gives the instant in UTC; formatting writes UTC with "Z".
class ServerTimestampStyle {
public:
    explicit ServerTimestampStyle(bool includingFractionalSeconds);

    // The instant the text names, or nothing when it is not in this style.
    std::optional<QDateTime> parse(const QString &text) const;
    // The instant in this style, in UTC (fractions with three digits).
    QString format(const QDateTime &instant) const;

    bool includesFractionalSeconds() const { return fractional_; }

private:
    bool fractional_;
};

ServerTimestampStyle makeServerTimestampStyle(bool includingFractionalSeconds);

// The two shared styles, built once on first use.
const ServerTimestampStyle &serverTimestampFractionalStyle();
const ServerTimestampStyle &serverTimestampStyle();

// A service timestamp with or without fractional seconds (fractional tried first), or nothing.
std::optional<QDateTime> parseServerDate(const QString &text);

}  // namespace velmora::api
