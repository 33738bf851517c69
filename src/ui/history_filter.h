// HistoryFilter: the history screen's listed calls over a HistoryModel, in its order: all with
// an empty query and the filter off; else the missed calls (with `missedOnly`) whose folded
// search text contains the folded query (when there is one, used untrimmed).
#pragma once

#include "ui/model_foreign_types.h"

#include <QSortFilterProxyModel>
#include <QtQml/qqml.h>

namespace velmora::ui {

class HistoryFilter : public QSortFilterProxyModel {
    Q_OBJECT
    QML_ELEMENT

    Q_PROPERTY(QString query READ query WRITE setQuery NOTIFY queryChanged)
    Q_PROPERTY(bool missedOnly READ missedOnly WRITE setMissedOnly NOTIFY missedOnlyChanged)
    Q_PROPERTY(int count READ count NOTIFY countChanged)

public:
    explicit HistoryFilter(QObject *parent = nullptr);

    QString query() const { return query_; }
    void setQuery(const QString &query);
    bool missedOnly() const { return missedOnly_; }
    void setMissedOnly(bool missedOnly);
    // The number of listed calls.
    int count() const { return rowCount(); }

signals:
    void queryChanged();
    void missedOnlyChanged();
    void countChanged();

protected:
    bool filterAcceptsRow(int sourceRow, const QModelIndex &sourceParent) const override;

private:
    QString query_;
    QString foldedQuery_;
    bool missedOnly_ = false;
};

}  // namespace velmora::ui
