/*
 * Keeps the latest message; the reference from GetLastError shows later ones too.
 */
#include "LogError.h"

namespace SmackerCommon {

std::string LastError;

void LogError(const std::string& message)
{
    LastError = message;
}

const std::string& GetLastError()
{
    return LastError;
}

} // namespace SmackerCommon
