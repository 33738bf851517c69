/*
 * Prepares one static record and hooks five fatal signals with a single handler. The first thread
 * to crash claims the record, fills and seals it and writes it to a file under a three-second
 * alarm, then restores the earlier disposition so that the process ends through it. Threads that
 * crash meanwhile wait for the recording to finish, and a fault inside the recording ends the
 * process at once. The handler works on state that must be filled before the first signal is
 * hooked.
 */
#include "metrics/crash_handler.h"

#include "metrics/stack_capture.h"

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <ctime>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace velmora::metrics::crash {

namespace {

constexpr int crashSignals[] = {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT};
constexpr std::size_t signalStackSize = 128 * 1024;
constexpr std::size_t usableSignalStack = 16 * 1024;
// Bound on recording: past it the process dies by its signal without a record.
constexpr unsigned guardSeconds = 3;

struct HandlerState {
    std::atomic<bool> installed{false};
    int folderFd = -1;
    struct sigaction previous[NSIG];
    struct sigaction previousAlarm;
    // Thread id of the first crashing thread, 0 until then. It is never reset, so a process
    // records at most once.
    std::atomic<pid_t> recordingThread{0};
    std::atomic<bool> finished{false};
    volatile sig_atomic_t handledSignal = 0;
    DiagnosticRecord record;
    std::uintptr_t addresses[recordMaxFrames];
};

HandlerState g_state;

pid_t currentThread()
{
    return static_cast<pid_t>(syscall(SYS_gettid));
}

// Default action for `sig` at once, from any context.
void dieBy(int sig)
{
    struct sigaction dfl;
    std::memset(&dfl, 0, sizeof dfl);
    dfl.sa_handler = SIG_DFL;
    sigaction(sig, &dfl, nullptr);
    sigset_t set;
    sigemptyset(&set);
    // A signal is blocked while its own handler runs, so without the unblocking raise() would only
    // leave it pending.
    sigaddset(&set, sig);
    pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
    raise(sig);
    // Reached only if the signal did not kill the process; for SIGSEGV (11) the exit status is
    // 139.
    _exit(128 + sig);
}

void onGuardExpired(int)
{
    dieBy(g_state.handledSignal);
}

void armGuard()
{
    struct sigaction guard;
    std::memset(&guard, 0, sizeof guard);
    guard.sa_handler = onGuardExpired;
    sigemptyset(&guard.sa_mask);
    sigaction(SIGALRM, &guard, &g_state.previousAlarm);
    alarm(guardSeconds);
}

void disarmGuard()
{
    // Cancelled first: an alarm firing after the restore would go to the earlier SIGALRM
    // disposition.
    alarm(0);
    sigaction(SIGALRM, &g_state.previousAlarm, nullptr);
}

void writeRecord(int sig, const siginfo_t *info, void *ucontext)
{
    DiagnosticRecord &record = g_state.record;
    record.pid = getpid();
    record.signal = sig;
    if (info && info->si_code > 0) {
        record.exceptionCode = info->si_code;
        record.flags |= recordHasExceptionCode;
    }
    record.beginNs = record.endNs = recordWallNowNs();
    const std::size_t count = stack::captureFromSignal(ucontext, g_state.addresses, recordMaxFrames);
    stack::resolveInto(g_state.addresses, count, record);
    recordSeal(record);
    recordWriteFile(g_state.folderFd, record, 0);
}

// Puts the earlier disposition back and makes sure it sees the signal once more: a fault raised
// by the kernel repeats when the instruction runs again; a signal sent by a process is re-sent.
void passOn(int sig, const siginfo_t *info, pid_t thread)
{
    // This signal stays blocked until onCrash() returns, so a re-sent one is delivered only then,
    // to the restored disposition.
    sigaction(sig, &g_state.previous[sig], nullptr);
    if (!info || info->si_code <= 0 || sig == SIGABRT)
        syscall(SYS_tgkill, getpid(), thread, sig);
}

void onCrash(int sig, siginfo_t *info, void *ucontext)
{
    const int savedErrno = errno;
    const pid_t thread = currentThread();
    pid_t expected = 0;
    // On failure the exchange puts the holder's id into expected, which tells a fault in this
    // thread's own recording from a crash in another thread.
    if (g_state.recordingThread.compare_exchange_strong(expected, thread)) {
        // Set before the alarm is armed, because onGuardExpired() reads it to pick the signal to
        // die by.
        g_state.handledSignal = sig;
        armGuard();
        writeRecord(sig, info, ucontext);
        disarmGuard();
        g_state.finished.store(true);
    } else if (!g_state.finished.load()) {
        if (expected == thread)
            dieBy(g_state.handledSignal);  // the recording itself faulted
        // Another thread is recording; it takes the process down when it is done.
        for (int i = 0; i < 100 * static_cast<int>(guardSeconds) && !g_state.finished.load(); ++i) {
            // At most 300 pauses of 10 ms, about the 3 s that the guard grants the recording.
            const timespec pause{0, 10 * 1000 * 1000};
            nanosleep(&pause, nullptr);
        }
    }
    passOn(sig, info, thread);
    errno = savedErrno;
}

bool giveThreadSignalStack(void **mapping)
{
    *mapping = nullptr;
    stack_t current;
    // A stack that is already large enough is kept; the mapping then stays null, so nothing is
    // released later.
    if (sigaltstack(nullptr, &current) == 0 && !(current.ss_flags & SS_DISABLE)
        && current.ss_size >= usableSignalStack)
        return true;
    const long page = sysconf(_SC_PAGESIZE);
    const std::size_t guard = page > 0 ? static_cast<std::size_t>(page) : 4096;
    void *memory = mmap(nullptr, signalStackSize + guard, PROT_READ | PROT_WRITE,
                        MAP_PRIVATE | MAP_ANONYMOUS | MAP_STACK, -1, 0);
    if (memory == MAP_FAILED)
        return false;
    mprotect(memory, guard, PROT_NONE);  // the stack grows down onto this page
    stack_t stack;
    stack.ss_sp = static_cast<char *>(memory) + guard;
    stack.ss_size = signalStackSize;
    stack.ss_flags = 0;
    if (sigaltstack(&stack, nullptr) != 0) {
        munmap(memory, signalStackSize + guard);
        return false;
    }
    *mapping = memory;
    return true;
}

// Releases a thread's own signal stack when the thread ends.
struct ThreadSignalStack {
    void *mapping = nullptr;
    ~ThreadSignalStack()
    {
        if (!mapping)
            return;
        stack_t off;
        std::memset(&off, 0, sizeof off);
        off.ss_flags = SS_DISABLE;
        // Detached before the unmap, or a later signal on this thread would run on unmapped
        // memory.
        sigaltstack(&off, nullptr);
        const long page = sysconf(_SC_PAGESIZE);
        munmap(mapping, signalStackSize + static_cast<std::size_t>(page > 0 ? page : 4096));
    }
};

}  // namespace

bool install(int folderFd, const RunInfo &run)
{
    if (g_state.installed.load())
        return true;
    stack::refreshModules();
    g_state.folderFd = folderFd;
    // Ready before any handler is hooked, since a signal may come right after the first one is
    // installed.
    recordInit(g_state.record, RecordKind::Crash, run);
    void *mapping = nullptr;
    giveThreadSignalStack(&mapping);  // the installing thread's stack lives as long as the process

    struct sigaction action;
    std::memset(&action, 0, sizeof action);
    action.sa_sigaction = onCrash;
    action.sa_flags = SA_SIGINFO | SA_ONSTACK;
    sigemptyset(&action.sa_mask);
    for (int sig : crashSignals) {
        // All earlier dispositions are saved before one is replaced, so the undo below can restore
        // all five whichever call failed.
        if (sigaction(sig, nullptr, &g_state.previous[sig]) != 0)
            return false;
    }
    for (int sig : crashSignals) {
        if (sigaction(sig, &action, nullptr) != 0) {
            for (int undo : crashSignals)
                sigaction(undo, &g_state.previous[undo], nullptr);
            return false;
        }
    }
    g_state.installed.store(true);
    return true;
}

void prepareThread()
{
    thread_local ThreadSignalStack stack;
    if (!stack.mapping)
        giveThreadSignalStack(&stack.mapping);
}

}  // namespace velmora::metrics::crash
