// Fuzz target: the diagnostics journal file as read at start, then kept by the retention rules.
#include "diagnostics/diagnostics_journal.h"

#include "fuzz_support.h"

#include <QDateTime>

using namespace velmora;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const QByteArray body = fuzz::bytes(data, size);
    fuzz::attempt([&] {
        MobileDiagnosticsJournal journal = json::decode<MobileDiagnosticsJournal>(body);
        const QDateTime now(QDate(2026, 3, 1), QTime(12, 0, 0), Qt::UTC);
        journal.addDropped(journal.droppedEvents);
        journal.trim(now);
        if (journal.droppedEvents < 0 || journal.droppedEvents > MobileDiagnosticsJournal::maxDropped)
            __builtin_trap();
        if (!(json::decode<MobileDiagnosticsJournal>(json::encode(journal)) == journal))
            __builtin_trap();
    });
    return 0;
}
