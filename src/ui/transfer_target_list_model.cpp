/*
 * Converts the variant list into typed rows once, when it is set, so that painting and searching
 * need no map lookups. Rows are replaced as a whole inside a model reset, and the original list is
 * kept beside them for the property to return.
 */
#include "ui/transfer_target_list_model.h"

#include <QLocale>
#include <QVariantMap>

namespace velmora::ui {

namespace {

std::vector<TransferTargetListModel::Target> rowsOf(const QVariantList &list)
{
    std::vector<TransferTargetListModel::Target> rows;
    rows.reserve(std::size_t(list.size()));
    for (const QVariant &entry : list) {
        // An entry that is no map, or lacks a key, still makes a row, with empty strings for what
        // is absent.
        const QVariantMap map = entry.toMap();
        TransferTargetListModel::Target target;
        target.name = map.value(QStringLiteral("name")).toString();
        target.number = map.value(QStringLiteral("number")).toString();
        target.presence = map.value(QStringLiteral("presence")).toString();
        target.searchName = TransferTargetListModel::searchForm(target.name);
        rows.push_back(std::move(target));
    }
    return rows;
}

}  // namespace

TransferTargetListModel::TransferTargetListModel(QObject *parent) : QAbstractListModel(parent) {}

QString TransferTargetListModel::searchForm(const QString &text)
{
    // Folding after lower-casing joins forms that lower case keeps apart: a final "ς" becomes "σ".
    return QLocale().toLower(text.normalized(QString::NormalizationForm_C)).toCaseFolded();
}

void TransferTargetListModel::setTargets(const QVariantList &targets)
{
    std::vector<Target> rows = rowsOf(targets);
    // The comparison leaves out searchName, and keys other than the three roles do not count as a
    // change.
    if (rows == rows_)
        return;
    beginResetModel();
    list_ = targets;
    rows_ = std::move(rows);
    endResetModel();
    emit targetsChanged();
}

int TransferTargetListModel::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : int(rows_.size());
}

QVariant TransferTargetListModel::data(const QModelIndex &index, int role) const
{
    // Past this check the row lies within rows_, so the unchecked indexing below stays in range.
    if (!checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid))
        return {};
    const Target &target = rows_[std::size_t(index.row())];
    switch (role) {
    case NameRole:
    case Qt::DisplayRole:
        return target.name;
    case NumberRole:
        return target.number;
    case PresenceRole:
        return target.presence;
    default:
        return {};
    }
}

QHash<int, QByteArray> TransferTargetListModel::roleNames() const
{
    return {{NameRole, "name"}, {NumberRole, "number"}, {PresenceRole, "presence"}};
}

}  // namespace velmora::ui
