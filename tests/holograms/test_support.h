#pragma once

#include <array>
#include <initializer_list>
#include <ostream>

#include <gtest/gtest.h>

#include "common/SimdTargets.h"
#include "common/TestImages.h"
#include "holograms/HologramsRemove.h"
#include "imagelib/CImage.h"
#include "imagelib/Parallel.h"
#include "pyramid/Pyramid.h"
#include "scene/Scene.h"

// Reaches the remover's private helpers from the tests.
struct HologramsRemoveTestAccess {
    static void UpdateLevel(CHologramsRemove& r, const CPyramid& t, const CPyramid& b, const CPyramid& l,
                            const CPyramid& rt, CPyramid& result, int level) {
        r.UpdateLevel(t, b, l, rt, result, level);
    }
    static void UpdateLevel2(CHologramsRemove& r, const CImage& t, const CImage& b, const CImage& l,
                             const CImage& rt, const CImage& coarse, CImage& result) {
        r.UpdateLevel2(t, b, l, rt, coarse, result);
    }
    static void ColorMapCreate(CHologramsRemove& r, const CImage& t, const CImage& b, const CImage& l,
                               const CImage& rt, CImage& map) {
        r.ColorMapCreate(t, b, l, rt, map);
    }
    static void CleanMaskTop(CHologramsRemove& r, CImage& mask) { r.CleanMaskTop(mask); }
    static int AvarageNeighbours(CHologramsRemove& r, unsigned char* row, int offset, int channel, int span) {
        return r.AvarageNeighbours(row, offset, channel, span);
    }
    static void Rgb2Hsv(CHologramsRemove& r, unsigned char* p) { r.Rgb2Hsv(p); }
    static void Hsv2Rgb(CHologramsRemove& r, unsigned char* p) { r.Hsv2Rgb(p); }
};

namespace holo_test {

// A fresh remover for each test.
class WithRemover : public ::testing::Test {
protected:
    CHologramsRemove remover;
};

using testing_images::Grey;
using testing_images::RandomImage;
using testing_images::SameBytes;
using testing_images::SamePixels;

struct Bgr { int b, g, r; };

inline bool operator==(Bgr a, Bgr b) { return a.b == b.b && a.g == b.g && a.r == b.r; }
inline void PrintTo(Bgr c, std::ostream* os) { *os << "(" << c.b << "," << c.g << "," << c.r << ")"; }

// The colour's bytes in image order.
inline void Bytes(Bgr c, unsigned char* p) {
    p[0] = static_cast<unsigned char>(c.b), p[1] = static_cast<unsigned char>(c.g), p[2] = static_cast<unsigned char>(c.r);
}

inline void Put(CImage& img, int x, int y, Bgr c) { Bytes(c, img.GetPtrXY(x, y)); }

inline Bgr At(const CImage& img, int x, int y) {
    const unsigned char* p = img.GetPtrXY(x, y);
    return {p[0], p[1], p[2]};
}

inline void Fill(CImage& img, Bgr c) {
    for (int y = 0; y < img.GetHeight(); ++y)
        for (int x = 0; x < img.GetWidth(); ++x) Put(img, x, y, c);
}

inline CImage Solid(int w, int h, Bgr c) {
    CImage img(w, h, 24);
    Fill(img, c);
    return img;
}

// A generated scene's four shots, as the four-shot methods take them.
inline std::array<const CImage*, 4> ShotsOf(const scene::Scene& s) {
    return {&s.shots[0], &s.shots[1], &s.shots[2], &s.shots[3]};
}

// Expected pixels, and expected first bytes, as one table: {image, x, y, value}.
struct PixelIs { const CImage* image; int x, y; Bgr colour; };
struct ByteIs { const CImage* image; int x, y; int value; };
inline void ExpectPixels(std::initializer_list<PixelIs> probes) {
    for (const PixelIs& p : probes) EXPECT_EQ(At(*p.image, p.x, p.y), p.colour) << "at " << p.x << "," << p.y;
}
inline void ExpectBytes(std::initializer_list<ByteIs> probes) {
    for (const ByteIs& p : probes) EXPECT_EQ(p.image->GetPtrXY(p.x, p.y)[0], p.value) << "at " << p.x << "," << p.y;
}

// Pixels whose first byte is not 0: the marks of a mask.
inline int CountMarked(const CImage& map) {
    int n = 0;
    for (int y = 0; y < map.GetHeight(); ++y)
        for (int x = 0; x < map.GetWidth(); ++x) n += map.GetPtrXY(x, y)[0] != 0;
    return n;
}

// The image through its own seven-level Laplacian pyramid and back: what every pyramid
// method gives for identical shots.
inline CImage OwnCollapse(const CImage& image) {
    CPyramid p(7, image);
    p.MakeLaplacian();
    p.ReconstructGaussian();
    return p.GetLevel(0);
}

// Runs a per-pixel rule rule(const unsigned char* const detail[4], unsigned char* out) on the
// four candidates d and returns the pixel it writes.
template <class Rule>
Bgr ApplyPixelRule(const Bgr d[4], Rule rule) {
    unsigned char bytes[4][3];
    const unsigned char* detail[4];
    for (int i = 0; i < 4; ++i) Bytes(d[i], bytes[i]), detail[i] = bytes[i];
    unsigned char out[3];
    rule(detail, out);
    return {out[0], out[1], out[2]};
}

}  // namespace holo_test
