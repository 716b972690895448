// The library's error record: failing operations store a message here and report failure by
// their result. Nothing is printed.
#pragma once

#include <string>

#include "ReeldecExport.h"

namespace SmackerCommon {

// Message of the most recent LogError call; empty until the first one. Shared by every decoder
// of the process without a lock.
extern REELDEC_EXPORT std::string LastError;

// Replaces LastError with the message. The library's messages are the interface's: keep them.
REELDEC_EXPORT void LogError(const std::string& message);

// The message of the most recent LogError call, for callers that want to show why a video
// could not be opened.
REELDEC_EXPORT const std::string& GetLastError();

} // namespace SmackerCommon
