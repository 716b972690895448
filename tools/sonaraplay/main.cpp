// sonaraplay: plays WAV and MP3 files at the same time through libSDL_sonaralib.
#include "Arguments.h"
#include "Options.h"
#include "Session.h"

int main(int argc, char** argv)
{
    tools::Arguments arguments(argc, argv);
    SonaraplayOptions options;
    int exitCode = 0;
    if (parseSonaraplayOptions(arguments.count(), arguments.values(), options, exitCode)
        == ParseOutcome::Exit)
        return exitCode;
    return runSession(options);
}
