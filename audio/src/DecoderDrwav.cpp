// Sonara::DecoderDrwav over libsndfile.
//
// libsndfile parses the container and converts every encoding to float; this adapter gives it
// virtual I/O over the SDL_RWops (relative to the position at open, see rwseek.h), keeps an
// end-of-data flag and converts times to frame indices. libsndfile opens many more formats
// than WAV (FLAC, Ogg, AIFF, MP3...): libsndfile is only handed input that begins with a WAV
// family signature, and a file it then reports in another container or encoding is closed
// again and refused, so that probing goes on to the MP3 decoder. A file on which libsndfile's
// header reader would never return (a LIST sub-chunk of 2 GiB or more) is refused before.
// Failing to open leaves "drwav_init failed.", the text callers know, whatever the back-end.
#include <Sonara/DecoderDrwav.h>

#include "DecoderDrwav_p.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>

namespace Sonara {

namespace priv {

sf_count_t drwavSizeCb(void* userData)
{
    return rwViewSize(*static_cast<RwView*>(userData));
}

sf_count_t drwavSeekCb(sf_count_t offset, int whence, void* userData)
{
    return rwViewSeek(*static_cast<RwView*>(userData), offset, whence, "dr_wav");
}

sf_count_t drwavReadCb(void* bufferOut, sf_count_t bytesToRead, void* userData)
{
    if (bytesToRead <= 0)
        return 0;
    return static_cast<sf_count_t>(
        rwViewRead(*static_cast<RwView*>(userData), bufferOut, static_cast<size_t>(bytesToRead)));
}

sf_count_t drwavTellCb(void* userData)
{
    return rwViewTell(*static_cast<RwView*>(userData));
}

bool hasWavSignature(const RwView& view)
{
    char magic[4] = {};
    const size_t got = rwViewRead(view, magic, sizeof magic);
    SDL_RWseek(view.rw, view.base, RW_SEEK_SET);
    if (got != sizeof magic)
        return false;
    // RIFF and its big-endian twin RIFX, RF64, and Wave64, whose header GUID begins with "riff".
    for (const char* signature : {"RIFF", "RIFX", "RF64", "riff"})
        if (std::memcmp(magic, signature, sizeof magic) == 0)
            return true;
    return false;
}

namespace {

bool readAt(const RwView& view, Sint64 offset, void* buffer, size_t bytes)
{
    return SDL_RWseek(view.rw, view.base + offset, RW_SEEK_SET) >= 0
        && rwViewRead(view, buffer, bytes) == bytes;
}

uint32_t size32(const uint8_t* p, bool bigEndian)
{
    if (bigEndian)
        return uint32_t{p[0]} << 24 | uint32_t{p[1]} << 16 | uint32_t{p[2]} << 8 | p[3];
    return uint32_t{p[3]} << 24 | uint32_t{p[2]} << 16 | uint32_t{p[1]} << 8 | p[0];
}

bool isId(const uint8_t* p, const char* id)
{
    return std::memcmp(p, id, 4) == 0;
}

// Whether the sub-chunks between `at` and `end` hold one of 2 GiB or more. libsndfile walks
// them as IDs, each followed by a size and its data padded to an even length, except the INFO
// and adtl markers, which stand alone; a size that is negative as a signed 32-bit value makes
// it skip backwards onto the same sub-chunk, for ever.
bool hasRunawaySubchunk(const RwView& view, Sint64 at, Sint64 end, bool bigEndian, int& budget)
{
    uint8_t header[8];
    while (at + 4 <= end && --budget > 0) {
        if (!readAt(view, at, header, 4))
            return false;
        at += 4;
        if (isId(header, "INFO") || isId(header, "adtl"))
            continue;
        if (!readAt(view, at, header + 4, 4))
            return false;
        at += 4;
        const uint32_t size = size32(header + 4, bigEndian);
        if (size >= 0x7FFFFFFFu)
            return true;
        at += size + (size & 1);
    }
    return false;
}

} // namespace

bool hasRunawayListChunk(const RwView& view)
{
    // Enough steps for any real file; a file that needs more is passed on unchecked.
    int budget = 1 << 16;
    const Sint64 size = rwViewSize(view);
    uint8_t header[16];
    bool found = false;
    if (size >= 12 && readAt(view, 0, header, 12)) {
        const bool bigEndian = isId(header, "RIFX");
        const bool rf64 = isId(header, "RF64");
        uint64_t rf64DataSize = 0;
        Sint64 pos = isId(header, "RIFF") || bigEndian || rf64 ? 12 : size;
        while (!found && pos + 8 <= size && --budget > 0 && readAt(view, pos, header, 8)) {
            uint64_t length = size32(header + 4, bigEndian);
            if (rf64 && isId(header, "ds64") && length >= 16) {
                uint8_t sizes[16];
                if (readAt(view, pos + 8, sizes, sizeof sizes)) {
                    rf64DataSize = 0;
                    for (int i = 15; i >= 8; --i)
                        rf64DataSize = rf64DataSize << 8 | sizes[i];
                }
            }
            if (rf64 && isId(header, "data") && length == 0xFFFFFFFFu)
                length = rf64DataSize;
            if (isId(header, "LIST") || isId(header, "INFO")) {
                const uint64_t left = static_cast<uint64_t>(size - pos - 8);
                const Sint64 end = pos + 8 + static_cast<Sint64>(std::min(length, left));
                found = hasRunawaySubchunk(view, pos + 8, end, bigEndian, budget);
            }
            if (length > static_cast<uint64_t>(size))
                break;
            pos += 8 + static_cast<Sint64>(length + (length & 1));
        }
    }
    SDL_RWseek(view.rw, view.base, RW_SEEK_SET);
    return found;
}

bool isAcceptedWavFormat(int format)
{
    switch (format & SF_FORMAT_TYPEMASK) {
    case SF_FORMAT_WAV:
    case SF_FORMAT_WAVEX:
    case SF_FORMAT_RF64:
    case SF_FORMAT_W64:
        break;
    default:
        return false;
    }
    switch (format & SF_FORMAT_SUBMASK) {
    case SF_FORMAT_PCM_U8:
    case SF_FORMAT_PCM_S8:
    case SF_FORMAT_PCM_16:
    case SF_FORMAT_PCM_24:
    case SF_FORMAT_PCM_32:
    case SF_FORMAT_FLOAT:
    case SF_FORMAT_DOUBLE:
    case SF_FORMAT_ALAW:
    case SF_FORMAT_ULAW:
    case SF_FORMAT_IMA_ADPCM:
    case SF_FORMAT_MS_ADPCM:
        return true;
    default:
        return false;
    }
}

} // namespace priv

namespace {

SF_VIRTUAL_IO gVirtualIo
    = {priv::drwavSizeCb, priv::drwavSeekCb, priv::drwavReadCb, nullptr, priv::drwavTellCb};

} // namespace

class DecoderDrwav_priv final {
public:
    SNDFILE* fWav = nullptr;
    SF_INFO fInfo{};
    priv::RwView fView;
    bool fEOF = false;
};

DecoderDrwav::DecoderDrwav()
    : d(std::make_unique<DecoderDrwav_priv>())
{
}

DecoderDrwav::~DecoderDrwav()
{
    if (d->fWav != nullptr)
        sf_close(d->fWav);
}

bool DecoderDrwav::open(SDL_RWops* rwops)
{
    if (isOpen())
        return true;
    if (rwops == nullptr) {
        SDL_SetError("drwav_init failed.");
        return false;
    }
    const Sint64 base = SDL_RWtell(rwops);
    d->fView = priv::RwView{rwops, base < 0 ? 0 : base};
    SF_INFO info{};
    SNDFILE* wav = nullptr;
    if (priv::hasWavSignature(d->fView) && !priv::hasRunawayListChunk(d->fView))
        wav = sf_open_virtual(&gVirtualIo, SFM_READ, &info, &d->fView);
    if (wav != nullptr
        && (!priv::isAcceptedWavFormat(info.format) || info.channels < 1 || info.samplerate < 1
            || info.frames < 0)) {
        sf_close(wav);
        wav = nullptr;
    }
    if (wav == nullptr) {
        SDL_SetError("drwav_init failed.");
        return false;
    }
    d->fWav = wav;
    d->fInfo = info;
    setIsOpen(true);
    return true;
}

int DecoderDrwav::getChannels() const
{
    return d->fInfo.channels;
}

int DecoderDrwav::getRate() const
{
    return d->fInfo.samplerate;
}

bool DecoderDrwav::rewind()
{
    return seekToTime(std::chrono::microseconds(0));
}

std::chrono::microseconds DecoderDrwav::duration() const
{
    if (!isOpen())
        return std::chrono::microseconds(0);
    const double us = static_cast<double>(d->fInfo.frames) / getRate() * 1000000.0;
    if (us >= static_cast<double>(std::numeric_limits<int64_t>::max()))
        return std::chrono::microseconds::max();
    return std::chrono::microseconds(static_cast<int64_t>(us));
}

bool DecoderDrwav::seekToTime(std::chrono::microseconds pos)
{
    const int rate = getRate();
    if (!isOpen())
        return false;
    const double frame = static_cast<double>(pos.count()) / 1000000.0 * rate;
    // A negative time has no frame, and nothing lies past the last frame (the end itself is a
    // position).
    if (!(frame >= 0.0) || frame > static_cast<double>(d->fInfo.frames))
        return false;
    if (sf_seek(d->fWav, static_cast<sf_count_t>(frame), SEEK_SET) < 0)
        return false;
    d->fEOF = false;
    return true;
}

int DecoderDrwav::doDecoding(float* buf, int len, bool& /*callAgain*/)
{
    if (d->fEOF)
        return 0;
    if (!isOpen() || buf == nullptr)
        return 0;
    const int channels = getChannels();
    const sf_count_t frames = sf_readf_float(d->fWav, buf, len / channels);
    const int64_t n = static_cast<int64_t>(frames > 0 ? frames : 0) * channels;
    if (n < len)
        d->fEOF = true;
    return static_cast<int>(n);
}

} // namespace Sonara
