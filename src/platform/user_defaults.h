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

    // The file the defaults live in.
    const QString &filePath() const { return filePath_; }

    bool contains(const QString &key) const;
    QVariant value(const QString &key) const;
    bool boolValue(const QString &key) const;  // false when absent
    std::optional<QString> stringValue(const QString &key) const;

    // Each write goes to disk at once; false when the file could not be written (the value is
    // kept in memory for this run until the next write reads the file again).
    bool setValue(const QString &key, const QVariant &value);
    bool remove(const QString &key);
    // Writes pending changes to disk; false when that failed.
    bool sync();
    // The error of the last write ("access" or "format"), "" after a successful one.
    QString lastErrorText() const;

private:
    UserDefaults();
    // Syncs and reports whether the file was written.
    bool syncLocked();
    // QSettings keeps its first error for good: after one, the file is read again so that the
    // next write reports its own outcome.
    void reopenAfterFailure();

    mutable std::mutex mutex_;
    QString filePath_;
    std::unique_ptr<QSettings> settings_;
    QSettings::Status lastStatus_ = QSettings::NoError;
};

}  // namespace velmora
