// The whole method spelled out the plain, slow way: tests/holograms/four_shot_plain.h.
#pragma once

#include <cstdint>

#include "imagelib/CImage.h"

// One pixel of the brightness-map composition, exposed to the tests (not exported).
namespace varnoth::holograms {

constexpr int kBrightMapSaturation = 240;   // a candidate brighter than this is saturated
constexpr int kMaxUsableDifference = 100;   // neighbour differences must stay below this
constexpr float kStartDistance = 10000.0f;  // colour-proportion search start

// Colour proportions of a pixel (0, 0, 0 for black).
void Proportions(const unsigned char* p, float out[3]);

// Rebuilds one inner pixel: `at`, `leftOf` and `above` are the four candidates' pixels at
// (x, y), (x - 1, y) and (x, y - 1); `resultLeft` and `resultAbove` the finished result
// pixels there. Writes the pixel to `out` and the saturation flags (bit 4 + i) to `flags`.
void RebuildPixel(const unsigned char* const at[4], const unsigned char* const leftOf[4],
                  const unsigned char* const above[4], const unsigned char* resultLeft,
                  const unsigned char* resultAbove, unsigned char* out, unsigned char* flags);

// What a pixel takes from the four shots, independent of the result: the best horizontal
// and vertical differences, the saturation flags and the colour proportions of the
// unsaturated candidates. RebuildPixel is AnalysePixel followed by FinishPixel.
struct PixelAnalysis {
    int16_t hd[3], vd[3];
    uint8_t flags;
    float proportion[4][3];
};
void AnalysePixel(const unsigned char* const at[4], const unsigned char* const leftOf[4],
                  const unsigned char* const above[4], PixelAnalysis& a);
// Returns the candidate copied over the rebuilt pixel, or -1 when all four are saturated and
// the rebuilt value stays.
int FinishPixel(const PixelAnalysis& a, const unsigned char* const at[4], const unsigned char* resultLeft,
                const unsigned char* resultAbove, unsigned char* out);

// Where every candidate is saturated, or the left result pixel is no copy of a candidate, the
// choice needs the finished left pixel itself and is left to FinishPixel.
constexpr int kExactChoice = 4;

// The choices of result row pixels x in [begin, end), from the candidate rows y and y - 1
// and the finished result row y - 1: next[4 * x + s] is 8 times the candidate FinishPixel
// copies at x when result pixel x - 1 is a copy of candidate s, or 8 * kExactChoice (8 times,
// so that the walk along the row takes byte s of pixel x's 32-bit word with one shift). Also
// writes the saturation flags to flags[x]. Rows are `width` pixels long. Returns the first x
// not done, which is `end` unless the range is narrower than a SIMD vector.
int BrightnessChoicesFast(const unsigned char* const row[4], const unsigned char* const above[4],
                          const unsigned char* resultAbove, int width, int begin, int end, unsigned char* next,
                          unsigned char* flags);

// The whole composition into `out` (24-bit) and `brightMap` (8-bit), both of the inputs'
// size and zeroed; inputs in the order top, bottom, left, right, at least 2 pixels wide (the
// edge pairs read pixel 1).
// The plain form is one raster pass; the fast form decides each row's choices in vectors and
// gives the workers stripes of columns.
void ComposeBrightnessMapPlain(const CImage* const in[4], CImage& out, CImage& brightMap);
void ComposeBrightnessMapFast(const CImage* const in[4], CImage& out, CImage& brightMap);

}  // namespace varnoth::holograms
