/*
 * Flattens the directory's user maps into rows that hold the texts views and the search need.
 * setUsers() builds the new rows first and then swaps list and rows within one model reset, so
 * readers never meet a half-built set.
 */
#include "ui/directory_model.h"

#include "api/models/directory.h"
#include "ui/texts.h"

#include <QStringList>
#include <QVariantMap>

namespace velmora::ui {

namespace {

// For "Ana" with extensions 201 and 305, extensionsText is "201 · 305" and searchText is the
// folded "Ana 201 305".
DirectoryModel::Row rowOf(const QVariantMap &user)
{
    DirectoryModel::Row row;
    row.id = user.value(QStringLiteral("id"));
    row.name = user.value(QStringLiteral("name")).toString();
    row.extensions = user.value(QStringLiteral("extensions")).toList();
    QStringList numbers;
    for (const QVariant &extension : std::as_const(row.extensions))
        numbers.append(extension.toMap().value(QStringLiteral("number")).toString());
    row.extensionsText = numbers.join(QStringLiteral(" · "));
    // Each missing level of the nested map reads as empty, so a user without presence gets an
    // empty state.
    row.presenceState = user.value(QStringLiteral("presence")).toMap().value(QStringLiteral("effectiveState")).toString();
    row.presenceLabel = api::DirectoryUser::Presence::label(row.presenceState);
    // The name must join the numbers only after extensionsText is made, or it would appear in that
    // text too.
    numbers.prepend(row.name);
    row.searchText = Texts::searchForm(numbers.join(QLatin1Char(' ')));
    return row;
}

}  // namespace

DirectoryModel::DirectoryModel(QObject *parent) : QAbstractListModel(parent) {}

void DirectoryModel::setUsers(const QVariantList &users)
{
    // An equal list returns early, since a reset makes views drop their selection and rebuild
    // their delegates.
    if (users == list_)
        return;
    std::vector<Row> rows;
    rows.reserve(std::size_t(users.size()));
    for (const QVariant &entry : users)
        rows.push_back(rowOf(entry.toMap()));
    beginResetModel();
    list_ = users;
    rows_ = std::move(rows);
    endResetModel();
    emit usersChanged();
}

int DirectoryModel::rowCount(const QModelIndex &parent) const
{
    // Users have no child rows, so a valid parent reports none.
    return parent.isValid() ? 0 : int(rows_.size());
}

QVariant DirectoryModel::data(const QModelIndex &index, int role) const
{
    // at() and the subscript below don't check their range; here the index is checked first, and
    // an unsuitable one gives an empty value.
    if (!checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid))
        return {};
    const Row &row = rows_[std::size_t(index.row())];
    switch (role) {
    case IdRole:
        return row.id;
    case NameRole:
    case Qt::DisplayRole:
        return row.name;
    case ExtensionsTextRole:
        return row.extensionsText;
    case ExtensionsRole:
        return row.extensions;
    case PresenceStateRole:
        return row.presenceState;
    case PresenceLabelRole:
        return row.presenceLabel;
    default:
        return {};
    }
}

QHash<int, QByteArray> DirectoryModel::roleNames() const
{
    return {{IdRole, "id"},
            {NameRole, "name"},
            {ExtensionsTextRole, "extensionsText"},
            {ExtensionsRole, "extensions"},
            {PresenceStateRole, "presenceState"},
            {PresenceLabelRole, "presenceLabel"}};
}

}  // namespace velmora::ui
