// The fatal-signal handler: records SIGSEGV, SIGBUS, SIGILL, SIGFPE and SIGABRT into the
// diagnostics folder, then lets the process die as it would have without it.
//
// Inside the handler it only fills a record prepared at installation (time, signal, fault code,
// return addresses mapped onto modules), writes it with open/write/rename and puts back the
// disposition that was there before, so an earlier handler (a sanitizer's, say) still runs and
// the default action still dumps core. The first crash of a process is recorded; later ones
// (an earlier handler aborting, another thread faulting) pass straight through.
#pragma once

#include "metrics/diagnostic_record.h"

namespace velmora::metrics::crash {

// Installs the handler once per process, writing into the open folder `folderFd` (kept open).
// Gives the calling thread an alternate signal stack so that its stack overflows are caught.
// Returns false when a sigaction failed (the handler is then not installed).
bool install(int folderFd, const RunInfo &run);

// Gives the calling thread an alternate signal stack when it has none of a usable size, so that
// a stack overflow on it is recorded too; released when the thread ends.
void prepareThread();

}  // namespace velmora::metrics::crash
