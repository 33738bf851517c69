/*
 * Describes a recorded call to the call system, taking the handle's type from the shape of the
 * caller's address.
 */
#include "telephony/call_record.h"

#include <QRegularExpression>

namespace velmora::telephony {

CallUpdate VelmoraCallRecord::callUpdate() const
{
    // The anchors cover the whole string: "+123*4" is a phone number, "+" or "12 34" generic.
    static const QRegularExpression phoneNumber(QStringLiteral("\\A\\+?[0-9*#]+\\z"));
    CallUpdate update;
    update.remoteHandle = CallHandle{
        phoneNumber.match(from).hasMatch() ? CallHandle::Type::PhoneNumber : CallHandle::Type::Generic, from};
    update.localizedCallerName = displayName;
    update.hasVideo = false;
    update.supportsDTMF = true;
    update.supportsHolding = true;
    update.supportsGrouping = false;
    update.supportsUngrouping = false;
    return update;
}

}  // namespace velmora::telephony
