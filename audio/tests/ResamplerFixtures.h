// Test support for the resamplers: a decoder that counts its samples (sample i has the value i)
// and may change its rate part way, and a back-end that copies instead of converting.
#pragma once

#include <Sonara/Decoder.h>
#include <Sonara/Resampler.h>

#include <algorithm>
#include <tuple>
#include <vector>

namespace sonaratest {

class CountingDecoder : public Sonara::Decoder {
public:
    CountingDecoder(int channels, int rate, long total = -1)
        : fChannels(channels)
        , fRate(rate)
        , fTotal(total)
    {
        setIsOpen(true);
    }

    // After `at` samples, ask to be called again and report `newRate` from then on.
    void changeRateAt(long at, int newRate)
    {
        fChangeAt = at;
        fNewRate = newRate;
    }

    bool open(SDL_RWops*) override { return true; }
    int getChannels() const override { return fChannels; }
    int getRate() const override { return fRate; }
    bool rewind() override
    {
        fPos = 0;
        return true;
    }
    std::chrono::microseconds duration() const override { return {}; }
    bool seekToTime(std::chrono::microseconds) override { return rewind(); }

    long position() const { return fPos; }
    std::vector<int> requests;

protected:
    int doDecoding(float* buf, int len, bool& callAgain) override
    {
        requests.push_back(len);
        long n = len - len % fChannels;
        if (fTotal >= 0)
            n = std::min(n, fTotal - fPos);
        bool change = false;
        if (fChangeAt >= 0 && fPos < fChangeAt && fPos + n >= fChangeAt) {
            n = fChangeAt - fPos;
            change = true;
        }
        for (long i = 0; i < n; ++i)
            buf[i] = static_cast<float>(fPos + i);
        fPos += n;
        if (change) {
            fRate = fNewRate;
            fChangeAt = -1;
            callAgain = true;
        }
        return static_cast<int>(n);
    }

private:
    int fChannels;
    int fRate;
    long fTotal;
    long fPos = 0;
    long fChangeAt = -1;
    int fNewRate = 0;
};

// "Converts" by copying, at most `maxConsume` samples per block; or, when `broken`, converts
// nothing at all like a back-end whose set-up failed; or, with `holdBack`, takes all input and
// keeps its last `holdBack` samples back, like a converter that waits for what follows, until
// it is called without input (or for good, without `releaseAtEnd`). Records what the base
// class asked.
class CopyResampler : public Sonara::Resampler {
public:
    using Spec = std::tuple<int, int, int>; // dstRate, srcRate, channels

    std::vector<Spec> setups;
    std::vector<int> rooms; // dstLen on entry of every block
    int blocks = 0;
    int discards = 0;
    int maxConsume = 1 << 30;
    bool broken = false;
    int holdBack = 0;
    bool releaseAtEnd = true;

protected:
    int adjustForOutputSpec(int dstRate, int srcRate, int channels) override
    {
        setups.emplace_back(dstRate, srcRate, channels);
        return broken ? -1 : 0;
    }
    void doResampling(float* dst, const float* src, int& dstLen, int& srcLen) override
    {
        ++blocks;
        rooms.push_back(dstLen);
        if (broken) {
            dstLen = srcLen = 0;
            return;
        }
        if (holdBack > 0) {
            fHeld.insert(fHeld.end(), src, src + srcLen);
            const bool release = srcLen == 0 && releaseAtEnd;
            const int ready = static_cast<int>(fHeld.size()) - (release ? 0 : holdBack);
            const int n = std::clamp(ready, 0, dstLen);
            std::copy(fHeld.begin(), fHeld.begin() + n, dst);
            fHeld.erase(fHeld.begin(), fHeld.begin() + n);
            dstLen = n;
            return;
        }
        const int n = std::min({dstLen, srcLen, maxConsume});
        std::copy(src, src + n, dst);
        dstLen = srcLen = n;
    }
    void doDiscardPendingSamples() override { ++discards; }

private:
    std::vector<float> fHeld;
};

} // namespace sonaratest
