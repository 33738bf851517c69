/*
 * Runs the task desk: it polls the server for a page of tasks, keeps the counters and drives the
 * editor for creating and archiving. Loads, whether polled or asked for, go through load() and
 * applyPage(); changes go through perform(), which allows one at a time and then reloads. The
 * shared revision number ties them together: whatever raises it makes the answers of loads already
 * under way stale. Since the model, store or phone may vanish during a co_await, coroutines hold
 * QPointers and check them before going on. The start functions are the QML side and hand their
 * work to runSoon().
 */
#include "desk/mac_desk_model.h"

#include "api/client/mobile_api.h"
#include "api/models/api_error.h"
#include "phone/native_phone.h"
#include "platform/next_turn.h"
#include "store/app_store.h"
#include "store/failure_text.h"

#include <QTextBoundaryFinder>

#include <algorithm>

namespace velmora::desk {

namespace {

using api::MacDeskItem;
using namespace std::chrono_literals;

store::StoreSleep &processSleep()
{
    // Shared by every model in the process; a new value reaches a model only at its next
    // restartPolling(), as a running loop keeps its own copy.
    static store::StoreSleep sleep;
    return sleep;
}

int graphemes(const QString &text)
{
    // Counts what a reader sees as characters: an "e" followed by a combining accent is two QChars
    // but one grapheme. The finder returns -1 past the end, so empty text gives 0.
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    int count = 0;
    while (finder.toNextBoundary() > 0)
        ++count;
    return count;
}

bool claimedBy(const MacDeskItem &task, qint64 uid)
{
    return task.status == QLatin1String("claimed") && task.claimedBy && task.claimedBy->id == uid;
}

// Must agree with ClaimableRole of the item list, or the counter and the rows would differ.
bool claimable(const MacDeskItem &task)
{
    return task.status == QLatin1String("open") && !task.claimedBy && task.canClaim;
}

std::optional<qint64> userIdOf(const store::AppStore &store)
{
    return store.context() ? std::optional<qint64>(store.context()->user.id) : std::nullopt;
}

}  // namespace

MacDeskModel::MacDeskModel(QObject *parent) : QObject(parent), items_(new MacDeskItemList(this))
{
    // The editor limits are computed from these values on each read, so every change to one of
    // them has to be passed on for QML to read them again.
    connect(this, &MacDeskModel::titleChanged, this, &MacDeskModel::editorLimitsChanged);
    connect(this, &MacDeskModel::notesChanged, this, &MacDeskModel::editorLimitsChanged);
    connect(this, &MacDeskModel::recipientsChanged, this, &MacDeskModel::editorLimitsChanged);
    connect(this, &MacDeskModel::editorChanged, this, &MacDeskModel::editorLimitsChanged);
    connect(this, &MacDeskModel::identityChanged, this, &MacDeskModel::recipientChoicesChanged);
}

MacDeskModel::~MacDeskModel()
{
    // Wakes the loop's token; the loop itself holds only a QPointer to the model.
    if (polling_)
        polling_->cancel();
}

void MacDeskModel::setSleepForProcess(store::StoreSleep sleep)
{
    processSleep() = std::move(sleep);
}

void MacDeskModel::setStore(store::AppStore *store)
{
    if (store_ == store)
        return;
    // Without this, changes in the former store would still announce a new identity here.
    if (store_)
        disconnect(store_, nullptr, this, nullptr);
    store_ = store;
    if (store_) {
        connect(store_, &store::AppStore::contextChanged, this, &MacDeskModel::identityChanged);
        connect(store_, &store::AppStore::directoryChanged, this, &MacDeskModel::identityChanged);
    }
    emit storeChanged();
    emit identityChanged();
}

void MacDeskModel::setPhone(phone::NativePhone *phone)
{
    if (phone_ == phone)
        return;
    phone_ = phone;
    emit phoneChanged();
}

void MacDeskModel::setSelected(bool selected)
{
    if (selected_ == selected)
        return;
    selected_ = selected;
    emit selectedChanged();
    // A fresh loop loads at once; the old one could be up to 30 seconds into its sleep.
    if (appeared_)
        restartPolling();
}

QVariant MacDeskModel::supportsCreationValue() const
{
    // Invalid, thus undefined in QML, until a first answer has told whether creation is supported.
    return supportsCreation_ ? QVariant(*supportsCreation_) : QVariant();
}

QString MacDeskModel::archivingTitle() const
{
    return archiving_ ? archiving_->displayTitle() : QString();
}

void MacDeskModel::setTitle(const QString &title)
{
    if (title_ == title)
        return;
    title_ = title;
    emit titleChanged();
}

void MacDeskModel::setNotes(const QString &notes)
{
    if (notes_ == notes)
        return;
    notes_ = notes;
    emit notesChanged();
}

QStringList MacDeskModel::recipientList() const
{
    QStringList ids;
    for (qint64 id : recipients_)
        ids.append(QString::number(id));
    return ids;
}

QVariantMap MacDeskModel::chosenRecipients() const
{
    QVariantMap chosen;
    for (qint64 id : recipients_)
        chosen.insert(QString::number(id), true);
    return chosen;
}

qint64 MacDeskModel::uid() const
{
    return store_ && store_->context() ? store_->context()->user.id : 0;
}

bool MacDeskModel::showsRecipients() const
{
    if (!store_ || !store_->context())
        return false;
    const QString &role = store_->context()->user.role;
    return role == QLatin1String("admin") || role == QLatin1String("superadmin");
}

QVariantList MacDeskModel::recipientChoices() const
{
    if (!showsRecipients())
        return {};
    const qint64 own = uid();
    const auto row = [](qint64 id, const QString &name) {
        return QVariantMap{{"id", QString::number(id)}, {"name", name}};
    };
    QVariantList rows{row(own, QStringLiteral("Eu"))};
    for (const api::DirectoryUser &user : store_->directory()) {
        // The user's own row already stands first, and colleagues without an extension are left
        // out.
        if (user.id != own && !user.extensions.empty())
            rows.append(row(user.id, user.name));
    }
    return rows;
}

bool MacDeskModel::tooLong() const
{
    const int limit = archiving_ ? archiveNotesLimit : notesLimit;
    // The title is measured trimmed and the notes as typed. An empty title is not too long, yet
    // canSubmit() refuses it.
    return graphemes(title_.trimmed()) > titleLimit || graphemes(notes_) > limit;
}

bool MacDeskModel::canSubmit() const
{
    // Archiving needs neither title nor recipients, and empty notes will do.
    if (archiving_)
        return graphemes(notes_) <= archiveNotesLimit;
    const int titleLength = graphemes(title_.trimmed());
    return titleLength >= 1 && titleLength <= titleLimit && graphemes(notes_) <= notesLimit && !recipients_.empty()
           && int(recipients_.size()) <= recipientLimit;
}

// ---- state changes ----------------------------------------------------------------------------

void MacDeskModel::bumpRevision()
{
    ++revision_;
    emit revisionChanged();
}

void MacDeskModel::setError(std::optional<QString> error)
{
    if (error_ == error)
        return;
    error_ = std::move(error);
    emit errorChanged();
}

void MacDeskModel::setBusy(bool busy)
{
    if (busy_ == busy)
        return;
    busy_ = busy;
    emit busyChanged();
}

void MacDeskModel::setCounters(int mine, int available)
{
    if (mine_ == mine && available_ == available)
        return;
    mine_ = mine;
    available_ = available;
    emit countersChanged();
}

void MacDeskModel::updateCount()
{
    // Own tasks come first: mine 2 and available 5 gives 2, while mine 0 and available 5 gives 5.
    const int value = mine_ >= 1 ? mine_ : available_;
    if (count_ == value)
        return;
    count_ = value;
    emit countChanged();
}

// ---- appearance and polling -------------------------------------------------------------------

void MacDeskModel::appear()
{
    updateCount();
    if (appeared_)
        return;
    appeared_ = true;
    restartPolling();
}

void MacDeskModel::restartPolling()
{
    if (polling_)
        polling_->cancel();
    // Each loop gets its own token, so cancelling the old loop cannot stop the new one.
    const CancellationToken cancel;
    polling_ = cancel;
    store::StoreSleep sleep = processSleep() ? processSleep() : store::StoreSleep(store::timerSleep);
    poll(QPointer<MacDeskModel>(this), std::move(sleep), cancel);
}

QCoro::Task<void> MacDeskModel::poll(QPointer<MacDeskModel> self, store::StoreSleep sleep, CancellationToken cancel)
{
    while (self && !cancel.isCancelled()) {
        // The page must not change under an open editor or a running operation; the turn is
        // skipped and the loop sleeps on.
        if (!self->busy_ && !self->editing_)
            co_await self->load(self->selected_ ? self->offset_ : 0, cancel);
        // The load may have outlived the model or this loop, so both are checked before `self` is
        // used again.
        if (!self || cancel.isCancelled())
            co_return;
        co_await sleep(self->selected_ ? 10s : 30s, cancel);
    }
}

// ---- loading ----------------------------------------------------------------------------------

QCoro::Task<void> MacDeskModel::load(int offset, CancellationToken cancel)
{
    if (!store_)
        co_return;
    const std::optional<QString> tenant = store_->tenantSlug();
    // While the editor is open every load is a no-op, so the editor has to be closed before a
    // reload can work.
    if (!tenant || editing_)
        co_return;
    // Makes this the newest load: if loads 7 and 8 overlap, the answer of 7 is dropped whichever
    // comes first.
    bumpRevision();
    const int r = revision_;
    const bool s0 = selected_;
    const QPointer<MacDeskModel> self(this);
    const QPointer<store::AppStore> store(store_);
    api::MobileAPI &api = store_->api();

    std::optional<api::MacDeskResponse> answer;
    std::exception_ptr failure;
    try {
        answer = co_await api.callTasks(*tenant, offset, !s0);
    } catch (...) {
        failure = std::current_exception();
    }
    // Members may be read only after this check, as the model can be destroyed during the request.
    if (!self || !store)
        co_return;
    if (failure) {
        // A failed background load for the unselected desk stays silent, as does one that a newer
        // step has overtaken.
        if (selected_ && !cancel.isCancelled() && revision_ == r)
            setError(store::failureText(failure));
        co_return;
    }
    // An answer for another tenant or for the other selection state must not reach the counters or
    // rows.
    if (cancel.isCancelled() || revision_ != r || store_->tenantSlug() != tenant || selected_ != s0)
        co_return;

    // The page asked for no longer has rows, so the first page is loaded. This happens once at
    // most, since applyPage() accepts an empty page at offset 0.
    if (!applyPage(*answer, offset))
        co_await load(0, cancel);
}

bool MacDeskModel::applyPage(const api::MacDeskResponse &answer, int offset)
{
    const qint64 own = uid();
    std::vector<MacDeskItem> visible = MacDeskItem::deskOrdered(answer.tasks, own);
    const std::optional<api::MacDeskResponse::Counts> &counts = answer.meta.counts;
    if (counts) {
        setCounters(int(counts->mine), int(counts->available));
    } else {
        // Without server counts only the tasks of this page are counted.
        setCounters(int(std::count_if(visible.begin(), visible.end(), [own](const MacDeskItem &t) { return claimedBy(t, own); })),
                    int(std::count_if(visible.begin(), visible.end(), claimable)));
    }
    updateCount();
    // The optional starts empty and differs from both true and false, so the first answer is
    // announced either way.
    if (supportsCreation_ != counts.has_value()) {
        supportsCreation_ = counts.has_value();
        emit supportsCreationChanged();
    }
    // An unselected desk takes only the counters; rows, offset and error stay as they were.
    if (!selected_)
        return true;
    if (offset >= 1 && visible.empty())
        return false;
    items_->replace(std::move(visible));
    if (offset_ != offset) {
        offset_ = offset;
        emit offsetChanged();
    }
    if (!loaded_) {
        loaded_ = true;
        emit loadedChanged();
    }
    setError(std::nullopt);
    return true;
}

// ---- actions ----------------------------------------------------------------------------------
// Each operation is bound to a name before perform() awaits it: GCC 12 destroys a temporary of a
// co_await expression twice.

QCoro::Task<void> MacDeskModel::perform(Operation operation)
{
    if (busy_ || !store_)
        co_return;
    setBusy(true);
    // Drops loads already under way, whose answers may show the state before this operation.
    bumpRevision();
    const std::optional<QString> tenant0 = store_->tenantSlug();
    const std::optional<qint64> user0 = userIdOf(*store_);
    const QPointer<MacDeskModel> self(this);

    if (store_->tenantSlug() != tenant0 || userIdOf(*store_) != user0
        || store_->phase() != store::AppStore::Phase::signedIn) {
        setBusy(false);
        co_return;
    }
    std::exception_ptr failure;
    try {
        // A coroutine lambda reads its captures from the lambda object, so `operation` is taken by
        // value and lives in this frame until the await is over.
        co_await operation();
    } catch (...) {
        // A catch block may not contain co_await, so the failure is kept and dealt with below.
        failure = std::current_exception();
    }
    if (!self)
        co_return;
    if (!failure) {
        co_await load(0);
        if (self)
            setBusy(false);
        co_return;
    }
    const QString message = store::failureText(failure);
    // The editor stays open with its text, so the user can try again.
    if (editing_) {
        setError(message);
        setBusy(false);
        co_return;
    }
    // Reload first, message second: a successful load clears the error and would wipe it out at
    // once.
    co_await load(offset_);
    if (!self)
        co_return;
    setError(message);
    setBusy(false);
}

QCoro::Task<void> MacDeskModel::claimAndCall(MacDeskItem task)
{
    if (!store_ || !phone_)
        co_return;
    const std::optional<QString> number = task.callbackNumber();
    if (!number || !phone_->canDial() || store_->locallyOffline())
        co_return;
    const QString origin0 = phone_->origin();
    const QPointer<MacDeskModel> self(this);
    Operation operation = [self, task, number = *number, origin0]() -> QCoro::Task<void> {
        if (!self || !self->store_ || !self->phone_)
            co_return;
        const QPointer<store::AppStore> store(self->store_);
        const QPointer<phone::NativePhone> phone(self->phone_);
        const MacDeskItem claimed = co_await store->api().claimCallTask(task.id);
        if (!self || !store || !phone)
            throw api::APIError::message(QString::fromUtf8(changedText));
        const std::optional<QString> tenant = store->tenantSlug();
        // The claim took time, so everything the call depends on is compared again: the number,
        // the line's origin, the tenant and the sign-in. On a mismatch nothing is dialled; the
        // throw makes perform() reload and show the message.
        const bool unchanged = self->selected_ && claimedBy(claimed, self->uid()) && claimed.callbackNumber() == number
                               && phone->canDial() && phone->origin() == origin0 && !store->locallyOffline()
                               && tenant && *tenant == phone->tenant()
                               && store->phase() == store::AppStore::Phase::signedIn;
        if (!unchanged)
            throw api::APIError::message(QString::fromUtf8(changedText));
        co_await phone->dial(number);
        // A dialling error is read from the phone and rethrown, so that perform() treats it like a
        // failed request.
        if (phone && phone->error())
            throw api::APIError::message(*phone->error());
    };
    co_await perform(std::move(operation));
}

void MacDeskModel::openEditor(std::optional<MacDeskItem> archiving)
{
    // A load under way would otherwise still replace the rows behind the editor.
    bumpRevision();
    setError(std::nullopt);
    archiving_ = std::move(archiving);
    // The user starts as the only recipient; without a signed-in user the id is 0.
    recipients_ = {uid()};
    editing_ = true;
    emit recipientsChanged();
    emit editorChanged();
}

void MacDeskModel::resetEditor()
{
    editing_ = false;
    archiving_.reset();
    setTitle(QString());
    setNotes(QString());
    recipients_.clear();
    emit recipientsChanged();
    emit editorChanged();
}

void MacDeskModel::toggleRecipient(qint64 id)
{
    // erase() returns 0 when the id was not chosen, and then it is added. The set may become
    // empty, which canSubmit() refuses.
    if (!recipients_.erase(id))
        recipients_.insert(id);
    emit recipientsChanged();
}

QCoro::Task<void> MacDeskModel::submitEditor()
{
    if (!store_)
        co_return;
    const std::optional<QString> tenant = store_->tenantSlug();
    if (!tenant)
        co_return;
    const QPointer<MacDeskModel> self(this);
    // No task to archive means the editor is creating one.
    if (!archiving_) {
        Operation operation = [self, tenant = *tenant]() -> QCoro::Task<void> {
            if (self)
                co_await self->createTask(tenant);
        };
        co_await perform(std::move(operation));
        co_return;
    }
    Operation operation = [self]() -> QCoro::Task<void> {
        if (!self || !self->store_ || !self->archiving_)
            co_return;
        co_await self->store_->api().completeCallTask(*self->archiving_, true, self->notes_);
        // Reached only on success, since an exception leaves earlier; closing the editor here lets
        // the reload in perform() go through.
        if (self)
            self->resetEditor();
    };
    co_await perform(std::move(operation));
}

QCoro::Task<void> MacDeskModel::createTask(QString tenant)
{
    if (!store_)
        co_return;
    const QPointer<MacDeskModel> self(this);
    co_await store_->api().createCallTask(tenant, title_.trimmed(), notes_, recipients_);
    if (self)
        resetEditor();
}

// ---- QML reach --------------------------------------------------------------------------------

QCoro::QmlTask MacDeskModel::runSoon(std::function<QCoro::Task<void>()> work)
{
    return onNextTurn<void>(this, std::move(work));
}

std::optional<MacDeskItem> MacDeskModel::taskNamed(const QString &taskId) const
{
    // Text that is not a number becomes 0. The task is copied, as the pointer would not outlast a
    // replacement of the rows.
    const MacDeskItem *task = items_->find(taskId.toLongLong());
    return task ? std::optional<MacDeskItem>(*task) : std::nullopt;
}

QCoro::QmlTask MacDeskModel::startLoad(int offset)
{
    return runSoon([this, offset] { return load(offset); });
}

QCoro::QmlTask MacDeskModel::startReload()
{
    return runSoon([this] { return load(offset_); });
}

QCoro::QmlTask MacDeskModel::startClaim(const QString &taskId)
{
    return runSoon([this, taskId]() -> QCoro::Task<void> {
        // Looked up when the work runs, so a task that has left the list by then is ignored. This
        // lambda is no coroutine itself: it returns a task and its captures are not needed
        // afterwards.
        const std::optional<MacDeskItem> task = taskNamed(taskId);
        if (!task || !store_)
            return []() -> QCoro::Task<void> { co_return; }();
        const QPointer<store::AppStore> store(store_);
        Operation operation = [store, id = task->id]() -> QCoro::Task<void> {
            if (store)
                co_await store->api().claimCallTask(id);
        };
        return perform(std::move(operation));
    });
}

QCoro::QmlTask MacDeskModel::startComplete(const QString &taskId)
{
    return runSoon([this, taskId]() -> QCoro::Task<void> {
        const std::optional<MacDeskItem> task = taskNamed(taskId);
        if (!task || !store_)
            return []() -> QCoro::Task<void> { co_return; }();
        const QPointer<store::AppStore> store(store_);
        Operation operation = [store, task = *task]() -> QCoro::Task<void> {
            if (store)
                co_await store->api().completeCallTask(task, false, QString());
        };
        return perform(std::move(operation));
    });
}

QCoro::QmlTask MacDeskModel::startClaimAndCall(const QString &taskId)
{
    return runSoon([this, taskId]() -> QCoro::Task<void> {
        const std::optional<MacDeskItem> task = taskNamed(taskId);
        if (!task)
            return []() -> QCoro::Task<void> { co_return; }();
        return claimAndCall(*task);
    });
}

QCoro::QmlTask MacDeskModel::startSubmitEditor()
{
    return runSoon([this] { return submitEditor(); });
}

QCoro::QmlTask MacDeskModel::startCancelEditor()
{
    // Must come before the load, which does nothing while the editor is open.
    resetEditor();
    return runSoon([this] { return load(offset_); });
}

void MacDeskModel::openArchiveEditor(const QString &taskId)
{
    // Opening now would set the editing flag in the middle of an operation, and perform() reads
    // that flag when it fails.
    if (busy_)
        return;
    if (std::optional<MacDeskItem> task = taskNamed(taskId))
        openEditor(std::move(task));
}

}  // namespace velmora::desk
