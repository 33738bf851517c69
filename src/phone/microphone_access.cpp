// Microphone permission: granted on the desktop unless a replacement answers otherwise.
#include "phone/microphone_access.h"

namespace velmora::phone {

QCoro::Task<bool> MicrophoneAccess::requestRecordPermission() const
{
    if (!request_)
        co_return true;
    const bool granted = co_await request_();
    co_return granted;
}

}  // namespace velmora::phone
