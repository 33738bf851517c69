// MacUpdates: polls the product's update feed over verified HTTPS, decides whether it offers a
// release newer than the running one, publishes it as `invitation` (the window's banner) and posts
// "VelmoraUpdate" for the tray. The user can postpone a version for a day. It never downloads,
// installs or runs anything: the offer is a link the user's browser opens. Main thread only.
#pragma once

#include "desktop/mac_release.h"

#include <QCoro/QCoroTask>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QUrl>
#include <QVariantMap>

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>

namespace velmora {
class NotificationCenter;
class UserDefaults;
}  // namespace velmora

namespace velmora::desktop {

// Where the checker looks, what it trusts, what it runs as and how it tells and spends time.
struct MacUpdatesSeam {
    // The feed: "https://" + the product's web site + "/desktop-updates.json".
    QUrl feedUrl;
    // The host of every download address (the service's API host).
    QString apiHost;
    // The Debian architecture in the package file's name.
    QString arch;
    // A PEM file of CAs trusted in addition to the system store; empty for none.
    QString extraCaFile;
    // The running version; none for QCoreApplication::applicationVersion().
    std::optional<QString> runningVersion;
    // Seconds since 1970 (wall clock), for postponements.
    std::function<double()> now;
    // Milliseconds that count suspended time too (CLOCK_BOOTTIME).
    std::function<std::int64_t()> continuousMs;
    // Waits between checks; empty for a wait on `continuousMs`, looked at at least once a minute.
    std::function<QCoro::Task<void>(std::chrono::seconds)> sleep;

    // The values compiled into this build (VELMORA_UPDATE_ORIGIN, VELMORA_API_ORIGIN's host,
    // VELMORA_API_EXTRA_CA_FILE, the build's Debian architecture) and the system's clocks.
    static MacUpdatesSeam fromBuildSettings();
};

class MacUpdates final : public QObject {
    Q_OBJECT
    // The offered release as {version, downloadUrl}; empty for none.
    Q_PROPERTY(QVariantMap invitation READ invitationMap NOTIFY invitationChanged)
    Q_PROPERTY(bool checking READ checking NOTIFY checkingChanged)

public:
    using Seam = MacUpdatesSeam;

    // The largest feed body read.
    static constexpr qsizetype maximumBody = 8192;
    // Waits after a complete answer and after a failed check, and the postponement.
    static constexpr std::chrono::seconds answeredWait{21600};
    static constexpr std::chrono::seconds failedWait{900};
    static constexpr std::chrono::seconds postponement{86400};
    // How long one check may take in all.
    static constexpr std::chrono::milliseconds checkLimit{10000};

    // The process's one checker (build settings, standard defaults, default centre), made on
    // first use and kept for the rest of the process.
    static MacUpdates &shared();

    // A checker of its own over `seam`, postponing in `preferences` and posting on `center`.
    MacUpdates(Seam seam, UserDefaults &preferences, NotificationCenter &center, QObject *parent = nullptr);
    ~MacUpdates() override;

    // The release offered in the window; none at first.
    const std::optional<MacRelease> &invitation() const { return invitation_; }
    QVariantMap invitationMap() const;
    // Whether the loop was started; never cleared.
    bool checking() const { return checking_; }
    UserDefaults &preferences() const { return preferences_; }

    // Starts the check loop once; the first check at once. An empty running version ends the
    // loop before any check.
    void start();

    // Postpones the offered version for a day: stores "updateVersion" and "updateAfter" and
    // withdraws the invitation; nothing without one.
    Q_INVOKABLE void later();

    // Replaces the offered release (the loop's outcome; fixtures).
    void setInvitation(std::optional<MacRelease> release);

    // The release `body` offers over `current`, with download addresses on this build's API host
    // and architecture; none unless every check passes.
    static std::optional<MacRelease> validate(const QByteArray &body, const QString &current);
    // The same for downloads on `apiHost` and `arch`.
    static std::optional<MacRelease> validate(const QByteArray &body, const QString &current, const QString &apiHost,
                                              const QString &arch);

    // The "VelmoraUpdate" user info of `release`: "version" and "download".
    static QVariantMap userInfo(const MacRelease &release);

signals:
    void invitationChanged();
    void checkingChanged();

private:
    // The loop; ends when the checker is gone.
    static QCoro::Task<void> run(QPointer<MacUpdates> self);
    // Publishes a complete answer: the invitation minus a postponement, and the post.
    void answer(const QByteArray &body, const QString &current);
    // Whether "updateVersion" names `version` and "updateAfter" is still ahead.
    bool postponed(const QString &version) const;

    Seam seam_;
    UserDefaults &preferences_;
    NotificationCenter &center_;
    std::optional<MacRelease> invitation_;
    bool checking_ = false;
};

}  // namespace velmora::desktop
