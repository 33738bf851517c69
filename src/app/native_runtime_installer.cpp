/*
 * Puts a running SIP engine into a call coordinator that has none yet, together with the stored
 * account when there is one to use. A coordinator that already holds an engine is left as it is,
 * so repeated calls are harmless. A failure to make the engine, read the account or install them
 * ends in one report to the coordinator and a false result.
 */
#include "app/native_runtime_installer.h"

#include "telephony/baresip_engine.h"
#include "telephony/call_audio_session.h"
#include "telephony/coordinator/call_coordinator.h"
#include "telephony/resource_bundle.h"

namespace velmora::app {

QString rawValue(NativeRuntimeEngineKind kind)
{
    switch (kind) {
    case NativeRuntimeEngineKind::baresip:
        return QStringLiteral("baresip");
    }
    return QString();
}

std::optional<NativeRuntimeEngineKind> engineKind(const QString &rawValue)
{
    if (rawValue == QLatin1String("baresip"))
        return NativeRuntimeEngineKind::baresip;
    return std::nullopt;
}

NativeRuntimeInstaller &NativeRuntimeInstaller::shared()
{
    static NativeRuntimeInstaller installer;
    return installer;
}

NativeRuntimeInstaller::MakeEngine NativeRuntimeInstaller::defaultMakeEngine()
{
    return []() -> std::shared_ptr<telephony::SipEngine> {
        return telephony::BaresipEngine::create(telephony::ResourceBundle::main(),
                                                telephony::CallAudioSession::shared());
    };
}

NativeRuntimeInstaller::NativeRuntimeInstaller() : makeEngine(defaultMakeEngine()) {}

bool NativeRuntimeInstaller::install()
{
    return install(*telephony::VelmoraCallCoordinator::shared());
}

bool NativeRuntimeInstaller::install(telephony::VelmoraCallCoordinator &coordinator)
{
    if (coordinator.engine())
        return true;
    std::shared_ptr<telephony::SipEngine> made;
    try {
        made = makeEngine();
        std::optional<telephony::VelmoraSipAccount> account;
        // While reception is not allowed the stored account is not read, and the engine goes in
        // without one.
        if (coordinator.receptionAllowed())
            account = coordinator.loadStoredAccount();
        coordinator.install(made, account);
    } catch (...) {
        // Lets go of the engine that did not get installed before the failure is reported.
        made.reset();
        coordinator.reportSipEngineStartupFailure(std::current_exception());
        return false;
    }
    // Reached only after the coordinator took the engine, so a failed attempt leaves the earlier
    // value in place.
    engine = std::move(made);
    return true;
}

}  // namespace velmora::app
