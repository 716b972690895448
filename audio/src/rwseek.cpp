/*
 * Translates between offsets in a view and absolute offsets in its SDL stream by adding or
 * removing the base. No position is kept here: reads and seeks share the stream's own, so anything
 * else that moves the stream moves the view too. Size and position are queried afresh on each call
 * that needs them.
 */
#include "rwseek.h"

#include "sonara_p.h"

#include <cstdio>

namespace Sonara {
namespace priv {

namespace {

// The view's size from the stream's size `rawSize`.
Sint64 viewSize(const RwView& view, Sint64 rawSize)
{
    const Sint64 size = rawSize - view.base;
    // With base 100 and a raw size of 1000, a limit of 300 gives 300, while 2000 gives the 900
    // bytes really there.
    return view.limit >= 0 && view.limit < size ? view.limit : size;
}

} // namespace

Sint64 rwViewSize(const RwView& view)
{
    const Sint64 size = SDL_RWsize(view.rw);
    return size < 0 ? size : viewSize(view, size);
}

Sint64 rwViewTell(const RwView& view)
{
    const Sint64 cur = SDL_RWtell(view.rw);
    return cur < 0 ? cur : cur - view.base;
}

size_t rwViewRead(const RwView& view, void* buffer, size_t bytes)
{
    if (view.limit >= 0) {
        const Sint64 cur = SDL_RWtell(view.rw);
        if (cur < 0)
            return 0;
        // Base 100, limit 50 and stream position 130 leave 20 bytes.
        const Sint64 left = view.base + view.limit - cur;
        if (left <= 0)
            return 0;
        if (static_cast<uint64_t>(left) < bytes)
            bytes = static_cast<size_t>(left);
    }
    return SDL_RWread(view.rw, buffer, 1, bytes);
}

// The three warning texts, after "dr_wav: " or "dr_mp3: ", are the interface's: keep them.
Sint64 rwViewSeek(const RwView& view, Sint64 offset, int whence, const char* backend)
{
    // Keeps an older SDL error out of the size warning below.
    SDL_ClearError();
    const Sint64 rawSize = SDL_RWsize(view.rw);
    const Sint64 rawCur = SDL_RWtell(view.rw);
    if (rawSize < 0) {
        sonara::log::warnLn("{}: Cannot determine rwops size: {}", backend,
            rawSize == -1 ? "unknown error" : SDL_GetError());
        return -1;
    }
    if (rawCur < 0) {
        sonara::log::warnLn("{}: Cannot tell current rwops position.", backend);
        return -1;
    }
    const Sint64 size = viewSize(view, rawSize);
    const Sint64 cur = rawCur - view.base;

    // Offsets come from the back-end and may be anything: the additions must not overflow.
    Sint64 origin = 0;
    switch (whence) {
    case SEEK_SET:
        origin = 0;
        break;
    case SEEK_CUR:
        origin = cur;
        break;
    case SEEK_END:
        origin = size;
        break;
    default:
        sonara::log::warnLn("{}: Unrecognized origin in seek callback.", backend);
        return -1;
    }
    // Subtracting offset from the bound on its own side cannot itself overflow.
    if ((offset > 0 && origin > INT64_MAX - offset) || (offset < 0 && origin < INT64_MIN - offset))
        return -1;
    const Sint64 target = origin + offset;
    if (target < 0 || target > size)
        return -1;
    // Seeks absolutely, since the stream's own end may lie beyond the view's.
    const Sint64 result = SDL_RWseek(view.rw, view.base + target, RW_SEEK_SET);
    return result < 0 ? -1 : result - view.base;
}

} // namespace priv
} // namespace Sonara
