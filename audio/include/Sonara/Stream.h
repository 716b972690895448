// Sonara::Stream: one sound or piece of music, played through the library's mixer.
//
// A stream binds one input (an SDL_RWops), one decoder and optionally one resampler, which it
// takes over. Constructing it neither opens the decoder nor plays; play() opens it (open()),
// registers the stream with the mixer and lets it sound one device buffer period later.
//
// Every operation holds the SDL audio device lock while it touches the stream, so operations
// from any engine thread are serialised with each other and with the mixer. Finish and loop
// callbacks run on SDL's audio thread inside the mixer with that lock held; they may call
// operations of any stream and may destroy their own stream, but must not destroy another
// stream that is playing. Times are in microseconds; fades have millisecond resolution.
#pragma once

#include <Sonara/Export.h>

#include <SDL_rwops.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>

namespace Sonara {

class Decoder;
class Processor;
class Resampler;
class Stream_priv;

class SONARA_EXPORT Stream {
public:
    using Callback = std::function<void(Stream&)>;

    // Reads the file `fileName` (opened with SDL_RWFromFile, closed by the stream).
    Stream(const std::string& fileName, std::unique_ptr<Decoder> decoder);
    Stream(const std::string& fileName, std::unique_ptr<Decoder> decoder,
        std::unique_ptr<Resampler> resampler);
    // Reads `rwops`, which the stream closes on destruction when `closeRwops` is true.
    Stream(SDL_RWops* rwops, std::unique_ptr<Decoder> decoder, std::unique_ptr<Resampler> resampler,
        bool closeRwops);
    Stream(SDL_RWops* rwops, std::unique_ptr<Decoder> decoder, bool closeRwops);

    // The engine calls the virtual operations through their slots: keep their order and number.
    // Unregisters the stream without calling its finish callback.
    virtual ~Stream();
    Stream(const Stream&) = delete;
    Stream& operator=(const Stream&) = delete;

    // Opens the decoder on the input; true at once when already open. False, with SDL's error
    // text set, when there is no decoder, no input, or the decoder refuses the input.
    virtual bool open();
    // Plays the data `iterations` times (0: endlessly), fading in over `fadeTime`. True without
    // any change when the stream plays already. Neither rewinds nor resumes a paused stream.
    virtual bool play(
        int iterations = 1, std::chrono::microseconds fadeTime = std::chrono::microseconds::zero());
    // Stops at once (rewinding, no callback) or after a fade-out that ends with the finish
    // callback.
    virtual void stop(std::chrono::microseconds fadeTime = std::chrono::microseconds::zero());
    // Pauses at once or at the end of a fade-out; a paused stream stays registered.
    virtual void pause(std::chrono::microseconds fadeTime = std::chrono::microseconds::zero());
    virtual void resume(std::chrono::microseconds fadeTime = std::chrono::microseconds::zero());
    // Rewinds the decoder; samples a resampler holds already still come out first.
    virtual bool rewind();
    // Volume, never below 0; above 1 amplifies.
    virtual void setVolume(float volume);
    virtual float volume() const;
    // -1 (left) to 1 (right).
    virtual void setStereoPosition(float position);
    virtual float getStereoPosition() const;
    // A muted stream keeps running in time but adds nothing to the mix.
    virtual void mute();
    virtual void unmute();
    virtual bool isMuted() const;
    virtual bool isPlaying() const;
    virtual bool isPaused() const;
    virtual std::chrono::microseconds duration() const;
    // Forwards to the decoder; the stream is not opened first.
    virtual bool seekToTime(std::chrono::microseconds pos);

    // Appends a processor to the chain, unless it is empty or listed already.
    void addProcessor(std::shared_ptr<Processor> processor);
    void removeProcessor(Processor* processor);
    void clearProcessors();

    // Called when the last iteration ends or a faded stop completes.
    void setFinishCallback(Callback callback);
    // Called when a stream with a finite iteration count wraps around and plays on.
    void setLoopCallback(Callback callback);
    void unsetFinishCallback();
    void unsetLoopCallback();
    // Call the stored callback, if any. They take no lock: the mixer calls them with the
    // audio device locked.
    void invokeFinishCallback();
    void invokeLoopCallback();

private:
    friend class Stream_priv;
    const std::unique_ptr<Stream_priv> d;
};

} // namespace Sonara
