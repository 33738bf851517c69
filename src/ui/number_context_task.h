// NumberContextTask: the in-call screen's caller-context load (QML type `NumberContextTask`).
// Keyed by the call's id, "|" and the tenant slug: once complete, and on every change of the
// key, it cancels the running load and asks the store for the context of the phone's listed
// call with that id; its destruction cancels the running load. An empty call id loads nothing.
#pragma once

#include "platform/cancellation.h"
#include "store/app_store.h"

#include <QObject>
#include <QPointer>
#include <QQmlParserStatus>
#include <QtQml/qqmlregistration.h>

#include <optional>

namespace velmora::ui {

class NumberContextTask : public QObject, public QQmlParserStatus {
    Q_OBJECT
    Q_INTERFACES(QQmlParserStatus)
    QML_ELEMENT
    Q_PROPERTY(velmora::store::AppStore *store READ store WRITE setStore NOTIFY keyChanged)
    Q_PROPERTY(QString callId READ callId WRITE setCallId NOTIFY keyChanged)
    Q_PROPERTY(QString tenantSlug READ tenantSlug WRITE setTenantSlug NOTIFY keyChanged)
    Q_PROPERTY(QString key READ key NOTIFY keyChanged)
    // How many loads it started (tests).
    Q_PROPERTY(int runs READ runs NOTIFY runsChanged)

public:
    explicit NumberContextTask(QObject *parent = nullptr);
    ~NumberContextTask() override;

    store::AppStore *store() const { return store_; }
    void setStore(store::AppStore *store);
    const QString &callId() const { return callId_; }
    void setCallId(const QString &callId);
    const QString &tenantSlug() const { return tenantSlug_; }
    void setTenantSlug(const QString &tenantSlug);
    // The call's id, "|" and the tenant slug.
    QString key() const { return callId_ + QLatin1Char('|') + tenantSlug_; }
    int runs() const { return runs_; }

    void classBegin() override {}
    void componentComplete() override;

signals:
    void keyChanged();
    void runsChanged();

private:
    // Cancels the running load and starts the one of the current key.
    void restart();

    QPointer<store::AppStore> store_;
    QString callId_;
    QString tenantSlug_;
    QString startedKey_;
    std::optional<CancellationToken> running_;
    bool complete_ = false;
    int runs_ = 0;
};

}  // namespace velmora::ui
