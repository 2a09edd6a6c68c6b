/*
 * Small helpers for the tests: a seeded xorshift generator, builders for solid grey and solid
 * colour images, a writer and a reader for single pixels in B, G, R byte order, and a count of
 * pixels whose first byte is nonzero.
 */
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "common/TestImages.h"
#include "holograms/HologramsRemove.h"
#include "imagelib/CImage.h"
#include "imagelib/Trace.h"

namespace two_test {

// Small deterministic generator (xorshift) so that the tests do not depend on a library.
struct Random {
    uint32_t state;
    // The seed is multiplied by an odd constant and 1 is added, so seed 0 starts at state 1 rather
    // than 0, where xorshift would stay at 0.
    explicit Random(uint32_t seed) : state(seed * 2654435761u + 1) {}
    uint32_t Next() {
        state ^= state << 13;
        state ^= state >> 17;
        state ^= state << 5;
        return state;
    }
    // n must be positive; an n of 0 would divide by zero in the modulo.
    int Below(int n) { return static_cast<int>(Next() % static_cast<uint32_t>(n)); }
};

using testing_images::RandomImage;
using testing_images::SamePixels;

inline CImage Grey(int w, int h, int value) {
    CImage img(w, h, 8);
    img.Set(static_cast<unsigned char>(value));
    return img;
}

inline void Put24(CImage& img, int x, int y, int b, int g, int r) {
    unsigned char* p = img.GetPtrXY(x, y);
    p[0] = static_cast<unsigned char>(b);
    p[1] = static_cast<unsigned char>(g);
    p[2] = static_cast<unsigned char>(r);
}

inline CImage Solid24(int w, int h, int b, int g, int r) {
    CImage img(w, h, 24);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) Put24(img, x, y, b, g, r);
    return img;
}

inline std::vector<int> Px(const CImage& img, int x, int y) {
    const unsigned char* p = img.GetPtrXY(x, y);
    std::vector<int> v;
    // One entry per byte of the pixel: one for 8-bit images, three for 24-bit ones.
    for (int c = 0; c < img.GetBitCount() / 8; ++c) v.push_back(p[c]);
    return v;
}

// Only the first byte is tested, which is B in colour maps, so pixels marked only in G or R are
// not counted.
inline int CountMarked(const CImage& map) {
    int n = 0;
    for (int y = 0; y < map.GetHeight(); ++y)
        for (int x = 0; x < map.GetWidth(); ++x) n += map.GetPtrXY(x, y)[0] != 0;
    return n;
}

}  // namespace two_test
