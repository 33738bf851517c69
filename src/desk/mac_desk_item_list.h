// The desk's shown page as a list model: one row per task, the roles the task row shows.
#pragma once

#include "api/models/call_tasks.h"

#include <QAbstractListModel>

#include <vector>

namespace velmora::desk {

class MacDeskItemList final : public QAbstractListModel {
    Q_OBJECT

public:
    enum Role {
        TaskIdRole = Qt::UserRole + 1,
        DisplayTitleRole,
        StatusLineRole,
        DetailRole,
        ActivityRole,
        CallbackNumberRole,
        ClaimableRole,
        CompletableRole,
        ArchivableRole,
    };

    using QAbstractListModel::QAbstractListModel;

    const std::vector<api::MacDeskItem> &items() const { return items_; }
    // Replaces the rows; false (and nothing told) when `items` equals the shown ones.
    bool replace(std::vector<api::MacDeskItem> items);
    // The shown task with this id, or nothing.
    const api::MacDeskItem *find(qint64 id) const;

    int rowCount(const QModelIndex &parent = QModelIndex()) const override;
    QVariant data(const QModelIndex &index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

private:
    std::vector<api::MacDeskItem> items_;
};

}  // namespace velmora::desk
