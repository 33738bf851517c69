#include "platform/user_defaults.h"

namespace velmora {

UserDefaults &UserDefaults::standard()
{
    static UserDefaults defaults;
    return defaults;
}

UserDefaults::UserDefaults()
    : settings_(std::make_unique<QSettings>(QSettings::NativeFormat, QSettings::UserScope,
                                            QStringLiteral("Velmora"), QStringLiteral("Velmora")))
{
}

UserDefaults::UserDefaults(const QString &filePath)
    : settings_(std::make_unique<QSettings>(filePath, QSettings::IniFormat))
{
}

bool UserDefaults::contains(const QString &key) const
{
    std::lock_guard lock(mutex_);
    return settings_->contains(key);
}

QVariant UserDefaults::value(const QString &key) const
{
    std::lock_guard lock(mutex_);
    return settings_->value(key);
}

bool UserDefaults::boolValue(const QString &key) const
{
    std::lock_guard lock(mutex_);
    return settings_->value(key, false).toBool();
}

std::optional<QString> UserDefaults::stringValue(const QString &key) const
{
    std::lock_guard lock(mutex_);
    QVariant v = settings_->value(key);
    if (!v.isValid())
        return std::nullopt;
    return v.toString();
}

void UserDefaults::setValue(const QString &key, const QVariant &value)
{
    std::lock_guard lock(mutex_);
    settings_->setValue(key, value);
    settings_->sync();
}

void UserDefaults::remove(const QString &key)
{
    std::lock_guard lock(mutex_);
    settings_->remove(key);
    settings_->sync();
}

void UserDefaults::sync()
{
    std::lock_guard lock(mutex_);
    settings_->sync();
}

}  // namespace velmora
