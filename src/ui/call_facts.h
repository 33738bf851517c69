// CallFacts: what the call detail screen shows of one past call: its display name and the
// label-value rows of its recorded facts, rows without a value left out. Follows the
// directory, the contacts and the tags.
#pragma once

#include "store/app_store.h"

#include <QObject>
#include <QPointer>
#include <QVariantList>
#include <QVariantMap>
#include <QtQml/qqmlregistration.h>

namespace velmora::ui {

class CallFacts : public QObject {
    Q_OBJECT
    QML_ELEMENT

    Q_PROPERTY(velmora::store::AppStore *store READ store WRITE setStore NOTIFY storeChanged)
    // The history item (as the store's history lists it).
    Q_PROPERTY(QVariantMap item READ item WRITE setItem NOTIFY itemChanged)
    // The directory name, else the contact's or tag's name, else the number (empty for none).
    Q_PROPERTY(QString name READ name NOTIFY factsChanged)
    // [{label, value}] in display order.
    Q_PROPERTY(QVariantList facts READ facts NOTIFY factsChanged)

public:
    explicit CallFacts(QObject *parent = nullptr);

    store::AppStore *store() const { return store_; }
    void setStore(store::AppStore *store);
    QVariantMap item() const { return item_; }
    void setItem(const QVariantMap &item);
    QString name() const { return name_; }
    QVariantList facts() const { return facts_; }

    // Seconds as minutes (uncapped) and two-digit seconds, the fraction dropped: 65 -> "1:05".
    static QString durationText(double seconds);

signals:
    void storeChanged();
    void itemChanged();
    void factsChanged();

private:
    void rebuild();

    QPointer<store::AppStore> store_;
    QVariantMap item_;
    QString name_;
    QVariantList facts_;
};

}  // namespace velmora::ui
