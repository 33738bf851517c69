/*
 * Drives the C SIP engine, turning its result codes into exceptions and its callbacks into
 * delegate calls. Commands fetch the running engine, convert their texts to UTF-8 and throw on a
 * non-zero result. Call and registration events go straight to the delegate on the calling thread.
 * Incoming offers are posted to the main queue with the desktop generation of their arrival, and
 * are dropped if configure or unregister has renewed it since. desktopLock_ guards that generation
 * and the adapter's weak pointer to itself; the delegate has its own lock. create builds the
 * adapter and arranges its stop at the process's end.
 */
#include "telephony/baresip_engine.h"

#include "audio/audio_devices.h"
#include "engine/engine_log.h"
#include "platform/log.h"
#include "platform/queue_keeper.h"
#include "platform/serial_queue.h"
#include "platform/uuid.h"
#include "storage/secure_bytes.h"
#include "telephony/call_coordinator_interface.h"

#include <QFile>
#include <QPointer>

#include <array>
#include <chrono>
#include <condition_variable>
#include <thread>

namespace velmora::telephony {

namespace {

// How long the process's end waits for the SIP loop to stop.
constexpr std::chrono::milliseconds kEndStopWait{2000};

// The index is the engine's state number: 1 is incoming and 7 is failed. Index 0 has no word, so
// the order here must match the engine's numbering.
constexpr std::array<const char *, 8> kCallWords = {
    nullptr, "incoming", "dialing", "ringing", "active", "held", "ended", "failed"};
constexpr std::array<const char *, 5> kRegistrationWords = {nullptr, "disconnected", "registering", "registered", "error"};

// The test below 1 comes before the cast, which would turn a negative number into a huge index.
// With the eight call words, 7 gives "failed", while 0, 8 and -1 give none.
template<std::size_t N>
std::optional<QString> word(const std::array<const char *, N> &words, int state)
{
    if (state < 1 || static_cast<std::size_t>(state) >= N)
        return std::nullopt;
    return QString::fromLatin1(words[static_cast<std::size_t>(state)]);
}

// Every non-zero result becomes an exception that carries the engine's code.
void check(int result)
{
    if (result != 0)
        throw BaresipEngineError::operationFailed(result);
}

// A text as the engine takes it: zero-terminated UTF-8. A text holding a NUL character would
// reach the engine cut short, so it is refused as a malformed argument.
QByteArray engineText(const QString &text)
{
    if (text.contains(QChar(u'\0')))
        throw BaresipEngineError::operationFailed(VELMORA_EINVAL);
    return text.toUtf8();
}

// Keeps a null pointer apart from an empty text: the first gives no value, the second an empty
// string.
std::optional<QString> optionalText(const char *text)
{
    if (!text)
        return std::nullopt;
    return QString::fromUtf8(text);
}

}  // namespace

// The pointer is swapped for null before the stop, so a second reset finds nothing to stop, and
// running() refuses new commands as soon as the stop has begun.
void BaresipEngine::EngineContext::reset()
{
    if (struct velmora_baresip *engine = engine_.exchange(nullptr))
        velmora_baresip_stop(engine);
}

// Stops the engine on a thread of its own and waits for it, but no longer than kEndStopWait, so a
// stuck stop cannot hold up the process's end.
void BaresipEngine::stopAtEnd(const std::shared_ptr<BaresipEngine> &engine)
{
    struct Stop {
        std::mutex lock;
        std::condition_variable signal;
        bool done = false;
    };
    // Shared with the thread, which may still need the lock and the flag after this function has
    // given up waiting and returned.
    auto stop = std::make_shared<Stop>();
    // A stop that outlasts the bound is left behind; it keeps the adapter until it is done.
    std::thread([engine, stop] {
        engine->engine_.reset();
        std::lock_guard guard(stop->lock);
        stop->done = true;
        stop->signal.notify_all();
    }).detach();
    std::unique_lock guard(stop->lock);
    // The condition covers a stop that finishes before the wait begins, whose signal would
    // otherwise be missed, and wake-ups without a signal.
    stop->signal.wait_for(guard, kEndStopWait, [&] { return stop->done; });
}

std::shared_ptr<BaresipEngine> BaresipEngine::create(const ResourceBundle &bundle, CallAudioSession &audioSession,
                                                     Options options)
{
    std::shared_ptr<BaresipEngine> adapter(new BaresipEngine(bundle, audioSession, std::move(options)));
    {
        // The constructor has already started the engine, so an offer callback may be reading
        // self_; both sides take this lock.
        std::lock_guard<std::mutex> lock(adapter->desktopLock_);
        adapter->self_ = adapter;
    }
    // Weak, so that neither the end hook nor the posted task keeps the adapter alive.
    const std::weak_ptr<BaresipEngine> weak = adapter;
    QueueKeeper::shared().atEnd([weak] {
        if (const std::shared_ptr<BaresipEngine> engine = weak.lock())
            stopAtEnd(engine);
    });
    // A copy, so the posted task can call it without reaching into the adapter.
    const std::function<audio::MacAudioDevices &()> audioModel = adapter->options_.audioModel;
    MainQueue::post([weak, audioModel] {
        if (weak.expired())
            return;
        audio::MacAudioDevices &model = audioModel();
        // A fixture model is left without this backend.
        if (model.isFixture())
            return;
        model.setBackend(weak);
        // The refresh is a task of its own, run after the current one. The model may be gone by
        // then, hence the QPointer.
        MainQueue::post([guard = QPointer<audio::MacAudioDevices>(&model)] {
            if (guard)
                guard->requestRefresh();
        });
    });
    return adapter;
}

BaresipEngine::BaresipEngine(const ResourceBundle &bundle, CallAudioSession &audioSession, Options options)
    : options_(std::move(options)), desktopGeneration_(uuid::generate())
{
    // Each function left empty in the options gets the real one; a caller can pass its own in
    // place of the engine's.
    if (!options_.audioModel)
        options_.audioModel = &audio::MacAudioDevices::shared;
    if (!options_.start)
        options_.start = velmora_baresip_start;
    if (!options_.setOfferHandler)
        options_.setOfferHandler = velmora_baresip_set_offer_handler;
    reportEnvironment_ = options_.report ? *options_.report : DesktopIncomingReportEnvironment::standard();

    // Looked up before the engine starts, so a missing trust store throws with no engine to stop.
    const std::optional<QString> caFile = bundle.path(trustResourceName, trustResourceType);
    if (!caFile)
        throw BaresipEngineError::trustStoreUnavailable();
    audioSession.setCategory(CallAudioSession::Category::PlayAndRecord, CallAudioSession::Mode::VoiceChat,
                             CallAudioSession::allowBluetooth);

    // The engine's lines join the application's log (and its captures).
    engine::setLogSink(&log::write);
    const QByteArray ca = QFile::encodeName(*caFile);
    struct velmora_baresip *context = nullptr;
    // The callbacks get this as their context and cast it back to BaresipEngine, so it has to be
    // the adapter itself. If the start fails, check throws before anything is adopted.
    check(options_.start(&context, ca.constData(), forwardCallEvent, forwardRegistrationEvent, this));
    // Adopted before the next check, so that if setting the offer handler throws, the engine
    // already belongs to engine_ and not just to a local pointer.
    engine_.adopt(context);
    check(options_.setOfferHandler(context, receiveIncomingOffer));

    const audio::MacAudioSavedDeviceIDs saved = audio::MacAudioDevices::savedDeviceIDs();
    try {
        // Fallback is allowed here, and a failure is swallowed, so a saved device that cannot be
        // selected does not prevent the adapter from being made.
        selectAudioDevices(saved.inputID, saved.outputID, true);
    } catch (const std::exception &) {
        // the audio model applies the choice again at its first refresh
    }
}

BaresipEngine::~BaresipEngine() = default;

// Hands out a strong pointer and releases the lock before the caller uses it, so the delegate
// lives through the call and may itself call setDelegate without a deadlock.
std::shared_ptr<SipEngineDelegate> BaresipEngine::delegate() const
{
    std::lock_guard<std::mutex> lock(delegateLock_);
    return delegate_.lock();
}

void BaresipEngine::setDelegate(std::weak_ptr<SipEngineDelegate> delegate)
{
    std::lock_guard<std::mutex> lock(delegateLock_);
    delegate_ = std::move(delegate);
}

// After the engine has been stopped, commands fail here with VELMORA_ENOTCONN instead of passing a
// null engine on.
struct velmora_baresip *BaresipEngine::running() const
{
    if (!engine_.get())
        throw BaresipEngineError::operationFailed(VELMORA_ENOTCONN);
    return engine_.get();
}

// Makes offers that are still waiting in the main queue stale; deliverOffer compares their
// generation with the new one.
void BaresipEngine::renewDesktopGeneration()
{
    std::lock_guard<std::mutex> lock(desktopLock_);
    desktopGeneration_ = uuid::generate();
}

// The generation is renewed before any check, so offers queued under the previous account are
// dropped even if the new account is refused.
void BaresipEngine::configure(const VelmoraSipAccount &account)
{
    renewDesktopGeneration();
    // The comparison ignores case, so "TLS" passes too; the engine still gets the text as it was
    // written.
    if (account.transport.toLower() != QLatin1String("tls"))
        throw BaresipEngineError::unsupportedTransport();
    struct velmora_baresip *engine = running();
    // A wider value would reach the engine as another port.
    if (account.port < 1 || account.port > 65535)
        throw BaresipEngineError::operationFailed(VELMORA_EINVAL);
    const QByteArray host = engineText(account.host);
    const QByteArray transport = engineText(account.transport);
    const QByteArray domain = engineText(account.domain);
    const QByteArray user = engineText(account.username);
    const QByteArray authUser = engineText(account.authorizationUser);
    const QByteArray displayName = engineText(account.displayName);
    // Not const like the others, because its bytes are to be overwritten by the wipe object.
    QByteArray password = engineText(account.password);
    // Declared after password and so destroyed before it, while the bytes still exist; this also
    // holds when check throws.
    storage::WipeOnExit wipe(password);
    // The cast keeps the value only thanks to the range check above: 70597 would otherwise arrive
    // as 5061.
    check(velmora_baresip_configure_account(engine, host.constData(), static_cast<uint16_t>(account.port),
                                            transport.constData(), domain.constData(), user.constData(),
                                            authUser.constData(), password.constData(), displayName.constData()));
}

void BaresipEngine::reregister()
{
    check(velmora_baresip_reregister(running()));
}

// As in configure, the renewal comes first, so waiting offers are dropped even if the engine then
// reports an error.
void BaresipEngine::unregister()
{
    renewDesktopGeneration();
    check(velmora_baresip_unregister(running()));
}

void BaresipEngine::networkChanged()
{
    check(velmora_baresip_network_changed(running()));
}

void BaresipEngine::updateNetworkPath(bool available, bool changed)
{
    check(velmora_baresip_update_network_path(running(), available, changed));
}

void BaresipEngine::clearPathChanges()
{
    check(velmora_baresip_clear_path_change(running()));
}

void BaresipEngine::claimIncomingCall(const QString &callId, const QString &linkedId)
{
    struct velmora_baresip *engine = running();
    // The temporary byte arrays live until the whole statement ends, so the pointers stay valid
    // during the engine's call. The other commands rely on this too.
    check(velmora_baresip_claim_incoming(engine, engineText(callId).constData(), engineText(linkedId).constData()));
}

void BaresipEngine::dial(const QString &callId, const QString &to)
{
    struct velmora_baresip *engine = running();
    check(velmora_baresip_dial(engine, engineText(callId).constData(), engineText(to).constData()));
}

void BaresipEngine::answer(const QString &callId)
{
    struct velmora_baresip *engine = running();
    check(velmora_baresip_answer(engine, engineText(callId).constData()));
}

void BaresipEngine::reject(const QString &callId)
{
    struct velmora_baresip *engine = running();
    check(velmora_baresip_reject(engine, engineText(callId).constData()));
}

void BaresipEngine::hangUp(const QString &callId)
{
    struct velmora_baresip *engine = running();
    check(velmora_baresip_hangup(engine, engineText(callId).constData()));
}

void BaresipEngine::failOutgoingNetworkChange(const QString &callId)
{
    struct velmora_baresip *engine = running();
    check(velmora_baresip_fail_outgoing_network_change(engine, engineText(callId).constData()));
}

void BaresipEngine::setMuted(bool muted, const QString &callId)
{
    struct velmora_baresip *engine = running();
    check(velmora_baresip_set_mute(engine, engineText(callId).constData(), muted));
}

void BaresipEngine::setHeld(bool held, const QString &callId)
{
    struct velmora_baresip *engine = running();
    check(velmora_baresip_set_hold(engine, engineText(callId).constData(), held));
}

void BaresipEngine::sendDTMF(const QString &digits, const QString &callId)
{
    struct velmora_baresip *engine = running();
    // The engine takes the call id first, the reverse of this method's parameter order; both are
    // texts, so a swap would compile unnoticed.
    check(velmora_baresip_send_dtmf(engine, engineText(callId).constData(), engineText(digits).constData()));
}

void BaresipEngine::transfer(const QString &callId, const QString &to)
{
    struct velmora_baresip *engine = running();
    check(velmora_baresip_transfer(engine, engineText(callId).constData(), engineText(to).constData()));
}

void BaresipEngine::attendedTransfer(const QString &callId, const QString &otherCallId)
{
    struct velmora_baresip *engine = running();
    check(velmora_baresip_attended_transfer(engine, engineText(callId).constData(),
                                            engineText(otherCallId).constData()));
}

void BaresipEngine::setAudioSessionActive(bool active)
{
    check(velmora_baresip_set_audio_session_active(running(), active));
}

// Gives back the state that the engine wrote during the selection, so the caller learns the
// outcome without a second query.
audio::MacAudioNativeState BaresipEngine::selectAudioDevices(const QString &inputID, const QString &outputID,
                                                             bool allowFallback)
{
    struct velmora_baresip *engine = running();
    // Zeroed first, so a field the engine does not write holds no stray value.
    velmora_audio_state state{};
    check(velmora_baresip_select_audio_devices(engine, engineText(inputID).constData(),
                                               engineText(outputID).constData(), allowFallback, &state));
    return audio::MacAudioNativeState::fromRecord(state);
}

audio::MacAudioNativeState BaresipEngine::activeAudioDevices()
{
    velmora_audio_state state{};
    check(velmora_baresip_query_audio_devices(running(), &state));
    return audio::MacAudioNativeState::fromRecord(state);
}

std::optional<QString> BaresipEngine::callStateWord(int state)
{
    return word(kCallWords, state);
}

std::optional<QString> BaresipEngine::registrationStateWord(int state)
{
    return word(kRegistrationWords, state);
}

// An event without a call id or with an unknown state number is dropped. The reason may be null
// and is then passed on as no value.
void BaresipEngine::forwardCallEvent(void *context, const char *callId, int state, const char *reason)
{
    if (!context || !callId)
        return;
    const std::optional<QString> stateWord = callStateWord(state);
    if (!stateWord)
        return;
    auto *self = static_cast<BaresipEngine *>(context);
    if (const std::shared_ptr<SipEngineDelegate> delegate = self->delegate())
        delegate->engineCallStateDidChange(QString::fromUtf8(callId), *stateWord, optionalText(reason));
}

void BaresipEngine::forwardRegistrationEvent(void *context, int state, const char *message)
{
    // Only the context is required; a null message still reports the new state.
    if (!context)
        return;
    const std::optional<QString> stateWord = registrationStateWord(state);
    if (!stateWord)
        return;
    auto *self = static_cast<BaresipEngine *>(context);
    if (const std::shared_ptr<SipEngineDelegate> delegate = self->delegate())
        delegate->engineRegistrationDidChange(*stateWord, optionalText(message));
}

void BaresipEngine::receiveIncomingOffer(void *context, const char *callId, const char *linkedId,
                                         const char *number, const char *accountUser, const char *accountHost)
{
    // All five texts are required, as building a QString from a null pointer would turn a missing
    // one into an empty text.
    if (!context || !callId || !linkedId || !number || !accountUser || !accountHost)
        return;
    auto *self = static_cast<BaresipEngine *>(context);
    // Copies the texts, because the posted task runs after this callback has returned and the
    // engine's pointers may no longer be valid.
    DesktopIncomingOffer offer{QString::fromUtf8(callId), QString::fromUtf8(linkedId), QString::fromUtf8(number),
                               QString::fromUtf8(accountUser), QString::fromUtf8(accountHost)};
    QUuid generation;
    std::weak_ptr<BaresipEngine> weak;
    {
        // The generation is read on arrival, not on delivery; otherwise an offer delayed past a
        // configure would pass as current.
        std::lock_guard<std::mutex> lock(self->desktopLock_);
        generation = self->desktopGeneration_;
        weak = self->self_;
    }
    // Holds the adapter weakly: if it is gone when the task runs, the offer is dropped.
    MainQueue::post([weak, generation, offer = std::move(offer)] {
        if (const std::shared_ptr<BaresipEngine> adapter = weak.lock())
            adapter->deliverOffer(adapter, offer, generation);
    });
}

void BaresipEngine::deliverOffer(const std::shared_ptr<BaresipEngine> &self, const DesktopIncomingOffer &offer,
                                 const QUuid &generation)
{
    {
        // Held for the comparison only. The mutex is not recursive, so keeping it while reporting
        // would deadlock if that led to configure or unregister on this thread.
        std::lock_guard<std::mutex> lock(desktopLock_);
        if (desktopGeneration_ != generation)
            return;
    }
    // The cast gives null both for a missing delegate and for one that is not a call coordinator;
    // the offer is dropped in either case.
    const auto coordinator = std::dynamic_pointer_cast<VelmoraCallCoordinatorInterface>(delegate());
    if (!coordinator)
        return;
    reportDesktopIncomingCall(offer, self, coordinator, reportEnvironment_);
}

}  // namespace velmora::telephony
