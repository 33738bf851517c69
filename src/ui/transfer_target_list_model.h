// TransferTargetListModel: the phone's transfer targets (the QVariantList of maps that
// NativePhone.transferTargets gives) as a list model with the roles `name`, `number` and
// `presence`. A new list that equals the current one by value changes nothing; any other
// resets the model. Each row also keeps its name in search form for TransferTargetFilter.
#pragma once

#include <QAbstractListModel>
#include <QString>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>

#include <vector>

namespace velmora::ui {

class TransferTargetListModel : public QAbstractListModel {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QVariantList targets READ targets WRITE setTargets NOTIFY targetsChanged)

public:
    enum Role { NameRole = Qt::UserRole + 1, NumberRole, PresenceRole };
    Q_ENUM(Role)

    struct Target {
        QString name;
        QString number;
        QString presence;
        QString searchName;  // the name as TransferTargetFilter compares it

        bool operator==(const Target &other) const
        {
            return name == other.name && number == other.number && presence == other.presence;
        }
    };

    explicit TransferTargetListModel(QObject *parent = nullptr);

    // The list as it was last set.
    QVariantList targets() const { return list_; }
    // Replaces the rows when `targets` differs from the current list by value.
    void setTargets(const QVariantList &targets);

    // The row's target (the row must exist).
    const Target &at(int row) const { return rows_[std::size_t(row)]; }

    int rowCount(const QModelIndex &parent = QModelIndex()) const override;
    QVariant data(const QModelIndex &index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

    // A text in the form the search compares: canonically composed, then lower case and case
    // folded under the user's locale; marks stay (an "é" is no "e").
    static QString searchForm(const QString &text);

signals:
    void targetsChanged();

private:
    QVariantList list_;
    std::vector<Target> rows_;
};

}  // namespace velmora::ui
