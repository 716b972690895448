// Uses the installed libraries the way the engine does. Argument 1: this project's folder.
#include <cstdio>

#if HAVE_SDL_SONARALIB
#include <Sonara/Buffer.h>
#endif
#if HAVE_REELDEC
#include <reeldec/SmackerDecoder.h>

#include <cstdint>
#endif

#if HAVE_REELDEC
// A 4x4 SMK2 video of one frame: absent trees, and a palette chunk that sets entry 0 to red.
static const uint8_t kTinyVideo[]
    = {'S', 'M', 'K', '2', 4, 0, 0, 0, 4, 0, 0, 0, 1, 0, 0, 0, 100, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
        0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, // sizes
        1, 0, 0, 0,                                                             // tree bytes
        0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,                         // tree sizes
        0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, // rates
        0, 0, 0, 0,                       // reserved
        8, 0, 0, 0,                       // packet size
        1,                                // packet flags: palette chunk
        0,                                // header trees: all four absent
        2, 0x3F, 0, 0, 0xFF, 0xFE, 0, 0}; // palette chunk

static int playTinyVideo()
{
    SmackerHandle video = Smacker_Open(SDL_RWFromConstMem(kTinyVideo, sizeof kTinyVideo));
    if (!video.valid) {
        std::puts("the tiny video does not open");
        return 1;
    }
    uint32_t width = 0, height = 0;
    Smacker_GetFrameSize(video, width, height);
    uint8_t pixels[16] = {1};
    uint8_t palette[768] = {};
    const bool ok = width == 4 && height == 4 && Smacker_GetNumFrames(video) == 1
        && Smacker_GetFrameRate(video) == 10.0f && Smacker_GetNextFrame(video) == 0
        && Smacker_DidPaletteChange(video);
    Smacker_GetPalette(video, palette);
    Smacker_GetFrame(video, pixels);
    const bool done = Smacker_GetNextFrame(video) == 1;
    Smacker_Close(video);
    if (!ok || !done || palette[0] != 255 || palette[1] != 0 || pixels[0] != 0 || video.valid) {
        std::puts("the tiny video does not play as expected");
        return 1;
    }
    return 0;
}
#endif

int main(int argc, char** argv)
{
    (void)argc;
    (void)argv;
#if HAVE_SDL_SONARALIB
    Buffer<float> mix(256);
    if (mix.size() != 256 || mix[255] != 0.0f) {
        std::puts("Buffer<float> is not usable");
        return 1;
    }
#endif
#if HAVE_REELDEC
    if (playTinyVideo() != 0)
        return 1;
#endif
    std::puts("consumer ran");
    return 0;
}
