// ContactsFilter: the contacts of a ContactsModel that pass: favourites only while
// `favoritesOnly`, and, for a non-empty query, those whose name + " " + number (as stored)
// contains the query by Texts.contains.
#pragma once

#include "ui/search_filter.h"

namespace velmora::ui {

class ContactsFilter : public velmora::ui::SearchFilter {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(bool favoritesOnly READ favoritesOnly WRITE setFavoritesOnly NOTIFY favoritesOnlyChanged)

public:
    explicit ContactsFilter(QObject *parent = nullptr) : SearchFilter(parent) {}

    bool favoritesOnly() const { return favoritesOnly_; }
    // Filters again when the mark changes.
    void setFavoritesOnly(bool favoritesOnly);

signals:
    void favoritesOnlyChanged();

protected:
    bool acceptsSourceRow(int sourceRow, const QString &query) const override;

private:
    bool favoritesOnly_ = false;
};

}  // namespace velmora::ui
