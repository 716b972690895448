/*
 * Rebuilds a Smacker file around new sound without decoding its pictures. The input is split into
 * header, trees and packets, tracks are assigned, and each sound is cut into one chunk per packet.
 * A changed copy of the header then opens the writer, and each packet is put together from copied
 * palette and video bytes, kept audio and new chunks. Track numbers must be settled first, since
 * both the header and the packets are filled by them.
 */
#include "Remux.h"

#include "SmkFile.h"
#include "SoundTracks.h"

#include <algorithm>

namespace reelenc {

namespace {

using smkcontainer::kMaxTracks;
using smkcontainer::SmkContents;

std::vector<uint8_t> bytesOf(const SmkContents::Piece& piece)
{
    return std::vector<uint8_t>(piece.data, piece.data + piece.size);
}

// The tracks a file uses: a rate in the header or a chunk in some packet.
std::array<bool, kMaxTracks> usedTracks(const SmkContents& contents)
{
    std::array<bool, kMaxTracks> used{};
    for (size_t k = 0; k < kMaxTracks; ++k)
        used[k] = (contents.header.tracks[k].rateWord & 0xFFFFFF) != 0;
    // A chunk counts by its pointer, not its size, so an empty one still marks its track as used
    // even where the header gives no rate.
    for (const SmkContents::Packet& p : contents.packets)
        for (size_t k = 0; k < kMaxTracks; ++k)
            used[k] = used[k] || p.audio[k].data != nullptr;
    return used;
}

} // namespace

// For example, 40 gives 1000 / 40 = 25 frames a second, and -4000 gives 100000 / 4000 = 25 too.
// The sign is flipped after the conversion to double, so the lowest int32_t cannot overflow.
double fpsOfFrameTime(int32_t frameTime)
{
    if (frameTime > 0)
        return 1000.0 / double(frameTime);
    if (frameTime < 0)
        return 100000.0 / -double(frameTime);
    return 10.0;
}

bool remux(const std::vector<uint8_t>& input, const std::vector<Pcm>& sounds, bool keepTracks,
    RemuxResult& result, std::string& error)
{
    // Clears what an earlier call left, since the lists below are appended to. A later failure can
    // leave some fields filled.
    result = RemuxResult{};
    SmkContents in;
    if (!smkcontainer::readSmk(input, in, error))
        return false;
    if (sounds.empty()) {
        error = "no sound to put in the video";
        return false;
    }
    const size_t packets = in.packets.size();
    result.width = in.header.width;
    result.height = in.header.height;
    result.frames = packets;
    result.fps = fpsOfFrameTime(in.header.frameTime);
    if (packets == 0) {
        error = "the video has no frames to carry the sound";
        return false;
    }

    // Which tracks stay, and where the new sounds go.
    std::array<bool, kMaxTracks> kept{};
    if (keepTracks)
        kept = usedTracks(in);
    // Sounds take the lowest free tracks in order: with 0 and 2 kept, two sounds go to 1 and 3.
    for (unsigned k = 0; k < kMaxTracks && result.newTracks.size() < sounds.size(); ++k)
        if (!kept[k])
            result.newTracks.push_back(k);
    if (result.newTracks.size() < sounds.size()) {
        const size_t used = size_t(std::count(kept.begin(), kept.end(), true));
        error = "the video keeps " + std::to_string(used) + " sound track" + (used == 1 ? "" : "s")
            + ", which leaves room for " + std::to_string(kMaxTracks - used) + " more, not "
            + std::to_string(sounds.size());
        return false;
    }
    for (unsigned k = 0; k < kMaxTracks; ++k)
        if (kept[k])
            result.keptTracks.push_back(k);

    std::vector<TrackChunks> tracks;
    for (const Pcm& sound : sounds) {
        if (!checkTrackFormat(sound.format, result.fps, error))
            return false;
        tracks.push_back(chunkTrack(sound, packets, result.fps));
        // The sample frames that fit in the video's whole length; the rest of the sound is
        // reported as cut.
        const size_t heard = audioFramesBefore(packets, double(sound.format.rate), result.fps);
        result.secondsCut.push_back(sound.frames() > heard
                ? double(sound.frames() - heard) / double(sound.format.rate)
                : 0.0);
        result.audioBytes += tracks.back().bytes;
    }

    smkcontainer::SmkHeader header = in.header;
    // A replaced track loses its header entry too, or the header would announce sound that no
    // packet carries.
    for (unsigned k = 0; k < kMaxTracks; ++k)
        if (!kept[k])
            header.tracks[k] = {};
    for (size_t s = 0; s < tracks.size(); ++s)
        header.tracks[result.newTracks[s]] = {smkcontainer::audioRateWord(tracks[s].format),
            static_cast<uint32_t>(tracks[s].pcm[0].size())};

    smkcontainer::SmkWriter writer(result.file, header, in.trees);
    for (size_t i = 0; i < packets; ++i) {
        const SmkContents::Packet& from = in.packets[i];
        const std::vector<uint8_t> palette = bytesOf(from.palette);
        const std::vector<uint8_t> video = bytesOf(from.video);
        std::array<std::vector<uint8_t>, kMaxTracks> audio;
        smkcontainer::SmkPacket packet;
        if (from.palette.size)
            packet.palette = &palette;
        // Counts the packet's bytes as written, with 4 for each audio chunk's length field, to
        // find the padding.
        size_t bytes = palette.size() + video.size();
        for (unsigned k = 0; k < kMaxTracks; ++k)
            if (kept[k] && from.audio[k].data) {
                audio[k] = bytesOf(from.audio[k]);
                packet.audio[k] = &audio[k];
                bytes += 4 + audio[k].size();
            }
        for (size_t s = 0; s < tracks.size(); ++s) {
            const unsigned k = result.newTracks[s];
            audio[k] = tracks[s].bodies[i];
            packet.audio[k] = &audio[k];
            bytes += 4 + audio[k].size();
        }
        // The packet's padding goes into the last new chunk, so the video data ends the packet
        // as it did.
        std::vector<uint8_t>& last = audio[result.newTracks.back()];
        // With 1022 bytes, 2 zeros are added; with 1024, none. This must come before the packet is
        // written, which sees the longer chunk through its pointer.
        last.resize(last.size() + (4 - bytes % 4) % 4, 0);
        packet.video = &video;
        packet.sizeBits = from.sizeBits;
        size_t videoBytes = 0;
        if (!writer.add(packet, videoBytes, error))
            return false;
    }
    return true;
}

} // namespace reelenc
