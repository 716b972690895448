// Whether the tools' standard error is a terminal, where progress lines are worth drawing.
#pragma once

namespace tools {

// True when standard error is a terminal (a console on Windows), not a file or a pipe.
bool stderrIsTerminal();

} // namespace tools
