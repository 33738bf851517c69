// Return addresses of a thread interrupted by a signal, and their mapping onto loaded modules.
//
// The module table is read with dl_iterate_phdr in normal context (at installation, then again
// whenever the loader's load and unload counters moved) and published for signal handlers,
// which only read it. The unwinder is warmed up once so that its first use inside a handler
// neither loads anything nor allocates.
#pragma once

#include "metrics/diagnostic_record.h"

#include <cstddef>
#include <cstdint>

namespace velmora::metrics::stack {

// Reads the loaded modules when they changed since the last call and warms the unwinder.
// Not signal-safe; callable from any thread.
void refreshModules();

// Fills `out` with the return addresses of the calling thread, starting at the instruction the
// signal interrupted (taken from `ucontext`), at most `capacity`. Signal-safe.
std::size_t captureFromSignal(void *ucontext, std::uintptr_t *out, std::size_t capacity);

// Maps addresses onto (module, offset) frames of the record, filling frames and modules.
// The first address is an exact instruction, the others are return addresses. Signal-safe.
void resolveInto(const std::uintptr_t *addresses, std::size_t count, DiagnosticRecord &record);

// One loaded module as the table keeps it (exposed for tests).
struct Module {
    std::uintptr_t bias;       // load bias: runtime address minus link-time address
    std::uintptr_t imageBase;  // runtime address of the first loaded byte
    std::uintptr_t execStart[4];
    std::uintptr_t execEnd[4];
    std::uint32_t execCount;
    char name[64];
    std::uint8_t buildID[32];
    std::uint32_t buildIDSize;
};

// Maps addresses against an explicit module list (what resolveInto() does with the table).
void resolveAgainst(const Module *modules, std::size_t moduleCount,
                    const std::uintptr_t *addresses, std::size_t count, DiagnosticRecord &record);

}  // namespace velmora::metrics::stack
