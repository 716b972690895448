// How the launcher finds its own arguments in the process command line.
#include "launch.h"

#include <gtest/gtest.h>

#include <cstring>
#include <cwchar>

namespace {

struct TailCase {
    const char* name;
    const wchar_t* commandLine;
    const wchar_t* tail;
};

// Together the rows fix the scan: outside quotes the name ends at the first blank or control
// character, a quote anywhere in the name switches quoting on or off, and further blanks and
// control characters are skipped before the tail starts.
const TailCase kTailCases[] = {
    {"no arguments", L"launcher.exe", L""},
    {"empty command line", L"", L""},
    {"plain arguments", L"launcher.exe --fullscreen 1", L"--fullscreen 1"},
    {"quoted program name with spaces",
        L"\"C:\\Program Files\\Ulthane First Person\\launcher.exe\" --x", L"--x"},
    {"spaces and tabs after the name", L"\"C:\\Games Dir\\launcher.exe\" \t \t--x", L"--x"},
    {"tail of only spaces", L"launcher.exe    \t ", L""},
    {"quoted group kept verbatim", L"launcher.exe \"save slot 2\" --load",
        L"\"save slot 2\" --load"},
    {"inner and trailing spacing kept", L"launcher.exe a   b\t ", L"a   b\t "},
    {"quote inside the program name", L"C:\\Ul\"thane First\"\\launcher.exe go", L"go"},
    {"unterminated quote swallows the rest", L"\"C:\\Games\\launcher.exe --x", L""},
    {"control characters end and follow the name",
        L"launcher.exe\x01\x1f"
        L"x",
        L"x"},
    {"leading blank: empty program name", L"  --x", L"--x"},
    {"quotes in the tail are not interpreted", L"l.exe \"\" \"a\"b\" c", L"\"\" \"a\"b\" c"},
};

TEST(CommandTail, FollowsTheProgramName)
{
    for (const auto& c : kTailCases) {
        SCOPED_TRACE(c.name);
        const wchar_t* tail = commandTailOf(c.commandLine);
        // A null result ends the whole test here, so the remaining rows are not run.
        ASSERT_NE(tail, nullptr);
        // The text alone could match a copy, so the position is checked too: "launcher.exe
        // --fullscreen 1" has 27 characters and its tail 14, which puts the tail at offset 13.
        EXPECT_STREQ(tail, c.tail);
        // The tail is the command line's own text, not a copy.
        EXPECT_EQ(tail, c.commandLine + (std::wcslen(c.commandLine) - std::wcslen(c.tail)));
    }
}

// There is no command line to point into here, so only the text is compared.
TEST(CommandTail, NullCommandLineGivesEmptyTail)
{
    const wchar_t* tail = commandTailOf(nullptr);
    ASSERT_NE(tail, nullptr);
    EXPECT_STREQ(tail, L"");
}

} // namespace
