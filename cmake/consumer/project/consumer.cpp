// Uses the installed libraries the way the engine does. Argument 1: this project's folder.
#include <cstdio>

#if HAVE_SDL_SONARALIB
#include <Sonara/Buffer.h>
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
    std::puts("consumer ran");
    return 0;
}
