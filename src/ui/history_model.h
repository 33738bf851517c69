// HistoryModel: the store's call history as rows for the history screen, in the store's order,
// with each call's shown name, its tag mark and its folded search text. The names follow the
// directory, the contacts and the tags (dataChanged, no reset). Also the drafts' rows.
#pragma once

#include "store/app_store.h"

#include <QAbstractListModel>
#include <QPointer>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>

#include <vector>

namespace velmora::ui {

class HistoryModel : public QAbstractListModel {
    Q_OBJECT
    QML_ELEMENT

    Q_PROPERTY(velmora::store::AppStore *store READ store WRITE setStore NOTIFY storeChanged)
    // The call-note drafts as {id, title, text} in the store's order.
    Q_PROPERTY(QVariantList drafts READ drafts NOTIFY draftsChanged)
    // The number of calls (unfiltered).
    Q_PROPERTY(int count READ count NOTIFY countChanged)

public:
    enum Role {
        IdRole = Qt::UserRole + 1,
        CallKeyRole,
        NumberRole,
        NameRole,
        IsTagRole,
        IsMissedRole,
        DirectionRole,
        OutcomeLabelRole,
        TimeTextRole,
        ItemRole,
        LocalOutcomeRole,
        HaystackRole,  // folded search name + " " + number
    };
    Q_ENUM(Role)

    explicit HistoryModel(QObject *parent = nullptr);

    store::AppStore *store() const { return store_; }
    void setStore(store::AppStore *store);
    QVariantList drafts() const { return drafts_; }
    int count() const { return int(rows_.size()); }

    int rowCount(const QModelIndex &parent = QModelIndex()) const override;
    QVariant data(const QModelIndex &index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

    // The name a call shows for `number`: the directory's, the contact's or tag's, the number.
    struct Naming {
        QString name;
        bool isTag = false;
    };
    static Naming naming(const store::AppStore &store, const QString &number);

signals:
    void storeChanged();
    void draftsChanged();
    void countChanged();

private:
    struct Row {
        QString name;
        bool isTag = false;
        QString haystack;
        QString timeText;
        QVariantMap item;
    };

    Row namedRow(const api::CallHistoryItem &item) const;
    void reload();
    void renameRows();
    void rebuildDrafts();

    QPointer<store::AppStore> store_;
    std::vector<Row> rows_;
    QVariantList drafts_;
};

}  // namespace velmora::ui
