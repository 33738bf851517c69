// ISO 8601 start times of call records.
#pragma once

#include <QString>

namespace velmora::telephony {

// Reads an internet date-time with fractional seconds ("2025-03-01T09:15:00.250Z", zone "Z"
// or an offset) and writes it again in UTC with three fractional digits; any other text gives
// the current time in that form.
QString normalizedISO8601Timestamp(const QString &text);

}  // namespace velmora::telephony
