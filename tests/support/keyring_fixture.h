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

    QString busAddress() const { return busAddress_; }
    QProcessEnvironment environment() const;
    // Runs secret-tool against this keyring; returns its exit code.
    int secretTool(const QStringList &args, QByteArray *output = nullptr,
                   const QByteArray &input = QByteArray()) const;

private:
    QString dir_;
    QString busAddress_;
    ChildProcess bus_;
    ChildProcess keyring_;
};

}  // namespace velmora::test
