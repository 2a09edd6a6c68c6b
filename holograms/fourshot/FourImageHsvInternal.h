// The whole method spelled out the plain, slow way: tests/holograms/four_shot_plain.h.
#pragma once

#include <cstdint>

// Pieces of the HSV composition, exposed to the tests (not exported).
namespace varnoth::holograms {

constexpr int kHsvSaturation = 246;        // a Gaussian pixel this bright is saturated
constexpr int kSaturationSimilarity = 5;   // S within this of the lowest counts as alike

// `brightness`: the largest channel of the candidate's Gaussian pixel.
inline bool IsHsvSaturated(int brightness) { return brightness >= kHsvSaturation; }

// One pixel in place: B, G, R <-> H, S, V bytes (H 0..255 for the full circle).
void RgbToHsv(unsigned char* pixel);
void HsvToRgb(unsigned char* pixel);

// The S and V bytes of RgbToHsv of n pixels from src (3 bytes each) into dst (2 bytes each),
// with vectors. The fast rows below read these pairs and work out a hue only for the one
// candidate a pixel takes it from.
void SaturationValueRowFast(const unsigned char* src, unsigned char* dst, int n);

// Largest s such that at least n pixels have a spread of s or more; 0 when n is 0 or the
// sum reaches n only with bin 0.
int SpreadThreshold(const uint32_t histogram[256], int64_t n);

// Coarsest level: the mean of the two least bright candidates (the later of equals first).
void AverageOfTwoDarkest(const unsigned char* const lap[4], unsigned char* out);

struct Spreads {
    bool any = false;  // some candidate unsaturated
    int dS = 0, dV = 0;
};
Spreads SpreadsOf(const unsigned char* const hsv[4], const bool saturated[4]);
// SpreadsOf for pixels [begin, end) of rows of HSV triples and Gaussian brightness (the
// saturated candidates read off it): dS, dV and any (1 where some candidate is
// unsaturated, else 0 with both spreads 0). The fast form does whole rows of S, V pairs
// and writes 0xFF for any.
void SpreadsRowPlain(const unsigned char* const hsv[4], const unsigned char* const bright[4], unsigned char* dS,
                     unsigned char* dV, unsigned char* any, int begin, int end);
void SpreadsRowFast(const unsigned char* const sv[4], const unsigned char* const bright[4], unsigned char* dS,
                    unsigned char* dV, unsigned char* any, int width);

// Second-pass decision for one pixel of levels 5..0; `maskedIn` flags saturated candidates.
void DecidePixel(const unsigned char* const lap[4], const unsigned char* const hsv[4], const bool maskedIn[4],
                 int thresholdS, int thresholdV, unsigned char* out);
// DecidePixel over pixels [begin, end) of rows: detail (3 bytes a pixel), HSV triples
// (3 bytes) and Gaussian brightness (1 byte) of the four candidates. The plain form defines
// the bytes; the fast form does the whole row with vectors, from S, V pairs (2 bytes, those
// of RgbToHsv of the detail) instead of the triples.
void DecideRowPlain(const unsigned char* const lap[4], const unsigned char* const hsv[4],
                    const unsigned char* const bright[4], int thresholdS, int thresholdV, unsigned char* out, int begin,
                    int end);
void DecideRowFast(const unsigned char* const lap[4], const unsigned char* const sv[4],
                   const unsigned char* const bright[4], int thresholdS, int thresholdV, unsigned char* out, int width);

}  // namespace varnoth::holograms
