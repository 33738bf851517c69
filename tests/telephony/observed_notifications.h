// Collects the notifications of one name, posted on any thread, while it lives.
#pragma once

#include "platform/notification_center.h"

#include <QStringList>
#include <QVariantMap>

#include <vector>

namespace velmora::telephony::test {

class ObservedNotifications {
public:
    explicit ObservedNotifications(const char *name)
    {
        token_ = NotificationCenter::defaultCenter().addObserver(
            QString::fromLatin1(name), nullptr, [this](const Notification &n) { received.push_back(n.userInfo); },
            NotificationCenter::Delivery::PostingThread);
    }
    ~ObservedNotifications() { NotificationCenter::defaultCenter().removeObserver(token_); }
    ObservedNotifications(const ObservedNotifications &) = delete;
    ObservedNotifications &operator=(const ObservedNotifications &) = delete;

    // "state/cause" of each post ("-" for no cause).
    QStringList pairs() const
    {
        QStringList out;
        for (const QVariantMap &m : received)
            out << m.value("state").toString() + '/' + (m.contains("cause") ? m.value("cause").toString() : "-");
        return out;
    }
    // How many posts carry this state/cause pair.
    int count(const QString &pair) const { return int(pairs().count(pair)); }

    std::vector<QVariantMap> received;

private:
    NotificationCenter::Token token_;
};

}  // namespace velmora::telephony::test
