// The pictures of one encode, kept in memory between its passes while they fit, so that the
// files of a short video are decoded once rather than once per pass.
#pragma once

#include "Encoder.h"

#include <cstddef>
#include <vector>

namespace reelenc {

class PictureCache : public FrameSource {
public:
    static constexpr size_t kBudgetBytes = size_t(256) << 20;

    explicit PictureCache(FrameSource& source)
        : fSource(source)
        , fKept(source.count())
    {
    }

    size_t count() const override { return fKept.size(); }

    // The kept copy when there is one; otherwise read from the source, and kept while the
    // pictures kept so far and this one fit the budget.
    bool read(size_t index, RgbPicture& picture, std::string& error) override
    {
        if (!fKept[index].rgb.empty()) {
            picture = fKept[index];
            return true;
        }
        if (!fSource.read(index, picture, error))
            return false;
        if (fBytes + picture.rgb.size() <= kBudgetBytes) {
            fKept[index] = picture;
            fBytes += picture.rgb.size();
        }
        return true;
    }

private:
    FrameSource& fSource;
    std::vector<RgbPicture> fKept;
    size_t fBytes = 0;
};

} // namespace reelenc
