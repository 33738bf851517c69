/*
 * Holds two display settings that QML binds to, the dark scheme and reduced motion, and supplies
 * the fixed dark palette as a whole or colour by colour. The first use of the instance sends one
 * D-Bus request and returns without waiting; the answer arrives later through the event loop and
 * changes the property if it differs. A value set by hand wins over that answer, whichever comes
 * first. Both setters emit only on a real change.
 */
#include "ui/appearance.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusVariant>
#include <QHash>
#include <QJSEngine>
#include <QPalette>
#include <QQmlEngine>

namespace velmora::ui {

namespace {

// The portal wraps the value once or twice in a variant, by version.
QVariant unwrap(QVariant value)
{
    // Each pass takes off one layer: a variant holding a variant holding false needs two passes, a
    // bare bool none.
    while (value.canConvert<QDBusVariant>() && value.userType() == qMetaTypeId<QDBusVariant>())
        value = value.value<QDBusVariant>().variant();
    return value;
}

// The palette's roles by the names QML's Palette gives them.
const struct {
    const char *name;
    QPalette::ColorRole role;
} paletteRoles[] = {
    {"window", QPalette::Window},         {"windowText", QPalette::WindowText},
    {"base", QPalette::Base},             {"alternateBase", QPalette::AlternateBase},
    {"toolTipBase", QPalette::ToolTipBase}, {"toolTipText", QPalette::ToolTipText},
    {"placeholderText", QPalette::PlaceholderText}, {"text", QPalette::Text},
    {"button", QPalette::Button},         {"buttonText", QPalette::ButtonText},
    {"brightText", QPalette::BrightText}, {"light", QPalette::Light},
    {"midlight", QPalette::Midlight},     {"mid", QPalette::Mid},
    {"dark", QPalette::Dark},             {"shadow", QPalette::Shadow},
    {"highlight", QPalette::Highlight},   {"highlightedText", QPalette::HighlightedText},
    {"link", QPalette::Link},
};

}  // namespace

QPalette Appearance::darkPalette()
{
    QPalette p;
    const QColor window(0x1e, 0x21, 0x23);
    const QColor base(0x15, 0x18, 0x1a);
    const QColor text(0xec, 0xee, 0xef);
    const QColor disabledText(0x7a, 0x80, 0x84);
    p.setColor(QPalette::Window, window);
    p.setColor(QPalette::WindowText, text);
    p.setColor(QPalette::Base, base);
    p.setColor(QPalette::AlternateBase, window);
    p.setColor(QPalette::ToolTipBase, base);
    p.setColor(QPalette::ToolTipText, text);
    p.setColor(QPalette::PlaceholderText, disabledText);
    p.setColor(QPalette::Text, text);
    p.setColor(QPalette::Button, QColor(0x2a, 0x2e, 0x31));
    p.setColor(QPalette::ButtonText, text);
    p.setColor(QPalette::BrightText, Qt::white);
    p.setColor(QPalette::Light, QColor(0x3a, 0x3f, 0x43));
    p.setColor(QPalette::Midlight, QColor(0x32, 0x36, 0x39));
    p.setColor(QPalette::Mid, QColor(0x24, 0x27, 0x29));
    p.setColor(QPalette::Dark, QColor(0x10, 0x12, 0x13));
    p.setColor(QPalette::Shadow, Qt::black);
    p.setColor(QPalette::Highlight, QColor(40, 240, 199));
    p.setColor(QPalette::HighlightedText, Qt::black);
    p.setColor(QPalette::Link, QColor(40, 240, 199));
    // setColor() without a group fills every group, so the disabled colours must come after the
    // general ones or be overwritten.
    p.setColor(QPalette::Disabled, QPalette::Text, disabledText);
    p.setColor(QPalette::Disabled, QPalette::WindowText, disabledText);
    p.setColor(QPalette::Disabled, QPalette::ButtonText, disabledText);
    return p;
}

QColor Appearance::darkColor(const QString &role)
{
    // Built once from darkPalette(): "window" gives #1e2123 and "disabledText" #7a8084. The plain
    // role names are taken from the active group.
    static const QHash<QString, QColor> colors = [] {
        const QPalette palette = darkPalette();
        QHash<QString, QColor> byName;
        for (const auto &entry : paletteRoles)
            byName.insert(QLatin1String(entry.name), palette.color(QPalette::Active, entry.role));
        byName.insert(QStringLiteral("disabledText"), palette.color(QPalette::Disabled, QPalette::Text));
        byName.insert(QStringLiteral("disabledWindowText"), palette.color(QPalette::Disabled, QPalette::WindowText));
        byName.insert(QStringLiteral("disabledButtonText"), palette.color(QPalette::Disabled, QPalette::ButtonText));
        return byName;
    }();
    return colors.value(role);
}

Appearance::Appearance()
{
    readPortal();
}

Appearance &Appearance::instance()
{
    // Never deleted, so it also outlasts the QML engines that use it.
    static Appearance *appearance = new Appearance();
    return *appearance;
}

Appearance *Appearance::create(QQmlEngine *, QJSEngine *)
{
    Appearance *appearance = &instance();
    // Each engine gets the same object, so none may own it and delete it with itself.
    QJSEngine::setObjectOwnership(appearance, QJSEngine::CppOwnership);
    return appearance;
}

void Appearance::setDark(bool dark)
{
    if (dark_ == dark)
        return;
    dark_ = dark;
    emit darkChanged();
}

void Appearance::setReduceMotion(bool reduce)
{
    // Set even when the value stays the same: setReduceMotion(false) at the start emits nothing
    // yet still shuts out the portal's answer.
    overridden_ = true;
    applyPortal(reduce);
}

void Appearance::applyPortal(bool reduce)
{
    if (reduceMotion_ == reduce)
        return;
    reduceMotion_ = reduce;
    emit reduceMotionChanged();
}

void Appearance::readPortal()
{
    QDBusConnection bus = QDBusConnection::sessionBus();
    // Without a session bus `reduceMotion_` keeps its initial false.
    if (!bus.isConnected())
        return;
    QDBusMessage read = QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.portal.Desktop"), QStringLiteral("/org/freedesktop/portal/desktop"),
        QStringLiteral("org.freedesktop.portal.Settings"), QStringLiteral("Read"));
    read << QStringLiteral("org.gnome.desktop.interface") << QStringLiteral("enable-animations");
    // Asynchronous, so a slow portal does not hold up the first caller; after 2000 ms the call
    // ends in an error, which leaves the setting as it is.
    auto *watcher = new QDBusPendingCallWatcher(bus.asyncCall(read, 2000), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this](QDBusPendingCallWatcher *call) {
        call->deleteLater();
        const QDBusPendingReply<QDBusVariant> reply = *call;
        // `overridden_` is tested on arrival, because setReduceMotion() may have run while the
        // request was under way.
        if (reply.isError() || overridden_)
            return;
        const QVariant value = unwrap(QVariant::fromValue(reply.value()));
        // The desktop stores whether animations are on, the property whether to reduce them, so
        // false becomes true. A value of another type is ignored.
        if (value.typeId() == QMetaType::Bool)
            applyPortal(!value.toBool());
    });
}

}  // namespace velmora::ui
