// The diagnostics folder as the record writers and the delivery see it.
#pragma once

#include "metrics/diagnostic_record.h"

#include <QByteArray>
#include <QString>

#include <vector>

namespace velmora::metrics {

// Creates the folder when missing and makes it private (0700); returns an open descriptor, or
// -1 when the folder cannot be made or belongs to someone else.
int recordFolderOpenForWriting(const QString &path);

// A complete record taken for delivery: its file stays open and exclusively locked, so no other
// reader takes it and no writer still holds it.
struct PendingRecord {
    QString name;
    int fd = -1;
    DiagnosticRecord record;
};

// Takes every complete, unlocked record of the folder, oldest first, except those of the run
// `ownRunID` (16 bytes; empty for none). Corrupt or truncated records and stale temporary files
// are removed, each with a log line. A missing folder has no records.
std::vector<PendingRecord> recordFolderTakePending(const QString &path, const QByteArray &ownRunID);

// Releases taken records, removing their files when `remove` is true.
void recordFolderRelease(const QString &path, std::vector<PendingRecord> &records, bool remove);

}  // namespace velmora::metrics
