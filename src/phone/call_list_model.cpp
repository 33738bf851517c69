// The calls as list rows.
#include "phone/call_list_model.h"

namespace velmora::phone {

namespace {

// An absent value becomes an invalid QVariant, which QML sees as undefined, so it stays distinct
// from an empty text.
QVariant optionalText(const std::optional<QString> &text)
{
    return text ? QVariant(*text) : QVariant();
}

}  // namespace

CallListModel::CallListModel(QObject *parent) : QAbstractListModel(parent) {}

int CallListModel::rowCount(const QModelIndex &parent) const
{
    // The list is flat: a valid parent is a row, and rows have no children.
    return parent.isValid() ? 0 : int(calls_.size());
}

QVariant CallListModel::data(const QModelIndex &index, int role) const
{
    if (!index.isValid() || index.row() < 0 || index.row() >= calls_.size())
        return {};
    const NativeCall &call = calls_.at(index.row());
    switch (role) {
    // Views that ask only for the display text get the call id.
    case Qt::DisplayRole:
    case IdRole:
        return call.id;
    case StateRole:
        return call.state;
    case StatusTextRole:
        return call.statusText();
    case StartedAtIsoRole:
        return optionalText(call.startedAtIso);
    case CentralCallIdRole:
        return optionalText(call.centralCallId);
    case TenantIdRole:
        return optionalText(call.tenantId);
    case DirectionRole:
        return call.direction;
    case FromRole:
        return call.from;
    case ToRole:
        return call.to;
    case MutedRole:
        return call.muted;
    case AnswerRequestedRole:
        return call.answerRequested;
    case LocallyHeldRole:
        return call.locallyHeld;
    case RemotelyHeldRole:
        return call.remotelyHeld;
    case HoldMediaReadyRole:
        return call.holdMediaReady;
    default:
        return {};
    }
}

QHash<int, QByteArray> CallListModel::roleNames() const
{
    // QML delegates bind to these names, so renaming one breaks them. A role added to data() needs
    // its entry here to be reachable by name.
    return {{IdRole, "id"},
            {StateRole, "state"},
            {StatusTextRole, "statusText"},
            {StartedAtIsoRole, "startedAtIso"},
            {CentralCallIdRole, "centralCallId"},
            {TenantIdRole, "tenantId"},
            {DirectionRole, "direction"},
            {FromRole, "from"},
            {ToRole, "to"},
            {MutedRole, "muted"},
            {AnswerRequestedRole, "answerRequested"},
            {LocallyHeldRole, "locallyHeld"},
            {RemotelyHeldRole, "remotelyHeld"},
            {HoldMediaReadyRole, "holdMediaReady"}};
}

void CallListModel::setCalls(const QList<NativeCall> &calls)
{
    // calls_ may change only between these two calls. Views drop their rows and persistent indexes
    // on a reset, which is why NativePhone::setCalls leaves equal lists alone.
    beginResetModel();
    calls_ = calls;
    endResetModel();
}

}  // namespace velmora::phone
