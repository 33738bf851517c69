// The desktop microphone and output selection behind the device menus: the selectable devices,
// the user's choice (kept in the user defaults), the devices really in use and a status line.
// A choice is applied to the running engine through its MacAudioNativeBackend.
#pragma once

#include "audio/audio_backend.h"
#include "audio/audio_inventory.h"
#include "audio/audio_watch.h"
#include "platform/serial_queue.h"
#include "platform/user_defaults.h"

#include <QCoro/QCoroTask>
#include <QList>
#include <QObject>
#include <QString>
#include <QVariantList>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <utility>

namespace velmora::audio {

// How a monitoring model follows the devices: through the change watch alone, registered again
// with a growing wait after a failed registration or a lost watch. Tests replace the watch or
// shorten the waits.
struct MacAudioMonitorSetup {
    using WatchRegistrar = std::function<std::unique_ptr<MacAudioChangeWatch>(SerialQueue &queue, std::function<void()> listener)>;

    WatchRegistrar registerWatch;  // called on the worker queue; empty: startPulseChangeWatch
    std::chrono::milliseconds firstRetry{250};  // the wait after the first failure
    std::chrono::milliseconds lastRetry{8000};  // the longest wait; each failure doubles it till then
};

// The wait before the next registration after `failures` failed ones in a row (at least one).
std::chrono::milliseconds watchRetryDelay(const MacAudioMonitorSetup &setup, int failures);

// The saved choice as the engine takes it: the empty UID for the system default.
struct MacAudioSavedDeviceIDs {
    QString inputID;
    QString outputID;
};

class MacAudioDevices : public QObject {
    Q_OBJECT
    Q_PROPERTY(QVariantList inputs READ inputsVariant NOTIFY inputsChanged)
    Q_PROPERTY(QVariantList outputs READ outputsVariant NOTIFY outputsChanged)
    Q_PROPERTY(QString selectedInputID READ selectedInputID NOTIFY selectedInputIDChanged)
    Q_PROPERTY(QString selectedOutputID READ selectedOutputID NOTIFY selectedOutputIDChanged)
    Q_PROPERTY(QString currentInputName READ currentInputName NOTIFY currentInputNameChanged)
    Q_PROPERTY(QString currentOutputName READ currentOutputName NOTIFY currentOutputNameChanged)
    Q_PROPERTY(bool isApplying READ isApplying NOTIFY isApplyingChanged)
    Q_PROPERTY(QString error READ error NOTIFY errorChanged)
    Q_PROPERTY(QString statusText READ statusText NOTIFY statusTextChanged)
    Q_PROPERTY(bool isAudioActive READ isAudioActive NOTIFY isAudioActiveChanged)

public:
    using InventoryProvider = std::function<MacAudioInventory()>;

    // The id of the system default entry; toward the engine it is the empty UID.
    static inline const QString systemDefaultID = QStringLiteral("system-default");
    static inline const QString inputKey = QStringLiteral("velmora.mac.audio.input.uid");
    static inline const QString outputKey = QStringLiteral("velmora.mac.audio.output.uid");

    // The live instance and the fixture instance (canned devices; touches neither the sound
    // server, the engine nor the user defaults). Made on first use, on the main thread, and
    // kept until the process ends.
    static MacAudioDevices &shared();
    static MacAudioDevices &fixture();

    // `backend` is held weakly. An empty `inventoryProvider` reads the sound server, over the
    // change watch's connection while there is one. With `monitor`, a live instance watches the
    // devices, refreshes when they change or the watch comes back after a loss, and starts its
    // first refresh on the next turn of the event loop.
    MacAudioDevices(bool isFixture, UserDefaults &defaults, std::weak_ptr<MacAudioNativeBackend> backend = {},
                    InventoryProvider inventoryProvider = {}, bool monitor = true,
                    MacAudioMonitorSetup setup = {}, QObject *parent = nullptr);
    // Waits for a job that is running on the worker queue.
    ~MacAudioDevices() override;

    bool isFixture() const { return isFixture_; }
    // Attaches the engine adapter (held weakly).
    void setBackend(std::weak_ptr<MacAudioNativeBackend> backend) { backend_ = std::move(backend); }

    // Takes a fresh inventory and re-applies the current choice to the engine, letting it
    // fall back to the default device. Requests made while an operation runs give one refresh
    // after it. Never fails; a failure shows in `error`.
    QCoro::Task<void> refresh();
    // Applies a choice (device ids or systemDefaultID) after checking it against a fresh
    // inventory, and saves it. While an operation runs only the last request is kept.
    QCoro::Task<void> select(QString inputID, QString outputID);

    // For the screens: the same without awaiting.
    Q_INVOKABLE void requestRefresh();
    Q_INVOKABLE void requestSelection(const QString &inputID, const QString &outputID);

    // The saved choice from the standard user defaults; a missing value or the system default
    // gives the empty UID.
    static MacAudioSavedDeviceIDs savedDeviceIDs();
    // The default inventory provider: the sound server's devices. Blocks; throws MacAudioFailure.
    static MacAudioInventory loadInventory();

    const QList<MacAudioDevice> &inputs() const { return inputs_; }
    const QList<MacAudioDevice> &outputs() const { return outputs_; }
    QString selectedInputID() const { return selectedInputID_; }
    QString selectedOutputID() const { return selectedOutputID_; }
    QString currentInputName() const { return currentInputName_; }
    QString currentOutputName() const { return currentOutputName_; }
    bool isApplying() const { return isApplying_; }
    QString error() const { return error_; }            // null when none
    QString statusText() const { return statusText_; }  // null when none
    bool isAudioActive() const { return isAudioActive_; }

    QVariantList inputsVariant() const;
    QVariantList outputsVariant() const;

signals:
    // Each is emitted on every assignment, whether or not the value changed.
    void inputsChanged();
    void outputsChanged();
    void selectedInputIDChanged();
    void selectedOutputIDChanged();
    void currentInputNameChanged();
    void currentOutputNameChanged();
    void isApplyingChanged();
    void errorChanged();
    void statusTextChanged();
    void isAudioActiveChanged();

private:
    template<typename T>
    void assign(T &field, T value, void (MacAudioDevices::*changed)())
    {
        field = std::move(value);
        emit(this->*changed)();
    }

    void selectInFixture(const QString &inputID, const QString &outputID);
    void apply(const MacAudioInventory &inventory, const std::optional<MacAudioNativeState> &nativeState);
    // Rebuilds the lists from what the engine really uses; false when the model went away.
    QCoro::Task<bool> reloadActiveDevices(std::shared_ptr<MacAudioNativeBackend> backend);
    void finishOperation();
    // On the worker: registers the change watch, or tries again later; true when registered.
    bool registerWatch();
    void retryWatchLater();
    // On the worker: a change or the loss of the watch.
    void onWatchEvent();
    MacAudioInventory watchedInventory();

    // Published state.
    QList<MacAudioDevice> inputs_;
    QList<MacAudioDevice> outputs_;
    QString selectedInputID_ = systemDefaultID;
    QString selectedOutputID_ = systemDefaultID;
    QString currentInputName_;
    QString currentOutputName_;
    bool isApplying_ = false;
    QString error_;
    QString statusText_;
    bool isAudioActive_ = false;

    const bool isFixture_;
    std::unique_ptr<SerialQueue> worker_;  // every sound-server query and engine command
    std::weak_ptr<MacAudioNativeBackend> backend_;
    bool refreshPending_ = false;
    bool busy_ = false;
    std::optional<std::pair<QString, QString>> pendingSelection_;
    // Touched only on the worker queue.
    std::unique_ptr<MacAudioChangeWatch> observers_;
    MacAudioMonitorSetup setup_;
    std::function<void()> postRefresh_;  // asks the main thread for a refresh
    WorkItem watchRetry_;
    int watchFailures_ = 0;
    bool released_ = false;
    UserDefaults &defaults_;
    const InventoryProvider inventoryProvider_;
};

}  // namespace velmora::audio
