// Reading a loaded view the way QML sees it: attached properties (ToolTip, Accessible) by
// expression in an item's own context, items by objectName below a given item, and the colour
// of a role of an item's or popup's Qt Quick Controls palette.
#pragma once

#include <QColor>
#include <QQmlContext>
#include <QQmlExpression>
#include <QQuickItem>
#include <QString>
#include <QVariant>

namespace velmora::test {

// The value of a QML expression evaluated on `item` (e.g. "ToolTip.text").
inline QVariant qmlValue(QObject *item, const QString &expression)
{
    QQmlExpression evaluated(qmlContext(item), item, expression);
    return evaluated.evaluate();
}

// The first item named `objectName` in the subtree of `item` (itself included), or null.
inline QQuickItem *findBelow(QQuickItem *item, const QString &objectName)
{
    if (!item)
        return nullptr;
    if (item->objectName() == objectName)
        return item;
    for (QQuickItem *child : item->childItems()) {
        if (QQuickItem *found = findBelow(child, objectName))
            return found;
    }
    return nullptr;
}

// The colour of `role` ("window", "base", ...) in the palette of `object` (an item or a popup),
// invalid when it has none.
inline QColor paletteColor(QObject *object, const char *role)
{
    QObject *palette = object ? qvariant_cast<QObject *>(object->property("palette")) : nullptr;
    return palette ? palette->property(role).value<QColor>() : QColor();
}

}  // namespace velmora::test
