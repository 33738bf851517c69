// VelmoraPushInvalidationStore: the push purposes whose token the system invalidated, kept in
// user defaults as an ascending text array of known purposes until fresh tokens are registered.
#pragma once

#include <QSet>
#include <QString>
#include <QStringList>

namespace velmora {
class UserDefaults;
}

namespace velmora::push {

class VelmoraPushInvalidationStore {
public:
    static constexpr const char *defaultKey = "velmora.app.invalidated-push-purposes-v1";

    // `defaults` must outlive the store. Main thread only.
    VelmoraPushInvalidationStore(UserDefaults &defaults, QString key = QString::fromLatin1(defaultKey));

    // Adds a known purpose ("notifications", "voip"); any other is ignored.
    void insert(const QString &purpose);
    // Removes the purposes; the key goes when nothing remains.
    void clear(const QSet<QString> &purposes);
    // The stored known purposes, ascending.
    QStringList purposes() const;

private:
    void store(QSet<QString> purposes);

    UserDefaults &defaults_;
    QString key_;
};

}  // namespace velmora::push
