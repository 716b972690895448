// Sonara::DecoderDrwav: WAV input (RIFF, RF64 and Wave64 files) as 32-bit float samples.
//
// Reads integer PCM of 8 to 32 bits, 32 and 64-bit float, A-law, mu-law, IMA and Microsoft
// ADPCM. Anything else, including other container formats, fails to open.
#pragma once

#include <Sonara/Decoder.h>

namespace Sonara {

class DecoderDrwav_priv;

// The name is the interface's: the engine binds to it, whatever library does the decoding.
class SONARA_EXPORT DecoderDrwav : public Decoder {
public:
    DecoderDrwav();
    ~DecoderDrwav() override;

    bool open(SDL_RWops* rwops) override;
    int getChannels() const override;
    int getRate() const override;
    bool rewind() override;
    std::chrono::microseconds duration() const override;
    bool seekToTime(std::chrono::microseconds pos) override;

protected:
    int doDecoding(float* buf, int len, bool& callAgain) override;

private:
    const std::unique_ptr<DecoderDrwav_priv> d;
};

} // namespace Sonara
