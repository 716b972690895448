// The byte stream: integer reads and their byte order, short reads and the end-of-stream flag,
// seeking in the three directions, and the error record.
#include "TestFiles.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using SmackerCommon::FileStream;

namespace {

struct Stream {
    testfiles::ExactBytes bytes;
    FileStream fs;
    // limit: the most bytes the stream hands over per read call (0: all asked for).
    explicit Stream(std::vector<uint8_t> b, size_t limit = 0)
        : bytes(b)
    {
        EXPECT_TRUE(fs.Open(bytes.stream(limit)));
    }
    ~Stream() { fs.Close(); }
};

TEST(FileStream, IntegerReads)
{
    struct Case {
        const char* name;
        uint32_t (*read)(FileStream&);
        uint32_t value;
        int64_t position;
    };
    const Case cases[] = {
        {"byte", [](FileStream& f) -> uint32_t { return f.ReadByte(); }, 0x81, 1},
        {"uint16 LE", [](FileStream& f) -> uint32_t { return f.ReadUint16LE(); }, 0x8281, 2},
        {"uint16 BE", [](FileStream& f) -> uint32_t { return f.ReadUint16BE(); }, 0x8182, 2},
        {"uint32 LE", [](FileStream& f) -> uint32_t { return f.ReadUint32LE(); }, 0x84838281, 4},
        {"uint32 BE", [](FileStream& f) -> uint32_t { return f.ReadUint32BE(); }, 0x81828384, 4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Stream s({0x81, 0x82, 0x83, 0x84, 0x85});
        EXPECT_EQ(c.read(s.fs), c.value);
        EXPECT_EQ(s.fs.GetPosition(), c.position);
        EXPECT_FALSE(s.fs.Is_Eos());
    }
}

// A read that gets some bytes but not all yields 0 and does not set the flag; one that gets
// nothing sets it; seeking leaves it; the next full read clears it. A stream that hands over its
// bytes in pieces reads the same: a read goes on until it has its bytes or the stream ends.
TEST(FileStream, ShortReadsAndEndOfStream)
{
    for (size_t limit : {0, 1, 2, 3}) {
        SCOPED_TRACE(std::to_string(limit) + " bytes per read call");
        Stream s({1, 2, 3, 4, 5, 6, 7}, limit);
        EXPECT_EQ(s.fs.ReadUint32LE(), 0x04030201u);
        EXPECT_EQ(s.fs.ReadUint32LE(), 0u); // 3 bytes left
        EXPECT_FALSE(s.fs.Is_Eos());
        EXPECT_EQ(s.fs.GetPosition(), 7);
        EXPECT_EQ(s.fs.ReadByte(), 0u);
        EXPECT_TRUE(s.fs.Is_Eos());
        EXPECT_EQ(s.fs.ReadUint16BE(), 0u);
        EXPECT_TRUE(s.fs.Is_Eos());
        EXPECT_TRUE(s.fs.Seek(5, FileStream::SeekStart));
        EXPECT_TRUE(s.fs.Is_Eos());
        EXPECT_EQ(s.fs.ReadUint16LE(), 0x0706u);
        EXPECT_FALSE(s.fs.Is_Eos());

        Stream t({1, 2, 3}, limit);
        uint8_t dest[8] = {};
        EXPECT_EQ(t.fs.ReadBytes(dest, 8), 3u);
        EXPECT_FALSE(t.fs.Is_Eos());
        EXPECT_EQ(dest[2], 3);
        EXPECT_EQ(t.fs.ReadBytes(dest, 8), 0u);
        EXPECT_TRUE(t.fs.Is_Eos());
    }
}

TEST(FileStream, SeekDirections)
{
    struct Case {
        const char* name;
        int32_t offset;
        int direction;
        bool ok;
        int64_t position; // after starting at 3
    };
    const Case cases[] = {
        {"start", 0, FileStream::SeekStart, true, 0},
        {"start plus 6", 6, FileStream::SeekStart, true, 6},
        {"current", 2, FileStream::SeekCurrent, true, 5},
        {"current back", -3, FileStream::SeekCurrent, true, 0},
        {"end", -1, FileStream::SeekEnd, true, 9},
        {"unknown direction", 1, 3, false, 3},
        {"negative direction", 1, -1, false, 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Stream s(std::vector<uint8_t>(10, 0));
        ASSERT_TRUE(s.fs.Skip(3));
        EXPECT_EQ(s.fs.Seek(c.offset, static_cast<FileStream::SeekDirection>(c.direction)), c.ok);
        EXPECT_EQ(s.fs.GetPosition(), c.position);
    }
}

TEST(FileStream, OpenAndClose)
{
    FileStream fs;
    EXPECT_FALSE(fs.Is_Open());
    EXPECT_FALSE(fs.Open(nullptr));
    EXPECT_FALSE(fs.Is_Open());
    fs.Close(); // nothing held: nothing happens

    testfiles::ExactBytes bytes({9});
    EXPECT_TRUE(fs.Open(bytes.stream()));
    EXPECT_TRUE(fs.Is_Open());
    EXPECT_EQ(fs.ReadByte(), 9);
    fs.Close();
    EXPECT_FALSE(fs.Is_Open());
}

TEST(ErrorRecord, KeepsOnlyTheLatestMessage)
{
    SmackerCommon::LogError("first");
    SmackerCommon::LogError("second");
    EXPECT_EQ(SmackerCommon::LastError, "second");
    EXPECT_EQ(SmackerCommon::GetLastError(), "second");
}

} // namespace
