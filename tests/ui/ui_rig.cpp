/*
 * Hosts one QML view in a window for tests and feeds it synthetic input. load() and loadText()
 * both clear the previous view, build a QObject with the rig's engine and hand it to place(),
 * which wraps items in a window and waits for exposure. Lookups, clicks and keys then work on that
 * window until unload(). Rigs share a process-wide warning log behind a mutex, filled by a Qt
 * message handler that the first rig installs and the last one removes. Failures go through
 * fail(), which reports to the running test when there is one.
 */
#include "ui_rig.h"

#include "ui/ui_engine.h"
#include "ui/windows.h"

#include <QMutex>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTest>

namespace velmora::test {

namespace {

// The warnings of the process while a rig lives (one rig at a time).
struct WarningLog {
    QMutex mutex;
    QStringList lines;
    // Handler found at installation; recordMessage() forwards to it and the last rig puts it back.
    QtMessageHandler previous = nullptr;
    int rigs = 0;
};

WarningLog &warningLog()
{
    static WarningLog log;
    return log;
}

// Messages of the headless platform itself, not of a view.
bool isPlatformNoise(const QString &message)
{
    static const QStringList noise{
        QStringLiteral("This plugin does not support propagateSizeHints()"),
        QStringLiteral("QStandardPaths: XDG_RUNTIME_DIR not set"),
    };
    for (const QString &line : noise) {
        if (message.startsWith(line))
            return true;
    }
    return false;
}

// Runs for every Qt message of the process while a rig lives, on whichever thread logs it, hence
// the mutex. Debug and info messages are only forwarded. The lock's scope ends before the
// forwarding, so the previous handler runs without it.
void recordMessage(QtMsgType type, const QMessageLogContext &context, const QString &message)
{
    WarningLog &log = warningLog();
    if ((type == QtWarningMsg || type == QtCriticalMsg || type == QtFatalMsg) && !isPlatformNoise(message)) {
        QMutexLocker lock(&log.mutex);
        // With category "qml" and message "x" the line is "qml: x". The two-argument arg()
        // substitutes in one pass, so a "%1" inside the message stays as it is.
        log.lines.append(QStringLiteral("%1: %2").arg(QString::fromLatin1(context.category ? context.category : "default"), message));
    }
    if (log.previous)
        log.previous(type, context, message);
}

// Depth-first search in which a parent is tested before its children; the first match ends the
// whole walk, so with duplicate names the earliest in child order wins.
void collectItems(QQuickItem *item, const QString &name, QQuickItem *&found)
{
    if (!item || found)
        return;
    if (item->objectName() == name) {
        found = item;
        return;
    }
    const QList<QQuickItem *> children = item->childItems();
    for (QQuickItem *child : children)
        collectItems(child, name, found);
}

// A failure of the running test; outside a test (velmora-screens) a critical message, which
// the warning log records.
void fail(const QString &message, const char *file, int line)
{
    if (QTest::currentTestFunction())
        QTest::qFail(qPrintable(message), file, line);
    else
        qCritical("%s", qPrintable(message));
}

// isVisible() already takes the ancestors into account, whereas opacity() is the item's own value.
// A null item counts as not visible, so lookup results can be passed in unchecked.
bool effectivelyVisible(QQuickItem *item)
{
    return item && item->isVisible() && item->window() && item->opacity() > 0;
}

}  // namespace

void UiRig::prepareProcess()
{
    ui::pinStyle();
}

UiRig::UiRig() : engine_(std::make_unique<QQmlEngine>())
{
    ui::pinStyle();
    WarningLog &log = warningLog();
    // Only the first rig installs the handler. A second installation would store recordMessage as
    // its own predecessor and forwarding would recurse. It happens before prepareEngine() so that
    // warnings from there are recorded too.
    if (log.rigs++ == 0)
        log.previous = qInstallMessageHandler(recordMessage);
    ui::prepareEngine(*engine_);
}

UiRig::~UiRig()
{
    // The view goes before the engine that its bindings need, and both go before the handler is
    // removed, so teardown messages still pass through recordMessage().
    unload();
    engine_.reset();
    WarningLog &log = warningLog();
    if (--log.rigs == 0) {
        qInstallMessageHandler(log.previous);
        log.previous = nullptr;
        QMutexLocker lock(&log.mutex);
        log.lines.clear();
    }
}

QQmlEngine &UiRig::engine()
{
    return *engine_;
}

QQuickWindow *UiRig::window() const
{
    return window_;
}

QObject *UiRig::place(QObject *created, QSize size)
{
    if (onCreated)
        onCreated(created);
    if (auto *window = qobject_cast<QQuickWindow *>(created)) {
        window_ = window;
        ownWindow_ = false;
    } else if (auto *item = qobject_cast<QQuickItem *>(created)) {
        auto *window = new QQuickWindow();
        // The two parents do different jobs: the parent item makes the view render in the window,
        // the QObject parent makes deleting the window delete the view.
        item->setParentItem(window->contentItem());
        item->setParent(window);
        if (size.isValid()) {
            window->resize(size);
            item->setSize(QSizeF(size));
            // The item is the connection's context, so the lambda is disconnected when the item
            // dies.
            QObject::connect(window, &QQuickWindow::widthChanged, item, [item, window] { item->setWidth(window->width()); });
            QObject::connect(window, &QQuickWindow::heightChanged, item, [item, window] { item->setHeight(window->height()); });
        } else {
            // The view's size is truncated to whole pixels and kept at 1 or more: 119.6 x 0 gives
            // a 119 x 1 window.
            window->resize(QSize(qMax(1, int(item->width())), qMax(1, int(item->height()))));
        }
        window_ = window;
        ownWindow_ = true;
    } else {
        fail(QStringLiteral("UiRig: the view is neither an item nor a window"), __FILE__, __LINE__);
        delete created;
        return nullptr;
    }
    root_ = created;
    ui::Windows::applyPalette(window_.data());
    window_->show();
    // On a timeout root_ and window_ stay set, so the next unload() still frees the view.
    if (!QTest::qWaitForWindowExposed(window_.data(), 5000)) {
        fail(QStringLiteral("UiRig: the window was not exposed"), __FILE__, __LINE__);
        return nullptr;
    }
    return created;
}

QObject *UiRig::load(const QString &type, const QVariantMap &properties, QSize size)
{
    unload();
    QQmlComponent component(engine_.get());
    component.loadUrl(QUrl(QStringLiteral("qrc:/Velmora/Ui/%1.qml").arg(type)));
    if (component.isError()) {
        fail(QStringLiteral("UiRig: %1 did not load: %2").arg(type, component.errorString()),
                     __FILE__, __LINE__);
        return nullptr;
    }
    QObject *created = component.createWithInitialProperties(properties);
    if (!created) {
        fail(QStringLiteral("UiRig: %1 was not created: %2").arg(type, component.errorString()),
                     __FILE__, __LINE__);
        return nullptr;
    }
    return place(created, size);
}

QObject *UiRig::loadText(const QByteArray &qml, const QVariantMap &properties, QSize size)
{
    unload();
    QQmlComponent component(engine_.get());
    // The text comes from memory; the URL serves as its base, so relative names resolve as they
    // would for the module's own files.
    component.setData(qml, QUrl(QStringLiteral("qrc:/Velmora/Ui/UiRigHarness.qml")));
    QObject *created = component.isError() ? nullptr : component.createWithInitialProperties(properties);
    if (!created) {
        fail(QStringLiteral("UiRig: the harness did not load: %1").arg(component.errorString()),
                     __FILE__, __LINE__);
        return nullptr;
    }
    return place(created, size);
}

void UiRig::unload()
{
    if (window_) {
        window_->hide();
        // A window made by place() owns the view and takes it along; otherwise the root is itself
        // the window.
        if (ownWindow_)
            delete window_.data();
        else
            delete root_.data();
    } else if (root_) {
        delete root_.data();
    }
    window_.clear();
    root_.clear();
    // Deferred deletions of the view's objects.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

QObject *UiRig::find(const QString &objectName) const
{
    if (!root_)
        return nullptr;
    if (root_->objectName() == objectName)
        return root_;
    // The visual tree comes first; findChild() then covers objects that are not items, such as
    // animations, through QObject parentage.
    if (QQuickItem *found = item(objectName))
        return found;
    if (QObject *found = root_->findChild<QObject *>(objectName))
        return found;
    return window_ ? window_->findChild<QObject *>(objectName) : nullptr;
}

QQuickItem *UiRig::item(const QString &objectName) const
{
    if (!window_)
        return nullptr;
    QQuickItem *found = nullptr;
    collectItems(window_->contentItem(), objectName, found);
    return found;
}

QQuickItem *UiRig::waitForItem(const QString &objectName, int timeoutMs)
{
    QQuickItem *found = nullptr;
    // The name is looked up again on each poll, since the view may create or replace the item
    // while events run.
    waitFor([&] {
        found = item(objectName);
        return effectivelyVisible(found);
    }, timeoutMs);
    return effectivelyVisible(found) ? found : nullptr;
}

bool UiRig::isShown(const QString &objectName) const
{
    return effectivelyVisible(item(objectName));
}

bool UiRig::click(const QString &objectName)
{
    QQuickItem *target = item(objectName);
    if (!effectivelyVisible(target)) {
        qInfo("UiRig: no visible item %s to click", qPrintable(objectName));
        return false;
    }
    return click(target);
}

bool UiRig::click(QQuickItem *target)
{
    if (!effectivelyVisible(target))
        return false;
    // An item of 100 x 40 at scene position (20, 10) is clicked at (70, 30). The event goes to the
    // window, so an item lying on top at that point receives it.
    const QPointF centre = target->mapToScene(QPointF(target->width() / 2, target->height() / 2));
    QTest::mouseClick(window_.data(), Qt::LeftButton, Qt::NoModifier, centre.toPoint());
    return true;
}

bool UiRig::type(const QString &objectName, const QString &text)
{
    QQuickItem *target = item(objectName);
    if (!effectivelyVisible(target))
        return false;
    // Key events go to the window's focus item, so focus must come first. The keys carry only text
    // with Qt::Key_unknown; handlers that look for a particular key need key().
    target->forceActiveFocus();
    for (const QChar c : text)
        QTest::sendKeyEvent(QTest::Click, window_.data(), Qt::Key_unknown, c, Qt::NoModifier);
    return true;
}

void UiRig::key(int key, Qt::KeyboardModifiers modifiers)
{
    QTest::keyClick(window_.data(), Qt::Key(key), modifiers);
}

bool UiRig::waitFor(const std::function<bool()> &condition, int timeoutMs)
{
    return QTest::qWaitFor(condition, timeoutMs);
}

void UiRig::settle(int ms)
{
    QTest::qWait(ms);
}

QImage UiRig::grab()
{
    if (!window_)
        return {};
    settle(50);
    return window_->grabWindow();
}

QStringList UiRig::warnings() const
{
    WarningLog &log = warningLog();
    QMutexLocker lock(&log.mutex);
    return log.lines;
}

void UiRig::clearWarnings()
{
    WarningLog &log = warningLog();
    QMutexLocker lock(&log.mutex);
    log.lines.clear();
}

bool UiRig::verifyNoWarnings(const char *file, int line)
{
    const QStringList lines = warnings();
    if (lines.isEmpty())
        return true;
    // Emptied before failing, because outside a test fail() logs a critical message that is itself
    // recorded. warnings() returned a copy and released the mutex, which clearWarnings() takes
    // again.
    clearWarnings();
    fail(QStringLiteral("warnings were logged:\n  ") + lines.join(QStringLiteral("\n  ")), file, line);
    return false;
}

}  // namespace velmora::test
