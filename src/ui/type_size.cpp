/*
 * Compares the application font with the system font on each read, and signals when the
 * application font changes. The single instance is created on first use and is not deleted.
 */
#include "ui/type_size.h"

#include <QEvent>
#include <QFontDatabase>
#include <QFontInfo>
#include <QGuiApplication>
#include <QJSEngine>

namespace velmora::ui {

TypeSize::TypeSize()
{
    // The QGuiApplication must exist before the first instance() call.
    qGuiApp->installEventFilter(this);
}

bool TypeSize::eventFilter(QObject *watched, QEvent *event)
{
    // A filter on the application object sees the events of other objects too, hence the check of
    // `watched`.
    if (watched == qGuiApp && event->type() == QEvent::ApplicationFontChange)
        emit changed();
    return QObject::eventFilter(watched, event);
}

TypeSize &TypeSize::instance()
{
    static TypeSize *typeSize = new TypeSize();
    return *typeSize;
}

TypeSize *TypeSize::create(QQmlEngine *, QJSEngine *)
{
    TypeSize *typeSize = &instance();
    // Keeps a QML engine from deleting the object that C++ callers share.
    QJSEngine::setObjectOwnership(typeSize, QJSEngine::CppOwnership);
    return typeSize;
}

bool TypeSize::isAccessibilitySize(const QFont &font, const QFont &base)
{
    const qreal size = QFontInfo(font).pointSizeF();
    const qreal baseSize = QFontInfo(base).pointSizeF();
    // With a base of 10 points, 15 is already large.
    return baseSize > 0 && size >= 1.5 * baseSize;
}

bool TypeSize::isAccessibilitySize() const
{
    return isAccessibilitySize(QGuiApplication::font(), QFontDatabase::systemFont(QFontDatabase::GeneralFont));
}

}  // namespace velmora::ui
