/*
 * Decides row by row which contacts stay, testing the favourite mark before the text match against
 * the row's prepared search text.
 */
#include "ui/contacts_filter.h"

#include "ui/contacts_model.h"

namespace velmora::ui {

void ContactsFilter::setFavoritesOnly(bool favoritesOnly)
{
    if (favoritesOnly_ == favoritesOnly)
        return;
    favoritesOnly_ = favoritesOnly;
    emit favoritesOnlyChanged();
    refilter();
}

bool ContactsFilter::acceptsSourceRow(int sourceRow, const QString &query) const
{
    const auto *contacts = qobject_cast<const ContactsModel *>(sourceModel());
    // A missing source, or one of another type, lets no row through.
    if (!contacts)
        return false;
    const ContactsModel::Row &row = contacts->at(sourceRow);
    if (favoritesOnly_ && !row.favorite)
        return false;
    return matches(row.searchText, query);
}

}  // namespace velmora::ui
