// UiRig: loads one view of the Velmora.Ui module into an offscreen window (Fusion style) and
// drives it like a user: finds items by objectName, clicks, types, presses keys and waits for
// conditions (bounded). It records every warning Qt or the QML engine logs while it lives;
// verifyNoWarnings() fails the running test when there was one.
#pragma once

#include <QImage>
#include <QPointer>
#include <QSize>
#include <QString>
#include <QStringList>
#include <QVariantMap>

#include <functional>
#include <memory>

class QObject;
class QQmlEngine;
class QQuickItem;
class QQuickWindow;

namespace velmora::test {

class UiRig {
public:
    // Prepares the style (call before the QGuiApplication's first engine) and the engine.
    UiRig();
    ~UiRig();
    UiRig(const UiRig &) = delete;
    UiRig &operator=(const UiRig &) = delete;

    // Pins Fusion; call in main() or initTestCase() before the first UiRig.
    static void prepareProcess();

    // Loads the module's view `type` ("RootView", "Avatar", ...) with its initial properties
    // into a shown window of `size`, filling it (an invalid size: the window takes the view's
    // own size); a window type (AppWindow) becomes the window itself.
    // Null, with a test failure, when it does not load.
    QObject *load(const QString &type, const QVariantMap &properties = {}, QSize size = QSize(900, 680));
    // Loads QML text (imports included) the same way; for small harnesses around a view.
    QObject *loadText(const QByteArray &qml, const QVariantMap &properties = {}, QSize size = QSize(900, 680));
    // Runs on the view just created, before it is shown (what it is before any event turns).
    std::function<void(QObject *)> onCreated;
    // Destroys the loaded view and its window.
    void unload();

    QQmlEngine &engine();
    QQuickWindow *window() const;
    QObject *root() const { return root_; }

    // The object (item, popup, animation, ...) with that objectName in the view, or null.
    QObject *find(const QString &objectName) const;
    QQuickItem *item(const QString &objectName) const;
    // Waits until an item of that name exists and is visible; null after `timeoutMs`.
    QQuickItem *waitForItem(const QString &objectName, int timeoutMs = 5000);
    // Whether the named item exists and is visible.
    bool isShown(const QString &objectName) const;

    // A left click at the item's centre; false (and a message) when it is missing or hidden.
    bool click(const QString &objectName);
    bool click(QQuickItem *item);
    // Gives the item focus and types the text key by key.
    bool type(const QString &objectName, const QString &text);
    void key(int key, Qt::KeyboardModifiers modifiers = Qt::NoModifier);
    // Runs the event loop until `condition` holds, at most `timeoutMs`.
    bool waitFor(const std::function<bool()> &condition, int timeoutMs = 5000);
    // Lets the event loop run for `ms` (frames, zero timers).
    void settle(int ms = 20);

    // The window as an image (after a frame).
    QImage grab();

    // Warnings logged since the rig was made or last cleared.
    QStringList warnings() const;
    void clearWarnings();
    // Fails the running test (QTest) when a warning was logged; true when there was none.
    bool verifyNoWarnings(const char *file = __builtin_FILE(), int line = __builtin_LINE());

private:
    QObject *place(QObject *created, QSize size);

    std::unique_ptr<QQmlEngine> engine_;
    QPointer<QQuickWindow> window_;
    QPointer<QObject> root_;
    bool ownWindow_ = false;
};

}  // namespace velmora::test
