/*
 * Narrows a HistoryModel by missed mark and search text, both read through the model's roles. Each
 * setter stores its condition before it filters again, because filterAcceptsRow() reads the
 * members.
 */
#include "ui/history_filter.h"

#include "ui/history_model.h"
#include "ui/texts.h"

namespace velmora::ui {

HistoryFilter::HistoryFilter(QObject *parent) : QSortFilterProxyModel(parent)
{
    // Rows are tested again when the source's data changes, so a renamed call can enter or leave a
    // running search.
    setDynamicSortFilter(true);
    // count has no setter; its signal is derived from the proxy's own row changes, resets and
    // layout changes.
    for (auto changed : {&QAbstractItemModel::rowsInserted, &QAbstractItemModel::rowsRemoved})
        connect(this, changed, this, &HistoryFilter::countChanged);
    connect(this, &QAbstractItemModel::modelReset, this, &HistoryFilter::countChanged);
    connect(this, &QAbstractItemModel::layoutChanged, this, &HistoryFilter::countChanged);
}

void HistoryFilter::setQuery(const QString &query)
{
    if (query_ == query)
        return;
    query_ = query;
    // Folded once per query, in the same form as the haystack it is compared with.
    foldedQuery_ = Texts::searchForm(query);
    invalidateRowsFilter();
    emit queryChanged();
}

void HistoryFilter::setMissedOnly(bool missedOnly)
{
    if (missedOnly_ == missedOnly)
        return;
    missedOnly_ = missedOnly;
    invalidateRowsFilter();
    emit missedOnlyChanged();
}

bool HistoryFilter::filterAcceptsRow(int sourceRow, const QModelIndex &sourceParent) const
{
    if (query_.isEmpty() && !missedOnly_)
        return true;
    const QModelIndex row = sourceModel()->index(sourceRow, 0, sourceParent);
    if (missedOnly_ && !row.data(HistoryModel::IsMissedRole).toBool())
        return false;
    return query_.isEmpty() || row.data(HistoryModel::HaystackRole).toString().contains(foldedQuery_);
}

}  // namespace velmora::ui
