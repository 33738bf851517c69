// The phone's calls as a list model for the screens; one row per NativeCall, in order.
#pragma once

#include "phone/native_call.h"

#include <QAbstractListModel>
#include <QList>

namespace velmora::phone {

class CallListModel final : public QAbstractListModel {
    Q_OBJECT
public:
    enum Role {
        IdRole = Qt::UserRole + 1,
        StateRole,
        StatusTextRole,
        StartedAtIsoRole,
        CentralCallIdRole,
        TenantIdRole,
        DirectionRole,
        FromRole,
        ToRole,
        MutedRole,
        AnswerRequestedRole,
        LocallyHeldRole,
        RemotelyHeldRole,
        HoldMediaReadyRole,
    };

    explicit CallListModel(QObject *parent = nullptr);

    int rowCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

    const QList<NativeCall> &calls() const { return calls_; }
    // Replaces the rows (a model reset); the caller compares first.
    void setCalls(const QList<NativeCall> &calls);

private:
    QList<NativeCall> calls_;
};

}  // namespace velmora::phone
