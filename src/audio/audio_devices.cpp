/*
 * Keeps the device lists, the user's choice and the names of the devices in use current, with
 * blocking work on a serial worker and the model's state on the main thread. `refresh` and
 * `select` hand a job to the worker, suspend, and on success pass its result to `apply`; after a
 * failure `reloadActiveDevices` reads what is really in use. `busy_` admits one operation at a
 * time, and `finishOperation` starts what was asked for meanwhile. The change watch and its
 * retries belong to the worker and reach the model through a posted refresh.
 */
#include "audio/audio_devices.h"

#include "audio/audio_failure.h"
#include "platform/queue_keeper.h"
#include "platform/shared_task.h"

#include <QPointer>

#include <algorithm>
#include <coroutine>
#include <unordered_set>

namespace velmora::audio {

namespace {

const QString checkingInputText = QStringLiteral("A verificar microfone…");
const QString checkingOutputText = QStringLiteral("A verificar saída…");
const QString refreshFailedText = QStringLiteral("Não foi possível confirmar os dispositivos de áudio.");
const QString selectFailedText = QStringLiteral("Não foi possível aplicar o dispositivo. A seleção anterior foi mantida.");
const QString reloadFailedText = QStringLiteral("Não foi possível confirmar o áudio ativo.");
const QString savedAbsentText = QStringLiteral("Dispositivo guardado indisponível. A usar o predefinido do sistema.");
const QString selectedText = QStringLiteral("Dispositivos selecionados.");
const QString fixtureInputName = QStringLiteral("Microfone do Mac");
const QString fixtureOutputName = QStringLiteral("Colunas do Mac");

MacAudioDevice device(const QString &id, const QString &label, bool isDefault, quint32 nativeID = 0)
{
    MacAudioDevice entry;
    entry.id = id;
    entry.label = label;
    entry.isDefault = isDefault;
    entry.nativeID = nativeID;
    return entry;
}

MacAudioDevice systemDefaultEntry()
{
    return device(MacAudioDevices::systemDefaultID, QStringLiteral("Predefinido do sistema"), true);
}

const MacAudioDevice *findID(const QList<MacAudioDevice> &devices, const QString &id)
{
    for (const MacAudioDevice &entry : devices) {
        if (entry.id == id)
            return &entry;
    }
    return nullptr;
}

// Gives no label both for a missing index and for an unknown one. Index 0 is looked up like any
// other, which is why absence needs an optional instead of a zero.
std::optional<QString> labelOf(const QList<MacAudioDevice> &devices, std::optional<quint32> nativeID)
{
    if (!nativeID)
        return std::nullopt;
    for (const MacAudioDevice &entry : devices) {
        if (entry.nativeID == *nativeID)
            return entry.label;
    }
    return std::nullopt;
}

// The model names the system default by `systemDefaultID`, the engine by an empty UID; ids must
// pass through here on their way to the engine.
QString engineUID(const QString &id)
{
    return id == MacAudioDevices::systemDefaultID ? QString() : id;
}

QVariantList variantList(const QList<MacAudioDevice> &devices)
{
    QVariantList list;
    for (const MacAudioDevice &entry : devices)
        list.append(QVariant::fromValue(entry));
    return list;
}

struct JobResult {
    MacAudioInventory inventory;
    std::optional<MacAudioNativeState> state;  // none without a backend
};

using Job = std::function<JobResult()>;

struct JobOutcome {
    bool abandoned = false;           // the model went away while the job ran
    std::optional<JobResult> result;  // none when the job threw
};

// Coroutines waiting for a job, by frame (main thread only). The resume is posted to the event
// loop, and a post that the application drops at exit would leave the frame unreferenced: a
// refresh of the shared model still running when the process ends stays reachable from here.
std::unordered_set<void *> &waitingFrames()
{
    // Allocated and never deleted, so the set outlasts the destruction of static objects at exit.
    static auto *frames = new std::unordered_set<void *>;
    return *frames;
}

// Runs a job on the worker queue and resumes the awaiting coroutine on the main thread, exactly
// once. When the owner is gone by then the outcome says so, and the coroutine must return
// without touching it.
class JobAwaiter {
public:
    JobAwaiter(SerialQueue &worker, QObject *owner, Job job)
        : shared_(std::make_shared<Shared>()), worker_(&worker), owner_(owner)
    {
        shared_->job = std::move(job);
    }

    bool await_ready() const noexcept { return false; }

    void await_suspend(std::coroutine_handle<> handle)
    {
        waitingFrames().insert(handle.address());
        worker_->async([shared = shared_, owner = owner_, handle] {
            try {
                // A throw leaves `outcome.result` empty, which is how the coroutine recognises a
                // failure.
                shared->outcome.result = shared->job();
            } catch (...) {
                // Every failure of the provider or the engine is handled alike.
            }
            // Frees the job's captures on the worker, instead of leaving them to the end of the
            // coroutine.
            shared->job = nullptr;
            // Resuming through the main queue keeps the coroutine's body on the main thread. As
            // the await also happens there, the resume cannot run before `await_suspend` has
            // returned.
            MainQueue::post([shared, owner, handle] {
                // Tested right before the resume and on the same thread, so the owner cannot be
                // destroyed on the main thread between this test and the coroutine's own look at
                // `abandoned`.
                shared->outcome.abandoned = owner.isNull();
                waitingFrames().erase(handle.address());
                handle.resume();
            });
        });
    }

    JobOutcome await_resume() { return std::move(shared_->outcome); }

private:
    struct Shared {
        Job job;
        JobOutcome outcome;
    };
    // Held jointly by the awaiter, the queued job and the posted resume, so that none of them
    // depends on how long the others live.
    std::shared_ptr<Shared> shared_;
    SerialQueue *worker_;
    QPointer<QObject> owner_;
};

}  // namespace

MacAudioDevices &MacAudioDevices::shared()
{
    // Never deleted, so references stay valid until the process ends and the destructor's wait for
    // the worker does not take place at exit.
    static auto *instance = new MacAudioDevices(false, UserDefaults::standard());
    return *instance;
}

MacAudioDevices &MacAudioDevices::fixture()
{
    static auto *instance = new MacAudioDevices(true, UserDefaults::standard());
    return *instance;
}

// There are three ways to start. A fixture gets fixed lists and returns before the saved choices
// are read; without `monitor` the choices are read but nothing is queued; otherwise the watch is
// registered and a first refresh follows.
MacAudioDevices::MacAudioDevices(bool isFixture, UserDefaults &defaults, std::weak_ptr<MacAudioNativeBackend> backend,
                                 InventoryProvider inventoryProvider, bool monitor, MacAudioMonitorSetup setup,
                                 QObject *parent)
    : QObject(parent),
      currentInputName_(checkingInputText),
      currentOutputName_(checkingOutputText),
      isFixture_(isFixture),
      worker_(std::make_unique<SerialQueue>("velmora.mac.audio-devices")),
      backend_(std::move(backend)),
      defaults_(defaults),
      inventoryProvider_(inventoryProvider ? std::move(inventoryProvider) : InventoryProvider([this] { return watchedInventory(); }))
{
    // The keeper gets a raw pointer, which the destructor must take out again before the worker is
    // destroyed.
    QueueKeeper::shared().add(worker_.get());
    if (isFixture_) {
        inputs_ = {systemDefaultEntry(), device(QStringLiteral("fixture-mic"), fixtureInputName, true)};
        outputs_ = {systemDefaultEntry(), device(QStringLiteral("fixture-speaker"), fixtureOutputName, true),
                    device(QStringLiteral("fixture-headphones"), QStringLiteral("Auscultadores USB"), false)};
        currentInputName_ = fixtureInputName;
        currentOutputName_ = fixtureOutputName;
        statusText_ = selectedText;
        return;
    }
    selectedInputID_ = defaults_.stringValue(inputKey).value_or(systemDefaultID);
    selectedOutputID_ = defaults_.stringValue(outputKey).value_or(systemDefaultID);
    if (!monitor)
        return;

    // The guard is only copied on the worker; it is tested inside the posted block, on the main
    // thread where the refresh runs.
    QPointer<MacAudioDevices> guard(this);
    postRefresh_ = [guard] {
        MainQueue::post([guard] {
            if (guard)
                guard->refresh();
        });
    };
    // Must be complete before the first job is queued, because the registration and its retries
    // read it on the worker.
    setup_ = std::move(setup);
    if (!setup_.registerWatch)
        setup_.registerWatch = &startPulseChangeWatch;
    // Connecting to the sound server may block, so the watch is registered on the worker.
    worker_->async([this] { registerWatch(); });

    // Its job reaches the serial worker behind the registration, so the default provider can
    // already read from the watch if that succeeded.
    startSoon(this, [this] { return refresh(); });
}

MacAudioDevices::~MacAudioDevices()
{
    // Released on the worker, after what is queued there; then the worker's thread ends. What
    // runs on the worker after the release only looks at `released_`.
    QueueKeeper::shared().remove(worker_.get());
    // Queued jobs use `this` without a guard, so destruction has to block here until they have
    // run. An operation still suspended resumes later, finds itself abandoned and returns without
    // touching the model.
    worker_->sync([this] {
        released_ = true;
        watchRetry_.cancel();
        observers_.reset();
    });
    worker_.reset();
}

// Does more than read: it applies the selected devices to the engine again, with fallback allowed.
// A selected device that is missing is therefore replaced in the engine, while the saved choice
// stays as it is.
QCoro::Task<void> MacAudioDevices::refresh()
{
    if (isFixture_)
        co_return;
    if (busy_) {
        // One flag stands for any number of requests: three refreshes asked for during an
        // operation lead to one run afterwards.
        refreshPending_ = true;
        co_return;
    }
    busy_ = true;
    // The job works on copies, because the worker must not read members that the main thread
    // changes. The strong pointer keeps the backend alive until the operation ends.
    std::shared_ptr<MacAudioNativeBackend> backend = backend_.lock();
    InventoryProvider provider = inventoryProvider_;
    QString inputID = selectedInputID_;
    QString outputID = selectedOutputID_;

    JobAwaiter job(*worker_, this, [backend, provider, inputID, outputID] {
        JobResult result;
        result.inventory = provider();
        // Without a backend `state` stays empty, and `apply` works from the inventory alone.
        if (backend)
            result.state = backend->selectAudioDevices(engineUID(inputID), engineUID(outputID), true);
        return result;
    });
    JobOutcome outcome = co_await job;
    // The model may have been destroyed during the suspension, so no member may be used before
    // this test.
    if (outcome.abandoned)
        co_return;
    if (outcome.result) {
        apply(outcome.result->inventory, outcome.result->state);
        assign(error_, QString(), &MacAudioDevices::errorChanged);
    } else {
        bool alive = co_await reloadActiveDevices(backend);
        if (!alive)
            co_return;
        // Set even when the reload worked: the names are then current, but the refresh itself
        // still failed.
        assign(error_, refreshFailedText, &MacAudioDevices::errorChanged);
    }
    finishOperation();
}

// The ids are taken by value because the coroutine outlives the call; references could dangle
// after the first suspension.
QCoro::Task<void> MacAudioDevices::select(QString inputID, QString outputID)
{
    if (busy_) {
        // Only the newest waiting choice is kept: if B and then C are asked for while A is being
        // applied, C replaces B and B never reaches the engine.
        pendingSelection_ = std::make_pair(inputID, outputID);
        assign(isApplying_, true, &MacAudioDevices::isApplyingChanged);
        co_return;
    }
    assign(error_, QString(), &MacAudioDevices::errorChanged);
    if (isFixture_) {
        selectInFixture(inputID, outputID);
        co_return;
    }
    busy_ = true;
    assign(isApplying_, true, &MacAudioDevices::isApplyingChanged);
    std::shared_ptr<MacAudioNativeBackend> backend = backend_.lock();
    InventoryProvider provider = inventoryProvider_;

    JobAwaiter job(*worker_, this, [backend, provider, inputID, outputID] {
        JobResult result;
        result.inventory = provider();
        // A device may have vanished since its list was shown. Checking both ids against the fresh
        // inventory before the engine is called makes such a choice fail without switching
        // anything.
        if (inputID != systemDefaultID && !findID(result.inventory.inputs, inputID))
            throw MacAudioFailure::unavailable();
        if (outputID != systemDefaultID && !findID(result.inventory.outputs, outputID))
            throw MacAudioFailure::unavailable();
        // Fallback is refused here, unlike in `refresh`: an explicit choice that the engine cannot
        // use must fail, not quietly turn into the default device.
        if (backend)
            result.state = backend->selectAudioDevices(engineUID(inputID), engineUID(outputID), false);
        return result;
    });
    JobOutcome outcome = co_await job;
    if (outcome.abandoned)
        co_return;
    if (outcome.result) {
        // The choice is kept and saved only after the job succeeded, so a failure leaves the
        // previous one in force. It must also precede `apply`, which looks up the devices by the
        // selected ids.
        assign(selectedInputID_, inputID, &MacAudioDevices::selectedInputIDChanged);
        assign(selectedOutputID_, outputID, &MacAudioDevices::selectedOutputIDChanged);
        defaults_.setValue(inputKey, inputID);
        defaults_.setValue(outputKey, outputID);
        apply(outcome.result->inventory, outcome.result->state);
    } else {
        bool alive = co_await reloadActiveDevices(backend);
        if (!alive)
            co_return;
        assign(error_, selectFailedText, &MacAudioDevices::errorChanged);
    }
    finishOperation();
}

void MacAudioDevices::requestRefresh()
{
    // The returned task is dropped: a QCoro task starts at once and runs on without its handle.
    refresh();
}

void MacAudioDevices::requestSelection(const QString &inputID, const QString &outputID)
{
    select(inputID, outputID);
}

void MacAudioDevices::selectInFixture(const QString &inputID, const QString &outputID)
{
    const MacAudioDevice *input = findID(inputs_, inputID);
    const MacAudioDevice *output = findID(outputs_, outputID);
    // An unknown id on either side leaves both selections unchanged.
    if (!input || !output)
        return;
    // For the system default, the name of the device behind it is shown, not the label of the list
    // entry.
    QString inputName = inputID == systemDefaultID ? fixtureInputName : input->label;
    QString outputName = outputID == systemDefaultID ? fixtureOutputName : output->label;
    assign(selectedInputID_, inputID, &MacAudioDevices::selectedInputIDChanged);
    assign(selectedOutputID_, outputID, &MacAudioDevices::selectedOutputIDChanged);
    assign(currentInputName_, inputName, &MacAudioDevices::currentInputNameChanged);
    assign(currentOutputName_, outputName, &MacAudioDevices::currentOutputNameChanged);
}

// Rebuilds everything shown from one inventory and one engine state. The selected ids must already
// be final, since they decide which entries are missing and which names apply without a running
// stream.
void MacAudioDevices::apply(const MacAudioInventory &inventory, const std::optional<MacAudioNativeState> &nativeState)
{
    assign(inputs_, QList<MacAudioDevice>{systemDefaultEntry()} + inventory.inputs, &MacAudioDevices::inputsChanged);
    assign(outputs_, QList<MacAudioDevice>{systemDefaultEntry()} + inventory.outputs, &MacAudioDevices::outputsChanged);

    const MacAudioDevice *chosenInput = findID(inventory.inputs, selectedInputID_);
    const MacAudioDevice *chosenOutput = findID(inventory.outputs, selectedOutputID_);
    bool inputAbsent = selectedInputID_ != systemDefaultID && !chosenInput;
    bool outputAbsent = selectedOutputID_ != systemDefaultID && !chosenOutput;
    // A selected device that is absent stays listed as unavailable, so the selection still has a
    // matching entry.
    if (inputAbsent)
        assign(inputs_, inputs_ + QList<MacAudioDevice>{device(selectedInputID_, QStringLiteral("Microfone guardado · indisponível"), false)},
               &MacAudioDevices::inputsChanged);
    if (outputAbsent)
        assign(outputs_, outputs_ + QList<MacAudioDevice>{device(selectedOutputID_, QStringLiteral("Saída guardada · indisponível"), false)},
               &MacAudioDevices::outputsChanged);

    // The choice, else the system default; the engine's running streams win over both.
    std::optional<quint32> inputDevice = chosenInput ? std::optional(chosenInput->nativeID) : inventory.defaultInput;
    std::optional<quint32> outputDevice = chosenOutput ? std::optional(chosenOutput->nativeID) : inventory.defaultOutput;
    // Example: the chosen input has index 3, but after a fallback the recorder runs on index 0.
    // `inputActive` is set, so device 0 is named. With no recorder running, the reported index
    // means nothing and 3 stands.
    if (nativeState && nativeState->inputActive)
        inputDevice = nativeState->inputDevice;
    if (nativeState && nativeState->outputActive)
        outputDevice = nativeState->outputDevice;

    // The search covers the inventory, not `inputs_`: the added default and unavailable entries
    // carry index 0 and would be mistaken for the real device 0.
    assign(currentInputName_, labelOf(inventory.inputs, inputDevice).value_or(QStringLiteral("Microfone indisponível")),
           &MacAudioDevices::currentInputNameChanged);
    assign(currentOutputName_, labelOf(inventory.outputs, outputDevice).value_or(QStringLiteral("Saída indisponível")),
           &MacAudioDevices::currentOutputNameChanged);
    bool active = nativeState && (nativeState->inputActive || nativeState->outputActive);
    assign(isAudioActive_, active, &MacAudioDevices::isAudioActiveChanged);
    // A missing saved device is reported even while audio runs; otherwise the text is empty during
    // audio.
    if (inputAbsent || outputAbsent)
        assign(statusText_, savedAbsentText, &MacAudioDevices::statusTextChanged);
    else
        assign(statusText_, active ? QString() : selectedText, &MacAudioDevices::statusTextChanged);
}

// Follows a failed job and only asks for the devices in use, switching nothing. False means that
// the model is gone and the caller must return at once; a failed reload still gives true and shows
// in the status text.
QCoro::Task<bool> MacAudioDevices::reloadActiveDevices(std::shared_ptr<MacAudioNativeBackend> backend)
{
    InventoryProvider provider = inventoryProvider_;
    JobAwaiter job(*worker_, this, [backend, provider] {
        JobResult result;
        result.inventory = provider();
        if (backend)
            result.state = backend->activeAudioDevices();
        return result;
    });
    JobOutcome outcome = co_await job;
    if (outcome.abandoned)
        co_return false;
    if (outcome.result)
        apply(outcome.result->inventory, outcome.result->state);
    else
        assign(statusText_, reloadFailedText, &MacAudioDevices::statusTextChanged);
    co_return true;
}

// Has to end each operation that set `busy_`, unless the model is gone; otherwise later requests
// would only be noted and never run.
void MacAudioDevices::finishOperation()
{
    busy_ = false;
    assign(isApplying_, false, &MacAudioDevices::isApplyingChanged);
    // A waiting selection goes before a waiting refresh. The refresh flag stays set meanwhile and
    // is served when that selection finishes.
    if (pendingSelection_) {
        auto [inputID, outputID] = *pendingSelection_;
        pendingSelection_.reset();
        startSoon(this, [this, inputID, outputID] { return select(inputID, outputID); });
    } else if (refreshPending_) {
        refreshPending_ = false;
        startSoon(this, [this] { return refresh(); });
    }
}

// Runs on the worker. False means that no watch could be made and that a retry is already
// scheduled.
bool MacAudioDevices::registerWatch()
{
    observers_ = setup_.registerWatch(*worker_, [this] { onWatchEvent(); });
    if (observers_) {
        watchFailures_ = 0;
        return true;
    }
    retryWatchLater();
    return false;
}

void MacAudioDevices::retryWatchLater()
{
    // The count restarts at 0 with the next successful registration; the cap only keeps it
    // bounded.
    watchFailures_ = std::min(watchFailures_ + 1, 64);
    watchRetry_ = worker_->asyncAfter(watchRetryDelay(setup_, watchFailures_), [this] {
        // The timer can find the model already released or a watch already in place.
        if (released_ || observers_)
            return;
        // Back again: what changed meanwhile was not reported.
        if (registerWatch())
            postRefresh_();
    });
}

void MacAudioDevices::onWatchEvent()
{
    if (released_)
        return;
    // A lost watch is dropped before the refresh is posted, so the default provider then loads the
    // inventory directly instead of asking the lost watch.
    if (observers_ && observers_->isLost()) {
        observers_.reset();
        retryWatchLater();
    }
    postRefresh_();
}

MacAudioInventory MacAudioDevices::watchedInventory()
{
    // Runs on the worker, like every job.
    return observers_ ? observers_->inventory() : audio::loadInventory();
}

// The wait doubles with each failure up to `lastRetry`. If the setup gave 1 s and 30 s, failures
// 1, 2, 3 and 6 would wait 1, 2, 4 and 30 s, the last cut down from 32. Doubling stops once the
// limit is reached, so a high count cannot overflow the delay.
std::chrono::milliseconds watchRetryDelay(const MacAudioMonitorSetup &setup, int failures)
{
    std::chrono::milliseconds delay = setup.firstRetry;
    for (int i = 1; i < failures && delay < setup.lastRetry; ++i)
        delay *= 2;
    return std::min(delay, setup.lastRetry);
}

// Needs no model and reads the standard defaults, not those given to an instance. A side with
// nothing saved yields the empty UID, the same as a saved system default.
MacAudioSavedDeviceIDs MacAudioDevices::savedDeviceIDs()
{
    UserDefaults &defaults = UserDefaults::standard();
    auto saved = [&](const QString &key) {
        QString id = defaults.stringValue(key).value_or(systemDefaultID);
        return engineUID(id);
    };
    return MacAudioSavedDeviceIDs{saved(inputKey), saved(outputKey)};
}

MacAudioInventory MacAudioDevices::loadInventory()
{
    return audio::loadInventory();
}

QVariantList MacAudioDevices::inputsVariant() const
{
    return variantList(inputs_);
}

QVariantList MacAudioDevices::outputsVariant() const
{
    return variantList(outputs_);
}

}  // namespace velmora::audio
