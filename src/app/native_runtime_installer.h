// The runtime installer: makes and starts the SIP engine and puts it, with the stored SIP
// account, into the call coordinator. Main thread only.
#pragma once

#include <QString>

#include <functional>
#include <memory>
#include <optional>

namespace velmora::telephony {
class SipEngine;
class VelmoraCallCoordinator;
}  // namespace velmora::telephony

namespace velmora::app {

// The SIP engines the application can run: only "baresip".
enum class NativeRuntimeEngineKind { baresip };

// "baresip".
QString rawValue(NativeRuntimeEngineKind kind);
// The kind of a raw value; none for any other text.
std::optional<NativeRuntimeEngineKind> engineKind(const QString &rawValue);

class NativeRuntimeInstaller {
public:
    // Makes and starts an engine; throws its start-up failure.
    using MakeEngine = std::function<std::shared_ptr<telephony::SipEngine>()>;

    // The process's installer, made on first use: baresip, the default maker, no engine.
    static NativeRuntimeInstaller &shared();
    // The default maker: BaresipEngine over the main resource bundle and the shared call audio
    // session.
    static MakeEngine defaultMakeEngine();

    NativeRuntimeInstaller();

    NativeRuntimeEngineKind engineKind = NativeRuntimeEngineKind::baresip;
    MakeEngine makeEngine;
    // The engine of the last successful installation.
    std::shared_ptr<telephony::SipEngine> engine;

    // Installs an engine into the shared coordinator unless it holds one; true when one is
    // installed afterwards, false after a failure reported through the coordinator.
    bool install();
    bool install(telephony::VelmoraCallCoordinator &coordinator);
};

}  // namespace velmora::app
