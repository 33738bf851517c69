// DirectoryFilter: the users of a DirectoryModel whose name + " " + extension numbers (joined by
// single spaces) contain a non-empty query by Texts.contains; display names and presence are
// not searched.
#pragma once

#include "ui/search_filter.h"

namespace velmora::ui {

class DirectoryFilter : public velmora::ui::SearchFilter {
    Q_OBJECT
    QML_ELEMENT

public:
    explicit DirectoryFilter(QObject *parent = nullptr) : SearchFilter(parent) {}

protected:
    bool acceptsSourceRow(int sourceRow, const QString &query) const override;
};

}  // namespace velmora::ui
