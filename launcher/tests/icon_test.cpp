// The application icon inside the built launcher.exe: icon group 1 with 16, 32 and 48-pixel
// 32-bit bitmaps and a 256-pixel PNG, and no other resource in the program.
#include "test_files.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <set>
#include <string>
#include <vector>

namespace {

#pragma pack(push, 2)
struct GroupHeader {
    uint16_t reserved;
    uint16_t type; // 1 for icons
    uint16_t count;
};
// Packing to 2 bytes keeps this at 14 bytes, as stored in the resource; default alignment would
// pad it to 16 and shift every entry after the first.
struct GroupEntry {
    uint8_t width; // 0 stands for 256
    uint8_t height;
    uint8_t colours;
    uint8_t reserved;
    uint16_t planes;
    uint16_t bitCount;
    uint32_t bytes;
    // Names the RT_ICON resource that holds this entry's image.
    uint16_t id;
};
#pragma pack(pop)

// PNG stores its integers with the highest byte first: 00 00 01 00 gives 256.
uint32_t bigEndian32(const uint8_t* p)
{
    return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | p[3];
}

class LauncherIcon : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Loaded as data only, so none of the launcher's code runs in the test process.
        fModule = ::LoadLibraryExW(test_files::windowsPath(LAUNCHER_EXE_PATH).c_str(), nullptr,
            LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE);
        ASSERT_NE(fModule, nullptr) << "cannot load " << LAUNCHER_EXE_PATH;
    }
    void TearDown() override
    {
        // TearDown also runs after the assertion in SetUp has failed, when there is no module to
        // free.
        if (fModule != nullptr) {
            ::FreeLibrary(fModule);
        }
    }

    // Returns a copy of the resource bytes, or an empty vector if the resource is missing; the
    // size checks in the tests then catch that.
    std::vector<uint8_t> resource(const wchar_t* type, const wchar_t* name) const
    {
        HRSRC found = ::FindResourceW(fModule, name, type);
        if (found == nullptr) {
            return {};
        }
        const auto* data
            = static_cast<const uint8_t*>(::LockResource(::LoadResource(fModule, found)));
        return std::vector<uint8_t>(data, data + ::SizeofResource(fModule, found));
    }

    HMODULE fModule = nullptr;
};

// Collects numeric type ids. A type with a string name is entered as an all-ones value, so it too
// makes the comparison with the expected set fail.
BOOL CALLBACK collectType(HMODULE, LPWSTR type, LONG_PTR types)
{
    reinterpret_cast<std::set<ULONG_PTR>*>(types)->insert(
        IS_INTRESOURCE(type) ? reinterpret_cast<ULONG_PTR>(type) : ~ULONG_PTR(0));
    return TRUE;
}

TEST_F(LauncherIcon, IsTheOnlyResource)
{
    std::set<ULONG_PTR> types;
    ::EnumResourceTypesW(fModule, collectType, reinterpret_cast<LONG_PTR>(&types));
    EXPECT_EQ(types,
        (std::set<ULONG_PTR>{
            reinterpret_cast<ULONG_PTR>(RT_ICON), reinterpret_cast<ULONG_PTR>(RT_GROUP_ICON)}));
}

TEST_F(LauncherIcon, GroupOneHoldsFourImages)
{
    const std::vector<uint8_t> group = resource(RT_GROUP_ICON, MAKEINTRESOURCEW(1));
    ASSERT_GE(group.size(), sizeof(GroupHeader));
    GroupHeader header;
    std::memcpy(&header, group.data(), sizeof header);
    EXPECT_EQ(header.type, 1);
    ASSERT_EQ(header.count, 4);
    // Four entries make 6 + 4 * 14 = 62 bytes. This also keeps the copies in the loop within the
    // group data.
    ASSERT_EQ(group.size(), sizeof header + header.count * sizeof(GroupEntry));

    std::set<int> sizes;
    for (int i = 0; i < header.count; ++i) {
        GroupEntry entry;
        std::memcpy(&entry, group.data() + sizeof header + i * sizeof entry, sizeof entry);
        const int size = entry.width == 0 ? 256 : entry.width;
        SCOPED_TRACE(size);
        sizes.insert(size);
        // Comparing the raw bytes works for the largest image too, since both are then 0.
        EXPECT_EQ(entry.height, entry.width);
        EXPECT_EQ(entry.bitCount, 32);

        const std::vector<uint8_t> image = resource(RT_ICON, MAKEINTRESOURCEW(entry.id));
        ASSERT_EQ(image.size(), entry.bytes);
        if (size == 256) {
            // A PNG whose header chunk says 256 x 256, 8 bits per channel, RGBA.
            const uint8_t signature[] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
            // The 8-byte signature plus the whole IHDR chunk: 4 bytes of length, 4 of type, 13 of
            // data and 4 of checksum. All offsets read below lie inside it.
            ASSERT_GE(image.size(), 33u);
            EXPECT_EQ(std::memcmp(image.data(), signature, 8), 0);
            EXPECT_EQ(std::memcmp(image.data() + 12, "IHDR", 4), 0);
            EXPECT_EQ(bigEndian32(image.data() + 16), 256u);
            EXPECT_EQ(bigEndian32(image.data() + 20), 256u);
            EXPECT_EQ(image[24], 8);
            EXPECT_EQ(image[25], 6);
        } else {
            // A 32-bit bitmap: colour plane and AND mask, stacked to twice the height.
            ASSERT_GE(image.size(), sizeof(BITMAPINFOHEADER));
            BITMAPINFOHEADER bitmap;
            std::memcpy(&bitmap, image.data(), sizeof bitmap);
            EXPECT_EQ(bitmap.biSize, sizeof bitmap);
            EXPECT_EQ(bitmap.biWidth, size);
            EXPECT_EQ(bitmap.biHeight, 2 * size);
            EXPECT_EQ(bitmap.biBitCount, 32);
            EXPECT_EQ(bitmap.biCompression, static_cast<DWORD>(BI_RGB));
            // The mask has one bit per pixel, with rows padded to 32 bits: 4 bytes for 16 pixels,
            // 8 for 48. The 16-pixel image is thus 40 + 1024 + 64 = 1128 bytes.
            const size_t maskStride = ((size + 31) / 32) * 4;
            EXPECT_EQ(image.size(), sizeof bitmap + size * size * 4 + maskStride * size);
        }
    }
    // With exactly four entries, four different sizes also rule out duplicates.
    EXPECT_EQ(sizes, (std::set<int>{16, 32, 48, 256}));
}

// LoadImageW scales the closest image if the size is absent, so this shows that Windows can decode
// the group; the exact sizes are checked above.
TEST_F(LauncherIcon, LoadsAsAnIcon)
{
    for (const int size : {16, 32, 48, 256}) {
        SCOPED_TRACE(size);
        HICON icon = static_cast<HICON>(
            ::LoadImageW(fModule, MAKEINTRESOURCEW(1), IMAGE_ICON, size, size, 0));
        EXPECT_NE(icon, nullptr);
        // The icon was loaded without LR_SHARED, so the test owns it and must destroy it.
        if (icon != nullptr) {
            ::DestroyIcon(icon);
        }
    }
}

} // namespace
