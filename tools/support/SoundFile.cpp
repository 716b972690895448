/*
 * Streams samples into WAV files and loads whole sound files as floats, with libsndfile doing the
 * conversion. A writer must be opened before it takes samples; each write goes through one shared
 * check that counts frames and records errors, and closing reports whether an error is on record.
 * The writer owns its handle and can be opened again for another file.
 */
#include "SoundFile.h"

#include "FileNames.h"

#include <sndfile.h>

namespace tools {

namespace {

// sf_open by a UTF-8 name. On Windows libsndfile's narrow sf_open does not find a name outside
// ASCII; its wide sf_wchar_open does.
SNDFILE* openSound(const std::string& path, int mode, SF_INFO* info)
{
#ifdef _WIN32
    return sf_wchar_open(pathFromUtf8(path).c_str(), mode, info);
#else
    return sf_open(path.c_str(), mode, info);
#endif
}

} // namespace

// Defined here so that the header needs no libsndfile types.
struct WavWriter::File {
    SNDFILE* handle = nullptr;
};

WavWriter::WavWriter()
    : fFile(new File)
{
}

WavWriter::~WavWriter()
{
    // The result is lost here, so a caller who needs it calls close() first.
    close();
}

bool WavWriter::open(const std::string& path, int rate, int channels, int bitsPerSample)
{
    // Finishes a file still open from before. Its error is cleared once the new file opens, so it
    // has to be asked for earlier.
    close();
    SF_INFO info{};
    info.samplerate = rate;
    info.channels = channels;
    switch (bitsPerSample) {
    case 8:
        info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_U8;
        break;
    case 16:
        info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
        break;
    case 32:
        info.format = SF_FORMAT_WAV | SF_FORMAT_FLOAT;
        break;
    default:
        fError = "unsupported sample width " + std::to_string(bitsPerSample);
        return false;
    }
    fFile->handle = openSound(path, SFM_WRITE, &info);
    if (!fFile->handle) {
        // There is no handle to ask after a failed open; null selects the library's global error.
        fError = sf_strerror(nullptr);
        return false;
    }
    fChannels = channels;
    fFrames = 0;
    fError.clear();
    return true;
}

// `got` and `count` are samples over all channels: 960 stereo samples add 480 frames. The division
// relies on fChannels from a successful open, which the callers ensure by testing the handle. A
// short write still counts the frames that were stored.
bool WavWriter::fWritten(int64_t got, size_t count)
{
    fFrames += got / fChannels;
    if (got != static_cast<int64_t>(count)) {
        fError = sf_strerror(fFile->handle);
        return false;
    }
    return true;
}

bool WavWriter::writeS16(const int16_t* samples, size_t count)
{
    if (!fFile->handle)
        return false;
    return fWritten(sf_write_short(fFile->handle, samples, static_cast<sf_count_t>(count)), count);
}

bool WavWriter::writeU8(const uint8_t* samples, size_t count)
{
    if (!fFile->handle)
        return false;
    // libsndfile takes 16-bit words and stores their high byte, offset to unsigned.
    fScratch.resize(count);
    // 128 becomes 0, 0 becomes -32768 and 255 becomes 32512, so the full byte range fits in 16
    // bits.
    for (size_t i = 0; i < count; ++i)
        fScratch[i] = static_cast<int16_t>((samples[i] - 128) * 256);
    return fWritten(
        sf_write_short(fFile->handle, fScratch.data(), static_cast<sf_count_t>(count)), count);
}

bool WavWriter::writeFloat(const float* samples, size_t count)
{
    if (!fFile->handle)
        return false;
    return fWritten(sf_write_float(fFile->handle, samples, static_cast<sf_count_t>(count)), count);
}

bool WavWriter::close()
{
    // With no file open this repeats the verdict on record, so closing twice gives the same
    // answer.
    if (!fFile || !fFile->handle)
        return fError.empty();
    const int result = sf_close(fFile->handle);
    fFile->handle = nullptr;
    // The first error stays, as a failed write explains more than the close after it.
    if (result != 0 && fError.empty())
        fError = sf_error_number(result);
    return fError.empty();
}

bool readSoundFile(const std::string& path, SoundData& data, std::string& error)
{
    SF_INFO info{};
    SNDFILE* file = openSound(path, SFM_READ, &info);
    if (!file) {
        error = sf_strerror(nullptr);
        return false;
    }
    data.rate = info.samplerate;
    data.channels = info.channels;
    data.format = info.format;
    data.samples.assign(static_cast<size_t>(info.frames * info.channels), 0.0f);
    // This call counts frames, not samples, and may return fewer than the header announced.
    data.frames = sf_readf_float(file, data.samples.data(), info.frames);
    // Trims the buffer to what was decoded: 990 of 1000 stereo frames leave 1980 samples of 2000.
    data.samples.resize(static_cast<size_t>(data.frames * info.channels));
    sf_close(file);
    return true;
}

} // namespace tools
