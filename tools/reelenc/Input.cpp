/*
 * Supplies the encoder's two inputs: numbered PNG files as RGB pictures, and a sound file as
 * interleaved PCM. On the picture side, a printf-style pattern is expanded into a list of paths,
 * and the frame source loads one of them per read. On the sound side, a track argument is split
 * into a file and its settings, the file is decoded to float samples, resampled, cut to its exact
 * length and packed as 8 or 16 bits. Each sound load starts the audio library and quits it again,
 * and the decoders depend on the library's global channel count, so one load must finish before
 * the next begins. Failures return false with a message that can be shown as it stands.
 */
#include "Input.h"

#include "FileArgument.h"
#include "FileNames.h"
#include "ImageFile.h"

#include <Sonara/Decoder.h>
#include <Sonara/ResamplerSpeex.h>
#include <Sonara/Sonara.h>

#include <SDL.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>

namespace reelenc {

PngFrames::PngFrames(std::vector<std::string> paths)
    : fPaths(std::move(paths))
{
}

// The index must be below the number of paths, as it is not checked here. On failure the picture
// keeps its former contents.
bool PngFrames::read(size_t index, RgbPicture& picture, std::string& error)
{
    tools::RgbImage image;
    std::string why;
    if (!tools::readPngRgb(fPaths[index], image, why)) {
        error = "cannot read picture " + fPaths[index] + ": " + why;
        return false;
    }
    picture.width = image.width;
    picture.height = image.height;
    picture.rgb = std::move(image.rgb);
    return true;
}

// Checks the pattern first because it then serves as the format string of snprintf, which gets
// exactly one int: a second conversion, or one such as %s, would read an argument that was never
// passed. Paths are then collected upwards from the first number until a file is missing, so a gap
// ends the sequence: with 1, 2 and 4 present, only 1 and 2 are taken.
bool expandPattern(
    const std::string& pattern, long first, std::vector<std::string>& paths, std::string& error)
{
    // Exactly one conversion of the form %[0][width]d (or i, u); other percent signs as %%.
    int conversions = 0;
    for (size_t i = 0; i < pattern.size(); ++i) {
        if (pattern[i] != '%')
            continue;
        if (i + 1 < pattern.size() && pattern[i + 1] == '%') {
            ++i;
            continue;
        }
        size_t j = i + 1;
        // Takes at most three digits, a leading zero flag included. For %04d, j stops on the 'd'
        // three places after the percent sign.
        while (j < pattern.size() && j - i <= 3
            && std::isdigit(static_cast<unsigned char>(pattern[j])))
            ++j;
        if (j >= pattern.size() || (pattern[j] != 'd' && pattern[j] != 'i' && pattern[j] != 'u')) {
            error = "the pattern " + pattern + " must hold one integer conversion such as %04d";
            return false;
        }
        ++conversions;
        i = j;
    }
    if (conversions != 1) {
        error = "the pattern " + pattern + " must hold exactly one integer conversion such as %04d";
        return false;
    }
    auto name = [&](long n) {
        std::vector<char> buf(pattern.size() + 32);
        std::snprintf(buf.data(), buf.size(), pattern.c_str(), static_cast<int>(n));
        return std::string(buf.data());
    };
    std::error_code ec;
    auto exists = [&](long n) { return std::filesystem::exists(tools::pathFromUtf8(name(n)), ec); };
    // A negative number asks for detection: the sequence starts at 0 if that picture exists, else
    // at 1.
    if (first < 0)
        first = exists(0) ? 0 : 1;
    paths.clear();
    // The bound keeps n within int, to which name() narrows it.
    for (long n = first; n < 0x7FFFFFFF && exists(n); ++n)
        paths.push_back(name(n));
    if (paths.empty()) {
        error = "no picture matches " + pattern + " (first looked for: " + name(first) + ")";
        return false;
    }
    return true;
}

// Full scale is 32768 or 128, so +1.0 lands one step past the top and is clamped: to 32767 in 16
// bits, to 255 in 8 bits. 16-bit samples are signed, low byte first (0.5 gives 16384, bytes 00
// 40); 8-bit samples are unsigned with silence at 128.
void floatToPcm(const float* samples, size_t count, unsigned bits, std::vector<uint8_t>& out)
{
    out.resize(count * (bits / 8));
    for (size_t i = 0; i < count; ++i) {
        const double x = samples[i];
        if (bits == 16) {
            const long v = std::clamp(std::lround(x * 32768.0), -32768L, 32767L);
            out[2 * i] = static_cast<uint8_t>(v & 0xFF);
            out[2 * i + 1] = static_cast<uint8_t>((v >> 8) & 0xFF);
        } else {
            out[i] = static_cast<uint8_t>(std::clamp(std::lround(x * 128.0) + 128, 0L, 255L));
        }
    }
}

namespace {

// Hands out the samples of another decoder, already laid out for the library's channel count,
// followed by a stretch of silence that pushes the resampler's held-back tail out.
class TailPaddedDecoder : public Sonara::Decoder {
public:
    // Counts the padding in samples, not frames, using the library's channel count, so the library
    // must be started before this is constructed.
    TailPaddedDecoder(std::unique_ptr<Sonara::Decoder> inner, int padFrames)
        : fInner(std::move(inner))
        , fPadLeft(int64_t(padFrames) * Sonara::channelCount())
    {
    }
    bool open(SDL_RWops* rwops) override
    {
        if (!fInner->open(rwops))
            return false;
        setIsOpen(true);
        return true;
    }
    int getChannels() const override { return Sonara::channelCount(); }
    int getRate() const override { return fInner->getRate(); }
    bool rewind() override { return false; }
    std::chrono::microseconds duration() const override { return fInner->duration(); }
    bool seekToTime(std::chrono::microseconds) override { return false; }
    // Samples the inner decoder gave, without the padding; the true length of the sound is worked
    // out from this.
    int64_t delivered() const { return fDelivered; }

protected:
    int doDecoding(float* buf, int len, bool& callAgain) override
    {
        int n = 0;
        if (!fInnerDone) {
            n = fInner->decode(buf, len, callAgain);
            if (n < len && !callAgain)
                fInnerDone = true;
            fDelivered += n;
        }
        const int ch = Sonara::channelCount();
        // Silence is added in whole frames only, so the channels stay in step.
        while (n < len && fPadLeft > 0 && len - n >= ch) {
            for (int c = 0; c < ch; ++c)
                buf[n++] = 0.0f;
            fPadLeft -= ch;
        }
        return n;
    }

private:
    std::unique_ptr<Sonara::Decoder> fInner;
    int64_t fPadLeft;
    int64_t fDelivered = 0;
    bool fInnerDone = false;
};

} // namespace

// A rate or channel count of 0 means the source's own. The PCM is written only once everything has
// succeeded.
bool loadSound(const std::string& path, uint32_t rate, unsigned channels, unsigned bits, Pcm& pcm,
    std::string& error)
{
    std::unique_ptr<Sonara::Decoder> probe = Sonara::Decoder::decoderFor(path);
    if (!probe) {
        error
            = "cannot read the sound " + path + ": not a WAV or MP3 file the audio library decodes";
        return false;
    }
    SDL_RWops* rw = SDL_RWFromFile(path.c_str(), "rb");
    if (!rw) {
        error = "cannot open the sound " + path + ": " + SDL_GetError();
        return false;
    }
    struct Closer {
        SDL_RWops* rw;
        ~Closer() { SDL_RWclose(rw); }
    } closer{rw};
    // Opened before the library is started, because the source's rate and channel count decide
    // what it is started with.
    if (!probe->open(rw)) {
        error = "cannot read the sound " + path + ": " + SDL_GetError();
        return false;
    }
    const int sourceRate = probe->getRate();
    const int sourceChannels = probe->getChannels();
    if (sourceRate <= 0 || sourceChannels <= 0) {
        error = "cannot read the sound " + path + ": no samples";
        return false;
    }
    const int outRate = rate ? int(rate) : sourceRate;
    const int outChannels = channels ? int(channels) : std::min(sourceChannels, 2);
    if (outRate < 4000 || outRate > 192000) {
        error = "the sound rate must be 4,000 to 192,000 Hz";
        return false;
    }
    if (sourceChannels > 2) {
        error = "the sound " + path + " has " + std::to_string(sourceChannels)
            + " channels; reelenc takes mono or stereo sound";
        return false;
    }
    // The decoders lay samples out for the library's channel count; nothing is played.
    if (!Sonara::initWithoutOutput(outRate, outChannels)) {
        error = std::string("cannot start the audio library: ") + SDL_GetError();
        return false;
    }
    struct Quitter {
        ~Quitter() { Sonara::quit(); }
    } quitter;

    // Half a second of silence at the source rate. The decoder and resampler are declared after
    // the closer and quitter, so they are destroyed before the library quits and the file closes.
    auto decoder = std::make_shared<TailPaddedDecoder>(std::move(probe), sourceRate / 2);
    decoder->open(rw);
    Sonara::ResamplerSpeex resampler(10);
    resampler.setDecoder(decoder);
    resampler.setSpec(outRate, outChannels, 4096);
    std::vector<float> all;
    std::vector<float> block(8192);
    for (;;) {
        const int n = resampler.resample(block.data(), int(block.size()));
        if (n <= 0)
            break;
        all.insert(all.end(), block.begin(), block.begin() + n);
    }
    // As many frames as the sound lasts at the new rate; the padding only flushed the tail.
    const auto sourceFrames = decoder->delivered() / outChannels;
    // For example, 44,100 frames delivered at 44,100 Hz become 22,050 at 22,050 Hz, and whatever
    // the resampler made of the padding beyond that is cut off.
    const auto frames = static_cast<size_t>(
        std::llround(double(sourceFrames) * double(outRate) / double(sourceRate)));
    all.resize(frames * size_t(outChannels), 0.0f);
    if (frames == 0) {
        error = "the sound " + path + " holds no samples";
        return false;
    }
    pcm.format.rate = uint32_t(outRate);
    pcm.format.channels = unsigned(outChannels);
    pcm.format.bits = bits;
    floatToPcm(all.data(), all.size(), bits, pcm.bytes);
    return true;
}

// Settings in the argument override the defaults, and all are checked before the file is opened.
bool loadTrack(
    const std::string& argument, const TrackRequest& defaults, Pcm& pcm, std::string& error)
{
    tools::FileArgument parts;
    if (!tools::splitFileArgument(argument, parts, error))
        return false;
    TrackRequest request = defaults;
    for (const auto& [key, value] : parts.settings) {
        char* end = nullptr;
        errno = 0;
        const unsigned long v = std::strtoul(value.c_str(), &end, 10);
        // strtoul alone would accept a sign or leading spaces, hence the test of the first
        // character. The end test refuses trailing text such as 44100Hz, and errno, cleared
        // beforehand, reveals overflow.
        const bool number = !value.empty() && std::isdigit(static_cast<unsigned char>(value[0]))
            && *end == '\0' && errno == 0;
        if (key == "rate" && number && v >= 4000 && v <= 192000)
            request.rate = uint32_t(v);
        else if (key == "channels" && number && (v == 1 || v == 2))
            request.channels = unsigned(v);
        else if (key == "bits" && number && (v == 8 || v == 16))
            request.bits = unsigned(v);
        else if (key == "rate" || key == "channels" || key == "bits") {
            error = parts.file + ": " + key + " must be "
                + (key == "rate"            ? "4000 to 192000"
                        : key == "channels" ? "1 or 2"
                                            : "8 or 16")
                + ", not '" + value + "'";
            return false;
        } else {
            error = parts.file + ": unknown setting '" + key + "' (known: rate, channels, bits)";
            return false;
        }
    }
    return loadSound(parts.file, request.rate, request.channels, request.bits, pcm, error);
}

} // namespace reelenc
