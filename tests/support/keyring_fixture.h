// A private D-Bus session bus, optionally with gnome-keyring's Secret Service unlocked on it.
// start() points DBUS_SESSION_BUS_ADDRESS and XDG_DATA_HOME of this process at it; call it
// before anything in the process touches the session bus.
#pragma once

#include "support/child_process.h"

#include <QString>

namespace velmora::test {

class KeyringFixture {
public:
    enum class Mode {
        Unlocked,         // gnome-keyring with a fresh, unlocked default collection
        NoSecretService,  // the bus only: nothing provides org.freedesktop.secrets
    };

    KeyringFixture();
    ~KeyringFixture();

    bool start(Mode mode = Mode::Unlocked, QString *error = nullptr);
    void stop();
    // Stops only the keyring daemon; the bus stays.
    void stopKeyring();
    // Starts the keyring daemon again over the same keyring files, unlocking them with the
    // same password (what was stored before is there again).
    bool restartKeyring(QString *error = nullptr);
    // Locks the default collection over D-Bus (org.freedesktop.Secret.Service.Lock).
    bool lockDefaultCollection(QString *error = nullptr);
    // The keyring daemon's process id, or 0.
    qint64 keyringPid() const;

    QString busAddress() const { return busAddress_; }
    QProcessEnvironment environment() const;
    // Runs secret-tool against this keyring; returns its exit code.
    int secretTool(const QStringList &args, QByteArray *output = nullptr,
                   const QByteArray &input = QByteArray()) const;

private:
    bool startKeyring(QString *error);
    bool dbusSend(const QStringList &args, QByteArray *output = nullptr) const;

    QString dir_;
    QString busAddress_;
    ChildProcess bus_;
    ChildProcess keyring_;
};

}  // namespace velmora::test
