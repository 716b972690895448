// Sonara::DecoderDrmp3 over libmpg123.
//
// libmpg123 reads through a replaced reader over the SDL_RWops (relative to the position at
// open, see rwseek.h) and decodes to 32-bit float with gapless decoding, so the encoder's delay
// and padding are cut and the frame count is exact. open() succeeds only once the first frame
// has been parsed and its format is one this decoder delivers: input that is not MP3 must not
// be resynchronised into noise. The output format is fixed at open; should the stream change
// its rate or channel count later, the data ends there.
// Failing to open leaves "drmp3_init failed.", the text callers know, whatever the back-end.
#include <Sonara/DecoderDrmp3.h>

#include "DecoderDrmp3_p.h"

#include <mpg123.h>

#include <cstdint>
#include <cstdio>
#include <limits>
#include <mutex>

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

} // namespace

class DecoderDrmp3_priv final {
public:
    mpg123_handle* fMp3 = nullptr;
    int fChannels = 0;
    int fRate = 0;
    std::chrono::microseconds fDuration{0};
    priv::RwView fView;
    bool fEOF = false;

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

    initLibrary();
    int err = MPG123_OK;
    d->fMp3 = mpg123_new(nullptr, &err);
    if (d->fMp3 == nullptr)
        return fail();
    mpg123_handle* mh = d->fMp3;
    if (mpg123_param(mh, MPG123_FLAGS, MPG123_GAPLESS | MPG123_FORCE_FLOAT | MPG123_QUIET, 0)
        != MPG123_OK)
        return fail();

    // Float output at whatever rate and channel count the stream has.
    mpg123_format_none(mh);
    const long* rates = nullptr;
    size_t rateCount = 0;
    mpg123_rates(&rates, &rateCount);
    for (size_t i = 0; i < rateCount; ++i)
        mpg123_format(mh, rates[i], MPG123_MONO | MPG123_STEREO, MPG123_ENC_FLOAT_32);

    const Sint64 base = SDL_RWtell(rwops);
    d->fView = priv::RwView{rwops, base < 0 ? 0 : base};
    if (mpg123_replace_reader_handle(mh, priv::drmp3ReadCb, priv::drmp3SeekCb, nullptr) != MPG123_OK
        || mpg123_open_handle(mh, &d->fView) != MPG123_OK)
        return fail();

    const Sint64 size = priv::rwViewSize(d->fView);
    if (size > 0 && size <= std::numeric_limits<off_t>::max())
        mpg123_set_filesize(mh, static_cast<off_t>(size));

    // The first frame must parse and give a format we deliver.
    long rate = 0;
    int channels = 0;
    int encoding = 0;
    if (mpg123_getformat(mh, &rate, &channels, &encoding) != MPG123_OK || rate <= 0
        || (channels != 1 && channels != 2) || encoding != MPG123_ENC_FLOAT_32)
        return fail();
    d->fRate = static_cast<int>(rate);
    d->fChannels = channels;

    if (size > 0 && mpg123_scan(mh) == MPG123_OK) {
        const off_t frames = mpg123_length(mh);
        if (frames > 0)
            d->fDuration = std::chrono::microseconds(
                static_cast<int64_t>(static_cast<double>(frames) / d->fRate * 1000000.0));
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
    // A negative time has no frame; a time past every representable frame is past the end.
    if (!(frame >= 0.0) || frame >= static_cast<double>(std::numeric_limits<off_t>::max()))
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
    const size_t frameBytes = sizeof(float) * static_cast<size_t>(channels);
    const size_t wanted = frames > 0 ? static_cast<size_t>(frames) * frameBytes : 0;
    auto* out = reinterpret_cast<unsigned char*>(buf);
    size_t got = 0;
    int emptyReads = 0;
    while (got < wanted) {
        size_t done = 0;
        const int result = mpg123_read(d->fMp3, out + got, wanted - got, &done);
        got += done;
        if (result == MPG123_NEW_FORMAT) {
            long rate = 0;
            int ch = 0;
            int encoding = 0;
            mpg123_getformat(d->fMp3, &rate, &ch, &encoding);
            if (rate != d->fRate || ch != d->fChannels || encoding != MPG123_ENC_FLOAT_32)
                break;
        } else if (result != MPG123_OK) {
            break; // MPG123_DONE or an error: the data ends here
        }
        if (done == 0 && ++emptyReads > kMaxEmptyReads)
            break;
    }
    const int64_t n = static_cast<int64_t>(got / frameBytes) * channels;
    if (n < len)
        d->fEOF = true;
    return static_cast<int>(n);
}

} // namespace Sonara
