// Sonara::Decoder: the abstract source of samples for one stream.
//
// A concrete decoder reads one input format through an SDL_RWops and delivers interleaved
// 32-bit float samples at the input's own rate and channel count. All counts are in samples
// (frames times channels), times in microseconds.
#pragma once

#include <Sonara/Export.h>

#include <SDL_rwops.h>

#include <chrono>
#include <memory>
#include <string>

namespace Sonara {

class Decoder_priv;

class SONARA_EXPORT Decoder {
public:
    Decoder();
    // The engine calls the virtual operations through their slots: keep their order and number.
    virtual ~Decoder();
    Decoder(const Decoder&) = delete;
    Decoder& operator=(const Decoder&) = delete;

    // Opens the decoder on `rwops` from its current position. The stream is used but neither
    // owned nor closed; it must outlive the decoder. True at once if already open.
    virtual bool open(SDL_RWops* rwops) = 0;
    virtual int getChannels() const = 0;
    virtual int getRate() const = 0;
    virtual bool rewind() = 0;
    // Total length of the input, 0 when it cannot be determined.
    virtual std::chrono::microseconds duration() const = 0;
    virtual bool seekToTime(std::chrono::microseconds pos) = 0;

    // Fills `buf` with up to `len` samples laid out for the output's channel count: mono input
    // is widened on a stereo output and stereo input mixed down on a mono output. Returns the
    // number of samples written. A short count with `callAgain` still false is the end of the
    // data; `callAgain` must be false on entry.
    int decode(float* buf, int len, bool& callAgain);

    bool isOpen() const;

    // The decoder type that accepts the input, unopened, or an empty pointer. The WAV decoder
    // is tried first, then the MP3 decoder; the position of `rwops` is restored.
    static std::unique_ptr<Decoder> decoderFor(SDL_RWops* rwops);
    // The same for a file, which is opened for probing and closed again.
    static std::unique_ptr<Decoder> decoderFor(const std::string& filename);

protected:
    void setIsOpen(bool isOpen);

    // Writes at most `len` samples (whole frames) into `buf` and returns how many were written;
    // 0 when not open or at the end of the data.
    virtual int doDecoding(float* buf, int len, bool& callAgain) = 0;

private:
    friend class Decoder_priv;
    const std::unique_ptr<Decoder_priv> d;
};

} // namespace Sonara
