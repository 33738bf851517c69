/*
 * Unpacks a list of contact maps into rows whose name, number, mark and search text are ready to
 * read. setContacts() is the one place that writes the list and the rows, and it swaps both inside
 * a single model reset, so they stay in step.
 */
#include "ui/contacts_model.h"

#include "ui/texts.h"

namespace velmora::ui {

ContactsModel::ContactsModel(QObject *parent) : QAbstractListModel(parent) {}

void ContactsModel::setContacts(const QVariantList &contacts)
{
    if (contacts == list_)
        return;
    std::vector<Row> rows;
    rows.reserve(std::size_t(contacts.size()));
    for (const QVariant &entry : contacts) {
        Row row;
        // A missing key reads as an empty string or false, so an incomplete map still gives a row.
        row.contact = entry.toMap();
        row.name = row.contact.value(QStringLiteral("name")).toString();
        row.number = row.contact.value(QStringLiteral("number")).toString();
        row.favorite = row.contact.value(QStringLiteral("favorite")).toBool();
        // Folded once here, so that filtering needn't fold each contact again for each query.
        row.searchText = Texts::searchForm(row.name + QLatin1Char(' ') + row.number);
        rows.push_back(std::move(row));
    }
    beginResetModel();
    list_ = contacts;
    rows_ = std::move(rows);
    endResetModel();
    emit contactsChanged();
}

int ContactsModel::rowCount(const QModelIndex &parent) const
{
    // The list is flat: an item has no children, so a valid parent has zero rows.
    return parent.isValid() ? 0 : int(rows_.size());
}

QVariant ContactsModel::data(const QModelIndex &index, int role) const
{
    // Rejects invalid, out-of-range and nested indexes before the unchecked subscript below.
    if (!checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid))
        return {};
    const Row &row = rows_[std::size_t(index.row())];
    switch (role) {
    case IdRole:
        return row.contact.value(QStringLiteral("id"));
    case NameRole:
    case Qt::DisplayRole:
        return row.name;
    case NumberRole:
        return row.number;
    case CanonicalNumberRole:
        return row.contact.value(QStringLiteral("canonicalNumber")).toString();
    case FavoriteRole:
        return row.favorite;
    case ContactRole:
        return row.contact;
    default:
        return {};
    }
}

QHash<int, QByteArray> ContactsModel::roleNames() const
{
    return {{IdRole, "id"},
            {NameRole, "name"},
            {NumberRole, "number"},
            {CanonicalNumberRole, "canonicalNumber"},
            {FavoriteRole, "favorite"},
            {ContactRole, "contact"}};
}

}  // namespace velmora::ui
