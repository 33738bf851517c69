// Temporary folders and environment isolation for tests.
#pragma once

#include <QString>

namespace velmora::test {

// Points XDG_CONFIG_HOME at a fresh folder that lives as long as the process, so
// UserDefaults::standard() and QSettings see no state of other runs. Call it before any
// QSettings is created.
QString isolateUserDefaults();

// Points XDG_DATA_HOME at a fresh folder for the rest of the process.
QString isolateDataHome();

// A fresh private folder (mode 0700) under the system temp folder, kept for the process.
QString makeTempDir(const QString &prefix);

// The folder holding the fixtures' data files (configurations, scenarios).
QString dataDir();

}  // namespace velmora::test
