/*
 * Filters a flat list by a query that is folded once per change rather than once per row.
 * setQuery() and a subclass's refilter() invalidate the filter, Qt then calls filterAcceptsRow()
 * for the source rows, and that asks the virtual acceptsSourceRow().
 */
#include "ui/search_filter.h"

#include "ui/texts.h"

namespace velmora::ui {

SearchFilter::SearchFilter(QObject *parent) : QSortFilterProxyModel(parent)
{
    // A row whose source data changes is therefore not tested again by itself; that takes a
    // refilter().
    setDynamicSortFilter(false);
    connect(this, &QAbstractItemModel::rowsInserted, this, &SearchFilter::countChanged);
    connect(this, &QAbstractItemModel::rowsRemoved, this, &SearchFilter::countChanged);
    connect(this, &QAbstractItemModel::modelReset, this, &SearchFilter::countChanged);
    connect(this, &QAbstractItemModel::layoutChanged, this, &SearchFilter::countChanged);
}

void SearchFilter::setQuery(const QString &query)
{
    if (query_ == query)
        return;
    query_ = query;
    foldedQuery_ = Texts::searchForm(query);
    emit queryChanged();
    refilter();
}

void SearchFilter::refilter()
{
    invalidateFilter();
    // Sent even if the number stayed the same, so handlers must bear repeats.
    emit countChanged();
}

bool SearchFilter::matches(const QString &searchText, const QString &query)
{
    return query.isEmpty() || searchText.contains(query);
}

bool SearchFilter::acceptsSourceRow(int, const QString &) const { return true; }

bool SearchFilter::filterAcceptsRow(int sourceRow, const QModelIndex &sourceParent) const
{
    // Only top-level rows can pass; children in a tree model are rejected.
    if (sourceParent.isValid() || !sourceModel())
        return false;
    // An empty query folds to an empty one.
    return acceptsSourceRow(sourceRow, foldedQuery_);
}

}  // namespace velmora::ui
