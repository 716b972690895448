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
//      (`SoundTracks.cpp`) by the container writer (`tools/smkcontainer/SmkFile.cpp`).
//
// With a data-rate target, steps 2 and 3 run as passes at one lambda each, the next pass's lambda
// chosen from the files of the passes before, until a file lands close to the target. The first
// pass's lambda comes from trials on a sample (every fourth row of blocks of two frames in a few
// scenes), each costing about as much as two frames of a pass, which save the passes that a
// guess far from the target would take. Frames of a second over the peak get caps on their bytes
// and are decided again at higher lambdas until they keep to them. The best pass's file is kept
// (`RateControl.h` has the decisions).
#include "Encoder.h"

#include "Edges.h"
#include "FrameCoder.h"
#include "PictureCache.h"
#include "RateControl.h"
#include "Scenes.h"
#include "SmkFile.h"
#include "SoundTracks.h"
#include "TreeCoder.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <memory>

namespace reelenc {

namespace {

using smkcontainer::kMaxFrames;
using smkcontainer::kMaxTracks;

uint32_t sq(int v)
{
    return static_cast<uint32_t>(v * v);
}

bool checkOptions(size_t sourceFrames, const std::vector<const Pcm*>& sounds,
    const EncodeOptions& options, std::string& error)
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
    if (sounds.size() > kMaxTracks) {
        error = "the format holds at most 7 sound tracks";
        return false;
    }
    for (const Pcm* sound : sounds)
        if (!checkTrackFormat(sound->format, options.fps, error))
            return false;
    return true;
}

// The tracks that hold sound, in order.
std::vector<const Pcm*> soundTracks(const std::vector<Pcm>& sounds)
{
    std::vector<const Pcm*> tracks;
    for (const Pcm& s : sounds)
        if (s.format.rate > 0)
            tracks.push_back(&s);
    return tracks;
}

// The sample the first pass's lambda is chosen on, from one scene: every fourth row of blocks of
// a frame in the middle of the scene, and of the frame after it (none at the scene's end), with
// their pictures mapped to the scene's palette.
struct SampleScene {
    std::unique_ptr<ColourMap> map;
    RgbPicture key, next;
    std::vector<uint8_t> keyTarget, nextTarget;
};

// Every fourth row of 4 x 4 blocks of a picture (the second of each four), one under the other:
// a sample of the whole height, since the top and the bottom of a picture (sky, ground) often
// differ.
constexpr uint32_t kSampleRowStep = 4;

RgbPicture sampledRows(const RgbPicture& pic)
{
    RgbPicture band;
    band.width = pic.width;
    band.height = pic.height / 4 / kSampleRowStep * 4;
    const size_t rowBytes = size_t(pic.width) * 3;
    band.rgb.resize(rowBytes * band.height);
    for (uint32_t k = 0; k < band.height / 4; ++k) {
        const size_t from = (size_t(k) * kSampleRowStep + 1) * 4 * rowBytes;
        std::copy_n(pic.rgb.begin() + ptrdiff_t(from), 4 * rowBytes,
            band.rgb.begin() + ptrdiff_t(size_t(k) * 4 * rowBytes));
    }
    return band;
}

// Everything one encode works from, and the steps of an encoding attempt.
class Job {
public:
    Job(FrameSource& frames, const std::vector<Pcm>& sounds, const EncodeOptions& options,
        EncodeResult& result, const std::function<void(const Progress&)>& progress)
        : fFrames(frames)
        , fSounds(soundTracks(sounds))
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
    bool firstLambda(double& lambda, double& exponent, std::string& error);
    double sampleVideoBytes(std::vector<SampleScene>& sample, uint32_t rows, double lambda) const;
    bool pass(unsigned attempt, double lambda, std::string& error);
    bool decideFrames(unsigned attempt, double lambda,
        const std::array<std::vector<bool>, 4>& forbidden, ValueCounts& counts, std::string& error);
    void keepToCap(FrameCoder& coder, ValueCounts& counts, const RgbPicture& pic,
        const std::vector<uint8_t>& target, const std::vector<uint8_t>& recon, ColourMap& map,
        double lambda, size_t i, std::vector<uint8_t>& next, FrameCode& code);
    bool buildTrees(const ValueCounts& counts, std::array<std::vector<bool>, 4>& forbidden,
        HeaderTrees& trees, bool& again, std::string& error);
    bool assemble(const HeaderTrees& trees, std::string& error);
    PassSummary summarise() const;
    // The bytes of frame i beside its video data: palette and audio chunks.
    double otherBytes(size_t i) const
    {
        double bytes = double(fPaletteChunks[i].size());
        for (const TrackChunks& t : fTracks)
            bytes += double(t.bodies[i].size() + 4);
        return bytes;
    }

    PictureCache fFrames;
    std::vector<const Pcm*> fSounds;
    const EncodeOptions& fOptions;
    EncodeResult& fResult;
    const std::function<void(const Progress&)>& fProgress;

    uint32_t fWidth = 0, fHeight = 0;
    size_t fPixels = 0;
    size_t fSourceFrames = 0;
    size_t fFrameCount = 0;
    std::vector<Scene> fScenes;
    std::vector<std::vector<uint8_t>> fPaletteChunks;
    std::vector<TrackChunks> fTracks;
    uint64_t fAudioBytes = 0;
    RatePlan fPlan;
    std::vector<FrameCode> fCodes;
    std::array<std::vector<bool>, 4> fForbidden;
    unsigned fForbiddingRuns = 0;
    // Rate control, per frame: the cap on its video bytes that the peak sets (infinite: none),
    // its estimated video bytes at the pass's lambda before any cap, the lambda it was decided
    // at, the ratio of real to estimated video bytes in the pass before, this pass's estimated and
    // real video bytes, and the bytes with all chunks (estimated for the frames decided in this
    // pass, real from the pass before for the others).
    std::vector<double> fCaps, fDemand, fUsed, fCalibration, fEstimated, fVideoBytes, fFrameBytes;
    double fExponent = kDefaultExponent;
};

bool Job::prepare(std::string& error)
{
    fSourceFrames = fFrames.count();
    if (!checkOptions(fSourceFrames, fSounds, fOptions, error))
        return false;
    if (!findScenes(fFrames, fOptions.sceneCuts, fWidth, fHeight, fScenes, error))
        return false;
    fResult.width = fWidth;
    fResult.height = fHeight;
    fResult.uncodedColumns = uncodedColumns(fWidth);
    fResult.uncodedRows = uncodedRows(fHeight);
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
// last picture until the longest track ends, a shorter one is followed by silence.
bool Job::chunkSound(std::string& error)
{
    fFrameCount = fSourceFrames;
    for (const Pcm* sound : fSounds)
        fFrameCount = std::max(fFrameCount, framesToHear(*sound, fOptions.fps));
    if (fFrameCount > kMaxFrames) {
        error = "the video would have " + std::to_string(fFrameCount)
            + " frames; the format holds at most 16,777,215";
        return false;
    }
    fResult.frames = fFrameCount;
    fResult.sourceFrames = fSourceFrames;
    for (const Pcm* sound : fSounds) {
        fTracks.push_back(chunkTrack(*sound, fFrameCount, fOptions.fps));
        fAudioBytes += fTracks.back().bytes;
        fResult.audioChunks.push_back(fTracks.back().pcm);
    }
    fResult.audioBytes = fAudioBytes;
    return true;
}

void Job::planRateControl()
{
    double rate = 0;
    if (fOptions.mode == RateMode::DataRate)
        rate = fOptions.dataRate;
    else if (fOptions.mode == RateMode::Percent) {
        double source = double(fPixels) * 3.0 * fOptions.fps;
        for (const Pcm* sound : fSounds)
            source += double(sound->format.rate) * double(sound->format.frameBytes());
        rate = fOptions.percent / 100.0 * source;
    }
    uint64_t paletteBytes = 0;
    for (const auto& c : fPaletteChunks)
        paletteBytes += c.size();
    fPlan = planRate(rate, fFrameCount, fOptions.fps, double(fAudioBytes) + double(paletteBytes),
        fOptions.peakMultiple);
}

// The lambda of the first pass, and the exponent of bytes ~ lambda^-a around it, from trials on
// a sample of the video: in up to four scenes spread over it, every fourth row of blocks of a
// frame coded from nothing (as a scene's first frame is) and of the frame after it coded against
// that, scaled to the whole video (`searchLambda` chooses the trials). Pictures whose sample
// holds fewer than kMinSampleBlocks blocks start at kFirstLambda: the few values of their sample
// say little about the sizes, and their passes cost little.
bool Job::firstLambda(double& lambda, double& exponent, std::string& error)
{
    constexpr size_t kSampleScenes = 4;
    constexpr uint32_t kMinSampleBlocks = 1000;
    lambda = kFirstLambda;
    exponent = kDefaultExponent;
    const uint32_t down = fHeight / 4;
    const uint32_t bandBlocks = down / kSampleRowStep;
    if (size_t(bandBlocks) * (fWidth / 4) < kMinSampleBlocks)
        return true;
    const uint32_t rows = bandBlocks * 4;
    const size_t scenes = std::min(kSampleScenes, fScenes.size());
    std::vector<SampleScene> sample(scenes);
    RgbPicture pic;
    for (size_t k = 0; k < scenes; ++k) {
        const size_t s = (2 * k + 1) * fScenes.size() / (2 * scenes);
        const size_t start = fScenes[s].start;
        const size_t end = s + 1 < fScenes.size() ? fScenes[s + 1].start : fSourceFrames;
        const size_t frame = start + (end - start - 1) / 2;
        SampleScene& one = sample[k];
        one.map = std::make_unique<ColourMap>(fScenes[s].palette);
        if (!fFrames.read(frame, pic, error))
            return false;
        one.key = sampledRows(pic);
        mapPicture(one.key, *one.map, fOptions.dither, one.keyTarget);
        if (frame + 1 < end) {
            if (!fFrames.read(frame + 1, pic, error))
                return false;
            one.next = sampledRows(pic);
            mapPicture(one.next, *one.map, fOptions.dither, one.nextTarget);
        }
    }
    std::vector<PassPoint> trials;
    lambda = searchLambda(
        fPlan.videoTargetBytes, [&](double l) { return sampleVideoBytes(sample, rows, l); },
        trials);
    exponent = rateExponent(trials);
    return true;
}

// The video bytes of the whole video by the sample coded at `lambda`: each scene's first frame
// as the sample's key frames, every other frame as the frames after them, scaled from the
// sample's rows to the whole height.
double Job::sampleVideoBytes(std::vector<SampleScene>& sample, uint32_t rows, double lambda) const
{
    FrameCoder coder(fWidth, rows, fOptions.smk4);
    coder.targetIsNearest = !fOptions.dither;
    ValueCounts counts;
    const std::vector<uint8_t> blank(size_t(fWidth) * rows, 0);
    std::vector<uint8_t> recon, next;
    FrameCode code;
    double keyBits = 0, nextBits = 0;
    size_t nexts = 0;
    auto decide = [&](const RgbPicture& pic, const std::vector<uint8_t>& target,
                      const std::vector<uint8_t>& shown, ColourMap& map, bool allowSkip,
                      std::vector<uint8_t>& out) {
        coder.decide(pic.rgb.data(), target.data(), shown, map, lambda, allowSkip, out, code);
        const double bits = counts.frameBits(code);
        counts.count(code);
        for (size_t t = 0; t < 4; ++t)
            if (!counts.empty(t))
                coder.treeBits[t] = counts.averageBits(t);
        return bits;
    };
    for (SampleScene& s : sample) {
        keyBits += decide(s.key, s.keyTarget, blank, *s.map, false, recon);
        if (!s.next.rgb.empty()) {
            nextBits += decide(s.next, s.nextTarget, recon, *s.map, true, next);
            ++nexts;
        }
    }
    // The adaptive estimates price the few values of a small sample dear; the trees of a whole
    // video code them near their counts' entropy, so the two are scaled to that.
    double entropyBits = 0;
    for (size_t t = 0; t < 4; ++t)
        entropyBits += counts.averageBits(t) * double(counts.values(t));
    const double scale = keyBits + nextBits > 0 ? entropyBits / (keyBits + nextBits) / 8.0 : 0;
    const double perKey = keyBits * scale / double(sample.size());
    const double perNext = nexts > 0 ? nextBits * scale / double(nexts) : perKey;
    const double bandScale = double(fHeight / 4) / double(rows / 4);
    return bandScale
        * (perKey * double(fScenes.size())
            + perNext * double(fSourceFrames - std::min(fSourceFrames, fScenes.size())));
}

// Decides every frame, with the palette of its scene, and counts the values to code. Frame i
// is decided at lambda x its multiplier; with a data-rate target, again at a higher lambda while
// its estimated bytes would carry its window over the peak.
bool Job::decideFrames(unsigned attempt, double lambda,
    const std::array<std::vector<bool>, 4>& forbidden, ValueCounts& counts, std::string& error)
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
    double bitsSpent = 0;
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

        FrameCode& code = fCodes[i];
        coder.decide(pic.rgb.data(), target.data(), recon, *map, lambda, i > 0, next, code);
        if (!constantQuality) {
            fEstimated[i] = counts.frameBits(code) / 8.0 * fCalibration[i];
            fDemand[i] = fEstimated[i];
            fUsed[i] = lambda;
            keepToCap(coder, counts, pic, target, recon, *map, lambda, i, next, code);
        }
        fFrameBytes[i] = fEstimated[i] + otherBytes(i);
        bitsSpent += code.estimatedBits;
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
    fResult.psnr = sse == 0
        ? std::numeric_limits<double>::infinity()
        : 10.0 * std::log10(255.0 * 255.0 * 3.0 * double(fPixels) * double(fFrameCount) / sse);
    return true;
}

// Decides frame i again at higher lambdas while its estimated bytes pass its cap or carry a
// window over the peak, and keeps the best decision that fits.
void Job::keepToCap(FrameCoder& coder, ValueCounts& counts, const RgbPicture& pic,
    const std::vector<uint8_t>& target, const std::vector<uint8_t>& recon, ColourMap& map,
    double lambda, size_t i, std::vector<uint8_t>& next, FrameCode& code)
{
    const double others = windowAround(fFrameBytes, i, fPlan.window, 0.0);
    const double cap = frameCap(fCaps[i], others, otherBytes(i), fPlan.peakBytes, fPlan.window);
    if (!(fEstimated[i] > cap))
        return;
    ++fResult.peakRedecisions;
    LambdaSearch search;
    std::vector<uint8_t> fitting;
    FrameCode fittingCode;
    double fittingBytes = 0, fittingLambda = lambda;
    double tried = lambda;
    double bytes = fEstimated[i];
    for (int round = 0; round < 8; ++round) {
        const double nextLambda = search.next(tried, bytes, cap, fExponent);
        if (nextLambda == 0)
            break;
        tried = nextLambda;
        coder.decide(pic.rgb.data(), target.data(), recon, map, tried, i > 0, next, code);
        bytes = counts.frameBits(code) / 8.0 * fCalibration[i];
        if (bytes <= cap && (fitting.empty() || bytes > fittingBytes)) {
            fitting = next;
            fittingCode = code;
            fittingBytes = bytes;
            fittingLambda = tried;
        }
    }
    if (!fitting.empty() && !(bytes <= cap && bytes >= fittingBytes)) {
        next.swap(fitting);
        code = std::move(fittingCode);
        bytes = fittingBytes;
        tried = fittingLambda;
    }
    fEstimated[i] = bytes;
    fUsed[i] = tried;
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
bool Job::assemble(const HeaderTrees& trees, std::string& error)
{
    smkcontainer::SmkHeader header;
    header.smk4 = fOptions.smk4;
    header.width = fWidth;
    header.height = fHeight;
    header.frames = static_cast<uint32_t>(fFrameCount);
    header.frameTime = fResult.frameTimeField;
    for (size_t k = 0; k < fTracks.size(); ++k)
        header.tracks[k] = {smkcontainer::audioRateWord(fTracks[k].format),
            static_cast<uint32_t>(fTracks[k].pcm[0].size())};
    header.treeSizes = {trees[kTreeMap].sizeField, trees[kTreeColour].sizeField,
        trees[kTreeFull].sizeField, trees[kTreeType].sizeField};
    smkcontainer::SmkWriter writer(fResult.file, header, packTrees(trees));
    uint64_t videoBytes = 0;
    for (size_t i = 0; i < fFrameCount; ++i) {
        const std::vector<uint8_t> video = videoData(fCodes[i], trees);
        smkcontainer::SmkPacket packet;
        if (!fPaletteChunks[i].empty())
            packet.palette = &fPaletteChunks[i];
        for (size_t k = 0; k < fTracks.size(); ++k)
            packet.audio[k] = &fTracks[k].bodies[i];
        packet.video = &video;
        packet.sizeBits = i == 0 ? 1 : 0; // bit 0: key frame
        size_t written = 0;
        if (!writer.add(packet, written, error))
            return false;
        fVideoBytes[i] = double(written);
        videoBytes += written;
    }
    fResult.bitsPerPixel = double(videoBytes) * 8.0 / (double(fPixels) * double(fFrameCount));
    fResult.bytesPerSecond = double(fResult.file.size()) / (double(fFrameCount) / fOptions.fps);
    return true;
}

// The file of the pass against the target and the peak, by the packets' real sizes.
PassSummary Job::summarise() const
{
    PassSummary s;
    s.fileBytes = double(fResult.file.size());
    s.targetBytes = fPlan.targetBytes;
    s.psnr = fResult.psnr;
    const size_t span = std::min(fPlan.window, fFrameCount);
    for (size_t start = 0; start + span <= fFrameCount; ++start) {
        double bytes = 0;
        for (size_t k = start; k < start + span; ++k)
            bytes += fVideoBytes[k] + otherBytes(k);
        s.peakExcess = std::max(s.peakExcess, bytes / fPlan.peakBytes - 1.0);
    }
    return s;
}

// One encoding pass at `lambda`: every frame decided, the trees built (deciding again while a
// tree needs values forbidden) and the file assembled.
bool Job::pass(unsigned attempt, double lambda, std::string& error)
{
    for (;;) {
        ValueCounts counts;
        if (!decideFrames(attempt, lambda, fForbidden, counts, error))
            return false;
        HeaderTrees trees;
        bool again = false;
        if (!buildTrees(counts, fForbidden, trees, again, error))
            return false;
        if (!again)
            return assemble(trees, error);
    }
}

bool Job::run(std::string& error)
{
    fCaps.assign(fFrameCount, std::numeric_limits<double>::infinity());
    fDemand.assign(fFrameCount, 0.0);
    fUsed.assign(fFrameCount, 0.0);
    fFrameBytes.assign(fFrameCount, 0.0);
    fCalibration.assign(fFrameCount, 1.0);
    fEstimated.assign(fFrameCount, 0.0);
    fVideoBytes.assign(fFrameCount, 0.0);
    if (fOptions.mode == RateMode::Quality) {
        fResult.attempts = 1;
        return pass(1, lambdaForQuality(fOptions.quality), error);
    }

    constexpr unsigned kMaxPasses = 8;
    std::vector<PassPoint> passes;
    EncodeResult best;
    PassSummary bestSummary;
    double lambda = kFirstLambda, sampleExponent = kDefaultExponent;
    if (!firstLambda(lambda, sampleExponent, error))
        return false;
    for (unsigned attempt = 1; attempt <= kMaxPasses; ++attempt) {
        fResult.attempts = attempt;
        if (!pass(attempt, lambda, error))
            return false;
        double videoBytes = 0;
        for (size_t i = 0; i < fFrameCount; ++i) {
            videoBytes += fVideoBytes[i];
            if (fEstimated[i] > 0)
                fCalibration[i]
                    = std::clamp(fCalibration[i] * fVideoBytes[i] / fEstimated[i], 0.25, 8.0);
        }
        const PassSummary summary = summarise();
        passes.push_back({effectiveLambda(fUsed, fVideoBytes), summary.fileBytes});
        if (attempt == 1 || betterPass(summary, bestSummary)) {
            best = fResult;
            bestSummary = summary;
        }
        if (passesDone(summary, passes))
            break;
        fExponent = rateExponent(passes, sampleExponent);
        std::vector<double> other(fFrameCount);
        for (size_t i = 0; i < fFrameCount; ++i)
            other[i] = otherBytes(i);
        adjustCaps(fDemand, fVideoBytes, other, fPlan.window, fPlan.peakBytes, fCaps);
        // The frames ahead, as the next pass will see them: at most their caps.
        for (size_t i = 0; i < fFrameCount; ++i)
            fFrameBytes[i] = std::min(fVideoBytes[i], fCaps[i]) + other[i];
        lambda = nextPassLambda(passes, fPlan.targetBytes, sampleExponent);
    }
    const unsigned attempts = fResult.attempts;
    const unsigned redecisions = fResult.peakRedecisions;
    fResult = std::move(best);
    fResult.attempts = attempts;
    fResult.peakRedecisions = redecisions;
    return true;
}

} // namespace

int32_t frameTimeFieldFor(double fps)
{
    const double ms = 1000.0 / fps;
    if (std::fabs(ms - std::round(ms)) < 1e-9)
        return static_cast<int32_t>(std::lround(ms));
    // Decoders report a whole frame rate, 100000 / units rounded down: for a whole rate, the
    // largest count of 10 us units that still gives that rate (15 fps: 6666, not 6667, which
    // reads as 14). The frame lasts at most 10 us less than it should.
    const long whole = std::lround(fps);
    if (std::fabs(fps - double(whole)) < 1e-9) {
        const long units = 100000 / whole;
        if (units > 0 && 100000 / units == whole)
            return -static_cast<int32_t>(units);
    }
    return -static_cast<int32_t>(std::lround(100000.0 / fps));
}

bool encode(FrameSource& frames, const std::vector<Pcm>& sounds, const EncodeOptions& options,
    EncodeResult& result, std::string& error, const std::function<void(const Progress&)>& progress)
{
    result = EncodeResult{};
    Job job(frames, sounds, options, result, progress);
    return job.prepare(error) && job.run(error);
}

bool encode(FrameSource& frames, const Pcm* sound, const EncodeOptions& options,
    EncodeResult& result, std::string& error, const std::function<void(const Progress&)>& progress)
{
    std::vector<Pcm> sounds;
    if (sound)
        sounds.push_back(*sound);
    return encode(frames, sounds, options, result, error, progress);
}

} // namespace reelenc
