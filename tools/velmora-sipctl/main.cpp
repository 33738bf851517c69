// velmora-sipctl --ca FILE
//
// Starts the engine and prints "ready" (or "start-failed N" and exits 1), then reads one
// command per line from standard input (words separated by single spaces, "-" for an empty
// string) and runs them one at a time on a worker thread, printing "result WORD N" after each.
// Engine events are printed as they come: "reg STATE CAUSE", "call CALLID STATE CAUSE",
// "offer CALLID LINKEDID NUMBER USER HOST", and "devices ..." after a successful device
// command. "quit" or the end of input stops the engine and exits 0. Passwords are never printed.
#include "engine/velmora_baresip.h"

#include <openssl/ssl.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <cerrno>
#include <unistd.h>

namespace {

using Words = std::vector<std::string>;

// Lines come from the main thread, the worker and the engine's callbacks; the lock keeps each line
// and its newline together.
std::mutex g_outputLock;
// Written by the worker when it runs "autoclaim" and read in the offer callback on another thread,
// hence atomic.
std::atomic<bool> g_autoclaim{false};
// Filled in by the start call in main before the first command is queued. The worker sees it
// because every command passes through the queue's lock.
struct velmora_baresip *g_engine = nullptr;

void emit(const std::string &line)
{
    std::lock_guard<std::mutex> lock(g_outputLock);
    std::fputs(line.c_str(), stdout);
    std::fputc('\n', stdout);
    // Output to a pipe is buffered in blocks, so without the flush a program waiting for "ready"
    // or a result could wait forever.
    std::fflush(stdout);
}

std::string word(const char *text)
{
    // Null and empty both print as "-", so a line keeps its number of words and can be split at
    // spaces. split() does the reverse on input.
    return text && *text ? std::string(text) : std::string("-");
}

const char *callStateWord(int state)
{
    // States count from 1, so slot 0 is a filler. State 4 gives "active"; 0 or 8 gives null, and
    // the caller then prints nothing.
    static const char *const words[] = {nullptr, "incoming", "dialing", "ringing", "active",
                                        "held", "ended", "failed"};
    return state >= 1 && state <= 7 ? words[state] : nullptr;
}

const char *registrationStateWord(int state)
{
    static const char *const words[] = {nullptr, "disconnected", "registering", "registered", "error"};
    // The bounds must follow the table above: state 3 gives "registered", 5 gives null and the
    // event is dropped.
    return state >= 1 && state <= 4 ? words[state] : nullptr;
}

// Commands run one at a time, in order, on this worker.
class Worker {
public:
    Worker() : thread_([this] { run(); }) {}

    // Called by the main thread and, for automatic claims, by the engine's thread. The words are
    // moved into the queue, so no second copy of a password is made here.
    void push(Words words)
    {
        {
            std::lock_guard<std::mutex> lock(lock_);
            jobs_.push_back(std::move(words));
        }
        // Wakes the worker after the lock is released, so it does not wake just to wait for that
        // lock.
        wake_.notify_one();
    }

    // Runs what is queued, then ends.
    void finish()
    {
        {
            // The flag is set under the lock because otherwise the worker could test it, find it
            // false, and miss the wake-up before it falls asleep.
            std::lock_guard<std::mutex> lock(lock_);
            closing_ = true;
        }
        wake_.notify_one();
        // Must be called once before the Worker is destroyed: destroying a thread that is still
        // joinable ends the program. Both ways out of main after the worker is made do so.
        thread_.join();
    }

private:
    void run();

    std::mutex lock_;
    std::condition_variable wake_;
    std::deque<Words> jobs_;
    bool closing_ = false;
    // Declared last on purpose: members are initialised in this order and the thread starts at
    // once, so the lock, the queue and the flag must already exist.
    std::thread thread_;
};

// Null until the engine has started and again after the worker has finished, so the offer callback
// has to check it.
std::atomic<Worker *> g_worker{nullptr};

void onCallEvent(void *, const char *callId, int state, const char *cause)
{
    const char *w = callStateWord(state);
    if (!w)
        return;
    emit("call " + word(callId) + " " + w + " " + word(cause));
}

void onRegistrationEvent(void *, int state, const char *cause)
{
    const char *w = registrationStateWord(state);
    if (!w)
        return;
    emit("reg " + std::string(w) + " " + word(cause));
}

void onOffer(void *, const char *callId, const char *linkedId, const char *number,
             const char *accountUser, const char *accountHost)
{
    // Printed before the claim is queued, so the "offer" line comes before the matching "result
    // claim" line.
    emit("offer " + word(callId) + " " + word(linkedId) + " " + word(number) + " " +
         word(accountUser) + " " + word(accountHost));
    // never post from the SIP thread itself: the worker claims it
    Worker *worker = g_worker.load();
    // The ids are copied into strings here, as the callback's pointers need not last until the
    // worker gets to the claim. An offer lacking either id is printed but not claimed.
    if (g_autoclaim.load() && worker && callId && linkedId)
        worker->push({"claim", callId, linkedId});
}

// Accepts exactly "0" and "1"; the empty optional lets callers tell a bad word from a false one.
std::optional<bool> flag(const std::string &text)
{
    if (text == "0")
        return false;
    if (text == "1")
        return true;
    return std::nullopt;
}

std::optional<unsigned long> number(const std::string &text, unsigned long max)
{
    // The digit check comes first because strtoul itself would take leading spaces and a sign.
    // With a maximum of 65535, "5061" gives 5061, "70000" and "+5" give nothing, and "0080" gives
    // 80 as the base is fixed at 10.
    if (text.empty() || text.size() > 10 || text.find_first_not_of("0123456789") != std::string::npos)
        return std::nullopt;
    const unsigned long n = std::strtoul(text.c_str(), nullptr, 10);
    if (n > max)
        return std::nullopt;
    return n;
}

void printDevices(const struct velmora_audio_state &s)
{
    emit("devices " + std::to_string(s.input_device) + " " + std::to_string(s.output_device) + " " +
         std::to_string(s.input_active) + " " + std::to_string(s.output_active) + " " +
         std::to_string(s.input_fallback) + " " + std::to_string(s.output_fallback));
}

struct Command {
    // Counted without the command's own word, while run receives the whole line, so the first
    // argument is w[1].
    std::size_t arguments;
    std::function<int(const Words &)> run;
};

const std::map<std::string, Command> &commands()
{
    // Built once, on first use. The handlers index their words without checks because Worker::run
    // compares the count first; a handler that reads more words needs its number raised too.
    static const std::map<std::string, Command> table = {
        {"configure", {8, [](const Words &w) {
             // The limit makes the narrowing to uint16_t below lossless.
             auto port = number(w[2], 65535);
             if (!port)
                 return int(VELMORA_EINVAL);
             return velmora_baresip_configure_account(g_engine, w[1].c_str(), uint16_t(*port),
                                                      w[3].c_str(), w[4].c_str(), w[5].c_str(),
                                                      w[6].c_str(), w[7].c_str(), w[8].c_str());
         }}},
        {"register", {0, [](const Words &) { return velmora_baresip_reregister(g_engine); }}},
        {"unregister", {0, [](const Words &) { return velmora_baresip_unregister(g_engine); }}},
        {"netchange", {0, [](const Words &) { return velmora_baresip_network_changed(g_engine); }}},
        {"path", {2, [](const Words &w) {
             // Both flags are read before the engine is called, so a bad second word leaves the
             // engine untouched.
             auto available = flag(w[1]), changed = flag(w[2]);
             if (!available || !changed)
                 return int(VELMORA_EINVAL);
             return velmora_baresip_update_network_path(g_engine, *available, *changed);
         }}},
        {"clearpath", {0, [](const Words &) { return velmora_baresip_clear_path_change(g_engine); }}},
        {"claim", {2, [](const Words &w) {
             return velmora_baresip_claim_incoming(g_engine, w[1].c_str(), w[2].c_str());
         }}},
        {"dial", {2, [](const Words &w) { return velmora_baresip_dial(g_engine, w[1].c_str(), w[2].c_str()); }}},
        {"answer", {1, [](const Words &w) { return velmora_baresip_answer(g_engine, w[1].c_str()); }}},
        {"reject", {1, [](const Words &w) { return velmora_baresip_reject(g_engine, w[1].c_str()); }}},
        {"hangup", {1, [](const Words &w) { return velmora_baresip_hangup(g_engine, w[1].c_str()); }}},
        {"failnet", {1, [](const Words &w) {
             return velmora_baresip_fail_outgoing_network_change(g_engine, w[1].c_str());
         }}},
        {"mute", {2, [](const Words &w) {
             auto on = flag(w[2]);
             return on ? velmora_baresip_set_mute(g_engine, w[1].c_str(), *on) : int(VELMORA_EINVAL);
         }}},
        {"hold", {2, [](const Words &w) {
             auto on = flag(w[2]);
             return on ? velmora_baresip_set_hold(g_engine, w[1].c_str(), *on) : int(VELMORA_EINVAL);
         }}},
        {"dtmf", {2, [](const Words &w) { return velmora_baresip_send_dtmf(g_engine, w[1].c_str(), w[2].c_str()); }}},
        {"transfer", {2, [](const Words &w) {
             return velmora_baresip_transfer(g_engine, w[1].c_str(), w[2].c_str());
         }}},
        {"attended", {2, [](const Words &w) {
             return velmora_baresip_attended_transfer(g_engine, w[1].c_str(), w[2].c_str());
         }}},
        {"audio", {1, [](const Words &w) {
             auto on = flag(w[1]);
             return on ? velmora_baresip_set_audio_session_active(g_engine, *on) : int(VELMORA_EINVAL);
         }}},
        {"devices", {3, [](const Words &w) {
             auto fallback = flag(w[3]);
             if (!fallback)
                 return int(VELMORA_EINVAL);
             // Zeroed first and printed only on success, so a failed call yields no "devices"
             // line. On success that line comes before "result devices 0".
             struct velmora_audio_state state {};
             const int r = velmora_baresip_select_audio_devices(g_engine, w[1].c_str(), w[2].c_str(),
                                                                *fallback, &state);
             if (r == 0)
                 printDevices(state);
             return r;
         }}},
        {"query", {0, [](const Words &) {
             struct velmora_audio_state state {};
             const int r = velmora_baresip_query_audio_devices(g_engine, &state);
             if (r == 0)
                 printDevices(state);
             return r;
         }}},
        {"autoclaim", {1, [](const Words &w) {
             if (w[1] != "on" && w[1] != "off")
                 return int(VELMORA_EINVAL);
             // Takes effect when the worker reaches this command, not when the line is read;
             // offers that came earlier are not claimed afterwards.
             g_autoclaim = w[1] == "on";
             return 0;
         }}},
        {"sleep", {1, [](const Words &w) {
             // At most 600000 ms, which is ten minutes. The sleep holds up the worker, so later
             // commands and automatic claims wait behind it, while engine events are still
             // printed.
             auto ms = number(w[1], 600000);
             if (!ms)
                 return int(VELMORA_EINVAL);
             std::this_thread::sleep_for(std::chrono::milliseconds(*ms));
             return 0;
         }}},
    };
    return table;
}

void Worker::run()
{
    for (;;) {
        Words words;
        {
            std::unique_lock<std::mutex> lock(lock_);
            // The condition is tested before sleeping and after each wake-up, which covers a
            // command queued before the wait began and wake-ups without cause.
            wake_.wait(lock, [this] { return closing_ || !jobs_.empty(); });
            // An empty queue at this point means closing_ is set. Testing the queue rather than
            // the flag lets the commands still waiting run before the thread ends.
            if (jobs_.empty())
                return;
            words = std::move(jobs_.front());
            jobs_.pop_front();
        }
        // The lock is already released here, so a slow command does not block the threads that
        // push.
        const auto &table = commands();
        // words[0] exists because split() returns at least one word and an automatic claim has
        // three.
        const auto it = table.find(words[0]);
        int result = VELMORA_EINVAL;
        // An unknown command or a wrong count keeps VELMORA_EINVAL and calls nothing. "dial 201"
        // has two words where three are needed, so it is refused.
        if (it != table.end() && words.size() == it->second.arguments + 1)
            result = it->second.run(words);
        emit("result " + words[0] + " " + std::to_string(result));
        // the words may hold a password: wipe our copies
        for (std::string &w : words)
            std::fill(w.begin(), w.end(), '\0');
    }
}

// Standard input, read line by line with read(2): no stream library, and the bytes of a line
// (it may hold a password) are wiped from our buffer once taken.
class LineReader {
public:
    // Input read ahead may remain, for instance after "quit", and is wiped here.
    ~LineReader() { std::fill(buffer_.begin(), buffer_.end(), '\0'); }

    // The next line without its '\n' (a last line may lack it); false at the end of input.
    bool next(std::string &line)
    {
        for (;;) {
            // Worked out afresh on each pass, because makeRoom() may move the bytes or replace the
            // buffer and so invalidate the iterators.
            const auto begin = buffer_.begin() + std::ptrdiff_t(start_);
            const auto end = buffer_.begin() + std::ptrdiff_t(end_);
            const auto nl = std::find(begin, end, '\n');
            if (nl != end) {
                line.assign(begin, nl);
                // The extra one takes the newline as well. With "quit\nab" buffered, the line is
                // "quit", five bytes are taken, and "ab" stays for the next call.
                take(std::size_t(nl - begin) + 1);
                return true;
            }
            // There must be at least one free byte before the read: a read of zero bytes returns
            // 0, which would be taken for the end of input.
            makeRoom();
            const ssize_t n = ::read(STDIN_FILENO, buffer_.data() + end_, buffer_.size() - end_);
            // A signal interrupted the read before any data came; this is not the end of input.
            if (n < 0 && errno == EINTR)
                continue;
            // A read error is treated like the end of input. Bytes without a newline are handed
            // out as a last line first; with nothing left over, the result is false.
            if (n <= 0) {
                if (start_ == end_)
                    return false;
                line.assign(buffer_.begin() + std::ptrdiff_t(start_), buffer_.begin() + std::ptrdiff_t(end_));
                take(end_ - start_);
                return true;
            }
            end_ += std::size_t(n);
        }
    }

private:
    void take(std::size_t count)
    {
        // Wipes the bytes after the caller has copied them. count must not exceed end_ - start_.
        std::fill_n(buffer_.begin() + std::ptrdiff_t(start_), count, '\0');
        start_ += count;
        // With nothing pending both marks return to 0, so the whole buffer is free again without
        // moving anything.
        if (start_ == end_)
            start_ = end_ = 0;
    }

    // Moves the unfinished line to the front, or into a larger buffer when it fills this one.
    void makeRoom()
    {
        const std::size_t pending = end_ - start_;
        if (start_ > 0) {
            // Source and destination may overlap; a forward copy is right because the destination
            // lies before the source. With start_ 4000 and end_ 4096, 96 bytes move to the front
            // and bytes 96 to 4095 are zeroed.
            std::copy(buffer_.begin() + std::ptrdiff_t(start_), buffer_.begin() + std::ptrdiff_t(end_), buffer_.begin());
            std::fill(buffer_.begin() + std::ptrdiff_t(pending), buffer_.begin() + std::ptrdiff_t(end_), '\0');
            start_ = 0;
            end_ = pending;
        }
        // After a move there is free space, so going on means that one unfinished line fills the
        // buffer from its first byte, or that the buffer is still empty.
        if (end_ < buffer_.size())
            return;
        // The first call makes 4096 bytes, the next growth 8192. A new vector is used instead of
        // resize(), which could free the old block with the line's bytes still in it; here the old
        // block is zeroed before it is released.
        std::vector<char> larger(std::max<std::size_t>(4096, buffer_.size() * 2), '\0');
        std::copy(buffer_.begin(), buffer_.end(), larger.begin());
        std::fill(buffer_.begin(), buffer_.end(), '\0');
        buffer_.swap(larger);
    }

    std::vector<char> buffer_;
    // Unread bytes lie from start_ up to, but not including, end_; start_ never passes end_, nor
    // end_ the buffer's size.
    std::size_t start_ = 0, end_ = 0;
};

Words split(const std::string &line)
{
    Words words;
    std::size_t pos = 0;
    for (;;) {
        const std::size_t space = line.find(' ', pos);
        std::string w = line.substr(pos, space == std::string::npos ? std::string::npos : space - pos);
        // "dial - 201" becomes "dial", an empty word and "201". Two spaces in a row also give an
        // empty word, which counts as an argument, so stray spaces change the count that
        // Worker::run checks.
        words.push_back(w == "-" ? std::string() : w);
        if (space == std::string::npos)
            break;
        pos = space + 1;
    }
    return words;
}

}  // namespace

int main(int argc, char **argv)
{
    const char *ca = nullptr;
    // Stops one short of the end so that a value always follows the option. The loop runs on after
    // a match, so the last --ca counts; other arguments are ignored.
    for (int i = 1; i + 1 < argc; ++i) {
        if (std::strcmp(argv[i], "--ca") == 0)
            ca = argv[i + 1];
    }
    if (!ca) {
        std::fprintf(stderr, "usage: velmora-sipctl --ca FILE\n");
        return 2;
    }
    // the tool prints no library error texts: their tables stay unloaded (memory, start time)
    OPENSSL_init_ssl(OPENSSL_INIT_NO_LOAD_SSL_STRINGS | OPENSSL_INIT_NO_LOAD_CRYPTO_STRINGS, nullptr);
    // the worker starts while the engine does; it gets no command before "ready"
    Worker worker;
    // Passes the address of g_engine so that the handle is in place for the commands. Call and
    // registration events may be printed from here on, even ahead of "ready".
    const int err = velmora_baresip_start(&g_engine, ca, onCallEvent, onRegistrationEvent, nullptr);
    if (err) {
        emit("start-failed " + std::to_string(err));
        // Nothing was queued, so this just ends the idle thread, which must be joined before main
        // returns.
        worker.finish();
        return 1;
    }
    velmora_baresip_set_offer_handler(g_engine, onOffer);
    // Set before any input is read, so "autoclaim" cannot be on while the pointer is still null at
    // start.
    g_worker = &worker;
    emit("ready");

    LineReader input;
    std::string line;
    while (input.next(line)) {
        // Accepts input with CRLF line ends; a line holding nothing but the carriage return is
        // then skipped as empty.
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        if (line.empty())
            continue;
        // Handled here and not queued: reading stops at once, while the commands before it still
        // run in finish().
        if (line == "quit")
            break;
        worker.push(split(line));
        // The line may hold a password; the worker has its own copy in the queue and wipes that
        // after use.
        std::fill(line.begin(), line.end(), '\0');
    }
    // The order matters: the remaining commands still use the engine, so the worker is drained and
    // joined before the engine is stopped.
    worker.finish();
    g_worker = nullptr;
    velmora_baresip_stop(g_engine);
    return 0;
}
