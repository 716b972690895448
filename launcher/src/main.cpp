// Entry of launcher.exe.
#include "launch.h"

#include <windows.h>

// The tail is taken from the process command line here rather than from the runtime's
// argument, so the program uses exactly the rule of commandTailOf. The instance handle and show
// state play no part: the launcher has no window and the engine chooses its own.
int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int)
{
    return runLaunchSequence(commandTailOf(::GetCommandLineW()));
}
