#include "AudioChunk.h"

#include "BitWriter.h"
#include "Huffman.h"

#include <array>

namespace smkcontainer {

namespace {

// Byte trees of audio chunks keep their codes short enough for table-driven readers.
constexpr unsigned kMaxAudioCodeLength = 16;

} // namespace

std::vector<uint8_t> encodeAudioChunk(const PcmFormat& format, const uint8_t* pcm, size_t byteCount)
{
    const bool stereo = format.channels == 2;
    const bool wide = format.bits == 16;
    const size_t sampleCount = wide ? byteCount / 2 : byteCount; // over all channels
    const size_t channels = stereo ? 2 : 1;
    auto sample = [&](size_t i) -> uint32_t {
        return wide ? uint32_t(pcm[2 * i] | (pcm[2 * i + 1] << 8)) : uint32_t(pcm[i]);
    };

    // Differences from the previous sample of the same channel, split into the chunk's trees:
    // one per channel for 8-bit, a low-byte and a high-byte tree per channel for 16-bit.
    const size_t treeCount = channels * (wide ? 2 : 1);
    std::array<std::vector<uint64_t>, 4> counts;
    for (size_t t = 0; t < treeCount; ++t)
        counts[t].assign(256, 0);
    std::vector<uint16_t> diffs(sampleCount, 0);
    const uint32_t mask = wide ? 0xFFFFu : 0xFFu;
    for (size_t i = channels; i < sampleCount; ++i) {
        const size_t ch = i & (channels - 1);
        const uint32_t d = (sample(i) - sample(i - channels)) & mask;
        diffs[i] = static_cast<uint16_t>(d);
        if (wide) {
            ++counts[2 * ch][d & 0xFF];
            ++counts[2 * ch + 1][d >> 8];
        } else {
            ++counts[ch][d];
        }
    }
    std::array<HuffmanCode, 4> trees;
    for (size_t t = 0; t < treeCount; ++t)
        trees[t].build(counts[t], kMaxAudioCodeLength);

    BitWriter out;
    out.put(static_cast<uint32_t>(byteCount), 32);
    out.bit(true); // data present
    out.bit(stereo);
    out.bit(wide);
    for (size_t t = 0; t < treeCount; ++t) {
        out.bit(true);
        trees[t].writeTree(out, [&out](uint32_t v) { out.put(v, 8); });
        out.bit(false);
    }
    // Start values: the last channel first; 16-bit values high byte first.
    for (size_t c = channels; c-- > 0;) {
        const uint32_t v = sample(c);
        if (wide) {
            out.put(v >> 8, 8);
            out.put(v & 0xFF, 8);
        } else {
            out.put(v, 8);
        }
    }
    for (size_t i = channels; i < sampleCount; ++i) {
        const size_t ch = i & (channels - 1);
        if (wide) {
            trees[2 * ch].put(out, diffs[i] & 0xFF);
            trees[2 * ch + 1].put(out, diffs[i] >> 8);
        } else {
            trees[ch].put(out, diffs[i]);
        }
    }
    return out.finish();
}

} // namespace smkcontainer
