// Bits packed least significant bit first, the order Smacker readers consume them: bit 0 of
// byte 0 is the first bit, then bits 1 to 7, then byte 1.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace smkcontainer {

class BitWriter {
public:
    // The low `count` bits of value, bit 0 first; count <= 32.
    void put(uint32_t value, unsigned count)
    {
        fAcc |= uint64_t(value & (count == 32 ? 0xFFFFFFFFu : ((1u << count) - 1))) << fAccBits;
        fAccBits += count;
        while (fAccBits >= 8) {
            fBytes.push_back(static_cast<uint8_t>(fAcc));
            fAcc >>= 8;
            fAccBits -= 8;
        }
    }
    void bit(bool b) { put(b ? 1u : 0u, 1); }
    size_t bitCount() const { return fBytes.size() * 8 + fAccBits; }
    // The bits, the last byte padded with zero bits. Writing may go on afterwards only if the
    // count was a whole number of bytes.
    std::vector<uint8_t>& finish()
    {
        if (fAccBits > 0) {
            fBytes.push_back(static_cast<uint8_t>(fAcc));
            fAcc = 0;
            fAccBits = 0;
        }
        return fBytes;
    }

private:
    std::vector<uint8_t> fBytes;
    uint64_t fAcc = 0;
    unsigned fAccBits = 0;
};

} // namespace smkcontainer
