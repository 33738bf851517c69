// MacDeskModel: the call-task desk of one desk identity. It holds the page shown, the counters
// and the badge count, polls the service (10 s after each answer while the desk is selected, 30 s
// in the summary form otherwise), runs the actions that change tasks one at a time under `busy`,
// and keeps the editor's fields. Every page answer is applied only while `revision`, the tenant
// and the selection are what they were when its request left.
//
// The desk view creates it with the store, the phone and whether the desk is selected; polling
// starts when the view is complete (or at appear()) and ends with the model.
//
//     MacDeskModel { store: view.store; phone: view.phone; selected: view.tab === 4 }
#pragma once

#include "api/models/call_tasks.h"
#include "desk/mac_desk_item_list.h"
#include "phone/native_phone.h"
#include "platform/cancellation.h"
#include "store/app_store.h"
#include "store/store_sleep.h"

#include <QObject>
#include <QPointer>
#include <QQmlParserStatus>
#include <QVariant>
#include <QtQml/qqmlregistration.h>

#include <QCoro/QCoroQmlTask>
#include <QCoro/QCoroTask>

#include <functional>
#include <optional>
#include <set>

namespace velmora::desk {

class MacDeskModel : public QObject, public QQmlParserStatus {
    Q_OBJECT
    Q_INTERFACES(QQmlParserStatus)

    Q_PROPERTY(velmora::store::AppStore *store READ store WRITE setStore NOTIFY storeChanged)
    Q_PROPERTY(velmora::phone::NativePhone *phone READ phone WRITE setPhone NOTIFY phoneChanged)
    Q_PROPERTY(bool selected READ selected WRITE setSelected NOTIFY selectedChanged)
    Q_PROPERTY(QObject *items READ itemObject CONSTANT)
    Q_PROPERTY(int offset READ offset NOTIFY offsetChanged)
    Q_PROPERTY(int mine READ mine NOTIFY countersChanged)
    Q_PROPERTY(int available READ available NOTIFY countersChanged)
    Q_PROPERTY(int revision READ revision NOTIFY revisionChanged)
    Q_PROPERTY(QVariant supportsCreation READ supportsCreationValue NOTIFY supportsCreationChanged)
    Q_PROPERTY(bool loaded READ loaded NOTIFY loadedChanged)
    Q_PROPERTY(bool busy READ busy NOTIFY busyChanged)
    Q_PROPERTY(QString error READ errorText NOTIFY errorChanged)
    Q_PROPERTY(bool editing READ editing NOTIFY editorChanged)
    Q_PROPERTY(QString archivingTitle READ archivingTitle NOTIFY editorChanged)
    Q_PROPERTY(bool isArchiving READ isArchiving NOTIFY editorChanged)
    Q_PROPERTY(QString title READ title WRITE setTitle NOTIFY titleChanged)
    Q_PROPERTY(QString notes READ notes WRITE setNotes NOTIFY notesChanged)
    Q_PROPERTY(QStringList recipients READ recipientList NOTIFY recipientsChanged)
    Q_PROPERTY(QVariantMap chosenRecipients READ chosenRecipients NOTIFY recipientsChanged)
    Q_PROPERTY(int count READ count NOTIFY countChanged)
    Q_PROPERTY(QString uid READ uidText NOTIFY identityChanged)
    Q_PROPERTY(bool showsRecipients READ showsRecipients NOTIFY identityChanged)
    Q_PROPERTY(QVariantList recipientChoices READ recipientChoices NOTIFY recipientChoicesChanged)
    Q_PROPERTY(bool tooLong READ tooLong NOTIFY editorLimitsChanged)
    Q_PROPERTY(bool canSubmit READ canSubmit NOTIFY editorLimitsChanged)

public:
    static constexpr int pageSize = 50;
    static constexpr int titleLimit = 160;
    static constexpr int notesLimit = 2000;
    static constexpr int archiveNotesLimit = 1000;
    static constexpr int recipientLimit = 100;
    static constexpr const char *changedText = "A tarefa ou o telefone mudou. Confirma antes de ligar.";

    // An action of perform(): awaited once; a throw is its failure.
    using Operation = std::function<QCoro::Task<void>()>;

    explicit MacDeskModel(QObject *parent = nullptr);
    ~MacDeskModel() override;

    // The wait between polls for every model made afterwards (tests and pictures); none: the
    // store's timer sleep.
    static void setSleepForProcess(store::StoreSleep sleep);

    store::AppStore *store() const { return store_; }
    void setStore(store::AppStore *store);
    phone::NativePhone *phone() const { return phone_; }
    void setPhone(phone::NativePhone *phone);
    bool selected() const { return selected_; }
    // A flip restarts the polling task, which loads at once.
    void setSelected(bool selected);

    MacDeskItemList *itemList() const { return items_; }
    QObject *itemObject() const { return items_; }
    const std::vector<api::MacDeskItem> &items() const { return items_->items(); }
    int offset() const { return offset_; }
    int mine() const { return mine_; }
    int available() const { return available_; }
    int revision() const { return revision_; }
    const std::optional<bool> &supportsCreation() const { return supportsCreation_; }
    QVariant supportsCreationValue() const;
    bool loaded() const { return loaded_; }
    bool busy() const { return busy_; }
    const std::optional<QString> &error() const { return error_; }
    QString errorText() const { return error_.value_or(QString()); }
    bool editing() const { return editing_; }
    const std::optional<api::MacDeskItem> &archiving() const { return archiving_; }
    bool isArchiving() const { return archiving_.has_value(); }
    QString archivingTitle() const;
    const QString &title() const { return title_; }
    void setTitle(const QString &title);
    const QString &notes() const { return notes_; }
    void setNotes(const QString &notes);
    const std::set<qint64> &recipients() const { return recipients_; }
    QStringList recipientList() const;
    // The recipients as a map from id (text) to true.
    QVariantMap chosenRecipients() const;
    // The window's badge: `mine` when at least 1, else `available`.
    int count() const { return count_; }

    // The signed-in user's id (0 without a context).
    qint64 uid() const;
    QString uidText() const { return QString::number(uid()); }
    // Whether a new task's editor offers recipients (the user is "admin" or "superadmin").
    bool showsRecipients() const;
    // The recipient rows: {id, name}: "Eu" for uid, then directory users with extensions.
    QVariantList recipientChoices() const;
    // The editor's warning: the trimmed title or the notes over their limit.
    bool tooLong() const;
    // Whether the editor's submit is allowed by the limits.
    bool canSubmit() const;

    // Runs the appearance steps: the badge, then the polling task (once).
    void appear();
    void classBegin() override {}
    void componentComplete() override { appear(); }

    // Fetches one page and applies it; `cancel` is the awaiting task's.
    QCoro::Task<void> load(int offset, CancellationToken cancel = CancellationToken());
    // Applies a page answer asked for `offset` (the counters and badge always, the page while
    // selected); false, applying only the counters, when a later page has run out.
    bool applyPage(const api::MacDeskResponse &answer, int offset);
    // The guarded runner of every action that changes tasks; a call while busy does nothing.
    QCoro::Task<void> perform(Operation operation);
    // Opens the editor for a new task (none) or for archiving the task.
    void openEditor(std::optional<api::MacDeskItem> archiving);
    // Closes the editor and empties its fields.
    void resetEditor();
    // Adds the user id to the recipients, or removes it.
    void toggleRecipient(qint64 id);
    // Sends the editor's content (create or archive); nothing without a tenant.
    QCoro::Task<void> submitEditor();
    // The create request with the editor's fields.
    QCoro::Task<void> createTask(QString tenant);
    // Claims the task and calls its number from this phone.
    QCoro::Task<void> claimAndCall(api::MacDeskItem task);

    // QML reach: the tasks are named by their id as text.
    Q_INVOKABLE QCoro::QmlTask startLoad(int offset);
    Q_INVOKABLE QCoro::QmlTask startReload();
    Q_INVOKABLE QCoro::QmlTask startClaim(const QString &taskId);
    Q_INVOKABLE QCoro::QmlTask startComplete(const QString &taskId);
    Q_INVOKABLE QCoro::QmlTask startClaimAndCall(const QString &taskId);
    Q_INVOKABLE QCoro::QmlTask startSubmitEditor();
    // "Cancelar": closes the editor, then reloads.
    Q_INVOKABLE QCoro::QmlTask startCancelEditor();
    Q_INVOKABLE void openNewEditor() { openEditor(std::nullopt); }
    Q_INVOKABLE void openArchiveEditor(const QString &taskId);
    Q_INVOKABLE void toggleRecipient(const QString &id) { toggleRecipient(id.toLongLong()); }
    Q_INVOKABLE bool isRecipient(const QString &id) const { return recipients_.count(id.toLongLong()) > 0; }

signals:
    void storeChanged();
    void phoneChanged();
    void selectedChanged();
    void offsetChanged();
    void countersChanged();
    void revisionChanged();
    void supportsCreationChanged();
    void loadedChanged();
    void busyChanged();
    void errorChanged();
    void editorChanged();
    void titleChanged();
    void notesChanged();
    void recipientsChanged();
    void countChanged();
    void identityChanged();
    void recipientChoicesChanged();
    void editorLimitsChanged();

private:
    // The poll loop until `cancel`.
    static QCoro::Task<void> poll(QPointer<MacDeskModel> self, store::StoreSleep sleep, CancellationToken cancel);
    void restartPolling();
    void bumpRevision();
    void setError(std::optional<QString> error);
    void setBusy(bool busy);
    void setCounters(int mine, int available);
    void updateCount();
    QCoro::QmlTask runSoon(std::function<QCoro::Task<void>()> work);
    // The shown task with that id (the archived one too), or nothing.
    std::optional<api::MacDeskItem> taskNamed(const QString &taskId) const;

    QPointer<store::AppStore> store_;
    QPointer<phone::NativePhone> phone_;
    bool selected_ = false;
    MacDeskItemList *items_;
    int offset_ = 0;
    int mine_ = 0;
    int available_ = 0;
    int revision_ = 0;
    std::optional<bool> supportsCreation_;
    bool loaded_ = false;
    bool busy_ = false;
    std::optional<QString> error_;
    bool editing_ = false;
    std::optional<api::MacDeskItem> archiving_;
    QString title_;
    QString notes_;
    std::set<qint64> recipients_;
    int count_ = 0;
    bool appeared_ = false;
    std::optional<CancellationToken> polling_;
};

}  // namespace velmora::desk
