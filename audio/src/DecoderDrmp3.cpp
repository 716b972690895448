// Sonara::DecoderDrmp3 over libmpg123.
//
// libmpg123 reads through a replaced reader over the SDL_RWops (relative to the position at
// open, see rwseek.h) and decodes to 32-bit float with gapless decoding, so the encoder's delay
// and padding are cut and the frame count is exact. open() succeeds only once the first frame
// has been parsed and its format is one this decoder delivers: input that is not MP3 must not
// be resynchronised into noise. The output format is fixed at open. Inside the sound, the only
// frames of another format are false ones: libmpg123 resynchronises onto a header in a damaged
// stretch, decodes that one frame and returns to the stream's format. Their samples are
// delivered as they come, in the stream's channel layout, so that what decoding delivers is
// what libmpg123 decodes and counts, and duration() is that length.
// Failing to open leaves "drmp3_init failed.", the text callers know, whatever the back-end.
#include <Sonara/DecoderDrmp3.h>

#include "DecoderDrmp3_p.h"
#include "Decoder_p.h"

#include <mpg123.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <limits>
#include <mutex>
#include <vector>

namespace Sonara {

namespace priv {

ssize_t drmp3ReadCb(void* userData, void* bufferOut, size_t bytesToRead)
{
    return static_cast<ssize_t>(
        rwViewRead(*static_cast<RwView*>(userData), bufferOut, bytesToRead));
}

off_t drmp3SeekCb(void* userData, off_t offset, int whence)
{
    return static_cast<off_t>(
        rwViewSeek(*static_cast<RwView*>(userData), offset, whence, "dr_mp3"));
}

} // namespace priv

namespace {

// libmpg123 before 1.27 needs one global initialisation; later versions ignore it.
void initLibrary()
{
    static std::once_flag once;
    std::call_once(once, [] { mpg123_init(); });
}

// A read that returns OK without producing anything is not expected; a few in a row end it.
constexpr int kMaxEmptyReads = 8;

// Finding the sound. Almost any large file holds four bytes somewhere that look like an MPEG
// frame header, so before libmpg123 sees the input, open() looks for the sound itself: past any
// ID3v2 tags and at most kMaxSkip bytes of other data, a frame header counts only once the
// headers at the offsets it and its successor announce agree with it (version, layer, rate,
// mono or not); behind other data, only a Layer III frame counts. A frame at the start of the
// data whose frames reach exactly to the end of the input or to a trailing tag needs no such
// company (a file of one frame), and neither does a short sound at the start, whatever follows
// it: two frames of Layer I or II, or Layer III frames whose side information is plausible.
// When the stream's size is known, the frames are then followed to the last one of the same
// format, over tags between files and damaged stretches, and libmpg123 is shown only the bytes
// from the first frame to the end of the last: junk or another format behind the sound
// is neither played nor counted.

// How far past its tags, or past a damaged stretch, the sound is looked for.
constexpr Sint64 kMaxSkip = 64 * 1024;
// Headers in a row, the first included, that make a frame found anywhere count as confirmed.
constexpr int kConfirmingHeaders = 3;

// What a frame header says about the stream, and the frame's length in bytes.
struct FrameHeader {
    int version = 0; // 3: MPEG-1, 2: MPEG-2, 0: MPEG-2.5
    int layer = 0;   // 1 to 3
    int rate = 0;
    bool mono = false;
    int bytes = 0;

    // Frames of one stream; some encoders switch between stereo and joint stereo as they go.
    bool sameStreamAs(const FrameHeader& o) const
    {
        return version == o.version && layer == o.layer && rate == o.rate && mono == o.mono;
    }
};

// Parses the four bytes at `p`. False for anything that is not the header of a frame whose
// length the header gives (reserved values, a bad bitrate, and free-format frames).
bool parseHeader(const uint8_t* p, FrameHeader& h)
{
    if (p[0] != 0xFF || (p[1] & 0xE0) != 0xE0)
        return false;
    const int version = (p[1] >> 3) & 3;
    const int layerBits = (p[1] >> 1) & 3;
    const int bitrateIndex = p[2] >> 4;
    const int rateIndex = (p[2] >> 2) & 3;
    if (version == 1 || layerBits == 0 || bitrateIndex == 0 || bitrateIndex == 15 || rateIndex == 3)
        return false;
    static const int kKbps[2][3][15]
        = {{// MPEG-1: Layer I, II, III
               {0, 32, 64, 96, 128, 160, 192, 224, 256, 288, 320, 352, 384, 416, 448},
               {0, 32, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 384},
               {0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320}},
            {// MPEG-2 and 2.5: Layer I, II, III
                {0, 32, 48, 56, 64, 80, 96, 112, 128, 144, 160, 176, 192, 224, 256},
                {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160},
                {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160}}};
    static const int kRates[4][3]
        = {{11025, 12000, 8000}, {0, 0, 0}, {22050, 24000, 16000}, {44100, 48000, 32000}};
    h.version = version;
    h.layer = 4 - layerBits;
    h.rate = kRates[version][rateIndex];
    h.mono = ((p[3] >> 6) & 3) == 3;
    const int bitrate = kKbps[version == 3 ? 0 : 1][h.layer - 1][bitrateIndex] * 1000;
    const int padding = (p[2] >> 1) & 1;
    if (h.layer == 1)
        h.bytes = (12 * bitrate / h.rate + padding) * 4;
    else if (h.layer == 3 && version != 3)
        h.bytes = 72 * bitrate / h.rate + padding;
    else
        h.bytes = 144 * bitrate / h.rate + padding;
    return true;
}

// Reads the view at any offset through a window of buffered bytes.
class ByteWindow {
public:
    explicit ByteWindow(const priv::RwView& view)
        : fView(view)
    {
    }

    // The `n` bytes at `offset`, or null when the data ends (or cannot be read) before them.
    const uint8_t* at(Sint64 offset, size_t n)
    {
        if (offset < 0 || n > kMaxPeek)
            return nullptr;
        if (offset < fStart || offset + static_cast<Sint64>(n) > fStart + fLength) {
            if (fEnd >= 0 && offset + static_cast<Sint64>(n) > fEnd)
                return nullptr;
            // Keep some bytes before `offset` too: confirming a frame looks a few frames ahead,
            // and the search then goes on from just behind where it looked.
            fBytes.resize(kWindow);
            fStart = offset > kBehind ? offset - kBehind : 0;
            fLength = 0;
            if (SDL_RWseek(fView.rw, fView.base + fStart, RW_SEEK_SET) < 0)
                return nullptr;
            fLength = static_cast<Sint64>(priv::rwViewRead(fView, fBytes.data(), kWindow));
            if (fLength < static_cast<Sint64>(kWindow))
                fEnd = fStart + fLength;
            if (offset + static_cast<Sint64>(n) > fStart + fLength)
                return nullptr;
        }
        return fBytes.data() + (offset - fStart);
    }

    // Whether the data is known to end exactly at `offset`.
    bool endsAt(Sint64 offset)
    {
        at(offset, 1);
        return fEnd == offset;
    }

    bool header(Sint64 offset, FrameHeader& h)
    {
        const uint8_t* p = at(offset, 4);
        return p != nullptr && parseHeader(p, h);
    }

    // A tag that may follow the last frame: ID3v1, APEv2, Lyrics3 or another ID3v2.
    bool tagAt(Sint64 offset)
    {
        const uint8_t* p = at(offset, 3);
        if (p != nullptr && (std::memcmp(p, "TAG", 3) == 0 || id3v2Size(offset) > 0))
            return true;
        p = at(offset, 6);
        return p != nullptr
            && (std::memcmp(p, "APETAG", 6) == 0 || std::memcmp(p, "LYRICS", 6) == 0);
    }

    // The length of the ID3v2 tag at `offset`, header and footer included; 0 when there is none.
    Sint64 id3v2Size(Sint64 offset)
    {
        const uint8_t* p = at(offset, 10);
        if (p == nullptr || std::memcmp(p, "ID3", 3) != 0 || p[3] == 0xFF || p[4] == 0xFF
            || ((p[6] | p[7] | p[8] | p[9]) & 0x80) != 0)
            return 0;
        const Sint64 body
            = (Sint64{p[6]} << 21) | (Sint64{p[7]} << 14) | (Sint64{p[8]} << 7) | p[9];
        const bool footer = (p[5] & 0x10) != 0;
        return 10 + body + (footer ? 10 : 0);
    }

private:
    static constexpr size_t kWindow = 64 * 1024;
    static constexpr Sint64 kBehind = 8 * 1024;
    static constexpr size_t kMaxPeek = kWindow - static_cast<size_t>(kBehind);

    priv::RwView fView;
    std::vector<uint8_t> fBytes;
    Sint64 fStart = 0;
    Sint64 fLength = 0;
    Sint64 fEnd = -1; // where a read found the data to end, once one did
};

// Where the sound lies in the view: its first frame, the header of that frame, and one past its
// last frame (-1 when the stream's size is unknown).
struct Mp3Extent {
    Sint64 first = -1;
    FrameHeader header;
    Sint64 end = -1;
    int64_t frames = 0; // MPEG frames from first to end, when the stream's size is known
};

// Reads the bits of a Layer III side information block, most significant first.
class SideInfoBits {
public:
    explicit SideInfoBits(const uint8_t* p)
        : fBytes(p)
    {
    }

    int read(int n)
    {
        int v = 0;
        for (int i = 0; i < n; ++i, ++fBit)
            v = v << 1 | ((fBytes[fBit >> 3] >> (7 - (fBit & 7))) & 1);
        return v;
    }

private:
    const uint8_t* fBytes;
    int fBit = 0;
};

// Whether the side information of the Layer III frame at `offset` is what an encoder writes:
// the main data it points back to (`reservoir`: the main data bytes of the frames before it in
// this run) and its own fit in the bytes there are, no granule has more than 288 big values,
// and no switched window has the block type reserved for long blocks. Random bytes behind a
// frame header pass this about once in a million times. On success, `reservoir` grows by the
// frame's main data bytes.
bool plausibleLayer3Frame(ByteWindow& bytes, Sint64 offset, const FrameHeader& h, int& reservoir)
{
    const uint8_t* p = bytes.at(offset, 4);
    if (p == nullptr)
        return false;
    const bool crc = (p[1] & 1) == 0;
    const bool mpeg1 = h.version == 3;
    const int channels = h.mono ? 1 : 2;
    const int granules = mpeg1 ? 2 : 1;
    const int sideBytes = mpeg1 ? (h.mono ? 17 : 32) : (h.mono ? 9 : 17);
    const int mainBytes = h.bytes - 4 - (crc ? 2 : 0) - sideBytes;
    const uint8_t* side = bytes.at(offset + 4 + (crc ? 2 : 0), static_cast<size_t>(sideBytes));
    if (side == nullptr || mainBytes < 0)
        return false;
    SideInfoBits bits(side);
    const int mainDataBegin = bits.read(mpeg1 ? 9 : 8);
    bits.read(mpeg1 ? (h.mono ? 5 : 3) : (h.mono ? 1 : 2)); // private bits
    if (mpeg1)
        bits.read(4 * channels); // scale factor selection
    int64_t mainBits = 0;
    for (int gr = 0; gr < granules; ++gr) {
        for (int ch = 0; ch < channels; ++ch) {
            mainBits += bits.read(12); // part2_3_length
            if (bits.read(9) > 288)    // big_values
                return false;
            bits.read(8 + (mpeg1 ? 4 : 9)); // global gain, scale factor compression
            if (bits.read(1) != 0) {        // window switching
                if (bits.read(2) == 0)      // block type
                    return false;
                bits.read(1 + 2 * 5 + 3 * 3);
            } else {
                bits.read(3 * 5 + 4 + 3);
            }
            bits.read(mpeg1 ? 3 : 2);
        }
    }
    if (mainDataBegin > reservoir || mainBits > 8 * int64_t{mainDataBegin + mainBytes})
        return false;
    reservoir += mainBytes;
    return true;
}

// Whether the frame at `offset` is confirmed (see the top of the file). `atStart`: the frame
// is the first thing in the data, after its tags.
bool confirmedFrame(ByteWindow& bytes, Sint64 offset, bool atStart, FrameHeader& first)
{
    if (!bytes.header(offset, first))
        return false;
    // Away from the start only Layer III counts: runs of short Layer I "frames" are what the
    // jump tables of executable files look like, and nobody puts junk in front of MP1 or MP2.
    if (!atStart && first.layer != 3)
        return false;
    Sint64 pos = offset + first.bytes;
    int headers = 1;
    FrameHeader next;
    while (headers < kConfirmingHeaders && bytes.header(pos, next) && next.sameStreamAs(first)) {
        ++headers;
        pos += next.bytes;
    }
    if (headers >= kConfirmingHeaders)
        return true;
    if ((headers >= 2 || atStart) && (bytes.endsAt(pos) || bytes.tagAt(pos)))
        return true;
    if (!atStart)
        return false;
    // A short sound at the start of the data, followed by anything: a game's sound effect of
    // two frames with a stray byte behind it. Two frames of Layer I or II in a row make it; a
    // Layer III frame, also a single one, needs side information that an encoder wrote.
    if (first.layer != 3)
        return headers >= 2;
    int reservoir = 0;
    pos = offset;
    for (int i = 0; i < headers; ++i) {
        if (!bytes.header(pos, next) || !plausibleLayer3Frame(bytes, pos, next, reservoir))
            return false;
        pos += next.bytes;
    }
    return true;
}

// The first confirmed frame in [from, from + kMaxSkip], or -1.
Sint64 findConfirmedFrame(ByteWindow& bytes, Sint64 from, bool atStart, FrameHeader& h)
{
    for (Sint64 offset = from; offset <= from + kMaxSkip; ++offset) {
        const uint8_t* p = bytes.at(offset, 4);
        if (p == nullptr)
            return -1;
        if (p[0] == 0xFF && confirmedFrame(bytes, offset, atStart && offset == from, h))
            return offset;
    }
    return -1;
}

// The offset just past the ID3v2 tags at the start of the data.
Sint64 skipId3v2Tags(ByteWindow& bytes)
{
    Sint64 pos = 0;
    for (Sint64 tag = 0; (tag = bytes.id3v2Size(pos)) > 0;)
        pos += tag;
    return pos;
}

Mp3Extent findMp3(const priv::RwView& view, Sint64 size)
{
    ByteWindow bytes(view);
    Mp3Extent extent;
    extent.first = findConfirmedFrame(bytes, skipId3v2Tags(bytes), true, extent.header);
    if (extent.first < 0 || size <= 0)
        return extent;

    // Follow the frames to the last one of this stream, over tags between them (files put
    // one after the other) and damaged stretches.
    Sint64 pos = extent.first;
    Sint64 end = pos;
    FrameHeader h;
    for (;;) {
        if (bytes.header(pos, h) && h.sameStreamAs(extent.header) && pos + h.bytes <= size) {
            pos += h.bytes;
            end = pos;
            ++extent.frames;
            continue;
        }
        if (bytes.endsAt(pos))
            break;
        const uint8_t* p = bytes.at(pos, 3);
        if (p != nullptr && std::memcmp(p, "TAG", 3) == 0) {
            pos += 128;
            continue;
        }
        if (const Sint64 tag = bytes.id3v2Size(pos)) {
            pos += tag;
            continue;
        }
        const Sint64 next = findConfirmedFrame(bytes, pos + 1, false, h);
        if (next < 0 || !h.sameStreamAs(extent.header))
            break;
        pos = next;
    }
    extent.end = end;
    return extent;
}

// A libmpg123 handle that reads `view` from its start and decodes to float at the stream's own
// rate and channel count, or null. `oneFrame`: the sound is a single frame, for which
// libmpg123 must not wait for a second one to confirm the first.
mpg123_handle* openHandle(priv::RwView* view, bool oneFrame)
{
    initLibrary();
    int err = MPG123_OK;
    mpg123_handle* mh = mpg123_new(nullptr, &err);
    if (mh == nullptr)
        return nullptr;
    long flags = MPG123_GAPLESS | MPG123_FORCE_FLOAT | MPG123_QUIET;
    if (oneFrame)
        flags |= MPG123_NO_READAHEAD;
    bool ok = mpg123_param(mh, MPG123_FLAGS, flags, 0) == MPG123_OK;
    mpg123_format_none(mh);
    const long* rates = nullptr;
    size_t rateCount = 0;
    mpg123_rates(&rates, &rateCount);
    for (size_t i = 0; i < rateCount; ++i)
        mpg123_format(mh, rates[i], MPG123_MONO | MPG123_STEREO, MPG123_ENC_FLOAT_32);
    ok = ok && SDL_RWseek(view->rw, view->base, RW_SEEK_SET) >= 0
        && mpg123_replace_reader_handle(mh, priv::drmp3ReadCb, priv::drmp3SeekCb, nullptr)
            == MPG123_OK
        && mpg123_open_handle(mh, view) == MPG123_OK;
    if (!ok) {
        mpg123_delete(mh);
        return nullptr;
    }
    const Sint64 size = priv::rwViewSize(*view);
    if (size > 0 && size <= std::numeric_limits<off_t>::max())
        mpg123_set_filesize(mh, static_cast<off_t>(size));
    return mh;
}

// The channel count of libmpg123's output after a new format, 0 for one this decoder cannot
// deliver.
int newOutputChannels(mpg123_handle* mh)
{
    long rate = 0;
    int channels = 0;
    int encoding = 0;
    if (mpg123_getformat(mh, &rate, &channels, &encoding) != MPG123_OK
        || encoding != MPG123_ENC_FLOAT_32 || (channels != 1 && channels != 2))
        return 0;
    return channels;
}

// The frames that decoding `view` delivers, or -1, given libmpg123's count `counted` after a
// scan. libmpg123 counts the frames it parsed less the encoder's delay and padding; where that
// gapless information does not fit the frames (a file cut short, damage near either end),
// decoding delivers another count, and the count may even be negative. So a short sound is counted by decoding all of it and a
// long one by decoding its last frames, at about 1,500 times real time, on a handle of its own
// so that the decoder's handle stays as it was. The stream's position is restored.
off_t countDeliveredFrames(priv::RwView view, bool oneFrame, off_t counted)
{
    constexpr off_t kDecodeAllBelow = 10 * 48000; // frames: 10 s at the highest MPEG rate
    constexpr off_t kTailFrames = 8 * 1152;       // eight MPEG frames
    const Sint64 pos = SDL_RWtell(view.rw);
    mpg123_handle* mh = openHandle(&view, oneFrame);
    off_t delivered = -1;
    int channels = mh != nullptr ? newOutputChannels(mh) : 0;
    const off_t from = counted > kDecodeAllBelow ? counted - kTailFrames : 0;
    // Decoding starts where the decoder's own does, right after the scan: a seek, even to the
    // start, may change what libmpg123 cuts at the start.
    if (channels != 0 && mpg123_scan(mh) == MPG123_OK
        && (from == 0 || mpg123_seek(mh, from, SEEK_SET) == from)) {
        std::vector<float> block(2 * 1152);
        delivered = from;
        for (int emptyReads = 0; emptyReads <= kMaxEmptyReads;) {
            size_t done = 0;
            const int result = mpg123_read(mh, block.data(), sizeof(float) * block.size(), &done);
            delivered += static_cast<off_t>(done / (sizeof(float) * channels));
            if (result == MPG123_NEW_FORMAT && (channels = newOutputChannels(mh)) == 0)
                break;
            if (result != MPG123_OK && result != MPG123_NEW_FORMAT)
                break;
            if (done == 0)
                ++emptyReads;
        }
    }
    if (mh != nullptr) {
        mpg123_close(mh);
        mpg123_delete(mh);
    }
    SDL_RWseek(view.rw, pos, RW_SEEK_SET);
    return delivered;
}

} // namespace

class DecoderDrmp3_priv final {
public:
    mpg123_handle* fMp3 = nullptr;
    int fChannels = 0;
    int fRate = 0;
    std::chrono::microseconds fDuration{0};
    off_t fFrames = -1; // frames in the data, -1 when unknown (a stream of unknown size)
    priv::RwView fView;
    bool fEOF = false;
    int fOutputChannels = 0; // libmpg123's current output, other than fChannels in a false frame
    // Where the stereo samples of a false frame in a mono stream are mixed down from.
    std::vector<float> fStereoScratch;

    void fRelease()
    {
        if (fMp3 != nullptr) {
            mpg123_close(fMp3);
            mpg123_delete(fMp3);
            fMp3 = nullptr;
        }
    }
};

DecoderDrmp3::DecoderDrmp3()
    : d(std::make_unique<DecoderDrmp3_priv>())
{
}

DecoderDrmp3::~DecoderDrmp3()
{
    d->fRelease();
}

bool DecoderDrmp3::open(SDL_RWops* rwops)
{
    if (isOpen())
        return true;
    auto fail = [this] {
        d->fRelease();
        SDL_SetError("drmp3_init failed.");
        return false;
    };
    if (rwops == nullptr)
        return fail();

    // libmpg123 is shown only the sound: from its first frame to the end of its last.
    const Sint64 base = SDL_RWtell(rwops);
    const priv::RwView whole{rwops, base < 0 ? 0 : base};
    const Mp3Extent extent = findMp3(whole, priv::rwViewSize(whole));
    if (extent.first < 0)
        return fail();
    d->fView = priv::RwView{rwops, whole.base + extent.first, -1};
    if (extent.end >= 0)
        d->fView.limit = extent.end - extent.first;

    d->fMp3 = openHandle(&d->fView, extent.frames == 1);
    if (d->fMp3 == nullptr)
        return fail();
    mpg123_handle* mh = d->fMp3;

    // The first frame must parse, be the one found, and give a format we deliver.
    long rate = 0;
    int channels = 0;
    int encoding = 0;
    if (mpg123_getformat(mh, &rate, &channels, &encoding) != MPG123_OK || rate != extent.header.rate
        || channels != (extent.header.mono ? 1 : 2) || encoding != MPG123_ENC_FLOAT_32)
        return fail();
    d->fRate = static_cast<int>(rate);
    d->fChannels = channels;
    d->fOutputChannels = channels;
    if (channels == 1)
        d->fStereoScratch.assign(2 * 1152, 0.0f); // one MPEG frame at most, in stereo

    const Sint64 size = priv::rwViewSize(d->fView);
    if (size > 0 && mpg123_scan(mh) == MPG123_OK) {
        const off_t frames = countDeliveredFrames(d->fView, extent.frames == 1, mpg123_length(mh));
        if (frames > 0) {
            d->fFrames = frames;
            d->fDuration = priv::durationOf(frames, d->fRate);
        }
    }

    setIsOpen(true);
    return true;
}

int DecoderDrmp3::getChannels() const
{
    return d->fChannels;
}

int DecoderDrmp3::getRate() const
{
    return d->fRate;
}

bool DecoderDrmp3::rewind()
{
    return seekToTime(std::chrono::microseconds(0));
}

std::chrono::microseconds DecoderDrmp3::duration() const
{
    return d->fDuration;
}

bool DecoderDrmp3::seekToTime(std::chrono::microseconds pos)
{
    if (!isOpen())
        return false;
    const double frame = static_cast<double>(pos.count()) / 1000000.0 * getRate();
    // A negative time has no frame, and nothing lies past the last frame (the end itself is a
    // position). Without a known length, a time past every representable frame is past the end.
    if (!(frame >= 0.0) || frame >= static_cast<double>(std::numeric_limits<off_t>::max()))
        return false;
    if (d->fFrames >= 0 && frame > static_cast<double>(d->fFrames))
        return false;
    if (mpg123_seek(d->fMp3, static_cast<off_t>(frame), SEEK_SET) < 0)
        return false;
    d->fEOF = false;
    return true;
}

int DecoderDrmp3::doDecoding(float* buf, int len, bool& /*callAgain*/)
{
    if (d->fEOF)
        return 0;
    if (!isOpen() || buf == nullptr)
        return 0;
    const int channels = getChannels();
    const int frames = len / channels;
    int got = 0; // frames
    int emptyReads = 0;
    while (got < frames) {
        float* out = buf + static_cast<size_t>(got) * channels;
        const int room = frames - got;
        size_t done = 0;
        int result = MPG123_OK;
        int n = 0;
        if (d->fOutputChannels == channels) {
            result = mpg123_read(d->fMp3, out, sizeof(float) * room * channels, &done);
            n = static_cast<int>(done / (sizeof(float) * channels));
        } else if (d->fOutputChannels == 1) {
            // A mono frame in a stereo stream: into the first half of the room, then widened
            // in place from the end.
            result = mpg123_read(d->fMp3, out, sizeof(float) * room, &done);
            n = static_cast<int>(done / sizeof(float));
            for (int i = n - 1; i >= 0; --i)
                out[2 * i] = out[2 * i + 1] = out[i];
        } else {
            // A stereo frame in a mono stream: mixed down as decode() does.
            float* scratch = d->fStereoScratch.data();
            const int take = std::min<int>(room, static_cast<int>(d->fStereoScratch.size() / 2));
            result = mpg123_read(d->fMp3, scratch, sizeof(float) * take * 2, &done);
            n = static_cast<int>(done / (2 * sizeof(float)));
            for (int i = 0; i < n; ++i)
                out[i] = 0.5f * scratch[2 * i] + 0.5f * scratch[2 * i + 1];
        }
        got += n;
        if (result == MPG123_NEW_FORMAT) {
            d->fOutputChannels = newOutputChannels(d->fMp3);
            if (d->fOutputChannels == 0)
                break;
        } else if (result != MPG123_OK) {
            break; // MPG123_DONE or an error: the data ends here
        }
        if (n == 0 && ++emptyReads > kMaxEmptyReads)
            break;
    }
    const int64_t samples = static_cast<int64_t>(got) * channels;
    if (samples < len)
        d->fEOF = true;
    return static_cast<int>(samples);
}

} // namespace Sonara
