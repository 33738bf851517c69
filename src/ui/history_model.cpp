/*
 * Joins the store's call history with names looked up from the directory, the contacts and the
 * tags. A history change reloads all rows; a name change only patches the affected ones and
 * announces them. Rows match the store's history by position, and data() takes some fields from
 * the cached row and others from the store's item. The drafts form a separate list that is rebuilt
 * when drafts or names change.
 */
#include "ui/history_model.h"

#include "ui/texts.h"

namespace velmora::ui {

namespace {

QString privateNumberText()
{
    return QStringLiteral("Número privado");
}

}  // namespace

HistoryModel::HistoryModel(QObject *parent) : QAbstractListModel(parent) {}

HistoryModel::Naming HistoryModel::naming(const store::AppStore &store, const QString &number)
{
    // The directory goes first, so a number found there never carries the tag mark, even if a tag
    // has it too.
    if (const std::optional<QString> name = store.displayName(number))
        return {*name, false};
    if (const std::optional<api::ContactNameIndex::Entry> entry = store.contactNames().entry(number))
        return {entry->name, entry->isTag};
    return {number, false};
}

HistoryModel::Row HistoryModel::namedRow(const api::CallHistoryItem &item) const
{
    // Needs a store: reload() and renameRows() both test for one before they call this.
    const Naming named = naming(*store_, item.number);
    Row row;
    // A call without a number still takes its tag mark from the lookup.
    row.name = item.number.isEmpty() ? privateNumberText() : named.name;
    row.isTag = named.isTag;
    // Built from the looked-up name, not the private-number text, so a search for that text
    // doesn't find such a call through it. A number without a name is its own name and stands here
    // twice.
    row.haystack = Texts::searchForm(named.name + QLatin1Char(' ') + item.number);
    return row;
}

void HistoryModel::setStore(store::AppStore *store)
{
    if (store_ == store)
        return;
    // Cuts the previous store's signals, which would otherwise keep reloading this model.
    if (store_)
        disconnect(store_, nullptr, this, nullptr);
    store_ = store;
    if (store_) {
        connect(store_, &store::AppStore::historyChanged, this, &HistoryModel::reload);
        for (auto names : {&store::AppStore::directoryChanged, &store::AppStore::contactsChanged, &store::AppStore::tagsChanged}) {
            connect(store_, names, this, &HistoryModel::renameRows);
            // Draft titles come from the same name lookup, so a name change concerns them as well
            // as the rows.
            connect(store_, names, this, &HistoryModel::rebuildDrafts);
        }
        connect(store_, &store::AppStore::callNoteDraftsChanged, this, &HistoryModel::rebuildDrafts);
    }
    reload();
    rebuildDrafts();
    emit storeChanged();
}

void HistoryModel::reload()
{
    beginResetModel();
    rows_.clear();
    if (store_) {
        const std::vector<api::CallHistoryItem> &history = store_->history();
        // Fetched once for the whole loop; its entries are paired with the history by position,
        // and a position past its end gives an empty map.
        const QVariantList items = store_->historyView();
        rows_.reserve(history.size());
        for (std::size_t i = 0; i < history.size(); ++i) {
            Row row = namedRow(history[i]);
            // Set only on reload, so a row's date text stays as it is when names change.
            row.timeText = Texts::historyRowDate(history[i].date);
            row.item = items.value(qsizetype(i)).toMap();
            rows_.push_back(std::move(row));
        }
    }
    endResetModel();
    emit countChanged();
}

void HistoryModel::renameRows()
{
    // Differing sizes mean the rows don't yet match the history, so pairing them by position would
    // be wrong. reload() looks up all names anew anyway.
    if (!store_ || rows_.size() != store_->history().size())
        return;
    int first = -1;
    int last = -1;
    for (std::size_t i = 0; i < rows_.size(); ++i) {
        Row named = namedRow(store_->history()[i]);
        Row &row = rows_[i];
        // Skips unchanged rows, so that a name change that touches no listed call emits nothing.
        if (named.name == row.name && named.isTag == row.isTag && named.haystack == row.haystack)
            continue;
        row.name = std::move(named.name);
        row.isTag = named.isTag;
        row.haystack = std::move(named.haystack);
        if (first < 0)
            first = int(i);
        last = int(i);
    }
    // One signal spans the first to the last changed row: changes in rows 2 and 5 announce 2 to 5,
    // including the untouched ones between. HaystackRole is listed so that a filter on top tests
    // those rows again.
    if (first >= 0)
        emit dataChanged(index(first), index(last), {NameRole, IsTagRole, HaystackRole});
}

void HistoryModel::rebuildDrafts()
{
    QVariantList drafts;
    if (store_) {
        // The id becomes text without braces, and a draft whose number has no known name gets the
        // number as its title.
        for (const api::CallNoteDraft &draft : store_->callNoteDrafts())
            drafts.append(QVariantMap{{QStringLiteral("id"), draft.id.toString(QUuid::WithoutBraces)},
                                      {QStringLiteral("title"), naming(*store_, draft.number).name},
                                      {QStringLiteral("text"), draft.text}});
    }
    // Several signals lead here, and some leave the drafts as they were; the comparison keeps
    // those from reaching the views.
    if (drafts == drafts_)
        return;
    drafts_ = std::move(drafts);
    emit draftsChanged();
}

int HistoryModel::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : int(rows_.size());
}

QVariant HistoryModel::data(const QModelIndex &index, int role) const
{
    // Checks the row against both lists: the store's history can already be shorter than the rows,
    // until reload() runs. Without a store there is no item to read, so the result is empty.
    if (!index.isValid() || index.row() < 0 || index.row() >= int(rows_.size()) || !store_
        || std::size_t(index.row()) >= store_->history().size())
        return {};
    const Row &row = rows_[std::size_t(index.row())];
    const api::CallHistoryItem &item = store_->history()[std::size_t(index.row())];
    switch (role) {
    case IdRole:
        return item.id;
    case CallKeyRole:
        return store::AppStore::callKey(item);
    case NumberRole:
        return item.number;
    case NameRole:
        return row.name;
    case IsTagRole:
        return row.isTag;
    case IsMissedRole:
        return item.isMissed();
    case DirectionRole:
        return item.direction;
    case OutcomeLabelRole:
        return item.outcomeLabel();
    case TimeTextRole:
        return row.timeText;
    case ItemRole:
        return row.item;
    case LocalOutcomeRole:
        // A call without a local outcome gives an empty string, so QML gets a string in both
        // cases.
        return item.localOutcome.value_or(QString());
    case HaystackRole:
        return row.haystack;
    default:
        return {};
    }
}

QHash<int, QByteArray> HistoryModel::roleNames() const
{
    return {{IdRole, "id"},
            {CallKeyRole, "callKey"},
            {NumberRole, "number"},
            {NameRole, "name"},
            {IsTagRole, "isTag"},
            {IsMissedRole, "isMissed"},
            {DirectionRole, "direction"},
            {OutcomeLabelRole, "outcomeLabel"},
            {TimeTextRole, "timeText"},
            {ItemRole, "item"},
            {LocalOutcomeRole, "localOutcome"},
            {HaystackRole, "haystack"}};
}

}  // namespace velmora::ui
