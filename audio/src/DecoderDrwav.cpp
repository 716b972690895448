// Sonara::DecoderDrwav over libsndfile.
//
// libsndfile parses the container and converts every encoding to float; this adapter gives it
// virtual I/O over the SDL_RWops (relative to the position at open, see rwseek.h), keeps an
// end-of-data flag and converts times to frame indices. libsndfile opens many more formats
// than WAV (FLAC, Ogg, AIFF, MP3...): libsndfile is only handed input that begins with a WAV
// family signature, and a file it then reports in another container or encoding is closed
// again and refused, so that probing goes on to the MP3 decoder. A file on which libsndfile's
// header reader would never return (see ListWalk) is refused before libsndfile sees it.
// Failing to open leaves "drwav_init failed.", the text callers know, whatever the back-end.
#include <Sonara/DecoderDrwav.h>

#include "DecoderDrwav_p.h"
#include "Decoder_p.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <set>
#include <utility>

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

// A chunk ID as libsndfile compares them: the four bytes in file order.
constexpr uint32_t id(const char (&s)[5])
{
    return uint32_t{static_cast<uint8_t>(s[0])} << 24 | uint32_t{static_cast<uint8_t>(s[1])} << 16
        | uint32_t{static_cast<uint8_t>(s[2])} << 8 | uint32_t{static_cast<uint8_t>(s[3])};
}

// libsndfile's walk over the sub-chunks of a LIST or INFO chunk, step for step as libsndfile
// 1.2 takes it (wavlike_subchunk_parse), so that exactly the chunks on which it never returns
// are refused. Its counts are unsigned 32-bit values, and the size of a sub-chunk of a type it
// does not know is skipped as a signed 32-bit offset when the count says the sub-chunk fits: a
// size of 2 GiB or more then sends it backwards, and when it comes back to a sub-chunk it has
// read with the same count it reads the same bytes again, for ever. This happens inside
// libsndfile's buffer of header bytes, without a single call of the virtual I/O, so it cannot
// be caught there. Every other way through the walk only moves forward and ends.
//
// The walk is followed in the view's offsets, which are libsndfile's as long as it has kept
// every header byte before (it skips a sub-chunk of more than about 50 KiB without keeping it).
class ListWalk {
public:
    ListWalk(const RwView& view, Sint64 fileLength, bool bigEndian)
        : fView(view)
        , fFileLength(fileLength)
        , fBigEndian(bigEndian)
    {
    }

    // Whether the walk over the chunk whose body starts at `body` never ends. `*next` receives
    // where libsndfile goes on after the chunk when the walk ends.
    bool loops(Sint64 body, uint32_t chunkLength, Sint64* next)
    {
        *next = body + chunkLength;
        if (chunkLength <= 8)
            return false; // read as one marker and skipped
        if (body + chunkLength > fFileLength)
            chunkLength = static_cast<uint32_t>(fFileLength - body);
        fPos = body;
        fBytesRead = 0;
        std::set<std::pair<Sint64, uint32_t>> seen;
        while (fBytesRead < chunkLength) {
            if (!seen.insert({fPos, fBytesRead}).second)
                return true;
            if (seen.size() > kMaxSteps)
                break; // more sub-chunks than any real file has: passed on unchecked
            uint32_t marker = 0;
            if (!fRead(marker, true))
                break; // libsndfile reads 0 past the end: the walk ends
            switch (marker) {
            case id("INFO"):
            case id("adtl"):
                continue; // a list type on its own, without a size
            case id("exif"): // walked forward to the end of the chunk by a reader of its own
            case id("data"): // libsndfile backs out of the chunk
            case 0:
            case id("DISP"):
            case id("ltxt"):
            case id("note"):
                return false;
            case id("ISFT"):
            case id("ICOP"):
            case id("IARL"):
            case id("IART"):
            case id("ICMT"):
            case id("ICRD"):
            case id("IENG"):
            case id("IGNR"):
            case id("INAM"):
            case id("IPRD"):
            case id("ISBJ"):
            case id("ISRC"):
            case id("IAUT"):
            case id("ITRK"):
            case id("labl"): {
                // Strings of fewer than 2,048 bytes that fit in the chunk, read; anything else
                // ends the walk.
                uint32_t size = 0;
                if (!fRead(size, false))
                    return false;
                const bool label = marker == id("labl");
                uint32_t markId = 0;
                if (label && !fRead(markId, false))
                    return false;
                if (label)
                    size -= 4; // the size counts the mark ID
                size += size & 1;
                if ((label && size < 1) || size >= 2048 || fBytesRead + size > chunkLength)
                    return false;
                fPos += size;
                fBytesRead += size;
                break;
            }
            default: {
                uint32_t size = 0;
                if (!fRead(size, false))
                    return false;
                size += size & 1;
                if (fBytesRead + size > chunkLength)
                    return false;
                // Skipped as a signed offset; libsndfile stays put rather than go before its
                // first header byte.
                const int32_t skip = static_cast<int32_t>(size);
                if (fPos + skip >= 0)
                    fPos += skip;
                fBytesRead += size;
                break;
            }
            }
        }
        *next = body + std::max(chunkLength, fBytesRead);
        return false;
    }

private:
    static constexpr size_t kMaxSteps = size_t{1} << 16;

    // Reads the four bytes at the walk's position, a marker (always in file order) or a size
    // (in the file's byte order). False when the file ends before them.
    bool fRead(uint32_t& value, bool isMarker)
    {
        uint8_t b[4];
        if (fPos + 4 > fFileLength || !readAt(fView, fPos, b, 4))
            return false;
        value = isMarker ? uint32_t{b[0]} << 24 | uint32_t{b[1]} << 16 | uint32_t{b[2]} << 8 | b[3]
                         : size32(b, fBigEndian);
        fPos += 4;
        fBytesRead += 4;
        return true;
    }

    const RwView& fView;
    const Sint64 fFileLength;
    const bool fBigEndian;
    Sint64 fPos = 0;
    uint32_t fBytesRead = 0;
};

} // namespace

bool hasRunawayListChunk(const RwView& view)
{
    // Enough chunks for any real file; a file that has more is passed on unchecked.
    int budget = 1 << 16;
    const Sint64 size = rwViewSize(view);
    uint8_t header[16];
    bool found = false;
    if (size >= 12 && readAt(view, 0, header, 12)) {
        const bool bigEndian = isId(header, "RIFX");
        const bool rf64 = isId(header, "RF64");
        ListWalk walk(view, size, bigEndian);
        uint64_t rf64DataSize = 0;
        Sint64 pos = isId(header, "RIFF") || bigEndian || rf64 ? 12 : size;
        while (!found && pos + 8 <= size && --budget > 0 && readAt(view, pos, header, 8)) {
            const uint32_t size32bit = size32(header + 4, bigEndian);
            uint64_t length = size32bit;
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
            Sint64 next = pos + 8 + static_cast<Sint64>(std::min<uint64_t>(length, size));
            if (isId(header, "LIST") || isId(header, "INFO"))
                found = walk.loops(pos + 8, size32bit, &next);
            // libsndfile stops at a chunk longer than the file.
            if (length >= static_cast<uint64_t>(size))
                break;
            pos = next + static_cast<Sint64>(length & 1);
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
    return priv::durationOf(d->fInfo.frames, getRate());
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
