// Sonara::Processor: a per-stream processing hook.
//
// Derive from it and hand it to Stream::addProcessor as a shared pointer; one processor may
// serve several streams. The mixer calls process() on SDL's audio thread, with the audio device
// locked, once per processor for every stretch of samples it pulls from the stream: `source`
// holds `count` interleaved samples at the output's rate and channel count, before volume,
// fade, stereo position and mute, and `dest` (a separate buffer) must be filled with `count`
// processed samples, which replace the stream's samples and feed the next processor. process()
// runs in real time: it should not block or allocate.
#pragma once

#include <Sonara/Export.h>

namespace Sonara {

class SONARA_EXPORT Processor {
public:
    Processor();
    // The engine calls the virtual operations through their slots: keep their order and number.
    virtual ~Processor();

    virtual void process(float* dest, const float* source, int count) = 0;
};

} // namespace Sonara
