// The phone model over the real call stack: kamailio with alice's account, a private sound
// server, the engine adapter under a coordinator, a SystemCallDriver and a NativePhone.
#pragma once

#include "../telephony/outgoing_rig.h"
#include "../telephony/kamailio_alice.h"

#include "audio/audio_devices.h"
#include "engine/call_rig.h"
#include "phone/failure_description.h"
#include "phone/native_phone.h"
#include "phone/system_call_driver.h"
#include "support/kamailio_fixture.h"
#include "support/pulse_fixture.h"
#include "support/temp_env.h"
#include "support/test_pki.h"
#include "telephony/baresip_engine.h"

#include <QFile>
#include <QSignalSpy>

namespace velmora::phone::test {

// Runs a NativePhone on the real engine against a local SIP server and sound server.
// PhoneStack::start() brings up the servers, then the engine adapter, coordinator, driver and
// phone, each built on the one before; configure() needs that phone and registers it. Tests then
// look calls up by id or number, read the collected status texts, and use sipCallIdOf() to find a
// call in the SIP trace. Failures in start() and configure() come back as false with a text in the
// error argument.
inline telephony::ResourceBundle trustBundle()
{
    const QString dir = velmora::test::makeTempDir("trust");
    QFile::copy(velmora::test::TestPki::shared().caFile, dir + "/VelmoraSipTrust.pem");
    return telephony::ResourceBundle({dir});
}

struct PhoneStack {
    velmora::test::KamailioFixture kamailio;
    velmora::test::PulseFixture pulse;
    velmora::test::SipTrace trace;
    telephony::test::QuietAudioSession session;
    std::unique_ptr<telephony::test::OutgoingRig> rig;
    std::shared_ptr<SystemCallDriver> driver;
    std::unique_ptr<NativePhone> phone;
    // Every status text each call showed, in order ("ID TEXT").
    QStringList statuses;

    bool start(QString *error, std::int64_t confirmationTimeout = 20'000'000'000)
    {
        // The servers come first, and a failed kamailio start skips the sound server. On this
        // return the phone is still null, so configure() must not follow.
        if (!kamailio.start(error) || !pulse.start(error))
            return false;
        telephony::BaresipEngine::Options options;
        options.audioModel = &audio::MacAudioDevices::fixture;
        options.report = telephony::test::liveSessionReport();
        std::shared_ptr<telephony::BaresipEngine> adapter;
        try {
            adapter = telephony::BaresipEngine::create(trustBundle(), session, options);
        } catch (...) {
            *error = "the engine did not start: " + failureDescription(std::current_exception());
            return false;
        }
        rig = std::make_unique<telephony::test::OutgoingRig>(false);
        rig->coordinator->install(adapter, std::nullopt);
        driver = std::make_shared<SystemCallDriver>(rig->coordinator);
        phone = std::make_unique<NativePhone>(driver, confirmationTimeout);
        // The phone is also the context object, so the connection ends with it.
        QObject::connect(phone.get(), &NativePhone::callsChanged, phone.get(), [this] {
            for (const NativeCall &call : phone->calls()) {
                const QString line = call.id + ' ' + call.statusText();
                // A line is kept once, at its first appearance: a call going from text A to B and
                // back to A leaves two lines, not three. The id in the line keeps equal texts of
                // different calls apart.
                if (!statuses.contains(line))
                    statuses << line;
            }
        });
        return true;
    }

    // Configures alice (extension 201 of tenant-1) through the phone and waits for "registered".
    bool configure(QString *error)
    {
        const telephony::VelmoraSipAccount alice = telephony::test::aliceAt(kamailio.tlsPort(), kamailio.domain());
        api::SIPCredentials credentials;
        credentials.number = alice.extensionNumber.value_or(QString());
        credentials.tenant = alice.tenantId.value_or(QString());
        credentials.host = alice.host;
        credentials.port = alice.port;
        credentials.transport = alice.transport;
        credentials.domain = alice.domain;
        credentials.username = alice.username;
        credentials.authorization_user = alice.authorizationUser;
        credentials.password = alice.password;
        credentials.display_name = alice.displayName;
        bool applied = false;
        try {
            // waitFor runs the event loop until the coroutine ends and rethrows what it threw,
            // hence the try block. A false result is a separate failure, reported below.
            applied = QCoro::waitFor(phone->configure(credentials));
        } catch (...) {
            *error = "configure failed: " + failureDescription(std::current_exception());
            return false;
        }
        if (!applied) {
            *error = "configure applied nothing";
            return false;
        }
        // Configuring can finish before the server has answered, so the state is polled for up to
        // 15 seconds with events running.
        if (!QTest::qWaitFor([&] { return phone->registration() == "registered"; }, 15000)) {
            *error = "not registered: " + phone->registration();
            return false;
        }
        return true;
    }

    // Returns a copy taken now; ask again after a change to see the new state.
    std::optional<NativeCall> call(const QString &id) const
    {
        for (const NativeCall &c : phone->calls()) {
            if (c.id == id)
                return c;
        }
        return std::nullopt;
    }
    // The id of the only call whose `to` is the number.
    QString callTo(const QString &number) const
    {
        // With several calls to one number the first in the list wins; with none the id is empty.
        for (const NativeCall &c : phone->calls()) {
            if (c.to == number)
                return c.id;
        }
        return {};
    }

    ~PhoneStack()
    {
        // Taken down in reverse of start(): the phone uses the driver, and the driver uses the
        // rig's coordinator. Resetting here, before the members go, also means `statuses` still
        // exists while the phone is destroyed, though it is declared after it. The session and the
        // servers outlive all three.
        phone.reset();
        driver.reset();
        rig.reset();
    }
};

// The Call-ID header of the first INVITE we sent for the call.
inline QString sipCallIdOf(const velmora::test::SipTrace &trace, const QString &callId)
{
    // The app's call id and the SIP Call-ID are different values; the X-Velmora-Call-ID header in
    // the INVITE links them. The result is empty when no sent INVITE carries the id.
    for (const QString &invite : trace.sent("INVITE")) {
        if (velmora::test::sipHeader(invite, "X-Velmora-Call-ID") == callId)
            return velmora::test::sipHeader(invite, "Call-ID");
    }
    return {};
}

}  // namespace velmora::phone::test
