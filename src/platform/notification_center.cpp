/*
 * Delivers a posted notification to the observers registered at that moment, either inside post()
 * or through the main thread's queue. Registration, removal and matching share one mutex, while
 * observers run without it. Entries are shared pointers, so a queued delivery can outlive the
 * removal and relies on the active flag to skip the call.
 */
#include "platform/notification_center.h"

#include "platform/serial_queue.h"

#include <algorithm>
#include <atomic>

namespace velmora {

struct NotificationCenter::Entry {
    Token token;
    QString name;
    const void *object;
    Observer observer;
    Delivery delivery;
    std::atomic<bool> active{true};
};

NotificationCenter &NotificationCenter::defaultCenter()
{
    static NotificationCenter center;
    return center;
}

NotificationCenter::Token NotificationCenter::addObserver(const QString &name, const void *object,
                                                          Observer observer, Delivery delivery)
{
    auto entry = std::make_shared<Entry>();
    entry->name = name;
    entry->object = object;
    entry->observer = std::move(observer);
    entry->delivery = delivery;
    std::lock_guard lock(mutex_);
    entry->token = nextToken_++;
    entries_.push_back(entry);
    return entry->token;
}

void NotificationCenter::removeObserver(Token token)
{
    std::lock_guard lock(mutex_);
    auto it = std::find_if(entries_.begin(), entries_.end(),
                           [token](const auto &entry) { return entry->token == token; });
    if (it == entries_.end())
        return;
    (*it)->active.store(false);
    entries_.erase(it);
}

void NotificationCenter::post(const QString &name, const void *object, const QVariantMap &userInfo)
{
    // Copied out under the lock so that an observer can post, add or remove without deadlocking on
    // the mutex.
    std::vector<std::shared_ptr<Entry>> matching;
    {
        std::lock_guard lock(mutex_);
        for (const auto &entry : entries_) {
            if (!entry->name.isEmpty() && entry->name != name)
                continue;
            // A null object on the entry accepts any sender; a set one also rejects posts with a
            // null sender.
            if (entry->object && entry->object != object)
                continue;
            matching.push_back(entry);
        }
    }
    Notification note{name, object, userInfo};
    for (const auto &entry : matching) {
        if (entry->delivery == Delivery::PostingThread) {
            // Checked just before the call, since an earlier observer in this loop may have
            // removed this one.
            if (entry->active.load())
                entry->observer(note);
        } else {
            MainQueue::post([entry, note] {
                if (entry->active.load())
                    entry->observer(note);
            });
        }
    }
}

}  // namespace velmora
