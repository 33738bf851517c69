/*
 * Works on windows from outside, through Qt's property and meta-object calls, so it needs no Qt
 * Quick window type. A null window is ignored, as is one without a palette object. The minimum
 * size and the palette are applied to what exists at the time of the call, while
 * reportShownAgain() leaves a connection behind that lasts as long as the window.
 */
#include "ui/windows.h"

#include <QGuiApplication>
#include <QPalette>
#include <QWindow>

#include <memory>
#include <utility>

namespace velmora::ui {

void Windows::applyMinimumWindowSize()
{
    const QList<QWindow *> windows = QGuiApplication::topLevelWindows();
    for (QWindow *window : windows) {
        // Tool tips, menus and the incoming-call panel keep their own sizes.
        if (window->type() != Qt::Window || window->property("isPanel").toBool())
            continue;
        window->setMinimumSize(QSize(900, 680));
    }
}

void Windows::applyPalette(QWindow *window)
{
    if (!window)
        return;
    // Read by name because QWindow itself has no palette; a window that offers none gives null
    // here.
    auto *palette = window->property("palette").value<QObject *>();
    if (!palette)
        return;
    static const std::pair<const char *, QPalette::ColorRole> roles[] = {
        {"alternateBase", QPalette::AlternateBase}, {"base", QPalette::Base},
        {"brightText", QPalette::BrightText},       {"button", QPalette::Button},
        {"buttonText", QPalette::ButtonText},       {"dark", QPalette::Dark},
        {"highlight", QPalette::Highlight},         {"highlightedText", QPalette::HighlightedText},
        {"light", QPalette::Light},                 {"link", QPalette::Link},
        {"mid", QPalette::Mid},                     {"midlight", QPalette::Midlight},
        {"placeholderText", QPalette::PlaceholderText}, {"shadow", QPalette::Shadow},
        {"text", QPalette::Text},                   {"toolTipBase", QPalette::ToolTipBase},
        {"toolTipText", QPalette::ToolTipText},     {"window", QPalette::Window},
        {"windowText", QPalette::WindowText},
    };
    // Taken anew on each call, so call again after the application palette changes.
    const QPalette source = QGuiApplication::palette();
    const std::pair<const char *, QPalette::ColorGroup> groups[] = {
        {"active", QPalette::Active}, {"inactive", QPalette::Inactive}, {"disabled", QPalette::Disabled}};
    for (const auto &[groupName, group] : groups) {
        auto *colors = palette->property(groupName).value<QObject *>();
        if (!colors)
            continue;
        // The names in both tables must match the QML property names exactly, since setProperty()
        // does not stop on an unknown one.
        for (const auto &[name, role] : roles)
            colors->setProperty(name, source.color(group, role));
    }
}

void Windows::reportShownAgain(QWindow *window)
{
    if (!window)
        return;
    // Shared with the lambda because it outlives this call. It starts as true for a window that is
    // still hidden, so the first show of such a window is reported as well.
    auto hidden = std::make_shared<bool>(!window->isVisible());
    // The window is also the context object, so the connection ends with it and the captured
    // pointer is not used afterwards. Each call adds a connection: calling twice for one window
    // reports each show twice.
    QObject::connect(window, &QWindow::visibleChanged, window, [window, hidden](bool visible) {
        if (!visible) {
            *hidden = true;
        } else if (*hidden) {
            *hidden = false;
            // Called by name, as the signal is declared by the window's own type and not by
            // QWindow.
            QMetaObject::invokeMethod(window, "shownAgain");
        }
    });
}

}  // namespace velmora::ui
