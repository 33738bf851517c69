// Qt's proxy-model bases as (anonymous) QML types, so that the tools know what the module's
// filter models derive from.
#pragma once

#include <QAbstractProxyModel>
#include <QSortFilterProxyModel>
#include <QtQml/qqml.h>

namespace velmora::ui {

struct AbstractProxyModelForeign {
    Q_GADGET
    QML_FOREIGN(QAbstractProxyModel)
    QML_ANONYMOUS
};

struct SortFilterProxyModelForeign {
    Q_GADGET
    QML_FOREIGN(QSortFilterProxyModel)
    QML_ANONYMOUS
};

}  // namespace velmora::ui
