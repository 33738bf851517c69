// Stand-ins for the sound server's inventory, the engine and the change watch, usable from the
// model's worker queue. Every wait here is bounded.
#pragma once

#include "audio/audio_backend.h"
#include "audio/audio_devices.h"
#include "audio/audio_failure.h"

#include <QStringList>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <stdexcept>
#include <thread>

namespace velmora::audio::test {

// Builds in-memory replacements for what the selection model talks to: a device inventory, an
// engine and a change watch. Tests script them from their own threads while the model calls them
// from its worker queue, so shared state is guarded by a mutex or held in atomics. FakeInventory
// can block a load in mid-call, which lets a test line up requests behind a running job.
// FakeBackend logs its calls as text for exact comparison. FakeWatch keeps the queue and listener
// it was handed and must outlive the model, because a registration writes to it on destruction.
inline MacAudioDevice entry(const QString &id, const QString &label, quint32 nativeID, bool isDefault = false)
{
    MacAudioDevice d;
    d.id = id;
    d.label = label;
    d.nativeID = nativeID;
    d.isDefault = isDefault;
    return d;
}

// Inputs mic (index 0, default), usb-mic (index 3); outputs speaker (0, default), headset (1).
inline MacAudioInventory standardInventory()
{
    MacAudioInventory inventory;
    inventory.inputs = {entry("mic", "Microphone", 0, true), entry("usb-mic", "USB Microphone", 3)};
    inventory.outputs = {entry("headset", "Headset", 1), entry("speaker", "Speaker", 0, true)};
    // Zero is a real native index here, not a marker for "nothing"; an unknown default is
    // std::nullopt.
    inventory.defaultInput = 0;
    inventory.defaultOutput = 0;
    return inventory;
}

class FakeInventory {
public:
    explicit FakeInventory(MacAudioInventory inventory = standardInventory()) : inventory_(std::move(inventory)) {}

    void set(MacAudioInventory inventory)
    {
        std::lock_guard lock(mutex_);
        inventory_ = std::move(inventory);
    }
    void setFailing(bool failing) { failing_ = failing; }

    // Makes the following calls wait until release() (at most five seconds).
    void hold()
    {
        std::lock_guard lock(mutex_);
        held_ = true;
    }
    void release()
    {
        {
            std::lock_guard lock(mutex_);
            held_ = false;
        }
        changed_.notify_all();
    }
    // Waits until `count` calls have begun.
    bool waitForCalls(int count)
    {
        // Returns false after five seconds without enough calls, so the result has to be checked.
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, std::chrono::seconds(5), [&] { return calls_ >= count; });
    }
    int calls() const
    {
        std::lock_guard lock(mutex_);
        return calls_;
    }

    MacAudioInventory load()
    {
        std::unique_lock lock(mutex_);
        // Counted before the wait below, so waitForCalls(1) returns while this call is still
        // blocked and a test can queue more requests behind it.
        ++calls_;
        changed_.notify_all();
        changed_.wait_for(lock, std::chrono::seconds(5), [&] { return !held_; });
        // Read after the wait, so setFailing() or set() made during a hold still affects the held
        // call.
        if (failing_)
            throw MacAudioFailure::unavailable();
        return inventory_;
    }

    MacAudioDevices::InventoryProvider provider(const std::shared_ptr<FakeInventory> &self)
    {
        // The lambda loads from `self`, not `this`, and shares ownership, so the fake stays alive
        // as long as the model can call the provider.
        return [self] { return self->load(); };
    }

private:
    mutable std::mutex mutex_;
    // Serves two conditions, the call count and the hold, which is why the notifications wake all
    // waiters.
    std::condition_variable changed_;
    MacAudioInventory inventory_;
    std::atomic<bool> failing_{false};
    bool held_ = false;
    int calls_ = 0;
};

class FakeBackend : public MacAudioNativeBackend {
public:
    // "select:<input>,<output>,<fallback 0|1>" or "active".
    QStringList calls() const
    {
        std::lock_guard lock(mutex_);
        return calls_;
    }
    void setState(const MacAudioNativeState &state)
    {
        std::lock_guard lock(mutex_);
        state_ = state;
    }
    void setFailing(bool select, bool active)
    {
        failSelect_ = select;
        failActive_ = active;
    }

    MacAudioNativeState selectAudioDevices(const QString &inputID, const QString &outputID, bool allowFallback) override
    {
        std::lock_guard lock(mutex_);
        // Logged before the failure check, so a refused selection also appears in calls(). Empty
        // ids leave gaps: a refresh with nothing chosen reads "select:,,1".
        calls_ << QStringLiteral("select:%1,%2,%3").arg(inputID, outputID).arg(allowFallback ? 1 : 0);
        if (failSelect_)
            throw std::runtime_error("engine refused");
        return state_;
    }
    MacAudioNativeState activeAudioDevices() override
    {
        std::lock_guard lock(mutex_);
        calls_ << QStringLiteral("active");
        if (failActive_)
            throw std::runtime_error("engine failed");
        return state_;
    }

private:
    mutable std::mutex mutex_;
    QStringList calls_;
    MacAudioNativeState state_;
    std::atomic<bool> failSelect_{false};
    std::atomic<bool> failActive_{false};
};

// Records what the model registered; fire() calls the listener on its queue as the sound
// server's watch does. Registrations can be made to fail, and the watch to be lost.
class FakeWatch {
public:
    struct Registration : MacAudioChangeWatch {
        explicit Registration(FakeWatch *owner) : owner_(owner) {}
        ~Registration() override
        {
            // Stored before released_, so a test that sees released() as true can rely on this
            // answer.
            owner_->releasedOnQueue_ = owner_->queue_ && owner_->queue_->isCurrent();
            owner_->released_ = true;
        }
        bool isLost() const override { return owner_->lost_; }
        FakeWatch *owner_;
    };

    // Waits of 10 ms to 40 ms between registrations.
    MacAudioMonitorSetup setup()
    {
        MacAudioMonitorSetup s;
        s.firstRetry = std::chrono::milliseconds(10);
        s.lastRetry = std::chrono::milliseconds(40);
        s.registerWatch = [this](SerialQueue &queue, std::function<void()> listener) -> std::unique_ptr<MacAudioChangeWatch> {
            std::lock_guard lock(mutex_);
            queue_ = &queue;
            registeredOnQueue_ = queue.isCurrent();
            // Failed attempts count too: three failures followed by a success read 4.
            ++registrations_;
            if (failing_ > 0) {
                --failing_;
                return nullptr;
            }
            listener_ = std::move(listener);
            // The flags describe the newest registration, so a loss or release of an earlier one
            // is cleared here.
            lost_ = false;
            released_ = false;
            return std::make_unique<Registration>(this);
        };
        return s;
    }

    // The next `count` registrations fail.
    void failRegistrations(int count)
    {
        std::lock_guard lock(mutex_);
        failing_ = count;
    }
    // The registered watch loses its server and says so.
    void lose()
    {
        // Set before the listener is posted, so isLost() already answers true when the listener
        // runs.
        lost_ = true;
        fire();
    }

    void fire()
    {
        std::lock_guard lock(mutex_);
        // Nothing happens before the first registration attempt, as no queue is known yet.
        if (queue_)
            queue_->async(listener_);
    }
    int registrations() const
    {
        std::lock_guard lock(mutex_);
        return registrations_;
    }
    bool registeredOnQueue() const { return registeredOnQueue_; }
    bool released() const { return released_; }
    bool releasedOnQueue() const { return releasedOnQueue_; }

private:
    mutable std::mutex mutex_;
    SerialQueue *queue_ = nullptr;
    std::function<void()> listener_;
    int registrations_ = 0;
    int failing_ = 0;
    std::atomic<bool> lost_{false};
    std::atomic<bool> registeredOnQueue_{false};
    std::atomic<bool> released_{false};
    std::atomic<bool> releasedOnQueue_{false};
};

}  // namespace velmora::audio::test
