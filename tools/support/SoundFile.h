// WAV files for the tools, through libsndfile.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace tools {

// Writes interleaved PCM to a WAV file as it arrives. The sample width of the file is chosen
// at opening: 8-bit files store unsigned bytes, 16-bit files signed little-endian words.
class WavWriter {
public:
    WavWriter();
    ~WavWriter();
    WavWriter(const WavWriter&) = delete;
    WavWriter& operator=(const WavWriter&) = delete;

    // bitsPerSample is 8, 16 or 32 (32 stores floats).
    bool open(const std::string& path, int rate, int channels, int bitsPerSample);
    // 16-bit signed samples, `count` samples over all channels.
    bool writeS16(const int16_t* samples, size_t count);
    // 8-bit unsigned samples as Smacker and WAV store them (0x80 is silence).
    bool writeU8(const uint8_t* samples, size_t count);
    bool writeFloat(const float* samples, size_t count);
    // Closes the file; false when a write or the close failed.
    bool close();

    const std::string& error() const { return fError; }
    // Sample frames written so far.
    int64_t frames() const { return fFrames; }

private:
    bool fWritten(int64_t got, size_t count);

    struct File;
    std::unique_ptr<File> fFile;
    int fChannels = 0;
    int64_t fFrames = 0;
    std::string fError;
    std::vector<int16_t> fScratch;
};

// A sound file read back whole, as floats: for tests and for checks of rendered output.
struct SoundData {
    int rate = 0;
    int channels = 0;
    int64_t frames = 0;
    int format = 0; // libsndfile's format word
    std::vector<float> samples;
};

bool readSoundFile(const std::string& path, SoundData& data, std::string& error);

} // namespace tools
