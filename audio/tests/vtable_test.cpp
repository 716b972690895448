// The engine is built against the library's headers, derives from its classes and calls them
// through their virtual tables, so the order of the virtual operations and the size of every
// public class are part of the interface. With the Itanium C++ ABI (GCC and Clang, also on
// MinGW) a pointer to a virtual member function holds 1 + the byte offset of its slot; the
// destructor takes the first two slots.
#include <Sonara/Decoder.h>
#include <Sonara/DecoderDrmp3.h>
#include <Sonara/DecoderDrwav.h>
#include <Sonara/Processor.h>
#include <Sonara/Resampler.h>
#include <Sonara/ResamplerSdl.h>
#include <Sonara/ResamplerSpeex.h>
#include <Sonara/Stream.h>

#include <gtest/gtest.h>

#include <cstddef>
#include <cstring>
#include <vector>

namespace {

template <typename Member>
std::ptrdiff_t slotOf(Member member)
{
    struct Representation {
        std::ptrdiff_t ptr;
        std::ptrdiff_t adj;
    };
    static_assert(sizeof(Member) == sizeof(Representation), "not the Itanium C++ ABI");
    Representation r;
    std::memcpy(&r, &member, sizeof r);
    EXPECT_EQ(r.ptr % 2, 1) << "not a virtual function";
    return (r.ptr - 1) / static_cast<std::ptrdiff_t>(sizeof(void*));
}

TEST(VirtualSlots, StreamOperationsInInterfaceOrder)
{
    using S = Sonara::Stream;
    const std::vector<std::ptrdiff_t> slots = {
        slotOf(&S::open),
        slotOf(&S::play),
        slotOf(&S::stop),
        slotOf(&S::pause),
        slotOf(&S::resume),
        slotOf(&S::rewind),
        slotOf(&S::setVolume),
        slotOf(&S::volume),
        slotOf(&S::setStereoPosition),
        slotOf(&S::getStereoPosition),
        slotOf(&S::mute),
        slotOf(&S::unmute),
        slotOf(&S::isMuted),
        slotOf(&S::isPlaying),
        slotOf(&S::isPaused),
        slotOf(&S::duration),
        slotOf(&S::seekToTime),
    };
    for (size_t i = 0; i < slots.size(); ++i)
        EXPECT_EQ(slots[i], static_cast<std::ptrdiff_t>(i + 2)) << "operation " << i;
}

TEST(VirtualSlots, ProcessorProcessFollowsTheDestructor)
{
    EXPECT_EQ(slotOf(&Sonara::Processor::process), 2);
}

// The protected operations, named through a derived class as the engine's own classes do.
struct DecoderSlots : Sonara::Decoder {
    static std::ptrdiff_t ofDoDecoding() { return slotOf(&DecoderSlots::doDecoding); }
};
struct ResamplerSlots : Sonara::Resampler {
    static std::vector<std::ptrdiff_t> all()
    {
        return {slotOf(&ResamplerSlots::adjustForOutputSpec),
            slotOf(&ResamplerSlots::doResampling), slotOf(&ResamplerSlots::doDiscardPendingSamples)};
    }
};

TEST(VirtualSlots, DecoderOperationsInInterfaceOrder)
{
    using D = Sonara::Decoder;
    const std::vector<std::ptrdiff_t> slots = {
        slotOf(&D::open),
        slotOf(&D::getChannels),
        slotOf(&D::getRate),
        slotOf(&D::rewind),
        slotOf(&D::duration),
        slotOf(&D::seekToTime),
        DecoderSlots::ofDoDecoding(),
    };
    for (size_t i = 0; i < slots.size(); ++i)
        EXPECT_EQ(slots[i], static_cast<std::ptrdiff_t>(i + 2)) << "operation " << i;
}

TEST(VirtualSlots, ResamplerOperationsInInterfaceOrder)
{
    const std::vector<std::ptrdiff_t> slots = ResamplerSlots::all();
    for (size_t i = 0; i < slots.size(); ++i)
        EXPECT_EQ(slots[i], static_cast<std::ptrdiff_t>(i + 2)) << "operation " << i;
}

// A virtual table pointer and the private record: 16 bytes; a derived class adds its own
// record. ResamplerSpeex has kept its three members in the class since its first release.
TEST(ClassSizes, PublicClassesKeepTheirSize)
{
    static_assert(sizeof(void*) == 8, "the sizes below are those of the 64-bit library");
    EXPECT_EQ(sizeof(Sonara::Processor), 8u);
    EXPECT_EQ(sizeof(Sonara::Stream), 16u);
    EXPECT_EQ(sizeof(Sonara::Decoder), 16u);
    EXPECT_EQ(sizeof(Sonara::DecoderDrwav), 24u);
    EXPECT_EQ(sizeof(Sonara::DecoderDrmp3), 24u);
    EXPECT_EQ(sizeof(Sonara::Resampler), 16u);
    EXPECT_EQ(sizeof(Sonara::ResamplerSdl), 24u);
    EXPECT_EQ(sizeof(Sonara::ResamplerSpeex), 32u);
}

} // namespace
