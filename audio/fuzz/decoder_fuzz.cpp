// Fuzzes format probing and both decoders on arbitrary bytes: probe, open, decode, seek and
// rewind, through an in-memory SDL_RWops.
#include <Sonara/Decoder.h>
#include <Sonara/DecoderDrmp3.h>
#include <Sonara/DecoderDrwav.h>
#include <Sonara/Sonara.h>

#include <SDL_rwops.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace {

void exercise(Sonara::Decoder& dec, SDL_RWops* rw)
{
    if (!dec.open(rw))
        return;
    std::vector<float> buf(4096);
    bool callAgain = false;
    // Bounded work per input: a few reads, a seek into the middle and past the end, a rewind.
    for (int i = 0; i < 16 && dec.decode(buf.data(), 4096, callAgain) > 0; ++i) { }
    const auto length = dec.duration();
    dec.seekToTime(length / 2);
    dec.decode(buf.data(), 1001, callAgain);
    dec.seekToTime(length + std::chrono::microseconds(1000000));
    dec.seekToTime(std::chrono::microseconds(-5));
    dec.decode(buf.data(), 7, callAgain);
    dec.rewind();
    dec.decode(buf.data(), 4096, callAgain);
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    Sonara::initWithoutOutput(48000, 2);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const uint8_t empty = 0;
    SDL_RWops* rw = SDL_RWFromConstMem(size > 0 ? data : &empty, static_cast<int>(size));
    if (rw == nullptr)
        return 0;
    if (std::unique_ptr<Sonara::Decoder> dec = Sonara::Decoder::decoderFor(rw))
        exercise(*dec, rw);
    // Both back-ends on every input, not only the one probing picked.
    {
        SDL_RWseek(rw, 0, RW_SEEK_SET);
        Sonara::DecoderDrwav wav;
        exercise(wav, rw);
    }
    {
        SDL_RWseek(rw, 0, RW_SEEK_SET);
        Sonara::DecoderDrmp3 mp3;
        exercise(mp3, rw);
    }
    SDL_RWclose(rw);
    return 0;
}
