// Reading and writing the journal file: compact JSON, at most 1 MiB read, replaced atomically,
// private to the user (folder 0700, file 0600).
#pragma once

#include "diagnostics/diagnostics_journal.h"

#include <QString>

namespace velmora::diagnostics {

inline constexpr qint64 maxJournalFileBytes = 1'048'576;

// The default file: "journal-v1.json" in the folder "Diagnostics" of Velmora's data folder
// ($XDG_DATA_HOME/Velmora, else ~/.local/share/Velmora). Empty when no data folder is known.
QString defaultJournalPath();

// Reads the file into `journal`. A missing file leaves it as it is; a file that is too large,
// unreadable or invalid, and anything at the path that is not a regular file (a link, a FIFO),
// leaves it as it is too and sets its persistenceFailed. Never blocks on the path.
void loadJournalFile(const QString &path, MobileDiagnosticsJournal &journal);

// Writes the journal. On any failure sets its persistenceFailed; a success leaves the flag alone.
void saveJournalFile(const QString &path, MobileDiagnosticsJournal &journal);

}  // namespace velmora::diagnostics
