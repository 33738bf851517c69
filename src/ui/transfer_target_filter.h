// TransferTargetFilter: the transfer targets the search lets through, in the source's order
// (no sorting, no de-duplication). The query is `search` trimmed; an empty query keeps every
// target, any other keeps those whose name contains it case-insensitively under the user's
// locale (marks count) or whose number contains it exactly. Its source is a
// TransferTargetListModel.
#pragma once

#include <QSortFilterProxyModel>
#include <QString>
#include <QtQml/qqmlregistration.h>

namespace velmora::ui {

class TransferTargetListModel;

class TransferTargetFilter : public QSortFilterProxyModel {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QString search READ search WRITE setSearch NOTIFY searchChanged)
    Q_PROPERTY(int count READ count NOTIFY countChanged)

public:
    explicit TransferTargetFilter(QObject *parent = nullptr);

    QString search() const { return search_; }
    // Filters again when the trimmed text changes.
    void setSearch(const QString &search);
    // The rows that pass.
    int count() const { return rowCount(); }

    // Whether a target passes `query` (already trimmed, non-empty, in search form for the
    // name; as typed for the number).
    static bool matches(const QString &searchName, const QString &number, const QString &foldedQuery,
                        const QString &query);

signals:
    void searchChanged();
    void countChanged();

protected:
    bool filterAcceptsRow(int sourceRow, const QModelIndex &sourceParent) const override;

private:
    QString search_;
    QString query_;        // search_ trimmed
    QString foldedQuery_;  // query_ in search form
};

}  // namespace velmora::ui
