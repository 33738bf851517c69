/*
 * Wraps one QSettings object behind a mutex so that several threads can read and write the same
 * settings file. A write first replaces a QSettings that has failed, then changes the value and
 * syncs, and the sync's status is kept for `lastErrorText`.
 */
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
    // Kept so that `reopenAfterFailure` can open the same file by path.
    filePath_ = settings_->fileName();
}

UserDefaults::UserDefaults(const QString &filePath)
    : filePath_(filePath), settings_(std::make_unique<QSettings>(filePath, QSettings::IniFormat))
{
}

// The caller holds `mutex_`; it is not recursive, so locking here would deadlock.
bool UserDefaults::syncLocked()
{
    settings_->sync();
    lastStatus_ = settings_->status();
    return lastStatus_ == QSettings::NoError;
}

QString UserDefaults::lastErrorText() const
{
    std::lock_guard lock(mutex_);
    switch (lastStatus_) {
    case QSettings::NoError:
        return QString();
    case QSettings::AccessError:
        return QStringLiteral("access");
    case QSettings::FormatError:
        return QStringLiteral("format");
    }
    return QString();
}

void UserDefaults::reopenAfterFailure()
{
    // On Linux the native format is INI text as well, so opening the path as IniFormat reads the
    // same file.
    if (settings_->status() != QSettings::NoError)
        settings_ = std::make_unique<QSettings>(filePath_, QSettings::IniFormat);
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
    // Only an absent key gives none; a stored empty string comes back as an empty string.
    if (!v.isValid())
        return std::nullopt;
    return v.toString();
}

bool UserDefaults::setValue(const QString &key, const QVariant &value)
{
    std::lock_guard lock(mutex_);
    // Must precede the change, or a replaced QSettings would take the new value away with it.
    reopenAfterFailure();
    settings_->setValue(key, value);
    return syncLocked();
}

bool UserDefaults::remove(const QString &key)
{
    std::lock_guard lock(mutex_);
    reopenAfterFailure();
    settings_->remove(key);
    return syncLocked();
}

bool UserDefaults::sync()
{
    std::lock_guard lock(mutex_);
    return syncLocked();
}

}  // namespace velmora
