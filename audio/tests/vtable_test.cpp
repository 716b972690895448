// The engine is built against the library's headers and calls Stream and Processor through
// their virtual tables, so the order of the virtual operations is part of the interface. With
// the Itanium C++ ABI (GCC and Clang, also on MinGW) a pointer to a virtual member function
// holds 1 + the byte offset of its slot; the destructor takes the first two slots.
#include <Sonara/Processor.h>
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

} // namespace
