/*
 * Serves a vector of tasks to QML as a flat, read-only list. The rows change only through
 * replace(), which swaps the whole vector inside a model reset, and data() works each role out
 * from the task on demand. The helpers turn absent optional parts into empty strings, so a
 * delegate gets text in every case.
 */
#include "desk/mac_desk_item_list.h"

namespace velmora::desk {

namespace {

using api::MacDeskItem;

// The description of a "general" task, else the agent summary; empty when absent.
QString detailOf(const MacDeskItem &task)
{
    // A general task without a description gives an empty string, even when it has an agent
    // summary.
    if (task.type == QLatin1String("general"))
        return task.description.value_or(QString());
    return task.agentContext && task.agentContext->summary ? *task.agentContext->summary : QString();
}

QString activityOf(const MacDeskItem &task)
{
    if (!task.subsequentCalls || task.subsequentCalls->empty())
        return QString();
    return task.subsequentCalls->front().summary();
}

}  // namespace

bool MacDeskItemList::replace(std::vector<MacDeskItem> items)
{
    // An unchanged poll answer stops here; a reset would make views rebuild their rows and could
    // lose the scroll position.
    if (items == items_)
        return false;
    beginResetModel();
    items_ = std::move(items);
    endResetModel();
    return true;
}

const MacDeskItem *MacDeskItemList::find(qint64 id) const
{
    for (const MacDeskItem &task : items_) {
        // The pointer aims into items_ and is good only until the next replace().
        if (task.id == id)
            return &task;
    }
    return nullptr;
}

int MacDeskItemList::rowCount(const QModelIndex &parent) const
{
    // A flat list has no children, so a valid parent has zero rows.
    return parent.isValid() ? 0 : int(items_.size());
}

QVariant MacDeskItemList::data(const QModelIndex &index, int role) const
{
    if (!index.isValid() || index.row() < 0 || index.row() >= int(items_.size()))
        return QVariant();
    const MacDeskItem &task = items_[size_t(index.row())];
    switch (role) {
    case TaskIdRole:
        // As text the id keeps all 64 bits; a JavaScript number is exact only up to 2^53.
        return QString::number(task.id);
    case DisplayTitleRole:
        return task.displayTitle();
    case StatusLineRole:
        return task.statusLine();
    case DetailRole:
        return detailOf(task);
    case ActivityRole:
        return activityOf(task);
    case CallbackNumberRole:
        return task.callbackNumber().value_or(QString());
    case ClaimableRole:
        // The model's claimable() counts by the same rule; change both together.
        return task.status == QLatin1String("open") && !task.claimedBy && task.canClaim;
    case CompletableRole:
        return task.type == QLatin1String("general") && task.status == QLatin1String("claimed") && task.canComplete;
    case ArchivableRole:
        return task.canArchive;
    default:
        return QVariant();
    }
}

QHash<int, QByteArray> MacDeskItemList::roleNames() const
{
    // QML delegates bind to these names, so renaming one breaks its bindings without a compile
    // error.
    return {{TaskIdRole, "taskId"},
            {DisplayTitleRole, "displayTitle"},
            {StatusLineRole, "statusLine"},
            {DetailRole, "detail"},
            {ActivityRole, "activity"},
            {CallbackNumberRole, "callbackNumber"},
            {ClaimableRole, "claimable"},
            {CompletableRole, "completable"},
            {ArchivableRole, "archivable"}};
}

}  // namespace velmora::desk
