/*
 * Keeps a snapshot of the sound server's devices, built from three asynchronous requests that fill
 * one shared reading. When the connection becomes ready it subscribes to device events and starts
 * a reading; the last of the three answers publishes the result and tells the owner. Events that
 * arrive during a reading are folded into one further reading. Callbacks and state changes share
 * these fields without a lock of their own, so they rely on the main loop's lock.
 */
#include "engine/media/device_directory.h"

#include "engine/media/pulse_library.h"

#include <cstring>

namespace velmora::media {

namespace {

const ServerDevice *named(const std::vector<ServerDevice> &devices, const std::string &name)
{
    for (const ServerDevice &d : devices) {
        if (d.name == name)
            return &d;
    }
    return nullptr;
}

std::string text(const char *value)
{
    return value ? std::string(value) : std::string();
}

}  // namespace

const ServerDevice *ServerDevices::sink(const std::string &name) const
{
    return named(sinks, name);
}

const ServerDevice *ServerDevices::source(const std::string &name) const
{
    return named(sources, name);
}

// One reading of both lists and the defaults; published when all three answers are in.
struct DeviceDirectory::Reading {
    DeviceDirectory *directory = nullptr;
    // One for each request made in `read`: sinks, sources and server defaults.
    int pending = 3;
    bool failed = false;
    ServerDevices devices;
};

struct DeviceDirectory::Callbacks {
    // The operations of a lost connection are cancelled without their callbacks, so every
    // answer belongs to the reading under way.
    static void answered(pa_context *c, Reading *r)
    {
        // The answers may come in any order; whichever brings the count from 3 to 0 finishes the
        // reading, after which `r` is gone.
        if (--r->pending == 0)
            r->directory->finishReading(c);
    }

    static void sink(pa_context *c, const pa_sink_info *info, int eol, void *userdata)
    {
        auto *r = static_cast<Reading *>(userdata);
        // PulseAudio calls a list callback once per device with `eol` 0, then a last time with a
        // nonzero `eol`, negative on error. Only that last call counts as this list's answer, so a
        // server with two sinks makes three calls but lowers `pending` once.
        if (eol == 0 && info) {
            r->devices.sinks.push_back({info->index, text(info->name), info->sample_spec.channels, false});
            return;
        }
        if (eol < 0)
            r->failed = true;
        answered(c, r);
    }

    static void source(pa_context *c, const pa_source_info *info, int eol, void *userdata)
    {
        auto *r = static_cast<Reading *>(userdata);
        if (eol == 0 && info) {
            const char *deviceClass = info->proplist ? pa().proplist_gets(info->proplist, PA_PROP_DEVICE_CLASS) : nullptr;
            // Either sign is enough: the source is tied to a sink, or its properties give it the
            // monitor class. The property list may be null, hence the check before the lookup.
            const bool monitor = info->monitor_of_sink != PA_INVALID_INDEX ||
                                 (deviceClass && std::strcmp(deviceClass, "monitor") == 0);
            r->devices.sources.push_back({info->index, text(info->name), info->sample_spec.channels, monitor});
            return;
        }
        if (eol < 0)
            r->failed = true;
        answered(c, r);
    }

    static void server(pa_context *c, const pa_server_info *info, void *userdata)
    {
        auto *r = static_cast<Reading *>(userdata);
        if (info) {
            r->devices.defaultSink = text(info->default_sink_name);
            r->devices.defaultSource = text(info->default_source_name);
        } else {
            // The failure is only noted; the reading still waits for the other answers, because
            // their callbacks hold the same pointer.
            r->failed = true;
        }
        answered(c, r);
    }

    static void event(pa_context *c, pa_subscription_event_type_t event, std::uint32_t, void *userdata)
    {
        const auto facility = event & PA_SUBSCRIPTION_EVENT_FACILITY_MASK;
        const auto type = event & PA_SUBSCRIPTION_EVENT_TYPE_MASK;
        // devices that came or went, or a new default; volume and state changes do not matter
        const bool device = facility == PA_SUBSCRIPTION_EVENT_SINK || facility == PA_SUBSCRIPTION_EVENT_SOURCE;
        if ((device && type != PA_SUBSCRIPTION_EVENT_CHANGE) || facility == PA_SUBSCRIPTION_EVENT_SERVER)
            static_cast<DeviceDirectory *>(userdata)->read(c);
    }
};

DeviceDirectory::DeviceDirectory(std::function<void()> changed) : changed_(std::move(changed))
{
    published_.status = ServerDevices::Status::Loading;
}

DeviceDirectory::~DeviceDirectory()
{
    delete reading_;
}

void DeviceDirectory::contextChanged(PulseContext &pulse, PulseContext::State state)
{
    // only a connection being made or read can keep someone waiting for its outcome; the loss
    // of one already read is not told (its streams report their own failures)
    const bool awaited = published_.status == ServerDevices::Status::Loading;
    // a reading of a lost connection never finishes
    delete reading_;
    reading_ = nullptr;
    readAgain_ = false;
    // Clears the lists at once, so no device of the previous connection can be found while the
    // next one is being made. Pointers obtained from `sink` or `source` do not survive this.
    published_ = ServerDevices();
    switch (state) {
    case PulseContext::State::Connecting:
        published_.status = ServerDevices::Status::Loading;
        return;
    case PulseContext::State::Ready:
        break;
    default:
        published_.status = ServerDevices::Status::Unavailable;
        if (awaited && changed_)
            changed_();
        return;
    }
    published_.status = ServerDevices::Status::Loading;
    pa_context *context = pulse.context();
    // Subscribing comes before the first reading so that a device plugged in while the lists are
    // on their way still raises an event and leads to a second reading.
    pa().context_set_subscribe_callback(context, &Callbacks::event, this);
    const auto mask = static_cast<pa_subscription_mask_t>(PA_SUBSCRIPTION_MASK_SINK | PA_SUBSCRIPTION_MASK_SOURCE |
                                                          PA_SUBSCRIPTION_MASK_SERVER);
    if (pa_operation *op = pa().context_subscribe(context, mask, nullptr, nullptr))
        pa().operation_unref(op);
    read(context);
}

void DeviceDirectory::read(pa_context *context)
{
    // One flag is enough for any number of events: five of them during a reading cause a single
    // repeat, which sees the effect of all five.
    if (reading_) {
        readAgain_ = true;
        return;
    }
    auto *r = new Reading();
    r->directory = this;
    pa_operation *ops[] = {
        pa().context_get_sink_info_list(context, &Callbacks::sink, r),
        pa().context_get_source_info_list(context, &Callbacks::source, r),
        pa().context_get_server_info(context, &Callbacks::server, r),
    };
    // A reading needs all three answers. If one request could not be made, the others are
    // cancelled so that no callback reaches `r` after it is deleted below.
    const bool started = ops[0] && ops[1] && ops[2];
    for (pa_operation *op : ops) {
        if (!op)
            continue;
        // a connection that refuses requests is about to fail; its loss is reported then
        if (!started)
            pa().operation_cancel(op);
        pa().operation_unref(op);
    }
    if (!started) {
        delete r;
        return;
    }
    // Setting this after the requests is in time, since their answers are delivered by the main
    // loop, which cannot run them until this call lets it go on.
    reading_ = r;
}

void DeviceDirectory::finishReading(pa_context *context)
{
    Reading *reading = reading_;
    // Cleared first, because `read` below would otherwise take the finished reading for one under
    // way and only set the flag again.
    reading_ = nullptr;
    // A failed reading leaves the published lists as they were; `changed_` runs in both cases.
    if (!reading->failed) {
        reading->devices.status = ServerDevices::Status::Ready;
        published_ = std::move(reading->devices);
    }
    delete reading;
    if (readAgain_) {
        readAgain_ = false;
        read(context);
    }
    if (changed_)
        changed_();
}

}  // namespace velmora::media
