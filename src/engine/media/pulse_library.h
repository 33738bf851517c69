// libpulse, loaded when the audio driver first needs the sound server rather than linked: a
// phone that registers and waits maps none of its libraries (about twenty come with it), and
// starts without relocating them.
//
// The driver's files call the server through pa() once pulse_library_load() has succeeded;
// the library stays loaded until the process ends.
#pragma once

#include <pulse/pulseaudio.h>

namespace velmora::media {

// The functions of libpulse that the driver uses (without their "pa_" prefix).
#define VELMORA_PULSE_FUNCTIONS(X)                                                                \
    X(context_connect)                                                                            \
    X(context_disconnect)                                                                         \
    X(context_errno)                                                                              \
    X(context_get_server_info)                                                                    \
    X(context_get_sink_info_list)                                                                 \
    X(context_get_source_info_list)                                                               \
    X(context_get_state)                                                                          \
    X(context_move_sink_input_by_name)                                                            \
    X(context_move_source_output_by_name)                                                         \
    X(context_new_with_proplist)                                                                  \
    X(context_rttime_new)                                                                         \
    X(context_set_state_callback)                                                                 \
    X(context_set_subscribe_callback)                                                             \
    X(context_subscribe)                                                                          \
    X(context_unref)                                                                              \
    X(mainloop_api_once)                                                                          \
    X(operation_cancel)                                                                           \
    X(operation_unref)                                                                            \
    X(proplist_free)                                                                              \
    X(proplist_gets)                                                                              \
    X(proplist_new)                                                                               \
    X(proplist_sets)                                                                              \
    X(rtclock_now)                                                                                \
    X(stream_begin_write)                                                                         \
    X(stream_connect_playback)                                                                    \
    X(stream_connect_record)                                                                      \
    X(stream_cork)                                                                                \
    X(stream_disconnect)                                                                          \
    X(stream_drop)                                                                                \
    X(stream_get_context)                                                                         \
    X(stream_get_device_index)                                                                    \
    X(stream_get_device_name)                                                                     \
    X(stream_get_index)                                                                           \
    X(stream_get_state)                                                                           \
    X(stream_is_corked)                                                                           \
    X(stream_new_with_proplist)                                                                   \
    X(stream_peek)                                                                                \
    X(stream_readable_size)                                                                       \
    X(stream_set_read_callback)                                                                   \
    X(stream_set_state_callback)                                                                  \
    X(stream_set_write_callback)                                                                  \
    X(stream_unref)                                                                               \
    X(stream_write)                                                                               \
    X(threaded_mainloop_free)                                                                     \
    X(threaded_mainloop_get_api)                                                                  \
    X(threaded_mainloop_lock)                                                                     \
    X(threaded_mainloop_new)                                                                      \
    X(threaded_mainloop_start)                                                                    \
    X(threaded_mainloop_stop)                                                                     \
    X(threaded_mainloop_unlock)                                                                   \
    X(usec_to_bytes)

// A table of function pointers, one for each name in the list, all null at first. load() fills a
// local table and copies it to the shared one only when every lookup has succeeded, so pa() shows
// either no function or all of them, never a part. Before that, a call through a member would go
// through a null pointer. The copy happens while the result of pulse_library_load() is being
// initialized, so a thread that has received 0 from it sees the full table and needs no lock to
// read it.
struct PulseLibrary {
// The type comes from the libpulse header, so X(stream_cork) becomes a member stream_cork with the
// exact type of &::pa_stream_cork. decltype does not evaluate its operand, so naming the function
// here adds no reference for the linker, and the program still starts without the library. A name
// that the header does not declare fails to compile. An inline helper of the header would compile,
// but dlsym() finds only exported symbols, so listing one would make the whole load fail.
#define VELMORA_PULSE_MEMBER(name) decltype(&::pa_##name) name = nullptr;
    // The same list makes the members here and the dlsym() lookups in load(), so a new function
    // needs one new entry and the two cannot drift apart. Each entry is also a requirement: when
    // the installed libpulse lacks just one of them, load() gives up the library as a whole. The
    // semicolon is part of the member macro, so the list itself has no separators.
    VELMORA_PULSE_FUNCTIONS(VELMORA_PULSE_MEMBER)
#undef VELMORA_PULSE_MEMBER
};

// Loads libpulse and looks up its functions, once (any thread; later calls return the first
// outcome). 0, or VELMORA_ENOENT when the library or one of the functions is missing.
int pulse_library_load();

// The library's functions; only after pulse_library_load() has returned 0.
const PulseLibrary &pa();

}  // namespace velmora::media
