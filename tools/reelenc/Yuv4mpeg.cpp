/*
 * Gives random access to the frames of a YUV4MPEG2 stream as RGB pictures. open() parses the
 * header, then walks the whole stream, checking each frame and noting where its planes start;
 * read() seeks to such an offset, loads the planes and converts them through lookup tables.
 * Standard input cannot be rewound, so its planes are copied to a temporary file, and read() works
 * on that copy in the same way. The header fields must be settled before the frame walk and the
 * tables, as both are sized from them.
 */
#include "Yuv4mpeg.h"

#include "FileNames.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#include <process.h>

#include <atomic>
#include <filesystem>
#endif

namespace reelenc {

namespace {

// Bounds what readLine gathers from input that has no line ends.
constexpr size_t kMaxLine = 4096;
// The most pixels each way decoders take (and the encoder writes).
constexpr uint32_t kMaxSide = 16384;

// Plain fseek takes a long, which has 32 bits on Windows. At 640 x 480 in 4:2:0 a frame has
// 460,800 bytes, so offsets pass 2 GB in under 4,700 frames.
bool seekTo(std::FILE* f, int64_t offset)
{
#ifdef _WIN32
    return _fseeki64(f, offset, SEEK_SET) == 0;
#else
    return fseeko(f, off_t(offset), SEEK_SET) == 0;
#endif
}

int64_t tellOf(std::FILE* f)
{
#ifdef _WIN32
    return _ftelli64(f);
#else
    return int64_t(ftello(f));
#endif
}

// An anonymous file for the frames of standard input, removed when it is closed. Windows'
// tmpfile() makes its file in the root of the drive, where a user may not write; there the file
// goes to the user's temporary folder and is marked temporary and delete-on-close.
std::FILE* spoolFile()
{
#ifdef _WIN32
    // The process number keeps the names of concurrent runs apart, the counter those within one
    // run.
    static std::atomic<unsigned> counter{0};
    std::error_code ec;
    const std::filesystem::path dir = std::filesystem::temp_directory_path(ec);
    if (ec)
        return nullptr;
    const std::filesystem::path path
        = dir / ("reelenc-" + std::to_string(_getpid()) + "-" + std::to_string(counter++) + ".y4m");
    return _wfopen(path.c_str(), L"w+bTD");
#else
    return std::tmpfile();
#endif
}

enum class LineEnd { Line, EndOfStream, TooLong };

// One line without its '\n'. EndOfStream when the stream ends first (`line` holds what came).
LineEnd readLine(std::FILE* f, std::string& line)
{
    line.clear();
    for (;;) {
        // Kept as an int so that a byte of 0xFF stays distinct from EOF. A read error also comes
        // back as EOF, which is why open() asks ferror() after its loop.
        const int c = std::fgetc(f);
        if (c == EOF)
            return LineEnd::EndOfStream;
        if (c == '\n')
            return LineEnd::Line;
        // Tested after the line end, so a line of exactly 4096 characters is still accepted. On
        // TooLong the rest of the line stays unread.
        if (line.size() >= kMaxLine)
            return LineEnd::TooLong;
        line.push_back(char(c));
    }
}

std::string upper(std::string s)
{
    // toupper is undefined for negative values, which a plain char may hold. The length does not
    // change, so positions in the result match those in the original text.
    for (char& c : s)
        c = char(std::toupper(static_cast<unsigned char>(c)));
    return s;
}

bool parseSide(const std::string& text, uint32_t& value)
{
    // strtoul would accept leading blanks and a sign, and would wrap a negative number round to a
    // large one; requiring a digit first rules these out.
    if (text.empty() || !std::isdigit(static_cast<unsigned char>(text[0])))
        return false;
    char* end = nullptr;
    // strtoul sets errno on overflow but does not clear it on success, so an old error must be
    // wiped first.
    errno = 0;
    const unsigned long v = std::strtoul(text.c_str(), &end, 10);
    // Stopping before the end of the text means trailing characters, as in "640x". `value` is
    // written only on success.
    if (*end != '\0' || errno != 0 || v == 0 || v > kMaxSide)
        return false;
    value = uint32_t(v);
    return true;
}

// Luma and chroma weights of a matrix: Kr and Kb (Kg = 1 - Kr - Kb).
struct Weights {
    double kr, kb;
};

Weights weightsOf(Yuv4mpegFrames::Matrix m)
{
    switch (m) {
    case Yuv4mpegFrames::Matrix::Bt709:
        return {0.2126, 0.0722};
    case Yuv4mpegFrames::Matrix::Bt2020:
        return {0.2627, 0.0593};
    case Yuv4mpegFrames::Matrix::Bt601:
        break;
    }
    return {0.299, 0.114};
}

} // namespace

// open() puts either the opened file or the temporary copy in fFile, so stdin itself is not closed
// here.
Yuv4mpegFrames::~Yuv4mpegFrames()
{
    if (fFile && fOwnsFile)
        std::fclose(fFile);
}

// Reads the tags from left to right, a later one overriding an earlier one of the same kind, then
// derives the plane sizes and the bytes per frame. `line` comes without its line end.
bool Yuv4mpegFrames::parseHeader(const std::string& line, std::string& error)
{
    auto bad = [&](const std::string& why) {
        error = fName + " is not a YUV4MPEG2 stream reelenc reads: " + why;
        return false;
    };
    // The tenth character must be a space if there is one, so a longer word such as YUV4MPEG20 is
    // refused.
    if (line.compare(0, 9, "YUV4MPEG2") != 0 || (line.size() > 9 && line[9] != ' '))
        return bad("it does not start with YUV4MPEG2");
    std::string colourSpace = "420jpeg";
    size_t at = 9;
    while (at < line.size()) {
        while (at < line.size() && line[at] == ' ')
            ++at;
        // find() gives npos for the last tag, which min() turns into the end of the line.
        const size_t end = std::min(line.find(' ', at), line.size());
        // Happens only when trailing spaces have led to the end of the line. Past this point the
        // tag has at least one character, which tag[0] and substr(1) need.
        if (end == at)
            break;
        const std::string tag = line.substr(at, end - at);
        const std::string value = tag.substr(1);
        at = end;
        switch (tag[0]) {
        case 'W':
            if (!parseSide(value, fWidth))
                return bad("the width W" + value + " is not 1 to 16,384");
            break;
        case 'H':
            if (!parseSide(value, fHeight))
                return bad("the height H" + value + " is not 1 to 16,384");
            break;
        case 'F': {
            unsigned long num = 0, den = 0;
            char tail = 0;
            // The extra %c catches trailing text: "25:1" converts two fields, "25:1x" three, and
            // only two are accepted.
            if (std::sscanf(value.c_str(), "%lu:%lu%c", &num, &den, &tail) != 2)
                return bad("the frame rate F" + value + " is not num:den");
            fFps = num && den ? double(num) / double(den) : 0.0; // 0:0 means unknown
            break;
        }
        case 'C':
            colourSpace = value;
            break;
        case 'X': {
            // Keywords are matched in upper case, while the error messages quote the value as it
            // was written.
            const std::string x = upper(value);
            if (x.rfind("COLORRANGE=", 0) == 0) {
                const std::string range = x.substr(11);
                if (range != "FULL" && range != "LIMITED")
                    return bad("the colour range " + value.substr(11) + " is not FULL or LIMITED");
                fFullRange = range == "FULL";
            } else if (x.rfind("COLORMATRIX=", 0) == 0) {
                const std::string m = x.substr(12);
                if (m == "BT601")
                    fMatrix = Matrix::Bt601;
                else if (m == "BT709")
                    fMatrix = Matrix::Bt709;
                else if (m == "BT2020")
                    fMatrix = Matrix::Bt2020;
                else
                    return bad(
                        "the colour matrix " + value.substr(12) + " is not BT601, BT709 or BT2020");
            }
            break; // other extensions carry nothing the pictures need
        }
        default:
            break; // interlacing, aspect ratio: the frames are taken as they are
        }
    }
    // parseSide refuses 0, so a zero here means that the tag was missing.
    if (fWidth == 0 || fHeight == 0)
        return bad("the header names no width (W) or height (H)");

    // The colour space: sampling, then an optional depth (420p10, mono16).
    std::string sampling = colourSpace;
    fDepth = 8;
    if (sampling.rfind("mono", 0) == 0 && sampling.size() > 4) {
        fDepth = unsigned(std::atoi(sampling.c_str() + 4));
        sampling = "mono";
    } else if (const size_t p = sampling.find('p'); p != std::string::npos && p == 3) {
        fDepth = unsigned(std::atoi(sampling.c_str() + 4));
        sampling = sampling.substr(0, 3);
    }
    // Both ends matter later: buildTables shifts by fDepth - 8, and convert reads at most two
    // bytes per sample.
    if (fDepth < 8 || fDepth > 16)
        return bad("the colour space " + colourSpace + " has no sample depth of 8 to 16 bits");
    if (sampling == "420" || sampling == "420jpeg" || sampling == "420mpeg2"
        || sampling == "420paldv")
        fChroma = Chroma::C420;
    else if (sampling == "411")
        fChroma = Chroma::C411;
    else if (sampling == "422")
        fChroma = Chroma::C422;
    else if (sampling == "444")
        fChroma = Chroma::C444;
    else if (sampling == "mono")
        fChroma = Chroma::Mono;
    else
        return bad("the colour space C" + colourSpace
            + " is not one of 420jpeg, 420mpeg2, "
              "420paldv, 420, 411, 422, 444, mono, or their high-depth forms");

    // convert() derives the same two shifts and must agree with these. Only 4:1:1 quarters the
    // width, and only 4:2:0 halves the height.
    const uint32_t shiftX = fChroma == Chroma::C411 ? 2 : (fChroma == Chroma::C444 ? 0 : 1);
    const uint32_t shiftY = fChroma == Chroma::C420 ? 1 : 0;
    // Rounded up, so that an odd last column or row still has chroma: a width of 5 gives 3 samples
    // when halved and 2 when quartered.
    fChromaWidth = fChroma == Chroma::Mono ? 0 : (fWidth + (1u << shiftX) - 1) >> shiftX;
    fChromaHeight = fChroma == Chroma::Mono ? 0 : (fHeight + (1u << shiftY) - 1) >> shiftY;
    // For 640 x 480 in 4:2:0 this comes to 307,200 + 2 * 76,800 = 460,800 bytes, or twice that
    // above 8 bits. The size_t casts keep the products out of 32-bit arithmetic.
    const size_t sampleBytes = fDepth > 8 ? 2 : 1;
    fFrameBytes
        = (size_t(fWidth) * fHeight + 2 * size_t(fChromaWidth) * fChromaHeight) * sampleBytes;
    return true;
}

// Returns a reader whose frames have all been found complete, or null with `error` filled. On an
// early return the unique_ptr destroys the reader, which closes its file.
std::unique_ptr<Yuv4mpegFrames> Yuv4mpegFrames::open(const std::string& path, std::string& error)
{
    std::unique_ptr<Yuv4mpegFrames> s(new Yuv4mpegFrames);
    std::FILE* in = nullptr;
    if (path == "-") {
        s->fName = "standard input";
#ifdef _WIN32
        // In text mode Windows would turn CR LF pairs into LF and take a 0x1A byte for the end,
        // which would corrupt binary planes.
        _setmode(_fileno(stdin), _O_BINARY);
#endif
        in = stdin;
        // Standard input is read once: its frames are kept in a temporary file.
        s->fFile = spoolFile();
        if (!s->fFile) {
            error = std::string("cannot make a temporary file for standard input: ")
                + std::strerror(errno);
            return nullptr;
        }
    } else {
        s->fName = path;
        in = tools::openFile(path, "rb");
        if (!in) {
            error = "cannot open " + path + ": " + std::strerror(errno);
            return nullptr;
        }
        s->fFile = in;
    }
    s->fOwnsFile = true;
    // From here on `in` is what is read and fFile is what read() will use later; they differ only
    // for standard input.
    const bool spooled = in != s->fFile;

    std::string line;
    const LineEnd headerEnd = readLine(in, line);
    // Only input that begins with the signature gets these messages; anything else goes on to
    // parseHeader, which reports the missing signature.
    if (headerEnd != LineEnd::Line && line.compare(0, 9, "YUV4MPEG2") == 0) {
        error = s->fName + " is not a YUV4MPEG2 stream reelenc reads: "
            + (headerEnd == LineEnd::TooLong ? "its header line is longer than 4,096 bytes"
                                             : "it ends inside its header line");
        return nullptr;
    }
    if (!s->parseHeader(line, error))
        return nullptr;

    // Every frame, checked now: its FRAME line and all its planes.
    std::vector<uint8_t> buffer(std::min<size_t>(s->fFrameBytes, size_t(1) << 20));
    for (;;) {
        const size_t frame = s->fFrameOffsets.size() + 1;
        const LineEnd end = readLine(in, line);
        // The stream may end only here, between frames, with nothing of a next line read.
        if (end == LineEnd::EndOfStream && line.empty())
            break;
        // Parameters after "FRAME " are accepted and ignored.
        if (end != LineEnd::Line || line.compare(0, 5, "FRAME") != 0
            || (line.size() > 5 && line[5] != ' ')) {
            error = s->fName + ": frame " + std::to_string(frame)
                + (end == LineEnd::EndOfStream ? " is cut off in its FRAME line"
                                               : " does not start with a FRAME line");
            return nullptr;
        }
        // Taken from fFile, not `in`. In a named file this is the position just after the FRAME
        // line. The temporary copy holds planes only, so its frames start at 0, fFrameBytes, 2 *
        // fFrameBytes and so on.
        s->fFrameOffsets.push_back(tellOf(s->fFile));
        size_t left = s->fFrameBytes;
        // Works through the frame in pieces of at most 1 MiB, so a large frame needs no buffer of
        // its own size.
        while (left > 0) {
            const size_t n = std::fread(buffer.data(), 1, std::min(left, buffer.size()), in);
            if (n == 0)
                break;
            if (spooled && std::fwrite(buffer.data(), 1, n, s->fFile) != n) {
                error = std::string("cannot keep standard input in a temporary file: ")
                    + std::strerror(errno);
                return nullptr;
            }
            left -= n;
        }
        if (left > 0) {
            error = s->fName + ": the stream ends inside frame " + std::to_string(frame) + " ("
                + std::to_string(s->fFrameBytes - left) + " of its "
                + std::to_string(s->fFrameBytes) + " bytes)";
            return nullptr;
        }
    }
    // A read error between two frames looks like a normal end to the loop, and would otherwise
    // pass for a shorter video.
    if (std::ferror(in)) {
        error = "cannot read " + s->fName + ": " + std::strerror(errno);
        return nullptr;
    }
    if (s->fFrameOffsets.empty()) {
        error = s->fName + " holds no frames";
        return nullptr;
    }
    // Buffered writes may fail only when flushed, for instance on a full disk, so the copy counts
    // as complete only after this.
    if (spooled && std::fflush(s->fFile) != 0) {
        error = std::string("cannot keep standard input in a temporary file: ")
            + std::strerror(errno);
        return nullptr;
    }
    return s;
}

void Yuv4mpegFrames::buildTables()
{
    // Normalised luma 0..1 and colour differences -0.5..0.5 from the stored codes, then each
    // code's share of the 8-bit R, G and B in 16.16 fixed point.
    const uint32_t codes = 1u << fDepth;
    // Limited-range levels are defined for 8 bits and scale with the depth: at 10 bits the scale
    // is 4, so black is 64 and white is 64 + 876 = 940.
    const double scale = double(1u << (fDepth - 8));
    const double maxCode = double(codes - 1);
    const double yOffset = fFullRange ? 0.0 : 16.0 * scale;
    const double yRange = fFullRange ? maxCode : 219.0 * scale;
    const double cOffset = 128.0 * scale;
    const double cRange = fFullRange ? maxCode : 224.0 * scale;
    const Weights k = weightsOf(fMatrix);
    const double kg = 1.0 - k.kr - k.kb;
    // These follow from the luma weights. For BT.601 they are 1.402 for red and 1.772 for blue,
    // and green takes about 0.714 of Cr and 0.344 of Cb.
    const double crToR = 2.0 * (1.0 - k.kr), cbToB = 2.0 * (1.0 - k.kb);
    const double cbToG = cbToB * k.kb / kg, crToG = crToR * k.kr / kg;
    // 1.0 becomes 255 * 65,536 = 16,711,680, so the sum of one luma and two chroma entries stays
    // well within 32 bits.
    auto fixed = [](double v) { return int32_t(std::lround(v * 255.0 * 65536.0)); };
    fLuma.resize(codes);
    fCrToR.resize(codes);
    fCbToG.resize(codes);
    fCrToG.resize(codes);
    fCbToB.resize(codes);
    for (uint32_t c = 0; c < codes; ++c) {
        const double luma = (double(c) - yOffset) / yRange;
        const double diff = (double(c) - cOffset) / cRange;
        // The rounding half is added in this table only, because each output channel uses exactly
        // one luma entry. Limited-range 8-bit white, code 235, gives 16,744,448, which shifts down
        // to 255.
        fLuma[c] = fixed(luma) + 32768; // rounds the sums to the nearest 8-bit value
        fCrToR[c] = fixed(crToR * diff);
        fCbToG[c] = fixed(-cbToG * diff);
        fCrToG[c] = fixed(-crToG * diff);
        fCbToB[c] = fixed(cbToB * diff);
    }
}

// `index` must be below the number of frames, as it is not checked here. The picture is left
// unchanged when the planes cannot be read.
bool Yuv4mpegFrames::read(size_t index, RgbPicture& picture, std::string& error)
{
    fPlanes.resize(fFrameBytes);
    if (!seekTo(fFile, fFrameOffsets[index])
        || std::fread(fPlanes.data(), 1, fFrameBytes, fFile) != fFrameBytes) {
        error = "cannot read frame " + std::to_string(index + 1) + " of " + fName + " again";
        return false;
    }
    // Built at the first read and kept, since depth, range and matrix are fixed once the header is
    // parsed.
    if (fLuma.empty())
        buildTables();
    picture.width = fWidth;
    picture.height = fHeight;
    picture.rgb.resize(size_t(fWidth) * fHeight * 3);
    if (fDepth > 8)
        convert<uint16_t>(picture.rgb.data());
    else
        convert<uint8_t>(picture.rgb.data());
    return true;
}

template <typename Sample>
void Yuv4mpegFrames::convert(uint8_t* out) const
{
    const uint32_t maxCode = (1u << fDepth) - 1;
    // 16-bit samples are little-endian; codes above the depth's range count as its top.
    auto code = [&](size_t i) -> size_t {
        if constexpr (sizeof(Sample) == 1)
            return fPlanes[i];
        else
            return std::min<uint32_t>(fPlanes[2 * i] | uint32_t(fPlanes[2 * i + 1]) << 8, maxCode);
    };
    // Clamped before the shift: codes beyond the nominal black and white, or strong colours, can
    // give sums below 0 or above 255.
    auto toByte = [](int32_t v) { return uint8_t(std::clamp(v, 0, 0xFFFFFF) >> 16); };
    const size_t lumaSize = size_t(fWidth) * fHeight;
    const size_t chromaSize = size_t(fChromaWidth) * fChromaHeight;
    const uint32_t shiftX = fChroma == Chroma::C411 ? 2 : (fChroma == Chroma::C444 ? 0 : 1);
    const uint32_t shiftY = fChroma == Chroma::C420 ? 1 : 0;
    const size_t midCode = size_t(1) << (fDepth - 1); // no colour difference
    for (uint32_t y = 0; y < fHeight; ++y) {
        const size_t row = size_t(y) * fWidth;
        // Chroma samples are repeated, not interpolated: in 4:2:0, rows 0 and 1 both use chroma
        // row 0, and columns 0 and 1 its first sample.
        const size_t chromaRow = size_t(y >> shiftY) * fChromaWidth;
        for (uint32_t x = 0; x < fWidth; ++x, out += 3) {
            const int32_t luma = fLuma[code(row + x)];
            // Mono keeps these middle codes, whose table entries are 0, so R, G and B all equal
            // the luma.
            size_t cb = midCode, cr = midCode;
            if (fChroma != Chroma::Mono) {
                const size_t c = chromaRow + (x >> shiftX);
                // The planes follow one another as Y, Cb, Cr. Indices count samples; code() turns
                // them into byte positions for 16-bit data.
                cb = code(lumaSize + c);
                cr = code(lumaSize + chromaSize + c);
            }
            out[0] = toByte(luma + fCrToR[cr]);
            out[1] = toByte(luma + fCbToG[cb] + fCrToG[cr]);
            out[2] = toByte(luma + fCbToB[cb]);
        }
    }
}

// Goes from the cheapest test to the dearest: the name "-", then the extension in any case, and
// only with `readSignature` the file's first nine bytes. A file that cannot be opened or is
// shorter than that counts as no match.
bool isYuv4mpegInput(const std::string& path, bool readSignature)
{
    if (path == "-")
        return true;
    if (path.size() > 4 && upper(path.substr(path.size() - 4)) == ".Y4M")
        return true;
    if (!readSignature)
        return false;
    std::FILE* f = tools::openFile(path, "rb");
    if (!f)
        return false;
    char magic[9] = {};
    const bool match = std::fread(magic, 1, 9, f) == 9 && std::memcmp(magic, "YUV4MPEG2", 9) == 0;
    std::fclose(f);
    return match;
}

} // namespace reelenc
