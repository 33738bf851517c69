/*
 * Keeps one interruption flag for the process and passes each value it is given to the registered
 * elements, which it does not own.
 */
#include "engine/media/audio_session.h"

#include <algorithm>
#include <atomic>
#include <vector>

namespace velmora::media {

namespace {

std::atomic<bool> g_interrupted{false};
std::vector<AudioSessionElement *> g_elements;

}  // namespace

void audiosess_interrupt(bool interrupted)
{
    // Stored before the fan-out, so a handler that reads the flag sees the new value.
    g_interrupted.store(interrupted);
    // a copy: a handler may add or remove elements
    const std::vector<AudioSessionElement *> elements = g_elements;
    for (AudioSessionElement *e : elements) {
        // An earlier handler may have removed this element, and its owner may have freed it.
        if (std::find(g_elements.begin(), g_elements.end(), e) != g_elements.end())
            e->interruptionChanged(interrupted);
    }
}

bool audiosess_is_interrupted()
{
    return g_interrupted.load();
}

void audiosess_add(AudioSessionElement *element)
{
    if (element && std::find(g_elements.begin(), g_elements.end(), element) == g_elements.end())
        g_elements.push_back(element);
}

void audiosess_remove(AudioSessionElement *element)
{
    std::erase(g_elements, element);
}

}  // namespace velmora::media
