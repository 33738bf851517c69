// Windows: the window-wide operations of the views (QML singleton `Windows`).
#pragma once

#include <QObject>
#include <QWindow>
#include <QtQml/qqmlregistration.h>

namespace velmora::ui {

class Windows final : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON

public:
    explicit Windows(QObject *parent = nullptr) : QObject(parent) {}

    // The minimum size of the application's windows becomes 900 x 680, except for panels (a
    // window whose `isPanel` property is true); no window's size is set.
    Q_INVOKABLE static void applyMinimumWindowSize();
    // Gives the window's Qt Quick palette (which the controls inherit) the application palette
    // of the colour scheme (see applyColorScheme()).
    Q_INVOKABLE static void applyPalette(QWindow *window);
    // Makes `window` emit its shownAgain() signal each time it is shown after being hidden
    // (QML's own visible handlers do not see a hide() from C++).
    Q_INVOKABLE static void reportShownAgain(QWindow *window);
};

}  // namespace velmora::ui
