/*
 * Holds at most one waiting save or delete in shared state under a mutex and runs it on a serial
 * queue, so that saving does not hold up the main thread. A newer request takes the place of the
 * waiting one, a posted turn of the main queue gathers the requests of the current turn, and
 * flush() takes whatever is newest by then. Loads bypass that slot: they go straight to the same
 * queue and resume their coroutine through the main queue. Queued work owns the shared state
 * through a shared_ptr, while the posted turn reaches the object only through a weak_ptr.
 */
#include "realtime/realtime_checkpoint_keychain.h"

#include "api/models/json.h"
#include "platform/log.h"
#include "storage/keychain_error.h"
#include "storage/keychain_store.h"

#include <coroutine>
#include <mutex>
#include <variant>

namespace velmora::realtime {

namespace {

struct Erase {};
// A save carries the checkpoint itself: it is encoded on the queue, not on the main thread.
using Request = std::variant<IncomingRealtimeCheckpoint, Erase>;

// Logs the first failure of a run of failures of one operation.
class FailureRun {
public:
    explicit FailureRun(const char *operation) : operation_(operation) {}

    void failed(storage::OSStatus status)
    {
        // exchange sets the flag and returns its old value in one step, so of three failures in a
        // row only the first finds false and logs. succeeded() clears the flag, and the next
        // failure is logged again.
        if (failing_.exchange(true))
            return;
        log::write("incoming-realtime", QStringLiteral("incoming.realtime.checkpoint.%1-failed status=%2")
                                            .arg(QLatin1String(operation_))
                                            .arg(status));
    }
    void succeeded() { failing_ = false; }

private:
    const char *operation_;
    std::atomic<bool> failing_{false};
};

storage::OSStatus statusOf(const std::exception &error)
{
    if (const auto *keychain = dynamic_cast<const storage::VelmoraKeychainError *>(&error))
        return keychain->status();
    // Errors other than the keychain's own, such as one thrown while encoding, carry no status and
    // are reported as internalComponent.
    return storage::keychain_status::internalComponent;
}

}  // namespace

struct IncomingRealtimeKeychain::Shared {
    explicit Shared(storage::VelmoraKeychainStore &s) : store(s) {}

    storage::VelmoraKeychainStore &store;
    std::mutex mutex;
    // pending and scheduled are used by both the main thread and the queue, so they are touched
    // only with mutex held.
    std::optional<Request> pending;
    bool scheduled = false;
    std::atomic<int> writes{0};
    FailureRun saveRun{"save"};
    FailureRun loadRun{"load"};
    FailureRun deleteRun{"delete"};

    // Runs the newest request (on the queue).
    void flush()
    {
        std::optional<Request> request;
        {
            // The lock covers only taking the request: held during the keyring call, it would
            // block save() and remove(). Clearing scheduled in the same step lets a request that
            // arrives during the write queue another flush.
            std::lock_guard<std::mutex> lock(mutex);
            request.swap(pending);
            scheduled = false;
        }
        // After drain() has scheduled early, the turn already posted still comes and schedules
        // again; that flush finds the slot empty.
        if (!request)
            return;
        const QString item = QString::fromLatin1(account);
        if (const IncomingRealtimeCheckpoint *checkpoint = std::get_if<IncomingRealtimeCheckpoint>(&*request)) {
            writes.fetch_add(1);
            try {
                store.write(checkpoint->encoded(), item);
                saveRun.succeeded();
            } catch (const std::exception &e) {
                saveRun.failed(statusOf(e));
            }
            return;
        }
        try {
            store.deleteItem(item);
            deleteRun.succeeded();
        } catch (const std::exception &e) {
            deleteRun.failed(statusOf(e));
        }
    }
};

namespace {

// The outcome of one load, handed from the queue to the main thread.
struct LoadState {
    std::optional<IncomingRealtimeCheckpoint> value;
    std::exception_ptr error;
    std::coroutine_handle<> waiter;
};

struct LoadAwaiter {
    std::shared_ptr<LoadState> state;
    std::shared_ptr<IncomingRealtimeKeychain::Shared> shared;
    SerialQueue *queue;

    bool await_ready() const noexcept { return false; }
    void await_suspend(std::coroutine_handle<> waiter)
    {
        // The handle is stored before the work is queued, because the queue may finish before this
        // function returns.
        state->waiter = waiter;
        queue->async([state = state, shared = shared]() {
            try {
                const std::optional<QByteArray> bytes = shared->store.read(QString::fromLatin1(IncomingRealtimeKeychain::account));
                // Noted before decoding, so a record that does not decode still ends a run of
                // keychain failures. Without an item both value and error stay empty, and load()
                // returns nothing.
                shared->loadRun.succeeded();
                if (bytes)
                    state->value = IncomingRealtimeCheckpoint::decoded(*bytes);
            } catch (const json::DecodeError &) {
                // A record that does not decode is no checkpoint; nothing to log.
                state->error = std::current_exception();
            } catch (const std::exception &e) {
                shared->loadRun.failed(statusOf(e));
                state->error = std::current_exception();
            }
            MainQueue::post([state]() { state->waiter.resume(); });
        });
    }
    void await_resume() const noexcept {}
};

}  // namespace

IncomingRealtimeKeychain::IncomingRealtimeKeychain(storage::VelmoraKeychainStore &store)
    : shared_(std::make_shared<Shared>(store)), self_(std::make_shared<IncomingRealtimeKeychain *>(this))
{
}

IncomingRealtimeKeychain::~IncomingRealtimeKeychain()
{
    // Once self_ is gone the posted turn does nothing, so a request still armed must be scheduled
    // here or it would be lost.
    self_.reset();
    if (armed_)
        schedule();
}

QCoro::Task<std::optional<IncomingRealtimeCheckpoint>> IncomingRealtimeKeychain::load()
{
    auto state = std::make_shared<LoadState>();
    LoadAwaiter awaiter{state, shared_, &queue_};
    co_await awaiter;
    if (state->error)
        std::rethrow_exception(state->error);
    std::optional<IncomingRealtimeCheckpoint> value = std::move(state->value);
    co_return value;
}

void IncomingRealtimeKeychain::save(const IncomingRealtimeCheckpoint &checkpoint)
{
    {
        std::lock_guard<std::mutex> lock(shared_->mutex);
        // A checkpoint still waiting is brought up to date in place: the parts it shares with
        // this one (most often every end) are not copied again.
        IncomingRealtimeCheckpoint *waiting =
            shared_->pending ? std::get_if<IncomingRealtimeCheckpoint>(&*shared_->pending) : nullptr;
        // Either the slot is empty or an Erase waits in it; the checkpoint takes its place, so a
        // save after a remove wins.
        if (!waiting) {
            shared_->pending = Request(checkpoint);
        } else {
            waiting->sessionId = checkpoint.sessionId;
            if (waiting->cursors != checkpoint.cursors)
                waiting->cursors = checkpoint.cursors;
            if (waiting->ends != checkpoint.ends)
                waiting->ends = checkpoint.ends;
        }
    }
    scheduleAfterThisTurn();
}

void IncomingRealtimeKeychain::remove()
{
    {
        std::lock_guard<std::mutex> lock(shared_->mutex);
        // Replaces a waiting checkpoint too: save, save, remove in one turn leave a single Erase,
        // and writes() does not grow.
        shared_->pending = Request(Erase{});
    }
    scheduleAfterThisTurn();
}

void IncomingRealtimeKeychain::scheduleAfterThisTurn()
{
    if (armed_)
        return;
    armed_ = true;
    MainQueue::post([alive = std::weak_ptr<IncomingRealtimeKeychain *>(self_)]() {
        if (const std::shared_ptr<IncomingRealtimeKeychain *> self = alive.lock())
            (*self)->schedule();
    });
}

void IncomingRealtimeKeychain::schedule()
{
    armed_ = false;
    {
        std::lock_guard<std::mutex> lock(shared_->mutex);
        // The flush already queued has not taken its request yet, so it will pick up the newest
        // one.
        if (shared_->scheduled)
            return;
        shared_->scheduled = true;
    }
    queue_.async([shared = shared_]() { shared->flush(); });
}

int IncomingRealtimeKeychain::writes() const
{
    return shared_->writes.load();
}

bool IncomingRealtimeKeychain::drain(std::chrono::milliseconds timeout)
{
    // A request made in this turn is not on the queue yet, and waiting on the queue alone would
    // miss it.
    if (armed_)
        schedule();
    return queue_.drain(timeout);
}

}  // namespace velmora::realtime
