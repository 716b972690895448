// reelplay: plays a Smacker video with its sound, or dumps, times or describes it.
#include "Arguments.h"
#include "Headless.h"
#include "Options.h"
#include "Player.h"
#include "Video.h"

#include <cstdio>

int main(int argc, char** argv)
{
    tools::Arguments arguments(argc, argv);
    ReelplayOptions options;
    int exitCode = 0;
    if (parseReelplayOptions(arguments.count(), arguments.values(), options, exitCode)
        == ParseOutcome::Exit)
        return exitCode;

    std::string error;
    // Owned here and lent to the modes by reference, so the file is closed on every return below.
    std::unique_ptr<Video> video = Video::open(options.file, error);
    if (!video) {
        std::fprintf(stderr, "reelplay: %s: %s\n", options.file.c_str(), error.c_str());
        return 1;
    }
    // The parser lets through at most one of --info, --bench and --dump, so the order of these
    // tests decides nothing; playing is what remains.
    if (options.info)
        return printInfo(*video, options.file);
    if (options.bench)
        return benchVideo(*video);
    if (!options.dumpDir.empty())
        return dumpVideo(*video, options.dumpDir, options.every);
    return playVideo(*video, options.file, options);
}
