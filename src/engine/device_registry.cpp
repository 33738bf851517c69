/*
 * Keeps the live audio streams and the saved pair of device UIDs, and switches the streams when a
 * new pair is chosen. A request goes through queue_ into op_, the one operation in progress, whose
 * phase runs from Waiting to Moving and Confirming, stream by stream, or into RollingBack after a
 * failure. deadline_ bounds the request and then its rollback, while step_ carries polls and
 * deferred continuations. Answers may come late, so they are matched against token_ or the
 * operation's id before they touch op_. finish() is the normal end: it drops op_, calls `done` and
 * starts the next request.
 */
#include "engine/device_registry.h"

#include "engine/engine_errno.h"
#include "engine/media/audio_session.h"

#include <utility>
#include <vector>

namespace velmora::engine {

using media::ServerDevice;
using media::ServerDevices;
using media::StreamDirection;
using media::StreamHandle;

namespace {

bool isInput(const StreamHandle &stream)
{
    return stream.direction() == StreamDirection::Recorder;
}

bool connected(const StreamHandle &stream)
{
    return stream.streamIndex() != media::kNoIndex;
}

// The device a stream that has not connected yet asked for ("" = the default).
std::string requested(const StreamHandle &stream)
{
    std::string name = stream.requestedDevice();
    return name == "default" ? std::string() : name;
}

// A connected stream is judged by the index it reports, one not yet connected by the name it asked
// for. An unnamed request matches only a target reached as the default: if "usb" was chosen by
// name, a stream that asked for "" is off target even while "usb" is the default.
bool onTarget(const StreamHandle &stream, const ResolvedDevice &target)
{
    if (connected(stream))
        return stream.deviceIndex() == target.index;
    const std::string name = requested(stream);
    return name.empty() ? target.isDefault : name == target.name;
}

const ServerDevice *usable(const ServerDevices &devices, const std::string &name, bool input)
{
    const ServerDevice *d = input ? devices.source(name) : devices.sink(name);
    return d && d->channels > 0 ? d : nullptr;
}

}  // namespace

int resolve_device(const ServerDevices &devices, const std::string &uid, bool input, bool allowFallback,
                   ResolvedDevice *device, bool *fallback)
{
    *device = ResolvedDevice();
    *fallback = false;
    const bool ready = devices.status == ServerDevices::Status::Ready;
    if (!uid.empty()) {
        // While the devices are not Ready the look-up is skipped, and a named UID ends in ENODEV
        // either way; with allowFallback, *fallback is already true by then.
        const ServerDevice *d = ready ? usable(devices, uid, input) : nullptr;
        // a monitor records a sink's output: never a microphone of its own
        if (d && !(input && d->monitor)) {
            device->index = d->index;
            device->name = d->name;
            return 0;
        }
        if (!allowFallback)
            return VELMORA_ENODEV;
        *fallback = true;
    }
    // the default is whatever the server takes for it, a monitor included
    const std::string &name = input ? devices.defaultSource : devices.defaultSink;
    const ServerDevice *d = ready && !name.empty() ? usable(devices, name, input) : nullptr;
    if (!d)
        return VELMORA_ENODEV;
    device->index = d->index;
    device->name = d->name;
    device->isDefault = true;
    return 0;
}

struct DeviceRegistry::Request {
    bool select = false;
    std::string input;
    std::string output;
    bool allowFallback = false;
    Done done;
};

// The request in progress. proceed() fills the targets and the list, moveNext() and confirm() walk
// it with `current`, and fail() walks it again from the start to undo the moves.
struct DeviceRegistry::Operation {
    enum class Phase { Waiting, Moving, Confirming, RollingBack };

    // One stream to switch.
    struct Item {
        StreamHandle *stream = nullptr;  // none once it is gone
        ResolvedDevice target;
        std::string previous;  // its device before ("" = the default)
        bool touched = false;  // a move was asked for
        // An answer to the move back is still due. Clearing it with the first answer, or when the
        // stream goes, keeps one item from being counted down twice.
        bool rollingBack = false;
    };

    // Rollback moves run at the same time, so their answers are matched by this id, which stays
    // fixed for the operation, and not by token_, which names one step.
    std::uint64_t id = 0;
    Request request;
    Phase phase = Phase::Waiting;
    ResolvedDevice input;
    ResolvedDevice output;
    bool inputFallback = false;
    bool outputFallback = false;
    std::vector<Item> items;
    std::size_t current = 0;
    std::uint64_t confirmUntil = 0;
    int error = 0;
    unsigned rollbacks = 0;  // rollback answers still to come
};

DeviceRegistry::DeviceRegistry(Clock &clock, DeviceSource &source, Limits limits)
    : clock_(clock), source_(source), limits_(limits), deadline_(clock.makeTimer()), step_(clock.makeTimer()),
      life_(std::make_shared<int>(0))
{
}

DeviceRegistry::~DeviceRegistry()
{
    clear();
}

int DeviceRegistry::add(StreamHandle &stream)
{
    if (count_ >= kMaxAudioStreams)
        return VELMORA_EINVAL;
    const bool input = isInput(stream);
    const std::string &saved = input ? savedInput_ : savedOutput_;
    const ServerDevices devices = source_.devices();
    if (devices.status == ServerDevices::Status::Ready) {
        ResolvedDevice device;
        bool fallback = false;
        if (const int err = resolve_device(devices, saved, input, true, &device, &fallback))
            return err;
        // the default stays unnamed: the stream opens on the server's default of that moment
        stream.setDevice(device.isDefault ? std::string() : device.name);
    } else if (!saved.empty()) {
        stream.setDevice(saved);  // the server checks it when the stream connects
    }
    slots_[count_++] = &stream;
    return 0;
}

void DeviceRegistry::remove(StreamHandle &stream)
{
    for (std::size_t i = 0; i < count_; ++i) {
        if (slots_[i] == &stream) {
            // The last stream fills the gap: with three kept, removing slot 0 puts slot 2 there
            // and empties slot 2. Slot numbers are therefore not stable across removals.
            slots_[i] = slots_[--count_];
            slots_[count_] = nullptr;
            break;
        }
    }
    if (!op_)
        return;
    // its answer will not come; the operation goes on later, not inside the stream's destruction
    for (std::size_t i = 0; i < op_->items.size(); ++i) {
        Operation::Item &item = op_->items[i];
        if (item.stream != &stream)
            continue;
        item.stream = nullptr;
        const std::uint64_t id = op_->id;
        if (op_->phase == Operation::Phase::RollingBack) {
            if (item.rollingBack) {
                item.rollingBack = false;
                if (--op_->rollbacks == 0)
                    step_->start(0, [this, id] {
                        if (op_ && op_->id == id)
                            finish(op_->error, velmora_audio_state{});
                    });
            }
        } else if (i == op_->current) {
            // The new token voids a move answer or poll still due for the lost stream, and
            // starting step_ replaces a running poll.
            const std::uint64_t token = ++token_;
            step_->start(0, [this, token] {
                if (op_ && token == token_) {
                    ++op_->current;
                    moveNext();
                }
            });
        }
    }
}

void DeviceRegistry::clear()
{
    count_ = 0;
    for (StreamHandle *&s : slots_)
        s = nullptr;
    savedInput_.clear();
    savedOutput_.clear();
    deadline_->cancel();
    step_->cancel();
    ++token_;
    // The callbacks are gathered while op_ and queue_ are emptied and run last, so one that calls
    // back into the registry finds it already cleared.
    std::vector<Done> waiting;
    if (op_)
        waiting.push_back(std::move(op_->request.done));
    op_.reset();
    for (auto &r : queue_)
        waiting.push_back(std::move(r->done));
    queue_.clear();
    const velmora_audio_state none{};
    for (Done &done : waiting) {
        if (done)
            done(VELMORA_ENOTCONN, none);
    }
}

void DeviceRegistry::select(const std::string &inputUid, const std::string &outputUid, bool allowFallback,
                            Done done)
{
    // The length check comes before the queue, so a 512-byte UID is refused at once, ahead of
    // requests still waiting, while one of 511 bytes is queued.
    if (inputUid.size() >= kDeviceUidLimit || outputUid.size() >= kDeviceUidLimit) {
        if (done)
            done(VELMORA_EINVAL, velmora_audio_state{});
        return;
    }
    auto r = std::make_unique<Request>();
    r->select = true;
    r->input = inputUid;
    r->output = outputUid;
    r->allowFallback = allowFallback;
    r->done = std::move(done);
    queue_.push_back(std::move(r));
    startNext();
}

void DeviceRegistry::query(Done done)
{
    auto r = std::make_unique<Request>();
    r->done = std::move(done);
    queue_.push_back(std::move(r));
    startNext();
}

void DeviceRegistry::devicesChanged()
{
    if (op_ && op_->phase == Operation::Phase::Waiting &&
        source_.devices().status != ServerDevices::Status::Loading)
        proceed();
}

// Drains the queue in a loop instead of by recursion. begin() may run a request to its end, and
// its `done` and finish() then call in here again; starting_ turns those calls back, and the loop
// picks up what they queued.
void DeviceRegistry::startNext()
{
    // a request that ends at once may queue the next one from its `done`
    if (starting_)
        return;
    starting_ = true;
    while (!op_ && !queue_.empty()) {
        op_ = std::make_unique<Operation>();
        op_->id = ++operations_;
        op_->request = std::move(*queue_.front());
        queue_.pop_front();
        begin();
    }
    starting_ = false;
}

void DeviceRegistry::begin()
{
    deadline_->start(limits_.requestMs, [this] { expired(); });
    source_.reconnect();
    if (source_.devices().status == ServerDevices::Status::Loading)
        return;  // Waiting until the devices are read
    proceed();
}

void DeviceRegistry::proceed()
{
    const ServerDevices devices = source_.devices();
    // A query succeeds even when the devices are not Ready; a saved UID that is not empty then
    // shows as a fallback.
    if (!op_->request.select) {
        finish(0, state(devices));
        return;
    }
    Operation &op = *op_;
    // The output is resolved only after the input succeeded, and no stream has been touched when
    // either fails, so there is nothing to roll back.
    if (int err = resolve_device(devices, op.request.input, true, op.request.allowFallback, &op.input,
                                 &op.inputFallback);
        err || (err = resolve_device(devices, op.request.output, false, op.request.allowFallback, &op.output,
                                     &op.outputFallback))) {
        finish(err, velmora_audio_state{});
        return;
    }
    appendChanges();
    moveNext();
}

// Adds every kept stream that is not on its target and not listed yet, in slot order.
bool DeviceRegistry::appendChanges()
{
    Operation &op = *op_;
    bool added = false;
    for (std::size_t i = 0; i < count_; ++i) {
        StreamHandle *s = slots_[i];
        bool listed = false;
        // A listed stream is not added twice even if it is off its target again, which keeps the
        // repeated scan in moveNext() from going on without end.
        for (const Operation::Item &item : op.items)
            listed = listed || item.stream == s;
        const ResolvedDevice &target = isInput(*s) ? op.input : op.output;
        if (listed || onTarget(*s, target))
            continue;
        Operation::Item item;
        item.stream = s;
        item.target = target;
        item.previous = connected(*s) ? s->deviceName() : requested(*s);
        op.items.push_back(std::move(item));
        added = true;
    }
    return added;
}

// Moves the stream at `current`, or completes the switch when the list is used up. An empty list
// counts as used up, so a choice already in force is saved without a single move.
void DeviceRegistry::moveNext()
{
    Operation &op = *op_;
    op.phase = Operation::Phase::Moving;
    while (op.current < op.items.size() && !op.items[op.current].stream)
        ++op.current;
    if (op.current == op.items.size()) {
        // streams made meanwhile opened on the old choice: they follow too
        if (appendChanges()) {
            moveNext();
            return;
        }
        // The choice is saved only here, after the last confirmation, so a failed switch leaves
        // the old UIDs for add() to use.
        savedInput_ = op.request.input;
        savedOutput_ = op.request.output;
        velmora_audio_state result = state(source_.devices());
        result.input_fallback = op.inputFallback;
        result.output_fallback = op.outputFallback;
        finish(0, result);
        return;
    }
    Operation::Item &item = op.items[op.current];
    item.touched = true;
    // A fresh token ties the answer to this one move. The weak pointer tells whether the registry
    // itself still exists, which must be checked before `this` is used.
    const std::uint64_t token = ++token_;
    std::weak_ptr<int> life = life_;
    const int err = item.stream->move(item.target.name, [this, life, token](bool moved) {
        if (!life.expired())
            moveAnswered(token, moved);
    });
    if (err)
        fail(err);
}

void DeviceRegistry::moveAnswered(std::uint64_t token, bool moved)
{
    if (!op_ || token != token_)
        return;
    if (!moved) {
        fail(VELMORA_ENODEV);  // the server refused the device
        return;
    }
    op_->phase = Operation::Phase::Confirming;
    op_->confirmUntil = clock_.nowMs() + limits_.confirmMs;
    confirm();
}

// Polls through step_ until the stream reports its target, testing the match before the time. With
// the default limits an answer at 1000 ms sets confirmUntil to 1500, polls follow about 10 ms
// apart, and a match found at 1500 still passes.
void DeviceRegistry::confirm()
{
    Operation &op = *op_;
    Operation::Item &item = op.items[op.current];
    if (!item.stream || onTarget(*item.stream, item.target)) {
        ++op.current;
        moveNext();
        return;
    }
    // some servers answer a move before the stream's own report of it
    if (clock_.nowMs() >= op.confirmUntil) {
        fail(VELMORA_EIO);
        return;
    }
    const std::uint64_t token = token_;
    step_->start(limits_.confirmPollMs, [this, token] {
        if (op_ && token == token_ && op_->phase == Operation::Phase::Confirming)
            confirm();
    });
}

// Undoes the switch after a failure at `current`. The deadline starts again with rollbackMs, so
// time already spent does not shorten the rollback, and `err` stays the result whatever the
// rollback brings.
void DeviceRegistry::fail(int err)
{
    Operation &op = *op_;
    op.error = err;
    op.phase = Operation::Phase::RollingBack;
    step_->cancel();
    ++token_;  // a late answer of the move under way is not a rollback's
    deadline_->start(limits_.rollbackMs, [this] { expired(); });
    const std::uint64_t id = op.id;
    const ServerDevices devices = source_.devices();
    std::weak_ptr<int> life = life_;
    // held while the moves are asked for: an answer that comes at once cannot end it yet
    op.rollbacks = 1;
    // Runs up to and including `current`, whose move may have taken effect although it was not
    // confirmed in time.
    for (std::size_t i = 0; i <= op.current && i < op.items.size(); ++i) {
        Operation::Item &item = op.items[i];
        if (!item.stream || !item.touched)
            continue;
        std::string back = item.previous;
        if (back.empty()) {
            // A stream not yet connected can go back to asking for the default by an empty name; a
            // connected one needs a real name to move to, the server's present default.
            if (!connected(*item.stream)) {
                item.stream->setDevice(std::string());
                continue;
            }
            back = isInput(*item.stream) ? devices.defaultSource : devices.defaultSink;
        }
        if (back.empty())
            continue;
        item.rollingBack = true;
        // The count starts at 1 and rises before each move. With two streams it reaches 3, the
        // decrement after the loop leaves 2, and the two answers bring it to 0, where the
        // operation finishes.
        ++op.rollbacks;
        StreamHandle *stream = item.stream;
        // a stream that cannot go back stays where it is
        if (stream->move(back, [this, life, id, i](bool) {
                if (!life.expired())
                    rollbackAnswered(id, i);
            })) {
            op.items[i].rollingBack = false;
            --op.rollbacks;
        }
    }
    if (--op.rollbacks == 0)
        finish(err, velmora_audio_state{});
}

void DeviceRegistry::rollbackAnswered(std::uint64_t id, std::size_t index)
{
    if (!op_ || op_->id != id || op_->phase != Operation::Phase::RollingBack)
        return;
    Operation::Item &item = op_->items[index];
    if (!item.rollingBack)
        return;
    item.rollingBack = false;
    if (--op_->rollbacks == 0)
        finish(op_->error, velmora_audio_state{});
}

// What running out of time means depends on the phase: a switch half done is rolled back under a
// new deadline, while a rollback is cut short and reports the error that caused it.
void DeviceRegistry::expired()
{
    if (!op_)
        return;
    switch (op_->phase) {
    case Operation::Phase::Waiting:
        proceed();  // the devices could not be read in time: nothing resolves
        break;
    case Operation::Phase::Moving:
    case Operation::Phase::Confirming:
        fail(VELMORA_EIO);
        break;
    case Operation::Phase::RollingBack:
        finish(op_->error, velmora_audio_state{});
        break;
    }
}

// op_ is emptied before `done` runs, so the callback sees busy() false and may queue another
// request. It is moved out first because it lives in op_.
void DeviceRegistry::finish(int result, const velmora_audio_state &state)
{
    deadline_->cancel();
    step_->cancel();
    ++token_;
    Done done = std::move(op_->request.done);
    op_.reset();
    if (done)
        done(result, state);
    startNext();
}

// The fallback flags come from the saved UIDs as they resolve now, even during an interruption.
// Device indexes and active flags come from running streams and stay zero while the session is
// interrupted.
velmora_audio_state DeviceRegistry::state(const ServerDevices &devices) const
{
    velmora_audio_state s{};
    ResolvedDevice ignored;
    bool fallback = false;
    (void)resolve_device(devices, savedInput_, true, true, &ignored, &fallback);
    s.input_fallback = fallback;
    (void)resolve_device(devices, savedOutput_, false, true, &ignored, &fallback);
    s.output_fallback = fallback;
    if (media::audiosess_is_interrupted())
        return s;
    // a later running stream of a direction wins
    for (std::size_t i = 0; i < count_; ++i) {
        const StreamHandle &stream = *slots_[i];
        if (!stream.running())
            continue;
        if (isInput(stream)) {
            s.input_device = stream.deviceIndex();
            s.input_active = 1;
        } else {
            s.output_device = stream.deviceIndex();
            s.output_active = 1;
        }
    }
    return s;
}

}  // namespace velmora::engine
