// Difference images of two shots and the detectors that turn them into glare masks.

#include <algorithm>
#include <cmath>
#include <array>
#include <cstdint>
#include <initializer_list>

#include "holograms/HologramsRemove.h"
#include "holograms/twoshot/PixelHelpersInternal.h"

// The member functions below are defined outside the namespace of their helpers.
using namespace varnoth::holograms;

namespace varnoth::holograms {
namespace {

// Entry d + 256: d * gain + 128 limited to 1 ... 255, so that 0 in a difference image always
// means "not evaluated".
std::array<unsigned char, 512> DifferenceTable(float gain) {
    // Every entry is written by the loop below, so the value-initialisation only fixes the start
    // state.
    std::array<unsigned char, 512> table{};
    // A raw difference of two bytes lies in -255 ... 255, so indexes 1 ... 511 are read. For
    // example, with gain 0.75, d = 40 gives 30 + 128 = 158, and d = -200 gives -22, which is
    // raised to 1.
    for (int d = -256; d < 256; ++d) {
        float v = static_cast<float>(d) * gain + 128.0f;
        if (v > 255.0f) v = 255.0f;
        if (v < 1.0f) v = 1.0f;
        // The value is clamped first and then truncated toward zero, so 158.9 is stored as 158.
        table[d + 256] = static_cast<unsigned char>(static_cast<int>(v));
    }
    return table;
}

// The totals cover only the sub-pixels that were evaluated: their count, the sum of their table
// bytes and the sum of their raw signed differences.
struct DifferenceStats {
    int64_t count = 0;
    int64_t valueSum = 0;
    int64_t rawSum = 0;
};

// The common part of SubImg_24 and SubImg_24_Alg3; false when the inputs are refused.
bool BuildDifference(const wchar_t* name, CImage& image1, CImage& image2, CImage& difference, int border,
                     float gain, DifferenceStats& stats) {
    if (!RequireBitCount(name, "image 1", image1, {24}) || !RequireBitCount(name, "image 2", image2, {24}) ||
        !RequireSameSize(name, "image 1", image1, "image 2", image2))
        return false;
    // Refuse is called only when the border is negative.
    if (border < 0 && Refuse(name, "negative border")) return false;
    if (!std::isfinite(gain) && Refuse(name, "the gain is not a finite number")) return false;
    // The difference is reallocated before the inputs are read, so it must not be either input.
    if (!RequireDistinct(name, "the difference", difference, {&image1, &image2})) return false;
    difference.Reallocate(image1.GetWidth(), image1.GetHeight(), 24, 0);
    const auto table = DifferenceTable(gain);
    const int width = image1.GetWidth();
    const int height = image1.GetHeight();
    // When the border is half the height or more, no row runs and the count stays 0.
    for (int y = border; y < height - border; ++y) {
        const unsigned char* p1 = RowOf(image1, y);
        const unsigned char* p2 = RowOf(image2, y);
        unsigned char* d = RowOf(difference, y);
        // The border is given in pixels, while this loop walks single channel bytes, three per
        // pixel.
        for (int i = 3 * border; i < 3 * (width - border); ++i) {
            if (p1[i] < 32 && p2[i] < 32) continue;  // both dark: left 0
            // The raw difference is taken per channel as image 1 minus image 2.
            const int raw = p1[i] - p2[i];
            d[i] = table[raw + 256];
            ++stats.count;
            stats.valueSum += d[i];
            stats.rawSum += raw;
        }
    }
    return true;
}

// The row and column profiles of the difference and of both shots, in that order.
void AddProfiles(CHologramsRemove& self, std::initializer_list<CImage*> images, int border, int topRow,
                 int bottomRow) {
    for (CImage* image : images) self.CalcImg_HV_Av_24(*image, border, topRow, bottomRow);
}

// Tolerance of the glare test for one channel: lower near saturation, where an excess cannot grow.
inline int Tolerance(int value) { return value > 240 ? 270 - value : 30; }

}  // namespace
}  // namespace varnoth::holograms

void CHologramsRemove::SubImg_24(CImage& image1, CImage& image2, CImage& difference, int border, bool profiles,
                                 int& referenceMean, float gain, int topRow, int bottomRow) {
    DifferenceStats stats;
    if (!BuildDifference(L"SubImg_24", image1, image2, difference, border, gain, stats)) return;
    if (profiles) AddProfiles(*this, {&difference, &image1, &image2}, border, topRow, bottomRow);
    // If fewer than 11 sub-pixels were evaluated, the neutral 128 is kept. With count 12 and
    // valueSum 1800, the mean is 150. A refused input leaves referenceMean unchanged.
    referenceMean = 128;
    if (stats.count >= 11) referenceMean = static_cast<int>(stats.valueSum / stats.count);
}

void CHologramsRemove::SubImg_24_Alg3(CImage& image1, CImage& image2, CImage& difference, int border, bool profiles,
                                      float gain, int topRow, int bottomRow) {
    DifferenceStats stats;
    if (!BuildDifference(L"SubImg_24_Alg3", image1, image2, difference, border, gain, stats)) return;
    if (profiles) AddProfiles(*this, {&difference, &image1, &image2}, border, topRow, bottomRow);
    m_avDifVal = 128;
    m_avDif = 0;
    if (stats.count >= 11) {
        m_avDifVal = static_cast<int>(stats.valueSum / stats.count);
        // Integer division truncates toward zero, so a rawSum of -25 over 10 gives -2.
        m_avDif = static_cast<int>(stats.rawSum / stats.count);
    }
}

void CHologramsRemove::Find_HologramPixels_24_New_Alg3(CImage& difference, CImage& model, CImage& image1,
                                                       CImage& image2, CImage& map1, CImage& map2, int border,
                                                       int topRow, int bottomRow, int& score1, int& score2) {
    const wchar_t* name = L"Find_HologramPixels_24_New_Alg3";
    if (!RequireOneGeometry(
            name, 24,
            {{"the difference", &difference}, {"the model", &model}, {"image 1", &image1}, {"image 2", &image2}}))
        return;
    if (border < 0 && Refuse(name, "negative border")) return;
    if (!RequireDistinct(name, "map 1", map1, "map 2", map2)) return;
    const std::initializer_list<const CImage*> inputs = {&difference, &model, &image1, &image2};
    if (!RequireDistinct(name, "map 1", map1, inputs) || !RequireDistinct(name, "map 2", map2, inputs)) return;

    // The scores are reset only after the checks pass, so a refused call leaves them as they were.
    score1 = 0;
    score2 = 0;
    const int width = difference.GetWidth();
    const int height = difference.GetHeight();
    map1.Reallocate(width, height, 24, 0);
    map2.Reallocate(width, height, 24, 0);

    // In 64 bits, as callers pass any int rows; the result lies between border and height - border.
    const int64_t firstRow64 = std::max<int64_t>(int64_t{topRow} - 10, border);
    const int64_t endRow64 = std::min<int64_t>(height - border, int64_t{bottomRow} + 10);
    // With no rows, both maps stay reallocated but unwritten and both scores stay 0.
    if (firstRow64 >= endRow64) return;
    const int firstRow = static_cast<int>(firstRow64), endRow = static_cast<int>(endRow64);
    int64_t sum1 = 0;
    int64_t sum2 = 0;
    for (int y = firstRow; y < endRow; ++y) {
        const unsigned char* d = RowOf(difference, y);
        const unsigned char* m = RowOf(model, y);
        const unsigned char* i1 = RowOf(image1, y);
        const unsigned char* i2 = RowOf(image2, y);
        unsigned char* out1 = RowOf(map1, y);
        unsigned char* out2 = RowOf(map2, y);
        // For example, with border 31 and width 100, x runs from 31 to 99 - 15 = 84.
        for (int x = border; x <= width - 1 - border / 2; ++x) {  // the right margin is half the left one
            const int at = 3 * x;
            // The difference table never produces 0, so a 0 in any channel marks a pixel that was
            // skipped as dark.
            if (d[at] == 0 || d[at + 1] == 0 || d[at + 2] == 0) continue;
            int excess[3];
            // The excess is how far each channel of the difference stands above the illumination
            // model.
            for (int c = 0; c < 3; ++c) excess[c] = d[at + c] - m[at + c];
            const int highest = std::max({excess[0], excess[1], excess[2]});
            const int lowest = std::min({excess[0], excess[1], excess[2]});
            const int total = excess[0] + excess[1] + excess[2];

            bool glare1 = false;
            // Glare in shot 1 requires that no channel is more than 10 below the model. Then
            // either one channel exceeds the tolerance of image 1's byte there, or all three are
            // at least 10 and together at least 60. For example, a byte of 250 gets a tolerance of
            // 20.
            if (lowest >= -10) {
                for (int c = 0; c < 3; ++c) glare1 = glare1 || excess[c] > Tolerance(i1[at + c]);
                if (!glare1) glare1 = lowest >= 10 && total >= 60;
            }
            bool glare2 = false;
            // This is the mirror test for shot 2, with the excess negative.
            if (highest <= 10) {
                for (int c = 0; c < 3; ++c) glare2 = glare2 || excess[c] < -Tolerance(i2[at + c]);
                if (!glare2) glare2 = highest <= -10 && total <= -60;
            }
            // The two flags never hold together. The lowest tolerance is 15, which is above 10,
            // and all three excesses being both at least 10 and at most 10 would total only 30.
            if (glare1) {
                sum1 += highest;
                // Map 1 keeps the difference bytes themselves.
                for (int c = 0; c < 3; ++c) out1[at + c] = d[at + c];
            }
            if (glare2) {
                sum2 -= lowest;
                // Map 2 keeps the inverted difference, so a strong negative excess shows as a high
                // byte.
                for (int c = 0; c < 3; ++c) out2[at + c] = static_cast<unsigned char>(255 - d[at + c]);
            }
        }
    }
    // Both sums are never negative, because each added term is a positive excess. Shifting by 7
    // therefore divides by 128 rounding down; a sum of 1000 gives 7.
    score1 = static_cast<int>(sum1 >> 7);
    score2 = static_cast<int>(sum2 >> 7);
}

void CHologramsRemove::Add_Saturated_Pixels(CImage& image1, CImage& image2, CImage& map1, CImage& map2, int&, int&,
                                            int border) {
    if (!RequireOneGeometry(L"Add_Saturated_Pixels", 24,
                            {{"image 1", &image1}, {"image 2", &image2}, {"map 1", &map1}, {"map 2", &map2}}))
        return;
    if (border < 0 && Refuse(L"Add_Saturated_Pixels", "negative border")) return;
    const int width = image1.GetWidth();
    const int height = image1.GetHeight();
    auto saturated = [](const unsigned char* p) { return p[0] >= 254 || p[1] >= 254 || p[2] >= 254; };
    for (int y = border; y < height - border; ++y) {
        const unsigned char* i1 = RowOf(image1, y);
        const unsigned char* i2 = RowOf(image2, y);
        unsigned char* m1 = RowOf(map1, y);
        unsigned char* m2 = RowOf(map2, y);
        for (int x = border; x < width - border; ++x) {
            const int at = 3 * x;
            // Only channel 0 of each map is tested to decide whether a pixel is already marked.
            if (m1[at] != 0 || m2[at] != 0) continue;
            const bool saturated1 = saturated(i1 + at);
            const bool saturated2 = saturated(i2 + at);
            // A pixel that is saturated in exactly one shot is marked in that shot's map with that
            // shot's own bytes.
            if (saturated1 && !saturated2) std::copy(i1 + at, i1 + at + 3, m1 + at);
            if (saturated2 && !saturated1) std::copy(i2 + at, i2 + at + 3, m2 + at);
        }
    }
}

void CHologramsRemove::FindHologramsPixels_24_New_Alg2(CImage& image1, CImage& average1, CImage& image2,
                                                       CImage& average2, CImage& map1, CImage& map2,
                                                       CImage& difference, int window, int, int, int& count1,
                                                       int& count2) {
    const wchar_t* name = L"FindHologramsPixels_24_New_Alg2";
    // This is the same window limit that FixAvMap_24 enforces.
    if ((window < 1 || window > 15 || window % 2 == 0) && Refuse(name, "the window must be odd, 1 to 15")) return;
    if (!RequireOneGeometry(
            name, 24, {{"image 1", &image1}, {"average 1", &average1}, {"image 2", &image2}, {"average 2", &average2}}))
        return;
    const std::initializer_list<const CImage*> inputs = {&image1, &average1, &image2, &average2};
    if (!RequireDistinct(name, "map 1", map1, inputs) || !RequireDistinct(name, "map 2", map2, inputs) ||
        !RequireDistinct(name, "the difference", difference, inputs))
        return;
    if (!RequireDistinct(name, "map 1", map1, "map 2", map2) ||
        !RequireDistinct(name, "map 1", map1, "the difference", difference) ||
        !RequireDistinct(name, "map 2", map2, "the difference", difference))
        return;

    count1 = 0;
    count2 = 0;
    const int width = image1.GetWidth();
    const int height = image1.GetHeight();
    const int half = window / 2;
    map1.Reallocate(width, height, 24, 0);
    map2.Reallocate(width, height, 24, 0);

    // Pre-masks: sub-pixels well above their own average.
    const ShotImages shots{image1, average1, image2, average2, map1, map2};
    // The pre-mask keeps a sub-pixel's excess over its own average when it is above 20, and 0
    // otherwise. The excess is at most 255, so it always fits a byte.
    for (int y = half; y < height - half; ++y) {
        const ShotRows r(shots, y);
        for (int i = 3 * half; i < 3 * (width - half); ++i) {
            const int d1 = r.i1[i] - r.a1[i];
            const int d2 = r.i2[i] - r.a2[i];
            r.m1[i] = static_cast<unsigned char>(d1 > 20 ? d1 : 0);
            r.m2[i] = static_cast<unsigned char>(d2 > 20 ? d2 : 0);
        }
    }
    // These calls rewrite average1 and average2 in place, leaving out the masked sub-pixels. Both
    // the difference and the tests below then use the corrected averages.
    FixAvMap_24(image1, average1, map1, window, 20);
    FixAvMap_24(image2, average2, map2, window, 20);
    m_avDifVal = 128;
    // This builds the difference of the two averages with gain 1, giving a1 - a2 + 128. Profiles
    // are off, so the row arguments are not used there.
    SubImg_24(average1, average2, difference, window, false, m_avDifVal, 1.0f, -1, -1);

    // A sub-pixel counts only if the averages differ by more than 10 from their typical
    // difference.
    const int high = m_avDifVal + 10;
    const int low = m_avDifVal - 10;
    for (int y = half; y < height - half; ++y) {
        const ShotRows r(shots, y);
        const unsigned char* d = RowOf(difference, y);
        for (int i = 3 * half; i < 3 * (width - half); ++i) {
            // The pre-mask has served FixAvMap_24, and every tested sub-pixel is now rewritten
            // from 0.
            r.m1[i] = 0;
            r.m2[i] = 0;
            const int d1 = r.i1[i] - r.a1[i];
            const int d2 = r.i2[i] - r.a2[i];
            // The excess can reach 510; it saturates so that a strong mark never wraps to 0.
            if (d1 > 10 && d1 - d2 > 30 && d[i] > high) {
                ++count1;
                r.m1[i] = ClampByte(d1 - d2);
            }
            if (d2 > 10 && d2 - d1 > 30 && d[i] < low) {
                ++count2;
                r.m2[i] = ClampByte(d2 - d1);
            }
        }
    }
}
