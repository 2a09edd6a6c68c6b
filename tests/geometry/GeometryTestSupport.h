#pragma once

#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "common/TestImages.h"
#include "imagelib/CImage.h"
#include "imagelib/Trace.h"

namespace geometry_test {

// Deterministic pixels; values stay below `limit`.
inline CImage noiseImage(int width, int height, int bits, uint32_t seed = 1, int limit = 256) {
    CImage img(width, height, bits);
    uint32_t state = seed * 2654435761u + 1;
    for (int y = 0; y < height; ++y) {
        unsigned char* p = img.GetPtrXY(0, y);
        for (int i = 0; i < width * bits / 8; ++i) {
            state = state * 1664525u + 1013904223u;
            p[i] = static_cast<unsigned char>((state >> 24) % static_cast<uint32_t>(limit));
        }
    }
    return img;
}

// Same size, depth and pixel bytes (row padding ignored).
inline bool samePixels(const CImage& a, const CImage& b) { return testing_images::SamePixels(a, b); }

}  // namespace geometry_test
