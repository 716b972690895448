/*
 * Declares the command line to CLI11: the options, the checks on their values and the combinations
 * that are refused. CLI11 writes straight into the caller's ReelplayOptions, so an option that is
 * not given keeps the default set in that struct. Parse failures and --help arrive as exceptions
 * and are turned into an outcome and an exit code.
 */
#include "Options.h"

#include <CLI/CLI.hpp>

namespace {

// A whole number of 1 or more, said so in words: CLI11's PositiveNumber names its range with
// the largest double written out in full, 309 digits.
CLI::Validator wholeNumberFrom1()
{
    return CLI::Validator(
        [](std::string& text) -> std::string {
            // By CLI11's convention an empty result accepts the text and any other result is the
            // error message. "abc" fails the conversion, "0" the comparison.
            int value = 0;
            if (!CLI::detail::lexical_cast(text, value) || value < 1)
                return "must be a whole number of 1 or more, not '" + text + "'";
            return {};
        },
        "");
}

} // namespace

ParseOutcome parseReelplayOptions(
    int argc, const char* const* argv, ReelplayOptions& o, int& exitCode)
{
    CLI::App app{"Plays a Smacker video with its sound, or dumps, times or describes it.\n"
                 "Keys while playing: space pauses and resumes, R rewinds, Esc quits.",
        "reelplay"};
    app.add_option("file", o.file, "Smacker video (.smk)")->required();
    auto* dump = app.add_option("--dump", o.dumpDir,
                        "Write the frames as PNG and the sound as WAV into DIR, no window")
                     ->type_name("DIR");
    app.add_option("--every", o.every, "With --dump: write only every Nth frame (N at least 1)")
        ->check(wholeNumberFrom1())
        ->type_name("N")
        ->needs(dump);
    auto* bench = app.add_flag(
        "--bench", o.bench, "Decode every frame as fast as possible and print frames per second");
    auto* info = app.add_flag("--info", o.info, "Print the file's facts and quit");
    auto* scale = app.add_option("--scale", o.scale,
                         "Window size as a multiple of the frame size, 1 to 8 (default 2)")
                      ->check(CLI::Range(1, 8).description(""))
                      ->type_name("N");
    auto* loop = app.add_flag("--loop", o.loop, "Play again from the start at the end");
    auto* mute = app.add_flag("--mute", o.mute, "Play without sound");
    // An exclusion works in both directions in CLI11, so each pair is declared once. Together
    // these leave at most one of the three modes, and the window options go with none of them.
    dump->excludes(bench)->excludes(info);
    bench->excludes(info);
    for (CLI::Option* windowOnly : {scale, loop, mute})
        windowOnly->excludes(dump)->excludes(bench)->excludes(info);

    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError& e) {
        // exit() prints the help or the error and returns CLI11's own code, such as 105 for a
        // failed check; every nonzero code becomes 1.
        exitCode = app.exit(e) == 0 ? 0 : 1;
        return ParseOutcome::Exit;
    }
    exitCode = 0;
    return ParseOutcome::Run;
}
