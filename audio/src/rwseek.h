// The view of an SDL_RWops that both decoder back-ends read through.
//
// A decoder is opened on a stream at its current position, which need not be the start (a
// sound embedded in a larger file). The view presents the bytes from that position on as a
// stream of its own: offsets, sizes and positions are relative to `base`. A view may also end
// before the stream does (`limit` bytes after `base`), so that a back-end never sees what follows
// the sound.
#pragma once

#include <SDL_rwops.h>

#include <cstddef>
#include <cstdint>

namespace Sonara {
namespace priv {

struct RwView {
    SDL_RWops* rw = nullptr;
    Sint64 base = 0;
    Sint64 limit = -1; // the view's size when it ends before the stream; -1: at the stream's end
};

// Size of the view in bytes, or a negative value when the stream cannot tell its size.
Sint64 rwViewSize(const RwView& view);
// Position within the view, or a negative value when the stream cannot tell it.
Sint64 rwViewTell(const RwView& view);
// Reads at the stream's position, never past the view's limit.
size_t rwViewRead(const RwView& view, void* buffer, size_t bytes);

// A bounded seek with the whence values of <cstdio> (SEEK_SET, SEEK_CUR, SEEK_END). Returns the
// new position within the view, or -1 when the seek is refused or fails. The stream's size and
// position are asked first; when either cannot be told, or whence is unknown, a warning naming
// `backend` is written. Targets are computed in 64 bits; a negative target or one beyond the end
// is refused without a warning, and a target exactly at the end is a legal position.
Sint64 rwViewSeek(const RwView& view, Sint64 offset, int whence, const char* backend);

} // namespace priv
} // namespace Sonara
