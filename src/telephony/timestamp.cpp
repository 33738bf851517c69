/*
 * Parses and formats with one server timestamp style, so the fallback instant comes out in the
 * same form as a parsed one.
 */
#include "telephony/timestamp.h"

#include "api/models/server_date.h"

#include <QDateTime>

namespace velmora::telephony {

QString normalizedISO8601Timestamp(const QString &text)
{
    const api::ServerTimestampStyle &style = api::serverTimestampFractionalStyle();
    const std::optional<QDateTime> instant = style.parse(text);
    return style.format(instant ? *instant : QDateTime::currentDateTimeUtc());
}

}  // namespace velmora::telephony
