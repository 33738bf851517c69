// The application's installed resources: the data folder share/velmora beside the folder of
// the executable, or the build tree's data folder for a program run from the build tree.
#pragma once

#include <QString>
#include <QStringList>

#include <optional>

namespace velmora::telephony {

class ResourceBundle {
public:
    // The running program's data folders: <executable folder>/../share/velmora, then
    // <build tree>/share/velmora when the executable lies inside the build tree.
    static ResourceBundle main();

    // Resources looked up in `folders`, in order (tests point it at a folder of their own).
    explicit ResourceBundle(QStringList folders);

    // The path of the regular file "<name>.<type>" in the first folder that has one.
    std::optional<QString> path(const QString &name, const QString &type) const;

    const QStringList &folders() const { return folders_; }

private:
    QStringList folders_;
};

}  // namespace velmora::telephony
