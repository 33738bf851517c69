// BaresipEngine: the application's owner of the SIP engine glue. It starts the engine when it
// is created and stops it when it is released, runs the engine's commands as the throwing
// operations of SipEngine (commands 1 to 18) and MacAudioNativeBackend (19 and 20), and carries
// the engine's callbacks from the SIP thread: call and registration events to its delegate,
// offered INVITEs to the main queue, where they become desktop incoming-call reports.
#pragma once

#include "audio/audio_backend.h"
#include "engine/velmora_baresip.h"
#include "telephony/baresip_engine_error.h"
#include "telephony/call_audio_session.h"
#include "telephony/desktop_incoming_report.h"
#include "telephony/resource_bundle.h"
#include "telephony/sip_engine.h"

#include <QString>
#include <QUuid>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

namespace velmora::audio {
class MacAudioDevices;
}

namespace velmora::telephony {

class BaresipEngine final : public SipEngine, public audio::MacAudioNativeBackend {
public:
    // The CA file resource that SIP over TLS is verified against.
    static inline const QString trustResourceName = QStringLiteral("VelmoraSipTrust");
    static inline const QString trustResourceType = QStringLiteral("pem");

    using StartFunction = std::function<int(struct velmora_baresip **out, const char *caFile,
                                            velmora_baresip_call_event_h *callEvent,
                                            velmora_baresip_registration_event_h *registrationEvent,
                                            void *context)>;
    using OfferHandlerSetter = std::function<int(struct velmora_baresip *engine, velmora_baresip_offer_h *offer)>;

    // What the adapter uses besides the bundle and the audio session; empty members take the
    // application's defaults.
    struct Options {
        // The live audio selection model to attach to (MacAudioDevices::shared()).
        std::function<audio::MacAudioDevices &()> audioModel;
        // What the desktop incoming-call report reads (DesktopIncomingReportEnvironment::standard()).
        std::optional<DesktopIncomingReportEnvironment> report;
        // The engine's start and offer-handler setter (velmora_baresip_start and
        // velmora_baresip_set_offer_handler); tests replace them.
        StartFunction start;
        OfferHandlerSetter setOfferHandler;
    };

    // Creates the adapter on the calling thread: the CA file "VelmoraSipTrust.pem" from the
    // bundle (else trustStoreUnavailable), the audio session's settings (its error is thrown
    // unchanged), the engine's start and offer handler (operationFailed with the engine's
    // number), then the saved audio devices applied with fallback (errors ignored). Shortly
    // after, on the main queue, the live audio model takes the adapter as its backend and
    // refreshes. A creation that fails after the engine started stops it again.
    static std::shared_ptr<BaresipEngine> create(const ResourceBundle &bundle, CallAudioSession &audioSession,
                                                 Options options = {});

    // Stops the engine and joins its SIP thread.
    ~BaresipEngine() override;

    BaresipEngine(const BaresipEngine &) = delete;
    BaresipEngine &operator=(const BaresipEngine &) = delete;

    std::shared_ptr<SipEngineDelegate> delegate() const override;
    void setDelegate(std::weak_ptr<SipEngineDelegate> delegate) override;

    // Renews the desktop generation first (offers received under the previous account are
    // dropped), then refuses any transport but TLS (unsupportedTransport) and a port outside
    // 1 to 65535 (operationFailed(22)) before the engine is touched.
    void configure(const VelmoraSipAccount &account) override;
    void reregister() override;
    // Renews the desktop generation first.
    void unregister() override;
    void networkChanged() override;
    void updateNetworkPath(bool available, bool changed) override;
    void clearPathChanges() override;
    void claimIncomingCall(const QString &callId, const QString &linkedId) override;
    void dial(const QString &callId, const QString &to) override;
    void answer(const QString &callId) override;
    void reject(const QString &callId) override;
    void hangUp(const QString &callId) override;
    void failOutgoingNetworkChange(const QString &callId) override;
    void setMuted(bool muted, const QString &callId) override;
    void setHeld(bool held, const QString &callId) override;
    void sendDTMF(const QString &digits, const QString &callId) override;
    void transfer(const QString &callId, const QString &to) override;
    void attendedTransfer(const QString &callId, const QString &otherCallId) override;
    void setAudioSessionActive(bool active) override;

    // Command 19 (empty UID: the system default) and command 20, under the same rules.
    audio::MacAudioNativeState selectAudioDevices(const QString &inputID, const QString &outputID,
                                                  bool allowFallback) override;
    audio::MacAudioNativeState activeAudioDevices() override;

    // The callbacks handed to the engine, called on the SIP thread with the adapter as context.
    static void forwardCallEvent(void *context, const char *callId, int state, const char *reason);
    static void forwardRegistrationEvent(void *context, int state, const char *message);
    static void receiveIncomingOffer(void *context, const char *callId, const char *linkedId, const char *number,
                                     const char *accountUser, const char *accountHost);

    // The words of the engine's state numbers; none for any other number.
    static std::optional<QString> callStateWord(int state);
    static std::optional<QString> registrationStateWord(int state);

private:
    // The running engine: stopped (its SIP thread joined) when the holder goes, so a creation
    // that throws after the start still stops it.
    class EngineContext {
    public:
        EngineContext() = default;
        ~EngineContext() { reset(); }
        EngineContext(const EngineContext &) = delete;
        EngineContext &operator=(const EngineContext &) = delete;
        void adopt(struct velmora_baresip *engine) { engine_.store(engine); }
        void reset();
        struct velmora_baresip *get() const { return engine_.load(); }

    private:
        std::atomic<struct velmora_baresip *> engine_{nullptr};
    };

    // At the process's end, once the command queues are closed: stops the SIP loop, so that it
    // does not run on while the process's libraries tear down. Waits a bounded time for it.
    static void stopAtEnd(const std::shared_ptr<BaresipEngine> &engine);

    BaresipEngine(const ResourceBundle &bundle, CallAudioSession &audioSession, Options options);

    // The running engine; throws operationFailed(57) when there is none.
    struct velmora_baresip *running() const;
    void renewDesktopGeneration();
    // Main queue: an offer queued under `generation`, reported when that is still current and
    // the delegate is the call coordinator. `self` is this adapter.
    void deliverOffer(const std::shared_ptr<BaresipEngine> &self, const DesktopIncomingOffer &offer,
                      const QUuid &generation);

    Options options_;
    DesktopIncomingReportEnvironment reportEnvironment_;

    mutable std::mutex delegateLock_;
    std::weak_ptr<SipEngineDelegate> delegate_;

    mutable std::mutex desktopLock_;  // guards desktopGeneration_ and self_
    QUuid desktopGeneration_;
    std::weak_ptr<BaresipEngine> self_;

    // Last, so that it is destroyed first: no callback runs once the members above go.
    EngineContext engine_;
};

}  // namespace velmora::telephony
