// Windowing: what views do to the application's windows. QML reads it as the singleton
// `Windowing`.
#pragma once

#include <QObject>
#include <QSize>
#include <QtQml/qqmlregistration.h>

namespace velmora::ui {

class Windowing : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON

public:
    static constexpr QSize minimumWindowSize{900, 680};

    explicit Windowing(QObject *parent = nullptr) : QObject(parent) {}

    // Sets the minimum size 900 x 680 on every top-level window of the application (popups,
    // tool windows and the like have no size restrictions and are skipped); sets no size.
    Q_INVOKABLE static void applyMinimumWindowSize();
};

}  // namespace velmora::ui
