// Design
// ------
// Encoding runs in passes over the pictures, each step in its own unit:
//
//   1. Scenes (`Scenes.cpp`): a first pass finds the scene cuts and gives each scene a palette.
//   2. An encoding attempt decides every 4x4 block of every frame (`FrameCoder.cpp`) and
//      records the values to code (type codes, colour pairs, masks, pixel pairs) per frame. It
//      works against its own copy of the picture the decoder will show (`recon`), which it
//      updates exactly as the decoder paints, so choices never drift from what is shown. Each
//      block takes the kind with the least distortion + lambda x bits, with bits estimated from
//      the statistics so far.
//   3. The four header trees are built from the attempt's value counts (`TreeCoder.cpp`), and
//      the file is assembled from the recorded values, the palette chunks and the sound chunks
//      (`SmkFile.cpp`).
//
// With a data-rate target, lambda follows the bits spent frame by frame (`RateControl.h`); an
// attempt whose file misses the target by more than 3 % is run again with the target corrected
// by the miss.
#include "Encoder.h"

#include "FrameCoder.h"
#include "PictureCache.h"
#include "RateControl.h"
#include "Scenes.h"
#include "SmkFile.h"
#include "TreeCoder.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <memory>

namespace reelenc {

namespace {

constexpr uint32_t kMaxFrames = 0xFFFFFF;

uint32_t sq(int v)
{
    return static_cast<uint32_t>(v * v);
}

bool checkOptions(size_t sourceFrames, const Pcm* sound, const EncodeOptions& options,
    std::string& error)
{
    if (sourceFrames == 0) {
        error = "no pictures to encode";
        return false;
    }
    if (!(options.fps > 0 && options.fps <= 1000)) {
        error = "the frame rate must be above 0 and at most 1000 frames per second";
        return false;
    }
    if (options.mode == RateMode::Quality && (options.quality < 0 || options.quality > 100)) {
        error = "the quality must be 0 to 100";
        return false;
    }
    if (options.mode == RateMode::DataRate && !(options.dataRate > 0)) {
        error = "the data rate must be above 0";
        return false;
    }
    if (options.mode == RateMode::Percent && !(options.percent > 0)) {
        error = "the percentage must be above 0";
        return false;
    }
    if (!(options.peakMultiple >= 1)) {
        error = "the peak multiple must be at least 1";
        return false;
    }
    if (sound && sound->format.rate > 0) {
        const PcmFormat& f = sound->format;
        if ((f.channels != 1 && f.channels != 2) || (f.bits != 8 && f.bits != 16)
            || f.rate > 0xFFFFFF || double(f.rate) < options.fps) {
            error = "the sound format cannot be stored (1 or 2 channels, 8 or 16 bits, a rate "
                    "of at least one sample per frame and below 16,777,216 Hz)";
            return false;
        }
    }
    return true;
}

// Audio frames before output frame i: rounded up, so the first chunk is the largest (decoders
// size their buffer from it) and sound and picture stay in step over any length.
size_t audioFramesBefore(size_t frame, double rate, double fps)
{
    return static_cast<size_t>(std::ceil(double(frame) * rate / fps - 1e-6));
}

// Everything one encode works from, and the steps of an encoding attempt.
class Job {
public:
    Job(FrameSource& frames, const Pcm* sound, const EncodeOptions& options, EncodeResult& result,
        const std::function<void(const Progress&)>& progress)
        : fFrames(frames)
        , fSound(sound && sound->format.rate > 0 ? sound : nullptr)
        , fOptions(options)
        , fResult(result)
        , fProgress(progress)
    {
    }

    bool prepare(std::string& error);
    bool run(std::string& error);

private:
    bool chunkSound(std::string& error);
    void planRateControl();
    bool decideFrames(unsigned attempt, const std::array<std::vector<bool>, 4>& forbidden,
        ValueCounts& counts, std::string& error);
    bool buildTrees(const ValueCounts& counts, std::array<std::vector<bool>, 4>& forbidden,
        HeaderTrees& trees, bool& again, std::string& error);
    bool assemble(const HeaderTrees& trees, uint64_t& videoBytes, std::string& error);
    // The bytes of frame i beside its video data: palette and audio chunks.
    double otherBytes(size_t i) const
    {
        return double(fPaletteChunks[i].size()) + (fSound ? double(fAudioBodies[i].size() + 4) : 0.0);
    }

    PictureCache fFrames;
    const Pcm* fSound;
    const EncodeOptions& fOptions;
    EncodeResult& fResult;
    const std::function<void(const Progress&)>& fProgress;

    uint32_t fWidth = 0, fHeight = 0;
    size_t fPixels = 0;
    size_t fSourceFrames = 0;
    size_t fFrameCount = 0;
    std::vector<Scene> fScenes;
    std::vector<std::vector<uint8_t>> fPaletteChunks;
    std::vector<std::vector<uint8_t>> fAudioBodies;
    uint64_t fAudioBytes = 0;
    RatePlan fPlan;
    std::vector<FrameCode> fCodes;
    unsigned fForbiddingRuns = 0;
};

bool Job::prepare(std::string& error)
{
    fSourceFrames = fFrames.count();
    if (!checkOptions(fSourceFrames, fSound, fOptions, error))
        return false;
    if (!findScenes(fFrames, fOptions.sceneCuts, fWidth, fHeight, fScenes, error))
        return false;
    fResult.width = fWidth;
    fResult.height = fHeight;
    fPixels = size_t(fWidth) * fHeight;
    if (!chunkSound(error))
        return false;
    fPaletteChunks = paletteChunks(fScenes, fFrameCount);
    fResult.palettes = static_cast<unsigned>(fScenes.size());
    fResult.frameTimeField
        = fOptions.frameTimeField ? *fOptions.frameTimeField : frameTimeFieldFor(fOptions.fps);
    planRateControl();
    return true;
}

// Frames and their sound: the sound keeps to the pictures' timeline; a longer sound holds the
// last picture until it ends, a shorter one is followed by silence.
bool Job::chunkSound(std::string& error)
{
    const double audioRate = fSound ? double(fSound->format.rate) : 0.0;
    fFrameCount = fSourceFrames;
    if (fSound)
        while (audioFramesBefore(fFrameCount, audioRate, fOptions.fps) < fSound->frames())
            ++fFrameCount;
    if (fFrameCount > kMaxFrames) {
        error = "the video would have " + std::to_string(fFrameCount)
            + " frames; the format holds at most 16,777,215";
        return false;
    }
    fResult.frames = fFrameCount;
    fResult.sourceFrames = fSourceFrames;
    if (!fSound)
        return true;
    const size_t fb = fSound->format.frameBytes();
    const uint8_t silence = fSound->format.bits == 8 ? 0x80 : 0x00;
    for (size_t i = 0; i < fFrameCount; ++i) {
        const size_t a = audioFramesBefore(i, audioRate, fOptions.fps);
        const size_t b = audioFramesBefore(i + 1, audioRate, fOptions.fps);
        std::vector<uint8_t> chunk((b - a) * fb, silence);
        const size_t have = fSound->frames();
        if (a < have)
            std::memcpy(chunk.data(), fSound->bytes.data() + a * fb, (std::min(b, have) - a) * fb);
        fAudioBodies.push_back(encodeAudioChunk(fSound->format, chunk.data(), chunk.size()));
        fAudioBytes += 4 + fAudioBodies.back().size();
        fResult.audioChunks.push_back(std::move(chunk));
    }
    fResult.audioBytes = fAudioBytes;
    return true;
}

void Job::planRateControl()
{
    double rate = 0;
    if (fOptions.mode == RateMode::DataRate)
        rate = fOptions.dataRate;
    else if (fOptions.mode == RateMode::Percent)
        rate = fOptions.percent / 100.0
            * (double(fPixels) * 3.0 * fOptions.fps
                + (fSound ? double(fSound->format.rate) * double(fSound->format.frameBytes())
                          : 0.0));
    uint64_t paletteBytes = 0;
    for (const auto& c : fPaletteChunks)
        paletteBytes += c.size();
    fPlan = planRate(rate, fFrameCount, fOptions.fps, double(fAudioBytes) + double(paletteBytes),
        fOptions.peakMultiple);
}

// Decides every frame, with the palette of its scene, and counts the values to code.
bool Job::decideFrames(unsigned attempt, const std::array<std::vector<bool>, 4>& forbidden,
    ValueCounts& counts, std::string& error)
{
    const bool constantQuality = fOptions.mode == RateMode::Quality;
    FrameCoder coder(fWidth, fHeight, fOptions.smk4);
    coder.targetIsNearest = !fOptions.dither;
    coder.forbidden = forbidden;
    coder.anyForbidden = std::any_of(
        forbidden.begin(), forbidden.end(), [](const std::vector<bool>& f) { return !f.empty(); });
    fCodes.assign(fFrameCount, FrameCode{});
    std::vector<uint8_t> target, recon(fPixels, 0), next;
    fResult.blocks = {};
    fResult.pictures.clear();
    fResult.palettes768.clear();
    double sse = 0;
    double lambda = constantQuality ? lambdaForQuality(fOptions.quality) : 20.0;
    double bitsSpent = 0;
    std::vector<double> frameBytes(fFrameCount, 0.0);
    size_t scene = 0;
    std::unique_ptr<ColourMap> map;
    std::array<uint8_t, 768> shown{};
    RgbPicture pic;
    for (size_t i = 0; i < fFrameCount; ++i) {
        if (scene + 1 < fScenes.size() && fScenes[scene + 1].start == i)
            ++scene;
        if (!map || fScenes[scene].start == i) {
            map = std::make_unique<ColourMap>(fScenes[scene].palette);
            shown = fScenes[scene].palette.expanded();
        }
        // Past the pictures (a longer sound), the last one holds.
        if (i < fSourceFrames && !fFrames.read(i, pic, error))
            return false;
        mapPicture(pic, *map, fOptions.dither, target);

        const double nominal = fPlan.videoBudgetBits / double(fFrameCount);
        const double frameTargetBits
            = frameTarget(fPlan.videoBudgetBits - bitsSpent, double(fFrameCount - i), nominal);
        FrameCode& code = fCodes[i];
        for (int retry = 0;; ++retry) {
            coder.decide(pic.rgb.data(), target.data(), recon, *map, lambda, i > 0, next, code);
            if (constantQuality || retry >= 4)
                break;
            const double window = windowBytes(
                frameBytes, i, fPlan.window, code.estimatedBits / 8.0 + otherBytes(i));
            if (!decideAgain(window, fPlan.peakBytes, code.estimatedBits, frameTargetBits))
                break;
            lambda = std::clamp(lambda * 4.0, kMinLambda, kMaxLambda);
        }
        frameBytes[i] = code.estimatedBits / 8.0 + otherBytes(i);
        bitsSpent += code.estimatedBits;
        if (!constantQuality)
            lambda = nextLambda(lambda, code.estimatedBits, frameTargetBits);
        recon.swap(next);

        counts.count(code);
        for (size_t t = 0; t < 4; ++t)
            if (!counts.empty(t))
                coder.treeBits[t] = counts.averageBits(t);
        for (size_t k = 0; k < 4; ++k)
            fResult.blocks[k] += code.blocks[k];

        for (size_t p = 0; p < fPixels; ++p) {
            const uint8_t* c = &shown[size_t(recon[p]) * 3];
            const uint8_t* s = &pic.rgb[p * 3];
            sse += sq(c[0] - s[0]) + sq(c[1] - s[1]) + sq(c[2] - s[2]);
        }
        if (fOptions.keepPictures) {
            fResult.pictures.push_back(recon);
            fResult.palettes768.push_back(shown);
        }
        if (fProgress)
            fProgress({attempt, i + 1, fFrameCount, static_cast<uint64_t>(bitsSpent / 8.0)});
    }
    fResult.psnr = sse == 0 ? std::numeric_limits<double>::infinity()
                            : 10.0
            * std::log10(255.0 * 255.0 * 3.0 * double(fPixels) * double(fFrameCount) / sse);
    return true;
}

// Builds the four trees. A tree whose values leave no three free for its cache leaves gets its
// three rarest values forbidden, and `again` asks for the frames to be decided again without
// them (blocks that would code them change one colour to its nearest neighbour in the palette).
bool Job::buildTrees(const ValueCounts& counts, std::array<std::vector<bool>, 4>& forbidden,
    HeaderTrees& trees, bool& again, std::string& error)
{
    again = false;
    for (size_t t = 0; t < 4; ++t) {
        if (trees[t].build(counts.counts(t)))
            continue;
        if (!forbidden[t].empty() || t == kTreeType || fForbiddingRuns >= 3) {
            error = "the pictures use nearly all 65,536 values of one of the format's trees, "
                    "which leaves no room for its cache leaves; encode at a lower quality "
                    "or data rate";
            return false;
        }
        const std::vector<uint64_t>& c = counts.counts(t);
        std::vector<uint32_t> literals;
        for (uint32_t v = 0; v < kEscape; ++v)
            if (c[v] > 0)
                literals.push_back(v);
        std::partial_sort(literals.begin(), literals.begin() + 3, literals.end(),
            [&](uint32_t a, uint32_t b) { return c[a] != c[b] ? c[a] < c[b] : a < b; });
        forbidden[t].assign(kEscape, false);
        for (size_t k = 0; k < 3; ++k)
            forbidden[t][literals[k]] = true;
        again = true;
    }
    if (again)
        ++fForbiddingRuns;
    return true;
}

// Writes the file from the trees, the recorded values and the chunks.
bool Job::assemble(const HeaderTrees& trees, uint64_t& videoBytes, std::string& error)
{
    SmkHeader header;
    header.smk4 = fOptions.smk4;
    header.width = fWidth;
    header.height = fHeight;
    header.frames = static_cast<uint32_t>(fFrameCount);
    header.frameTime = fResult.frameTimeField;
    if (fSound)
        header.tracks[0] = {audioRateWord(fSound->format),
            static_cast<uint32_t>(fResult.audioChunks[0].size())};
    header.treeSizes = {trees[kTreeMap].sizeField, trees[kTreeColour].sizeField,
        trees[kTreeFull].sizeField, trees[kTreeType].sizeField};
    SmkWriter writer(fResult.file, header, packTrees(trees));
    videoBytes = 0;
    for (size_t i = 0; i < fFrameCount; ++i) {
        const std::vector<uint8_t> video = videoData(fCodes[i], trees);
        SmkPacket packet;
        if (!fPaletteChunks[i].empty())
            packet.palette = &fPaletteChunks[i];
        if (fSound)
            packet.audio[0] = &fAudioBodies[i];
        packet.video = &video;
        packet.key = i == 0;
        size_t written = 0;
        if (!writer.add(packet, written, error))
            return false;
        videoBytes += written;
    }
    return true;
}

bool Job::run(std::string& error)
{
    const unsigned maxAttempts = fOptions.mode == RateMode::Quality ? 1 : 5;
    const double duration = double(fFrameCount) / fOptions.fps;
    double previousVideoBytes = 0;
    std::array<std::vector<bool>, 4> forbidden;
    for (unsigned attempt = 1; attempt <= maxAttempts; ++attempt) {
        fResult.attempts = attempt;
        ValueCounts counts;
        if (!decideFrames(attempt, forbidden, counts, error))
            return false;
        HeaderTrees trees;
        bool again = false;
        if (!buildTrees(counts, forbidden, trees, again, error))
            return false;
        if (again) {
            --attempt;
            continue;
        }
        uint64_t videoBytes = 0;
        if (!assemble(trees, videoBytes, error))
            return false;
        const size_t fileBytes = fResult.file.size();
        fResult.bitsPerPixel = double(videoBytes) * 8.0 / (double(fPixels) * double(fFrameCount));
        fResult.bytesPerSecond = double(fileBytes) / duration;

        if (attempt == maxAttempts)
            break;
        const double budget = nextVideoBudget(fPlan.videoBudgetBits, fPlan.targetBytes,
            double(fileBytes), double(videoBytes), previousVideoBytes, attempt, fFrameCount);
        if (budget == 0)
            break;
        previousVideoBytes = double(videoBytes);
        fPlan.videoBudgetBits = budget;
    }
    return true;
}

} // namespace

int32_t frameTimeFieldFor(double fps)
{
    const double ms = 1000.0 / fps;
    if (std::fabs(ms - std::round(ms)) < 1e-9)
        return static_cast<int32_t>(std::lround(ms));
    return -static_cast<int32_t>(std::lround(100000.0 / fps));
}

bool encode(FrameSource& frames, const Pcm* sound, const EncodeOptions& options,
    EncodeResult& result, std::string& error, const std::function<void(const Progress&)>& progress)
{
    result = EncodeResult{};
    Job job(frames, sound, options, result, progress);
    return job.prepare(error) && job.run(error);
}

} // namespace reelenc
