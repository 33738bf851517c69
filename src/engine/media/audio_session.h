// The process-wide audio interruption flag and the audio session's elements.
//
// The platform's call audio session gates all call audio: while it is inactive the flag is
// set, every live player and recorder is stopped (its stream corked), and the layers that
// could start audio (call media start, the hold machine, the local ringback, the device
// registry) read the flag and keep audio stopped. Everything here runs on the SIP thread.
#pragma once

namespace velmora::media {

// One live player or recorder: told when the session is interrupted or resumes.
class AudioSessionElement {
public:
    virtual ~AudioSessionElement() = default;
    virtual void interruptionChanged(bool interrupted) = 0;
};

// Stores the flag (also when no element exists), then tells every element.
void audiosess_interrupt(bool interrupted);
// The stored flag; false until the first audiosess_interrupt(true).
bool audiosess_is_interrupted();

// Elements register while they live; an element may unregister itself from its handler.
void audiosess_add(AudioSessionElement *element);
void audiosess_remove(AudioSessionElement *element);

}  // namespace velmora::media
