// sonaraplay: plays WAV and MP3 files at the same time through libSDL_sonaralib.
#include "Options.h"
#include "Session.h"

int main(int argc, char** argv)
{
    SonaraplayOptions options;
    int exitCode = 0;
    if (parseSonaraplayOptions(argc, argv, options, exitCode) == ParseOutcome::Exit)
        return exitCode;
    return runSession(options);
}
