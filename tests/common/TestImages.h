#pragma once

#include <algorithm>
#include <cstdint>
#include <random>

#include "imagelib/CImage.h"

// Small helpers shared by the test programs.
namespace testing_images {

// An image of the given geometry whose every byte, row padding included, is random in
// low..high.
inline CImage RandomImage(int w, int h, int bits, uint32_t seed, int low = 0, int high = 255) {
    CImage img(w, h, bits);
    std::mt19937 rng(seed);
    std::uniform_int_distribution<int> value(low, high);
    for (size_t i = 0; i < img.GetSize(); ++i) img.GetBits()[i] = static_cast<unsigned char>(value(rng));
    return img;
}

// Every byte `value`.
inline CImage Filled(int w, int h, int bits, uint8_t value) {
    CImage img(w, h, bits);
    img.Set(value);
    return img;
}

// True when both images have the same geometry and the same buffer, row padding included.
inline bool SameBytes(const CImage& a, const CImage& b) {
    return a.GetWidth() == b.GetWidth() && a.GetHeight() == b.GetHeight() && a.GetBitCount() == b.GetBitCount() &&
           a.GetSize() == b.GetSize() && std::equal(a.GetBits(), a.GetBits() + a.GetSize(), b.GetBits());
}

// True when both images have the same geometry and the same pixel bytes (padding ignored).
inline bool SamePixels(const CImage& a, const CImage& b) {
    if (a.GetWidth() != b.GetWidth() || a.GetHeight() != b.GetHeight() || a.GetBitCount() != b.GetBitCount())
        return false;
    const size_t rowBytes = static_cast<size_t>(a.GetWidth()) * (a.GetBitCount() / 8);
    for (int y = 0; y < a.GetHeight(); ++y)
        for (size_t i = 0; i < rowBytes; ++i)
            if (a.GetPtrXY(0, y)[i] != b.GetPtrXY(0, y)[i]) return false;
    return true;
}

// Calls paint(x, y, pixel) for every pixel, row by row.
template <class Paint>
void ForEachPixel(CImage& img, Paint paint) {
    for (int y = 0; y < img.GetHeight(); ++y)
        for (int x = 0; x < img.GetWidth(); ++x) paint(x, y, img.GetPtrXY(x, y));
}

inline CImage Grey(int w, int h, uint8_t value) { return Filled(w, h, 8, value); }

inline void Fill(CImage& img, int x0, int y0, int x1, int y1, uint8_t value) {  // inclusive corners
    for (int y = y0; y <= y1; ++y)
        for (int x = x0; x <= x1; ++x) img.GetPtrXY(0, y)[x] = value;
}

inline uint8_t At(const CImage& img, int x, int y) { return img.GetPtrXY(0, y)[x]; }

// Grey strokes of several directions, so that every offset but the true one grades worse, on a
// slightly noisy paper: a flat window would grade 0 (a perfect match) at any offset. At least
// 240 x 200 pixels.
inline CImage StrokePage(int w, int h) {
    CImage img = Grey(w, h, 210);
    Fill(img, 40, 60, 44, 140, 30);    // vertical
    Fill(img, 40, 100, 110, 104, 30);  // horizontal, joins it
    Fill(img, 90, 70, 130, 110, 40);   // block...
    Fill(img, 96, 76, 124, 104, 210);  // ...made a ring
    for (int i = 0; i < 50; ++i) Fill(img, 150 + i, 60 + i, 153 + i, 61 + i, 50);  // diagonal
    Fill(img, 230, 0, 232, h - 1, 40);  // closes the last runs of each row
    Fill(img, 0, 180, w - 1, 182, 40);
    std::mt19937 random(5);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) img.GetPtrXY(0, y)[x] = static_cast<uint8_t>(At(img, x, y) + random() % 9 - 4);
    return img;
}

// result(x, y) = src(x - dx, y - dy) on a grey image; uncovered pixels are paper (210).
inline CImage Shifted(const CImage& src, int dx, int dy) {
    CImage out = Grey(src.GetWidth(), src.GetHeight(), 210);
    for (int y = 0; y < src.GetHeight(); ++y)
        for (int x = 0; x < src.GetWidth(); ++x) {
            const int sx = x - dx, sy = y - dy;
            if (sx >= 0 && sy >= 0 && sx < src.GetWidth() && sy < src.GetHeight())
                out.GetPtrXY(0, y)[x] = At(src, sx, sy);
        }
    return out;
}

}  // namespace testing_images
