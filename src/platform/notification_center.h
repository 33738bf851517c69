// Process-wide notifications by name, with an optional sender object and a userInfo map.
#pragma once

#include <QString>
#include <QVariantMap>

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

namespace velmora {

struct Notification {
    QString name;
    const void *object = nullptr;
    QVariantMap userInfo;
};

class NotificationCenter {
public:
    enum class Delivery {
        PostingThread,  // called synchronously inside post()
        MainQueue,      // queued onto the Qt main thread
    };

    using Observer = std::function<void(const Notification &)>;
    using Token = std::uint64_t;

    // The centre the whole process shares (the application and its plug-in).
    static NotificationCenter &defaultCenter();

    // Observes `name` (empty: every name) from `object` (null: any sender).
    Token addObserver(const QString &name, const void *object, Observer observer,
                      Delivery delivery = Delivery::PostingThread);

    // After this returns the observer is not called again, including queued deliveries.
    void removeObserver(Token token);

    // Delivers to every matching observer; callable from any thread.
    void post(const QString &name, const void *object = nullptr, const QVariantMap &userInfo = {});

private:
    struct Entry;
    std::mutex mutex_;
    std::vector<std::shared_ptr<Entry>> entries_;
    Token nextToken_ = 1;
};

}  // namespace velmora
