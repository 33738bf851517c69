// The SIP engine as the call coordinator drives it, and the receiver of its events.
#pragma once

#include "telephony/sip_account.h"

#include <QString>

#include <memory>
#include <optional>

namespace velmora::telephony {

// Receives the engine's call and registration events; the call coordinator implements it.
// Both are called on the engine's SIP thread and must return promptly: an implementation moves
// its own work to the main queue and never waits for an engine command there.
class SipEngineDelegate {
public:
    virtual ~SipEngineDelegate() = default;

    // `state` is "incoming", "dialing", "ringing", "active", "held", "ended" or "failed".
    virtual void engineCallStateDidChange(const QString &callId, const QString &state,
                                          const std::optional<QString> &cause) = 0;
    // `state` is "disconnected", "registering", "registered" or "error".
    virtual void engineRegistrationDidChange(const QString &state, const std::optional<QString> &cause) = 0;
};

// The engine's operations. Each runs one engine command synchronously, blocking for up to the
// engine's command limit (5000 ms until the SIP thread takes it), so callers run them off the
// main thread, on the coordinator's serial command executor. Each throws BaresipEngineError:
// operationFailed(57) while no engine runs, operationFailed(n) for a command that answers n.
class SipEngine {
public:
    virtual ~SipEngine() = default;

    // The delegate, held weakly; none when it is gone or was never set.
    virtual std::shared_ptr<SipEngineDelegate> delegate() const = 0;
    virtual void setDelegate(std::weak_ptr<SipEngineDelegate> delegate) = 0;

    // Sets the account up (command 1) without registering; only TLS is accepted.
    virtual void configure(const VelmoraSipAccount &account) = 0;
    // Resumes roaming and registers (command 2).
    virtual void reregister() = 0;
    // Drops retained dialogs and path marks, pauses roaming and unregisters (command 3).
    virtual void unregister() = 0;
    // Tells the engine the network changed (command 4).
    virtual void networkChanged() = 0;
    // Hands the path's availability on and marks the calls when it changed (command 5).
    virtual void updateNetworkPath(bool available, bool changed) = 0;
    // Drops retained dialogs and clears the calls' path marks (command 6).
    virtual void clearPathChanges() = 0;
    // Binds the application's call id to the offered INVITE carrying `linkedId` (command 7);
    // operationFailed(17) for the id of a call we placed.
    virtual void claimIncomingCall(const QString &callId, const QString &linkedId) = 0;
    // Places a call (command 8); operationFailed(84) while the calls are at their limit.
    virtual void dial(const QString &callId, const QString &to) = 0;
    // Answers a call (command 9).
    virtual void answer(const QString &callId) = 0;
    // Refuses a call with 486 "Busy Here" (command 10).
    virtual void reject(const QString &callId) = 0;
    // Hangs a call up (command 11).
    virtual void hangUp(const QString &callId) = 0;
    // Gives an outgoing call up after a network change (command 12).
    virtual void failOutgoingNetworkChange(const QString &callId) = 0;
    // Mutes or unmutes a call (command 13).
    virtual void setMuted(bool muted, const QString &callId) = 0;
    // Starts the hold or resume transition of a call (command 14).
    virtual void setHeld(bool held, const QString &callId) = 0;
    // Sends DTMF digits (command 15); operationFailed(57) while the call cannot send media.
    virtual void sendDTMF(const QString &digits, const QString &callId) = 0;
    // Blind transfer (command 16).
    virtual void transfer(const QString &callId, const QString &to) = 0;
    // Transfers the held call `callId` to the peer of the active call `otherCallId` (command 17).
    virtual void attendedTransfer(const QString &callId, const QString &otherCallId) = 0;
    // The call audio session became active or inactive (command 18).
    virtual void setAudioSessionActive(bool active) = 0;
};

}  // namespace velmora::telephony
