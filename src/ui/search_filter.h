// SearchFilter: the rows of a list model that pass a search `query`, in the source's order. The
// query is used as typed (not trimmed); an empty query passes every row. Subclasses say which
// rows pass; `count` follows the rows that pass.
#pragma once

#include <QSortFilterProxyModel>
#include <QString>
#include <QtQml/qqmlregistration.h>

namespace velmora::ui {

class SearchFilter : public QSortFilterProxyModel {
    Q_OBJECT
    QML_ANONYMOUS
    Q_PROPERTY(QString query READ query WRITE setQuery NOTIFY queryChanged)
    Q_PROPERTY(int count READ count NOTIFY countChanged)

public:
    explicit SearchFilter(QObject *parent = nullptr);

    QString query() const { return query_; }
    // Filters again when the text changes.
    void setQuery(const QString &query);
    // The rows that pass.
    int count() const { return rowCount(); }

signals:
    void queryChanged();
    void countChanged();

protected:
    // Whether the source row passes; `query` is the query in Texts.searchForm, empty for an
    // empty query. Here: every row.
    virtual bool acceptsSourceRow(int sourceRow, const QString &query) const;
    // Whether a row's search text (in Texts.searchForm) passes `query` (as given above).
    static bool matches(const QString &searchText, const QString &query);
    // Filters again after a criterion of the subclass changed.
    void refilter();

    bool filterAcceptsRow(int sourceRow, const QModelIndex &sourceParent) const final;

private:
    QString query_;
    QString foldedQuery_;  // query_ in Texts.searchForm
};

}  // namespace velmora::ui
