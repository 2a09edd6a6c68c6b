// The whole method spelled out the plain, slow way: tests/holograms/four_shot_plain.h.
#pragma once

#include <cstdint>
#include <utility>
#include <vector>

#include "imagelib/CImage.h"

// Pieces of the HSV composition, exposed to the tests (not exported).
namespace varnoth::holograms {

constexpr int kHsvSaturation = 246;        // a Gaussian pixel this bright is saturated
constexpr int kSaturationSimilarity = 5;   // S within this of the lowest counts as alike

// `brightness`: the largest channel of the candidate's Gaussian pixel.
inline bool IsHsvSaturated(int brightness) { return brightness >= kHsvSaturation; }

// One pixel in place: B, G, R <-> H, S, V bytes (H 0..255 for the full circle).
void RgbToHsv(unsigned char* pixel);
void HsvToRgb(unsigned char* pixel);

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
// unsaturated, else 0 with both spreads 0).
void SpreadsRowPlain(const unsigned char* const hsv[4], const unsigned char* const bright[4], unsigned char* dS,
                     unsigned char* dV, unsigned char* any, int begin, int end);

// The two passes of a level over whole rows with vectors, from the four candidates' detail
// rows `lap` (3 bytes a pixel) and brightness rows. What the second pass takes of the
// saturations and the brightness is kept between them in a row of 3 x width bytes, the row's
// saturation choice: three planes of the lowest saturation and the saturation spread over
// the candidates the decision counts, and a byte holding the candidate a rebuilt pixel takes
// its hue and value from (bits 0-1) and which candidates the decision counts (bit 2 + i for
// candidate i), so that every saturation is worked out once. The first pass's row gives the
// spreads as SpreadsRowPlain does (0xFF for any) and fills the choice row; the second decides
// as DecideRowPlain does, from the detail and the choice row only; it works out the values
// (largest channels) again and the hue of the one candidate a pixel takes it from.
void SpreadsAndChoiceRowFast(const unsigned char* const lap[4], const unsigned char* const bright[4],
                             unsigned char* dS, unsigned char* dV, unsigned char* any, unsigned char* choice,
                             int width);
void DecideByChoiceRowFast(const unsigned char* const lap[4], const unsigned char* choice, int thresholdS,
                           int thresholdV, unsigned char* out, int width);

// Second-pass decision for one pixel of levels 5..0; `maskedIn` flags saturated candidates.
void DecidePixel(const unsigned char* const lap[4], const unsigned char* const hsv[4], const bool maskedIn[4],
                 int thresholdS, int thresholdV, unsigned char* out);
// DecidePixel over pixels [begin, end) of rows: detail (3 bytes a pixel), HSV triples
// (3 bytes) and Gaussian brightness (1 byte) of the four candidates; the definition of the
// bytes.
void DecideRowPlain(const unsigned char* const lap[4], const unsigned char* const hsv[4],
                    const unsigned char* const bright[4], int thresholdS, int thresholdV, unsigned char* out, int begin,
                    int end);

// What one level of the composition computes, a row at a time, apart from how its rows are
// scheduled: a first pass counts every pixel's saturation and value spreads, the counts give
// the level's thresholds, and a second pass decides every pixel with them. The rows are a
// level's detail (3 bytes a pixel) and brightness (1 byte) rows of the four candidates.

// The spreads of one row: a worker's scratch, sized for rows of `width`.
struct HsvRowWork {
    explicit HsvRowWork(int width);
    std::vector<unsigned char> spreadS, spreadV, anyUnsaturated;
};

// The first pass's counts of one band of rows; bands are counted apart and added up (sums
// of counts do not depend on the split).
class SpreadCounts {
public:
    // The row's saturation choice is kept in `choice`, 3 x width bytes (SpreadsAndChoiceRowFast).
    void CountRow(const unsigned char* const lap[4], const unsigned char* const bright[4], int width,
                  HsvRowWork& work, unsigned char* choice);
    // Adds the counts to the histograms of the S and V spreads.
    void AddTo(uint32_t histS[256], uint32_t histV[256]) const;

private:
    // Neighbouring pixels often share a spread, so the counts go round kCopies copies of the
    // two histograms by column: an increment of a bin waits some five cycles for the store of
    // the one before it, and four copies let four such chains run side by side.
    static constexpr int kCopies = 4;
    // Where the shots agree on flat detail, runs of pixels have both spreads 0 and go to bin 0
    // at once; a run is two 8-byte words of each spread, a whole number of kCopies.
    static constexpr int kRun = 16;
    static bool BothZero(const unsigned char* spreadS, const unsigned char* spreadV);
    uint32_t m_bins[kCopies][512] = {};
    // Pixels where every shot is saturated have no spread and stay out of the histograms.
    // Their spreads are 0: every pixel is counted, and these are taken from bin 0 afterwards.
    int64_t m_uncounted = 0;
};

// The thresholds of a level of `pixels` pixels: the 85th percentiles of the spreads.
std::pair<int, int> SpreadThresholds(const uint32_t histS[256], const uint32_t histV[256], int64_t pixels);

struct KeptPyramids;
// The whole composition of the four candidates (top, bottom, left, right; checked) into
// `result`, with the remover's kept pyramids (FourImageHsvSchedule.cpp).
void ComposeHsv(const CImage* const candidates[4], KeptPyramids& kept, CImage& result);

}  // namespace varnoth::holograms
