// How far two read-back pictures (0xAARRGGBB, alpha left out) lie apart.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstdlib>

namespace qmtest {

struct PICTURE_DIFFERENCE {
    double mean = 0;  // per channel
    int off = 0;      // pixels with a channel off by more than offBy
    int worst = 0;    // the largest channel difference
};

inline PICTURE_DIFFERENCE ComparePictures(const uint32_t* a, const uint32_t* b, size_t pixels, int offBy) {
    PICTURE_DIFFERENCE diff;
    double sum = 0;
    for (size_t i = 0; i < pixels; ++i) {
        int pixel = 0;
        for (int shift : {0, 8, 16}) {
            const int d = std::abs(int((a[i] >> shift) & 0xFF) - int((b[i] >> shift) & 0xFF));
            sum += d;
            pixel = std::max(pixel, d);
        }
        if (pixel > offBy) ++diff.off;
        diff.worst = std::max(diff.worst, pixel);
    }
    diff.mean = pixels ? sum / double(pixels * 3) : 0;
    return diff;
}

}  // namespace qmtest
