// User choices kept between runs (QSettings, organisation and application "Velmora").
#pragma once

#include <QSettings>
#include <QString>
#include <QVariant>

#include <memory>
#include <mutex>
#include <optional>

namespace velmora {

class UserDefaults {
public:
    // The process's defaults, stored under $XDG_CONFIG_HOME/Velmora/Velmora.conf.
    static UserDefaults &standard();

    // Defaults kept in a file of the caller's choosing.
    explicit UserDefaults(const QString &filePath);

    bool contains(const QString &key) const;
    QVariant value(const QString &key) const;
    bool boolValue(const QString &key) const;  // false when absent
    std::optional<QString> stringValue(const QString &key) const;

    void setValue(const QString &key, const QVariant &value);
    void remove(const QString &key);
    // Writes pending changes to disk.
    void sync();

private:
    UserDefaults();
    mutable std::mutex mutex_;
    std::unique_ptr<QSettings> settings_;
};

}  // namespace velmora
