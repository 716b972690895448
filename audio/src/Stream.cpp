// Sonara::Stream: the playback controls. They only change the stream's state under the audio
// device lock, register or unregister it and forward to the decoder; the mixer (stream_p.cpp)
// does the audio work.
#include <Sonara/Stream.h>

#include <Sonara/Decoder.h>
#include <Sonara/Processor.h>
#include <Sonara/Resampler.h>
#include <Sonara/Sonara.h>

#include "stream_p.h"

#include <SDL_error.h>

#include <algorithm>

namespace Sonara {

namespace {

// The input of a file-name constructor; records why it is missing when SDL cannot open it.
SDL_RWops* openFile(const std::string& fileName, std::string& error)
{
    SDL_RWops* rwops = SDL_RWFromFile(fileName.c_str(), "rb");
    // The failure is only recorded: the constructor that called this still completes, and open()
    // later reports the text.
    if (rwops == nullptr)
        error = "Cannot open audio file \"" + fileName + "\": " + SDL_GetError();
    return rwops;
}

// Whole milliseconds, cut toward zero: 1,999 us gives 1.
int64_t toMilliseconds(std::chrono::microseconds t)
{
    return t.count() / 1000;
}

} // namespace

Stream::Stream(const std::string& fileName, std::unique_ptr<Decoder> decoder)
    : Stream(fileName, std::move(decoder), nullptr)
{
}

// The private part starts without an input and with closeRwops set. The file is opened in the body
// because the error text is stored in that private part, which must exist first.
Stream::Stream(const std::string& fileName, std::unique_ptr<Decoder> decoder,
    std::unique_ptr<Resampler> resampler)
    : d(std::make_unique<Stream_priv>(
        this, std::move(decoder), std::move(resampler), nullptr, true))
{
    d->fRwops = openFile(fileName, d->fInputError);
}

Stream::Stream(SDL_RWops* rwops, std::unique_ptr<Decoder> decoder,
    std::unique_ptr<Resampler> resampler, bool closeRwops)
    : d(std::make_unique<Stream_priv>(
        this, std::move(decoder), std::move(resampler), rwops, closeRwops))
{
}

Stream::Stream(SDL_RWops* rwops, std::unique_ptr<Decoder> decoder, bool closeRwops)
    : Stream(rwops, std::move(decoder), nullptr, closeRwops)
{
}

// The stream is stopped under the device lock, and the inner scope gives the lock back before the
// private part is destroyed.
Stream::~Stream()
{
    {
        DeviceLock lock;
        d->fStop();
    }
    // A callback of this stream that is running now must not touch it again.
    if (d->fInvocationAlive != nullptr)
        *d->fInvocationAlive = false;
}

// Does nothing on a stream that is already open. The flag is set last, so after a failure the next
// call goes through all the checks again.
bool Stream::open()
{
    DeviceLock lock;
    if (d->fIsOpen)
        return true;
    if (!d->fDecoder) {
        SDL_SetError("Cannot open stream: it has no decoder.");
        return false;
    }
    if (d->fRwops == nullptr) {
        if (d->fInputError.empty())
            SDL_SetError("Cannot open stream: it has no input.");
        else
            SDL_SetError("%s", d->fInputError.c_str());
        // The text went through "%s" because a file name in it may hold percent signs, which SDL
        // would otherwise read as format directives.
        return false;
    }
    if (!d->fDecoder->open(d->fRwops))
        return false;
    // Comes after the decoder's open(), since setSpec() asks the decoder for its rate to size the
    // input buffer.
    if (d->fResampler)
        d->fResampler->setSpec(Sonara::sampleRate(), Sonara::channelCount(), Sonara::frameSize());
    d->fIsOpen = true;
    return true;
}

// open() takes and releases the device lock itself, before this method takes it for the state
// changes. On a stream that already plays the call succeeds but leaves its iterations and fade as
// they are.
bool Stream::play(int iterations, std::chrono::microseconds fadeTime)
{
    if (!open())
        return false;
    DeviceLock lock;
    if (d->fIsPlaying)
        return true;
    // One reading serves both the start of playback and the start of the fade, so the two cannot
    // differ.
    const Uint32 now = Stream_priv::fTickSource();
    d->fCurrentIteration = 0;
    d->fWantedIterations = iterations;
    d->fPlayStartTick = now;
    d->fStartPending = true;
    if (fadeTime.count() > 0) {
        d->fFadingOut = false;
        d->fFadeInStartTick = static_cast<int32_t>(now);
        d->fFadeInDuration = toMilliseconds(fadeTime);
        d->fFadingIn = true;
        d->fFadeVolume = 0.0f;
    } else {
        d->fFadingIn = false;
        // Full level at once, whatever an earlier fade left here.
        d->fFadeVolume = 1.0f;
    }
    // Registered before the flag is set, so an allocation failure leaves no half-played state.
    d->fRegister();
    d->fIsPlaying = true;
    return true;
}

// Without a fade the stream stops before the call returns. With one, only the fade is set up here,
// and the stream still counts as playing when the call returns.
void Stream::stop(std::chrono::microseconds fadeTime)
{
    DeviceLock lock;
    if (fadeTime.count() <= 0) {
        d->fStop();
        return;
    }
    d->fFadingIn = false;
    d->fFadingOut = true;
    d->fFadeOutDuration = toMilliseconds(fadeTime);
    d->fFadeOutStartTick = static_cast<int32_t>(Stream_priv::fTickSource());
    // Tells this fade-out from the one pause() starts, which sets the same fields but leaves this
    // flag false.
    d->fStopAfterFade = true;
}

// Opens the stream if needed, so it can be paused before it is first played. With a fade,
// isPaused() is still false when this returns; only the call without one sets the flag directly.
void Stream::pause(std::chrono::microseconds fadeTime)
{
    if (!open())
        return;
    DeviceLock lock;
    if (d->fIsPaused)
        return;
    if (fadeTime.count() > 0) {
        d->fFadingIn = false;
        d->fFadingOut = true;
        d->fFadeOutDuration = toMilliseconds(fadeTime);
        d->fFadeOutStartTick = static_cast<int32_t>(Stream_priv::fTickSource());
        d->fStopAfterFade = false;
    } else {
        d->fIsPaused = true;
    }
}

// Acts only once the paused flag is set. A fade-in starts from silence, and without a fade the
// level goes straight back to 1.
void Stream::resume(std::chrono::microseconds fadeTime)
{
    DeviceLock lock;
    if (!d->fIsPaused)
        return;
    if (fadeTime.count() > 0) {
        d->fFadeVolume = 0.0f;
        d->fFadingIn = true;
        d->fFadingOut = false;
        d->fFadeInDuration = toMilliseconds(fadeTime);
        d->fFadeInStartTick = static_cast<int32_t>(Stream_priv::fTickSource());
    } else {
        d->fFadeVolume = 1.0f;
    }
    d->fIsPaused = false;
}

// Moves only the decoder; the iteration count and any fade stay as they are.
bool Stream::rewind()
{
    if (!open())
        return false;
    DeviceLock lock;
    return d->fDecoder->rewind();
}

void Stream::setVolume(float volume)
{
    DeviceLock lock;
    // Negative values become 0, but there is no upper limit: 1.5 is kept and amplifies.
    d->fVolume = volume < 0.0f ? 0.0f : volume;
}

float Stream::volume() const
{
    DeviceLock lock;
    return d->fVolume;
}

void Stream::setStereoPosition(float position)
{
    DeviceLock lock;
    // Held within -1 to 1, so 2.5 is stored as 1.
    d->fStereoPosition = position < -1.0f ? -1.0f : (position > 1.0f ? 1.0f : position);
}

float Stream::getStereoPosition() const
{
    DeviceLock lock;
    return d->fStereoPosition;
}

// A flag of its own, so volume() keeps its value and unmute() has nothing to restore.
void Stream::mute()
{
    DeviceLock lock;
    d->fIsMuted = true;
}

void Stream::unmute()
{
    DeviceLock lock;
    d->fIsMuted = false;
}

bool Stream::isMuted() const
{
    DeviceLock lock;
    return d->fIsMuted;
}

// An immediate pause() leaves this flag alone, so a stream can be playing and paused at once.
bool Stream::isPlaying() const
{
    DeviceLock lock;
    return d->fIsPlaying;
}

bool Stream::isPaused() const
{
    DeviceLock lock;
    return d->fIsPaused;
}

// Does not open the stream first; without a decoder the answer is zero.
std::chrono::microseconds Stream::duration() const
{
    DeviceLock lock;
    if (!d->fDecoder)
        return std::chrono::microseconds::zero();
    return d->fDecoder->duration();
}

// Unlike rewind(), this does not open the stream but passes the position straight to the decoder.
bool Stream::seekToTime(std::chrono::microseconds pos)
{
    DeviceLock lock;
    if (!d->fDecoder) {
        SDL_SetError("Cannot seek: the stream has no decoder.");
        return false;
    }
    return d->fDecoder->seekToTime(pos);
}

void Stream::addProcessor(std::shared_ptr<Processor> processor)
{
    DeviceLock lock;
    if (!processor)
        return;
    std::vector<std::shared_ptr<Processor>>& list = d->fProcessors;
    const auto same = [&](const std::shared_ptr<Processor>& p) { return p == processor; };
    // The same object is held only once, compared by address; a second add keeps its first place
    // in the list.
    if (std::find_if(list.begin(), list.end(), same) != list.end())
        return;
    list.push_back(std::move(processor));
}

// An unknown or null pointer changes nothing. Erasing drops the stream's share, so the processor
// is destroyed here, under the lock, if no one else holds it.
void Stream::removeProcessor(Processor* processor)
{
    DeviceLock lock;
    std::vector<std::shared_ptr<Processor>>& list = d->fProcessors;
    const auto same = [&](const std::shared_ptr<Processor>& p) { return p.get() == processor; };
    const auto it = std::find_if(list.begin(), list.end(), same);
    if (it != list.end())
        list.erase(it);
}

void Stream::clearProcessors()
{
    DeviceLock lock;
    d->fProcessors.clear();
}

void Stream::setFinishCallback(Callback callback)
{
    DeviceLock lock;
    d->fFinishCallback = std::move(callback);
    // Set on every change, including a change to an empty callback.
    d->fFinishCallbackReplaced = true;
}

void Stream::setLoopCallback(Callback callback)
{
    DeviceLock lock;
    d->fLoopCallback = std::move(callback);
    d->fLoopCallbackReplaced = true;
}

void Stream::unsetFinishCallback()
{
    DeviceLock lock;
    d->fFinishCallback = nullptr;
    d->fFinishCallbackReplaced = true;
}

void Stream::unsetLoopCallback()
{
    DeviceLock lock;
    d->fLoopCallback = nullptr;
    d->fLoopCallbackReplaced = true;
}

// The argument picks the callback: true for finish, false for loop. Unlike the setters, this takes
// no device lock itself.
void Stream::invokeFinishCallback()
{
    d->fInvoke(true);
}

void Stream::invokeLoopCallback()
{
    d->fInvoke(false);
}

} // namespace Sonara
