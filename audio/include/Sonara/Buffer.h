// Buffer<float>: an owned, zero-initialised heap array of samples that knows its length.
//
// Every sample buffer of the library is one: the mix buffer, the decoders' scratch buffers and
// the resamplers' buffers. The array is never null, not even for length 0.
#pragma once

#include <cassert>
#include <cstdint>
#include <memory>

template <typename T>
class Buffer final {
public:
    explicit Buffer(int32_t size = 0)
        : fData(new T[size > 0 ? size : 0]())
        , fSize(size > 0 ? size : 0)
    {
        assert(size >= 0);
    }

    Buffer(const Buffer&) = delete;
    Buffer& operator=(const Buffer&) = delete;
    Buffer(Buffer&& other) noexcept
        : fData(std::move(other.fData))
        , fSize(other.fSize)
    {
        other.fData.reset(new T[0]());
        other.fSize = 0;
    }

    // Replaces the array with a new one of n zeroed elements; the old contents are not kept.
    void reset(int32_t size)
    {
        assert(size >= 0);
        if (size < 0)
            size = 0;
        fData.reset(new T[size]());
        fSize = size;
    }

    int32_t size() const { return fSize; }
    T* get() { return fData.get(); }
    const T* get() const { return fData.get(); }
    T& operator[](int32_t i) { return fData[i]; }
    const T& operator[](int32_t i) const { return fData[i]; }

private:
    std::unique_ptr<T[]> fData;
    int32_t fSize;
};
