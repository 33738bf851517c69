// ServiceTicker: the root view's repeating service timer (QML type `ServiceTicker`), a precise
// timer that fires every `interval` milliseconds for as long as it lives.
#pragma once

#include <QObject>
#include <QTimer>
#include <QtQml/qqmlregistration.h>

namespace velmora::ui {

class ServiceTicker : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(int interval READ interval WRITE setInterval NOTIFY intervalChanged)

public:
    explicit ServiceTicker(QObject *parent = nullptr);

    int interval() const { return timer_.interval(); }
    void setInterval(int milliseconds);
    // Fires now, as the timer does (tests).
    Q_INVOKABLE void fire() { emit fired(); }

signals:
    void fired();
    void intervalChanged();

private:
    QTimer timer_;
};

}  // namespace velmora::ui
