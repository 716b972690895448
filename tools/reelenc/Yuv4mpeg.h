// Pictures from a YUV4MPEG2 stream, the plain format video tools pipe frames in.
//
// A stream is one header line, `YUV4MPEG2` and space-separated tags (W width, H height,
// F rate as num:den, C colour space, X extensions, and others that are ignored), then per
// frame a line starting with `FRAME` and the raw planes: Y, then Cb and Cr (none for mono),
// 8 bits a sample, or 16-bit little-endian for the `p9` to `p16` and `mono9` to `mono16`
// colour spaces.
//
// Taken: C 420jpeg, 420mpeg2, 420paldv, 420, 411, 422, 444 and mono (the default 420jpeg),
// with their high-depth forms. The matrix is BT.601 unless an `XCOLORMATRIX=` extension names
// BT709 or BT2020; the range is limited (16 to 235 for Y at 8 bits) unless `XCOLORRANGE=FULL`.
// Chroma is repeated over the pixels it covers: the pictures go to a 256-colour palette in
// 4 x 4 blocks, where a smoother upsampling would not show, and flat areas keep their colour up
// to their edge.
//
// The encoder reads every picture more than once, and standard input can be read only once: the
// whole stream is checked as it is opened (frame by frame, so a cut stream fails before any
// encoding), and standard input is kept in a temporary file while it is read.
#pragma once

#include "Encoder.h"

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

namespace reelenc {

class Yuv4mpegFrames : public FrameSource {
public:
    ~Yuv4mpegFrames() override;
    // Reads and checks the stream at `path` ("-" for standard input). Null with `error` filled
    // for a stream that is not YUV4MPEG2, that names what it cannot be read with, that holds no
    // frame, or that ends inside a frame.
    static std::unique_ptr<Yuv4mpegFrames> open(const std::string& path, std::string& error);

    size_t count() const override { return fFrameOffsets.size(); }
    bool read(size_t index, RgbPicture& picture, std::string& error) override;
    // The stream's frame rate, 0 when its header names none.
    double fps() const { return fFps; }

    // Colour conversion, as named by the stream's header.
    enum class Matrix { Bt601, Bt709, Bt2020 };
    enum class Chroma { C420, C411, C422, C444, Mono };

private:
    Yuv4mpegFrames() = default;
    bool parseHeader(const std::string& line, std::string& error);
    void buildTables();
    // Converts the planes in fPlanes to RGB, three bytes a pixel.
    template <typename Sample> void convert(uint8_t* out) const;

    std::string fName; // for messages
    std::FILE* fFile = nullptr;
    bool fOwnsFile = false;
    uint32_t fWidth = 0;
    uint32_t fHeight = 0;
    double fFps = 0;
    Chroma fChroma = Chroma::C420;
    unsigned fDepth = 8;
    Matrix fMatrix = Matrix::Bt601;
    bool fFullRange = false;
    uint32_t fChromaWidth = 0;
    uint32_t fChromaHeight = 0;
    size_t fFrameBytes = 0;
    std::vector<int64_t> fFrameOffsets; // where each frame's planes start in fFile
    std::vector<uint8_t> fPlanes;
    // Per stored code, its share of the 8-bit components in 16.16 fixed point (luma with the
    // rounding half added).
    std::vector<int32_t> fLuma, fCrToR, fCbToG, fCrToG, fCbToB;
};

// Whether an input names a YUV4MPEG2 stream: "-", a name ending in .y4m, or, with
// `readSignature`, a file that starts with the stream's signature.
bool isYuv4mpegInput(const std::string& path, bool readSignature);

} // namespace reelenc
