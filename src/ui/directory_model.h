// DirectoryModel: the tenant's directory (AppStore.directory, a QVariantList of maps) as a list
// model in the store's order, with the roles `id`, `name`, `extensionsText` (the extension
// numbers in order joined by " · "), `extensions` (the list as stored), `presenceState` and
// `presenceLabel`. A list equal to the current one changes nothing; any other resets the model.
#pragma once

#include <QAbstractListModel>
#include <QString>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>

#include <vector>

namespace velmora::ui {

class DirectoryModel : public QAbstractListModel {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QVariantList users READ users WRITE setUsers NOTIFY usersChanged)

public:
    enum Role { IdRole = Qt::UserRole + 1, NameRole, ExtensionsTextRole, ExtensionsRole, PresenceStateRole, PresenceLabelRole };
    Q_ENUM(Role)

    struct Row {
        QVariant id;
        QString name;
        QString extensionsText;
        QVariantList extensions;
        QString presenceState;
        QString presenceLabel;
        QString searchText;  // name + " " + every extension number, joined by single spaces, in
                             // Texts.searchForm
    };

    explicit DirectoryModel(QObject *parent = nullptr);

    QVariantList users() const { return list_; }
    // Replaces the rows when `users` differs from the current list.
    void setUsers(const QVariantList &users);

    // The row (it must exist).
    const Row &at(int row) const { return rows_[std::size_t(row)]; }

    int rowCount(const QModelIndex &parent = QModelIndex()) const override;
    QVariant data(const QModelIndex &index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

signals:
    void usersChanged();

private:
    QVariantList list_;
    std::vector<Row> rows_;
};

}  // namespace velmora::ui
