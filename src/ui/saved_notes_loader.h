// SavedNotesLoader: loads the saved notes of a past call into the store while it lives. Each
// load has its own cancellation, keyed by the call's key and `revision`: a new key cancels the
// running load and starts another; the loader's end cancels it (its answer is then dropped).
#pragma once

#include "platform/cancellation.h"
#include "store/app_store.h"

#include <QObject>
#include <QPointer>
#include <QQmlParserStatus>
#include <QVariantMap>
#include <QtQml/qqmlregistration.h>

namespace velmora::ui {

class SavedNotesLoader : public QObject, public QQmlParserStatus {
    Q_OBJECT
    QML_ELEMENT
    Q_INTERFACES(QQmlParserStatus)

    Q_PROPERTY(velmora::store::AppStore *store READ store WRITE setStore NOTIFY storeChanged)
    // The history item (as the store's history lists it).
    Q_PROPERTY(QVariantMap item READ item WRITE setItem NOTIFY itemChanged)
    Q_PROPERTY(int revision READ revision WRITE setRevision NOTIFY revisionChanged)
    // The running load's identity: call key + "|" + revision (empty before the first).
    Q_PROPERTY(QString loadKey READ loadKey NOTIFY loadKeyChanged)

public:
    explicit SavedNotesLoader(QObject *parent = nullptr);
    ~SavedNotesLoader() override;

    store::AppStore *store() const { return store_; }
    void setStore(store::AppStore *store);
    QVariantMap item() const { return item_; }
    void setItem(const QVariantMap &item);
    int revision() const { return revision_; }
    void setRevision(int revision);
    QString loadKey() const { return loadKey_; }

    // A further load beside the keyed one (the retry button), not cancelled by a new key.
    Q_INVOKABLE void retry();

    void classBegin() override {}
    void componentComplete() override;

signals:
    void storeChanged();
    void itemChanged();
    void revisionChanged();
    void loadKeyChanged();

private:
    api::CallHistoryItem historyItem() const;
    void follow();

    QPointer<store::AppStore> store_;
    QVariantMap item_;
    int revision_ = 0;
    bool complete_ = false;
    QString loadKey_;
    CancellationToken cancel_;
};

}  // namespace velmora::ui
