// The whole method spelled out the plain, slow way: tests/holograms/four_shot_plain.h.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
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

// A row's pixels whose decision waits for the level's thresholds, as deciding ahead leaves
// them: a bit a pixel (bit x % 8 of byte x / 8, set where the pixel is open) and, in the
// order of x, each open pixel's saturation and value spreads and the detail it keeps if they
// are not both within the thresholds, a plane each.
template <typename Byte>
struct OpenPixelsOf {
    Byte* bits;
    Byte* spreadS;
    Byte* spreadV;
    Byte* b;
    Byte* g;
    Byte* r;
};
using OpenRow = OpenPixelsOf<unsigned char>;
using OpenRead = OpenPixelsOf<const unsigned char>;
// Room past the end of each open plane that the vector row may write over: the widest
// vector of any target.
constexpr int kOpenSlack = 256;

// Where the first pass of a level writes a row of `width` pixels.
struct FirstPassOut {
    int width;
    // The spreads as SpreadsRowPlain gives them (0xFF for any).
    unsigned char* spreadS;
    unsigned char* spreadV;
    unsigned char* any;
    // What the second pass takes of the saturations, 3 x width bytes: three planes of the
    // lowest saturation and the saturation spread over the candidates the decision counts,
    // and a byte holding the candidate a rebuilt pixel takes its hue and value from (bits 0-1)
    // and which candidates the decision counts (bit 2 + i for candidate i).
    unsigned char* choice;
    // Null, or the row decided ahead of the thresholds (3 x width bytes): every pixel rebuilt
    // from HSV, and the pixels whose decision depends on the thresholds (the value spread at
    // least 1.5 times the saturation spread, the two not both 0, the rebuilt pixel not the
    // kept one) listed in `open` (its bits cleared by the caller, (width + 63) / 64 * 8 bytes;
    // its planes of width + kOpenSlack bytes). Spreads both 0 are within any threshold
    // SpreadThresholds gives (never negative).
    unsigned char* decided;
    OpenRow open;
};

// The two passes of a level over whole rows with vectors, from the four candidates' detail
// rows `lap` (3 bytes a pixel) and brightness rows, so that every saturation is worked out
// once. The first pass's row fills `to` and returns how many pixels it leaves open (0 when
// not deciding ahead); the second decides as DecideRowPlain does from the detail and the
// choice row only, working out the values (largest channels) again and the hue of the one
// candidate a pixel takes it from. A row decided ahead needs only its open pixels settled.
size_t FirstPassRowFast(const unsigned char* const lap[4], const unsigned char* const bright[4],
                        const FirstPassOut& to);
void DecideByChoiceRowFast(const unsigned char* const lap[4], const unsigned char* choice, int thresholdS,
                           int thresholdV, unsigned char* out, int width);
// The open pixels of a row decided ahead, settled in `row` with the level's thresholds: those
// whose spreads are not both within them keep their listed detail.
void SettleOpenPixels(const OpenRead& open, int width, int thresholdS, int thresholdV, unsigned char* row);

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
// the level's thresholds, and a second pass decides every pixel with them (or settles those
// the first pass could not decide without them). The rows are a level's detail (3 bytes a
// pixel) and brightness (1 byte) rows of the four candidates.

// A worker's scratch for rows of `width`: the spreads of one row, its saturation choice
// while the row is decided ahead, and the planes of its open pixels.
struct HsvRowWork {
    explicit HsvRowWork(int width);
    std::vector<unsigned char> spreadS, spreadV, anyUnsaturated, choice, open;
    // The first pass's row of `width` (at most the scratch's) into `choice` and, unless null,
    // `decided` with the open bits in `bits`; the spreads and open planes are the scratch's.
    FirstPassOut Out(int width, unsigned char* choice, unsigned char* decided, unsigned char* bits);
};

// The first pass's counts of one band of rows; bands are counted apart and added up (sums
// of counts do not depend on the split).
class SpreadCounts {
public:
    // Counts the spreads of the row of `width` the first pass has just left in `work`.
    void CountRow(const HsvRowWork& work, int width);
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

// The first pass of a level's rows, deciding them ahead of the thresholds where it can: a
// row decided ahead holds its rebuilt pixels in the level (FirstPassOut::decided), and its
// open pixels are listed here until the second pass settles them, without making or reading
// the candidates' detail again. The lists have room for one in kOpenShareOfLevel of the
// level's pixels; a row whose open pixels would not fit keeps its saturation choice in the
// level instead and is decided from its detail in the second pass, as are all rows once the
// room left is less than a row. Rows may be passed by any band in any order.
class DecidedAhead {
public:
    DecidedAhead(int width, int height);
    // Row y's first pass over its detail and brightness rows, into the level's row
    // `levelRow`; the row's spreads are left in `work` for the counts.
    void FirstPassRow(int y, const unsigned char* const lap[4], const unsigned char* const bright[4],
                      unsigned char* levelRow, HsvRowWork& work);
    bool Decided(int y) const { return m_rows[static_cast<size_t>(y)].count >= 0; }
    // Row y's open pixels settled in `row` (the level's row decided ahead, or a copy of it).
    void Settle(int y, std::pair<int, int> thresholds, unsigned char* row) const;

    // An open pixel takes 5 bytes (two spreads and the kept detail): a quarter of the level's
    // pixels open is 1.25 bytes a pixel of the level, a twelfth of the shots and result at
    // the finest level, which keeps the composition's peak well within twice its images (it
    // is 1.4 to 1.7 times them without the lists). Measured at A4: a noisy page leaves 7 % of
    // its finest pixels open, a generated card's detail 22 %.
    static constexpr int kOpenShareOfLevel = 4;  // one pixel in this many

private:
    struct RowLists {
        int64_t start = 0;  // the row's first open pixel in the lists
        int64_t count = -1;  // -1: the row keeps its choice
    };
    bool Claim(int64_t count, int64_t& start);
    int m_width;
    size_t m_bitBytes;  // a row's open bits
    int64_t m_room;
    std::vector<RowLists> m_rows;
    std::vector<unsigned char> m_bits;
    std::unique_ptr<unsigned char[]> m_lists;  // each row's five planes in turn, filled as claimed
    std::atomic<int64_t> m_used{0};
};

// The thresholds of a level of `pixels` pixels: the 85th percentiles of the spreads.
std::pair<int, int> SpreadThresholds(const uint32_t histS[256], const uint32_t histV[256], int64_t pixels);

struct KeptPyramids;
// The whole composition of the four candidates (top, bottom, left, right; checked) into
// `result`, with the remover's kept pyramids (FourImageHsvSchedule.cpp).
void ComposeHsv(const CImage* const candidates[4], KeptPyramids& kept, CImage& result);

}  // namespace varnoth::holograms
