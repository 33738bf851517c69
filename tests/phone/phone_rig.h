// A NativePhone over a scripted driver, a private notification centre, a settable clock and a
// manual confirmation sleep.
#pragma once

#include "scripted_driver.h"

#include <QTimeZone>

namespace velmora::phone::test {

// Builds a NativePhone whose surroundings a test controls by hand, with sample credentials and
// directory users to feed it. The constructor hands the phone the scripted driver, the
// notification centre, the clock, the sleep and the microphone answer, and a test then changes
// those fields or posts notifications and reads the phone's state. A test that needs a registered
// phone calls configure() first.
inline api::SIPCredentials credentials(const QString &number = QStringLiteral("201"),
                                       const QString &tenant = QStringLiteral("t1"),
                                       const QString &transport = QStringLiteral("tls"))
{
    api::SIPCredentials c;
    c.number = number;
    c.tenant = tenant;
    c.host = QStringLiteral("sip.example.test");
    c.port = 5061;
    c.transport = transport;
    c.domain = QStringLiteral("sip.example.test");
    c.username = number;
    c.authorization_user = number;
    c.password = QStringLiteral("not-a-real-secret");
    c.display_name = QStringLiteral("Agent");
    return c;
}

inline api::DirectoryUser directoryUser(qint64 id, const QString &name, const QString &number)
{
    api::DirectoryUser user;
    user.id = id;
    user.name = name;
    user.extensions = {{number, std::nullopt}};
    user.presence.effectiveState = QStringLiteral("disponivel");
    return user;
}

struct PhoneRig {
    std::shared_ptr<ScriptedDriver> driver = std::make_shared<ScriptedDriver>();
    NotificationCenter center;
    ManualSleep sleep;
    // Read through a lambda at each query, so assigning this field moves the phone's time; it
    // starts at 2027-01-15 08:00:00 UTC.
    QDateTime clock = QDateTime::fromSecsSinceEpoch(1800000000, Qt::UTC);
    bool microphoneGranted = true;
    std::unique_ptr<NativePhone> phone;

    PhoneRig()
    {
        NativePhoneEnvironment environment;
        environment.coordinator = driver;
        environment.notifications = &center;
        environment.now = [this] { return clock; };
        environment.sleep = sleep.function();
        // Asks the field at the moment of the request, so a test can deny access after the rig is
        // built.
        environment.microphone = MicrophoneAccess([this]() -> QCoro::Task<bool> { co_return microphoneGranted; });
        phone = std::make_unique<NativePhone>(driver, 20'000'000'000, std::move(environment));
    }

    // Lets the waiting coroutines end while the model still exists.
    ~PhoneRig()
    {
        driver->releaseAll();
        sleep.cancelAll();
        settle(30);
        phone.reset();
        settle(10);
    }

    // Registered and configured for extension 201 of tenant t1, with 202 and 203 as targets.
    void configure()
    {
        driver->registrationState = QStringLiteral("registered");
        QCoro::waitFor(phone->configure(credentials()));
        phone->updateTransferTargets({directoryUser(1, "Bruno", "202"), directoryUser(2, "Carla", "203"),
                                      directoryUser(3, "Own", "201")},
                                     QStringLiteral("t1"));
        // Drops what configuring logged, so a test sees only the driver calls its own steps cause.
        driver->log.clear();
    }
    void post(const QString &name, const QVariantMap &userInfo = {})
    {
        center.post(name, nullptr, userInfo);
        settle();
    }
    void callChanged(const QString &callId, const QString &state, const QString &cause = {})
    {
        QVariantMap info{{"callId", callId}, {"state", state}};
        // Without a cause the key is left out, not sent as an empty string.
        if (!cause.isEmpty())
            info.insert("cause", cause);
        post(QStringLiteral("velmora.app.callChanged"), info);
    }
    // "-" means no error is set, which keeps it apart from an error with empty text.
    QString error() const { return phone->error().value_or(QStringLiteral("-")); }
};

}  // namespace velmora::phone::test
