// Internal callbacks of the MP3 decoder, reachable from the tests.
#pragma once

#include "rwseek.h"

#include <sys/types.h>

namespace Sonara {
namespace priv {

// libmpg123's reader over an RwView (the handle).
ssize_t drmp3ReadCb(void* userData, void* bufferOut, size_t bytesToRead);
off_t drmp3SeekCb(void* userData, off_t offset, int whence);

} // namespace priv
} // namespace Sonara
