// Sonara::DecoderDrmp3: MP3 input as 32-bit float samples, without encoder delay or padding.
#pragma once

#include <Sonara/Decoder.h>

namespace Sonara {

class DecoderDrmp3_priv;

// The name is the interface's: the engine binds to it, whatever library does the decoding.
class SONARA_EXPORT DecoderDrmp3 : public Decoder {
public:
    DecoderDrmp3();
    ~DecoderDrmp3() override;

    // On a stream of known size this reads the whole input once to count its frames.
    bool open(SDL_RWops* rwops) override;
    int getChannels() const override;
    int getRate() const override;
    bool rewind() override;
    // The length counted at open; 0 when the stream's size was not known then.
    std::chrono::microseconds duration() const override;
    bool seekToTime(std::chrono::microseconds pos) override;

protected:
    int doDecoding(float* buf, int len, bool& callAgain) override;

private:
    const std::unique_ptr<DecoderDrmp3_priv> d;
};

} // namespace Sonara
