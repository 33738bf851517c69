/*
 * Captures raw stack addresses and turns them into frames relative to their modules.
 * captureFromSignal runs in a signal handler and only copies addresses into the caller's buffer.
 * refreshModules lists the loaded objects in one of two tables and publishes its index;
 * resolveInto later looks addresses up in the published table and fills the record. A refresh has
 * to come first, because it prepares the unwinder and because without a published table the frames
 * stay unresolved.
 */
#include "metrics/stack_capture.h"

#include <atomic>
#include <climits>
#include <cstring>
#include <elf.h>
#include <link.h>
#include <mutex>
#include <ucontext.h>
#include <unistd.h>
#include <unwind.h>

namespace velmora::metrics::stack {

namespace {

// Objects beyond this number are left out, and frames inside them stay without a module.
constexpr std::size_t maxModules = 512;

struct ModuleTable {
    std::size_t count;
    Module modules[maxModules];
};

// Two tables: the refresher fills the one not published, then publishes it.
struct TableState {
    ModuleTable tables[2];
    // Index of the table to read, or -1 before the first refresh.
    std::atomic<int> published{-1};
    std::mutex refreshing;
    // Loader counts seen at the last fill. While both are unchanged, no object was loaded or
    // unloaded and the published table is kept.
    unsigned long long adds = ~0ull;
    unsigned long long subs = ~0ull;
    char programName[64];
};

TableState &tableState()
{
    static TableState *state = new TableState();
    return *state;
}

template <std::size_t N>
void copyName(char (&field)[N], const char *path)
{
    // Keeps what follows the last slash, cut to N - 1 characters and ended with a zero:
    // "/usr/lib/libc.so.6" becomes "libc.so.6".
    const char *slash = std::strrchr(path, '/');
    const char *base = slash ? slash + 1 : path;
    std::size_t length = std::strlen(base);
    if (length >= N)
        length = N - 1;
    std::memcpy(field, base, length);
    field[length] = 0;
}

void readBuildID(const dl_phdr_info *info, Module &module)
{
    for (int i = 0; i < info->dlpi_phnum; ++i) {
        const ElfW(Phdr) &ph = info->dlpi_phdr[i];
        if (ph.p_type != PT_NOTE)
            continue;
        // Note fields are padded to 4 bytes, or to 8 in a segment aligned to 8. With 4, a size of
        // 5 rounds up to 8 and a size of 4 stays.
        const std::uintptr_t align = ph.p_align >= 8 ? 8 : 4;
        auto round = [align](std::uintptr_t v) { return (v + align - 1) & ~(align - 1); };
        std::uintptr_t at = info->dlpi_addr + ph.p_vaddr;
        const std::uintptr_t end = at + ph.p_memsz;
        while (at + sizeof(ElfW(Nhdr)) <= end) {
            const auto *note = reinterpret_cast<const ElfW(Nhdr) *>(at);
            // A note at offset 0 with a 4-byte name, a 20-byte build ID and 4-byte padding has its
            // name at 12, its description at 16 and the next note at 36.
            const std::uintptr_t name = at + sizeof(ElfW(Nhdr));
            const std::uintptr_t desc = name + round(note->n_namesz);
            const std::uintptr_t next = desc + round(note->n_descsz);
            // Ends the walk at a note that runs past the segment or does not move forward, which
            // would otherwise read outside it or loop.
            if (next > end || next <= at)
                break;
            // The name size of 4 includes the terminating zero, which the comparison checks as
            // well.
            if (note->n_type == NT_GNU_BUILD_ID && note->n_namesz == 4
                && std::memcmp(reinterpret_cast<const void *>(name), "GNU", 4) == 0) {
                const std::size_t size = std::min<std::size_t>(note->n_descsz, sizeof module.buildID);
                std::memcpy(module.buildID, reinterpret_cast<const void *>(desc), size);
                module.buildIDSize = static_cast<std::uint32_t>(size);
                return;
            }
            at = next;
        }
    }
}

struct Counters {
    unsigned long long adds = 0;
    unsigned long long subs = 0;
};

int readCounters(dl_phdr_info *info, size_t size, void *data)
{
    auto *counters = static_cast<Counters *>(data);
    // A C library may pass a shorter structure without these fields. Both counts then stay 0, and
    // only the first refresh fills a table.
    if (size >= offsetof(dl_phdr_info, dlpi_subs) + sizeof(info->dlpi_subs)) {
        counters->adds = info->dlpi_adds;
        counters->subs = info->dlpi_subs;
    }
    return 1;  // the first entry is enough
}

int addModule(dl_phdr_info *info, size_t, void *data)
{
    auto *table = static_cast<ModuleTable *>(data);
    // A nonzero result makes dl_iterate_phdr stop.
    if (table->count >= maxModules)
        return 1;
    Module &module = table->modules[table->count];
    std::memset(&module, 0, sizeof module);
    module.bias = info->dlpi_addr;
    std::uintptr_t lowest = UINTPTR_MAX;
    for (int i = 0; i < info->dlpi_phnum; ++i) {
        const ElfW(Phdr) &ph = info->dlpi_phdr[i];
        if (ph.p_type != PT_LOAD)
            continue;
        lowest = std::min<std::uintptr_t>(lowest, ph.p_vaddr);
        if ((ph.p_flags & PF_X) && module.execCount < 4) {
            module.execStart[module.execCount] = info->dlpi_addr + ph.p_vaddr;
            module.execEnd[module.execCount] = info->dlpi_addr + ph.p_vaddr + ph.p_memsz;
            ++module.execCount;
        }
    }
    // No code address can fall into such an object. The count is not advanced, so the next object
    // reuses the slot.
    if (module.execCount == 0)
        return 0;
    // The bias is what the loader adds to the addresses in the file, while imageBase is where the
    // lowest segment lies. They are equal when that segment has address 0; a program linked at the
    // fixed address 0x400000 has bias 0 and imageBase 0x400000.
    module.imageBase = info->dlpi_addr + lowest;
    const char *name = info->dlpi_name;
    // The main program is listed first and with an empty name, so it gets the name read from
    // /proc/self/exe.
    if (!name || !*name)
        name = table->count == 0 ? tableState().programName : "???";
    copyName(module.name, name);
    readBuildID(info, module);
    ++table->count;
    return 0;
}

struct UnwindState {
    std::uintptr_t *out;
    std::size_t capacity;
    std::size_t count;
};

_Unwind_Reason_Code onFrame(_Unwind_Context *context, void *data)
{
    auto *state = static_cast<UnwindState *>(data);
    // Any result other than _URC_NO_REASON ends the walk, which keeps the output within the
    // capacity.
    if (state->count >= state->capacity)
        return _URC_END_OF_STACK;
    state->out[state->count++] = _Unwind_GetIP(context);
    return _URC_NO_REASON;
}

std::uintptr_t interruptedPC(void *ucontext)
{
    // 0 stands for an unknown address, both here and on other processors, and captureFromSignal
    // does not search for it.
    if (!ucontext)
        return 0;
    const auto *uc = static_cast<const ucontext_t *>(ucontext);
#if defined(__x86_64__)
    return static_cast<std::uintptr_t>(uc->uc_mcontext.gregs[REG_RIP]);
#elif defined(__aarch64__)
    return static_cast<std::uintptr_t>(uc->uc_mcontext.pc);
#elif defined(__i386__)
    return static_cast<std::uintptr_t>(uc->uc_mcontext.gregs[REG_EIP]);
#else
    (void)uc;
    return 0;
#endif
}

bool contains(const Module &module, std::uintptr_t address)
{
    for (std::uint32_t i = 0; i < module.execCount; ++i) {
        if (address >= module.execStart[i] && address < module.execEnd[i])
            return true;
    }
    return false;
}

}  // namespace

void refreshModules()
{
    TableState &state = tableState();
    std::lock_guard guard(state.refreshing);
    if (!state.programName[0]) {
        char path[PATH_MAX];
        const ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
        path[n > 0 ? n : 0] = 0;
        copyName(state.programName, n > 0 ? path : "???");
        // The unwinder sets itself up on first use; do that here, not in a signal handler.
        std::uintptr_t warm[4];
        UnwindState unwind{warm, 4, 0};
        _Unwind_Backtrace(onFrame, &unwind);
    }
    Counters counters;
    dl_iterate_phdr(readCounters, &counters);
    if (counters.adds == state.adds && counters.subs == state.subs
        && state.published.load(std::memory_order_relaxed) >= 0)
        return;
    const int current = state.published.load(std::memory_order_relaxed);
    // From -1 or 1 the next table is 0, from 0 it is 1, so the published table is not the one
    // being filled.
    const int next = current == 0 ? 1 : 0;
    ModuleTable &table = state.tables[next];
    table.count = 0;
    dl_iterate_phdr(addModule, &table);
    state.adds = counters.adds;
    state.subs = counters.subs;
    // Stored last with release, so a reader that loads the new index with acquire also sees the
    // finished entries.
    state.published.store(next, std::memory_order_release);
}

std::size_t captureFromSignal(void *ucontext, std::uintptr_t *out, std::size_t capacity)
{
    if (capacity == 0)
        return 0;
    const std::uintptr_t pc = interruptedPC(ucontext);
    // Room for the handler's own frames and the kernel's return trampoline above the target.
    constexpr std::size_t rawCapacity = recordMaxFrames + 32;
    std::uintptr_t raw[rawCapacity];
    UnwindState unwind{raw, rawCapacity, 0};
    _Unwind_Backtrace(onFrame, &unwind);
    // Frames above the interrupted instruction belong to the handler and are dropped. If raw holds
    // two handler frames, the trampoline, pc, r1, r2 and 0, start becomes 3 and the result is pc,
    // r1, r2. Without a match start keeps the value of count.
    std::size_t start = unwind.count;
    for (std::size_t i = 0; i < unwind.count; ++i) {
        if (pc != 0 && raw[i] == pc) {
            start = i;
            break;
        }
    }
    std::size_t count = 0;
    if (start == unwind.count) {
        // The unwinder did not get past the signal frame: keep the interrupted instruction.
        out[count++] = pc;
        return count;
    }
    // The outermost frame reports no return address; it ends the stack.
    for (std::size_t i = start; i < unwind.count && count < capacity; ++i) {
        if (i > start && raw[i] == 0)
            break;
        out[count++] = raw[i];
    }
    return count;
}

void resolveAgainst(const Module *modules, std::size_t moduleCount,
                    const std::uintptr_t *addresses, std::size_t count, DiagnosticRecord &record)
{
    record.frameCount = 0;
    record.moduleCount = 0;
    // Table index behind each module slot of the record, so a module shared by several frames is
    // stored once: frames in modules 7, 2 and 7 get slots 0, 1 and 0.
    std::size_t recordModuleOf[recordMaxModules];
    for (std::size_t i = 0; i < count && i < recordMaxFrames; ++i) {
        const std::uintptr_t address = addresses[i];
        // A return address points after its call, which may be past the end of its function.
        const std::uintptr_t probe = (i == 0 || address == 0) ? address : address - 1;
        // A frame is added even when no module matches, so the stack keeps its depth and
        // recordNoModule marks the gap.
        RecordFrame &frame = record.frames[record.frameCount++];
        frame = RecordFrame{0, 0, recordNoModule, 0};
        std::size_t found = moduleCount;
        for (std::size_t m = 0; m < moduleCount; ++m) {
            if (contains(modules[m], probe)) {
                found = m;
                break;
            }
        }
        if (found == moduleCount)
            continue;
        std::uint32_t slot = recordNoModule;
        for (std::uint32_t k = 0; k < record.moduleCount; ++k) {
            if (recordModuleOf[k] == found)
                slot = k;
        }
        if (slot == recordNoModule) {
            // With all slots in use, a frame in a new module stays unresolved, while frames in
            // modules already listed still find their slot.
            if (record.moduleCount >= recordMaxModules)
                continue;
            slot = record.moduleCount++;
            recordModuleOf[slot] = found;
            RecordModule &target = record.modules[slot];
            std::memcpy(target.name, modules[found].name, sizeof target.name);
            std::memcpy(target.buildID, modules[found].buildID, sizeof target.buildID);
            target.buildIDSize = modules[found].buildIDSize;
        }
        frame.module = slot;
        // The address itself is stored, not the probe used for the lookup: 0x7f0000001234 in a
        // module with bias 0x7f0000000000 gives 0x1234.
        frame.address = address - modules[found].bias;
        frame.textOffset = address - modules[found].imageBase;
    }
}

void resolveInto(const std::uintptr_t *addresses, std::size_t count, DiagnosticRecord &record)
{
    TableState &state = tableState();
    const int published = state.published.load(std::memory_order_acquire);
    // Before the first refresh the frames are still counted, but they carry no module and no
    // offsets.
    if (published < 0) {
        resolveAgainst(nullptr, 0, addresses, count, record);
        return;
    }
    const ModuleTable &table = state.tables[published];
    resolveAgainst(table.modules, table.count, addresses, count, record);
}

}  // namespace velmora::metrics::stack
