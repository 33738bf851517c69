/*
 * Admits a directory row when its prepared search text matches the query; a source that is no
 * DirectoryModel lists nothing.
 */
#include "ui/directory_filter.h"

#include "ui/directory_model.h"

namespace velmora::ui {

bool DirectoryFilter::acceptsSourceRow(int sourceRow, const QString &query) const
{
    const auto *users = qobject_cast<const DirectoryModel *>(sourceModel());
    if (!users)
        return false;
    return matches(users->at(sourceRow).searchText, query);
}

}  // namespace velmora::ui
