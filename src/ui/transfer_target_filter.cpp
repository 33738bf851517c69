/*
 * Narrows the target list to the rows that fit the search text. setSearch() derives the trimmed
 * and the folded query, then has the base class ask filterAcceptsRow() about the source rows
 * again. The row signals of the proxy are passed on as countChanged, so a bound count follows both
 * the search and the source.
 */
#include "ui/transfer_target_filter.h"

#include "ui/transfer_target_list_model.h"

namespace velmora::ui {

TransferTargetFilter::TransferTargetFilter(QObject *parent) : QSortFilterProxyModel(parent)
{
    setDynamicSortFilter(false);
    connect(this, &QAbstractItemModel::rowsInserted, this, &TransferTargetFilter::countChanged);
    connect(this, &QAbstractItemModel::rowsRemoved, this, &TransferTargetFilter::countChanged);
    connect(this, &QAbstractItemModel::modelReset, this, &TransferTargetFilter::countChanged);
    connect(this, &QAbstractItemModel::layoutChanged, this, &TransferTargetFilter::countChanged);
}

void TransferTargetFilter::setSearch(const QString &search)
{
    if (search_ == search)
        return;
    search_ = search;
    emit searchChanged();
    const QString query = search.trimmed();
    // Going from "ana" to "ana " changes `search` but not the query, so the rows are left alone.
    if (query == query_)
        return;
    query_ = query;
    // Both query forms must be in place before invalidateFilter(), which calls filterAcceptsRow()
    // with them.
    foldedQuery_ = TransferTargetListModel::searchForm(query);
    invalidateFilter();
    emit countChanged();
}

bool TransferTargetFilter::matches(const QString &searchName, const QString &number, const QString &foldedQuery,
                                   const QString &query)
{
    return searchName.contains(foldedQuery) || number.contains(query);
}

bool TransferTargetFilter::filterAcceptsRow(int sourceRow, const QModelIndex &sourceParent) const
{
    if (query_.isEmpty() || sourceParent.isValid())
        return true;
    const auto *targets = qobject_cast<const TransferTargetListModel *>(sourceModel());
    // With a source of another type, a non-empty query lets no row through.
    if (!targets)
        return false;
    const TransferTargetListModel::Target &target = targets->at(sourceRow);
    return matches(target.searchName, target.number, foldedQuery_, query_);
}

}  // namespace velmora::ui
