// The launcher's one pass: release checks, per-user folders, data import, settings, engine.
#pragma once

// The arguments part of a process command line: the program name (with any quoted part) and the
// blanks after it skipped, the rest verbatim. Never null; empty for a null command line.
const wchar_t* commandTailOf(const wchar_t* commandLine);

// Runs the launch sequence and returns the launcher's exit status: the engine's exit code once
// it was started, 0 when the player cancelled the import, 1 after a failure message.
int runLaunchSequence(const wchar_t* commandTail);
