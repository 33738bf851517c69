// ContactsModel: the store's personal contacts (AppStore.contacts, a QVariantList of maps) as a
// list model in the store's order, with the roles `id`, `name`, `number`, `canonicalNumber`,
// `favorite` and `contact` (the map as stored). A list equal to the current one changes nothing;
// any other resets the model.
#pragma once

#include <QAbstractListModel>
#include <QString>
#include <QVariantList>
#include <QVariantMap>
#include <QtQml/qqmlregistration.h>

#include <vector>

namespace velmora::ui {

class ContactsModel : public QAbstractListModel {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QVariantList contacts READ contacts WRITE setContacts NOTIFY contactsChanged)

public:
    enum Role { IdRole = Qt::UserRole + 1, NameRole, NumberRole, CanonicalNumberRole, FavoriteRole, ContactRole };
    Q_ENUM(Role)

    struct Row {
        QVariantMap contact;
        QString name;
        QString number;
        bool favorite = false;
        QString searchText;  // name + " " + number in Texts.searchForm, what the search looks in
    };

    explicit ContactsModel(QObject *parent = nullptr);

    QVariantList contacts() const { return list_; }
    // Replaces the rows when `contacts` differs from the current list.
    void setContacts(const QVariantList &contacts);

    // The row (it must exist).
    const Row &at(int row) const { return rows_[std::size_t(row)]; }

    int rowCount(const QModelIndex &parent = QModelIndex()) const override;
    QVariant data(const QModelIndex &index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

signals:
    void contactsChanged();

private:
    QVariantList list_;
    std::vector<Row> rows_;
};

}  // namespace velmora::ui
