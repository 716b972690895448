// Opens arbitrary bytes as a Smacker video from an exact-size in-memory stream and plays it
// through the handle interface the way the engine does, calling every accessor on every frame.
//
// Work per input is bounded so that one input never takes long: frames are stepped while the
// work they may cost (pixels painted plus audio bytes decoded) stays under a budget, since a valid
// file may hold a 16384 x 16384 picture, seven 16 MiB audio tracks or 16 million frames.
#include <SmackerDecoder.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

namespace {
constexpr uint64_t kWorkBudget = uint64_t{1} << 20;
constexpr uint32_t kMaxFrames = 2048;
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > (1u << 24))
        return 0;
    // An exact-size copy, so any read past the input shows under AddressSanitizer.
    std::vector<uint8_t> input(data, data + size);
    SDL_RWops* stream = SDL_RWFromConstMem(input.data(), static_cast<int>(input.size()));
    SmackerHandle handle = Smacker_Open(stream);
    if (!handle.valid)
        return 0;

    uint32_t width = 0, height = 0;
    Smacker_GetFrameSize(handle, width, height);
    const uint32_t frames = Smacker_GetNumFrames(handle);
    volatile float rate = Smacker_GetFrameRate(handle);
    (void)rate;
    volatile int trackCount = Smacker_GetNumAudioTracks(handle);
    (void)trackCount;

    const uint64_t pixels = static_cast<uint64_t>(width) * height;
    uint64_t workPerFrame = pixels + 1;
    std::vector<std::vector<int16_t>> audio(7);
    for (uint32_t t = 0; t < 7; ++t) {
        const SmackerAudioDetails details = Smacker_GetAudioTrackDetails(handle, t);
        audio[t].resize(details.bufferSize / 2 + 1);
        workPerFrame += details.bufferSize;
    }

    std::vector<uint8_t> picture;
    uint64_t budget = kWorkBudget;
    uint8_t palette[768];
    for (int pass = 0; pass < 2; ++pass) {
        for (uint32_t n = 0; n < kMaxFrames && budget >= workPerFrame; ++n) {
            budget -= workPerFrame;
            if (Smacker_GetNextFrame(handle) >= frames)
                break;
            if (Smacker_DidPaletteChange(handle))
                Smacker_GetPalette(handle, palette);
            if (picture.empty() && pixels > 0)
                picture.resize(static_cast<size_t>(pixels));
            Smacker_GetFrame(handle, picture.data());
            for (uint32_t t = 0; t < 7; ++t) {
                const uint32_t bytes = Smacker_GetAudioData(handle, t, audio[t].data());
                if (bytes > audio[t].size() * 2)
                    __builtin_trap(); // more audio reported than the track's buffer holds
            }
            volatile uint32_t current = Smacker_GetCurrentFrameNum(handle);
            (void)current;
        }
        Smacker_Rewind(handle);
    }
    Smacker_Close(handle);
    return 0;
}
