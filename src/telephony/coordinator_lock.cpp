/*
 * Pairs a plain mutex with the id of the thread that holds it, which lets checking builds catch a
 * second lock() by that thread.
 */
#include "telephony/coordinator_lock.h"

#include <QtGlobal>

namespace velmora::telephony {

void VelmoraCoordinatorLock::lock()
{
#if defined(VELMORA_CHECKED_LOCK)
    if (owner_.load(std::memory_order_relaxed) == std::this_thread::get_id())
        qFatal("VelmoraCallCoordinator.lock taken again by the thread that holds it");
#endif
    mutex_.lock();
    owner_.store(std::this_thread::get_id(), std::memory_order_relaxed);
}

bool VelmoraCoordinatorLock::try_lock()
{
    if (!mutex_.try_lock())
        return false;
    owner_.store(std::this_thread::get_id(), std::memory_order_relaxed);
    return true;
}

void VelmoraCoordinatorLock::unlock()
{
    // Cleared while the mutex is still held; clearing it afterwards could wipe the id the next
    // holder has stored.
    owner_.store(std::thread::id(), std::memory_order_relaxed);
    mutex_.unlock();
}

bool VelmoraCoordinatorLock::isChecking()
{
#if defined(VELMORA_CHECKED_LOCK)
    return true;
#else
    return false;
#endif
}

}  // namespace velmora::telephony
