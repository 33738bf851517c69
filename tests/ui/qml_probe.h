// Reading a loaded view the way QML sees it: attached properties (ToolTip, Accessible) by
// expression in an item's own context, and items by objectName below a given item.
#pragma once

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

}  // namespace velmora::test
