// Four-image glare removal judged in hue, saturation and value: at most detail pixels the
// result takes the lowest saturation among the unsaturated shots with the hue and value of
// one chosen shot. Per level, the thresholds are the 85th percentiles of the per-pixel
// saturation and value spreads. This file says what a pixel, a row and a level compute;
// FourImageHsvSchedule.cpp runs the levels' rows over bands and buffers.
#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <utility>
#include <vector>

#include "holograms/fourshot/FourImageHsvInternal.h"
#include "holograms/fourshot/FourImageInternal.h"
#include "holograms/HologramsRemove.h"

using varnoth::holograms::CopyPixel;
using varnoth::holograms::MaxChannel;
using varnoth::holograms::RoundHalfAway;

namespace varnoth::holograms {

// Converts one B, G, R pixel in place to H, S, V bytes. V is the largest channel, S is the spread
// over V scaled to 255, and H is the sector position times 42.5, so six sectors span 0..255. Pure
// blue (255, 0, 0) gives h = 4 and H = 170; a grey pixel has delta 0 and H = 0.
void RgbToHsv(unsigned char* pixel) {
    const float b = pixel[0], g = pixel[1], r = pixel[2];
    const float max = std::max(b, std::max(g, r));
    const float min = std::min(b, std::min(g, r));
    const float delta = max - min;
    const float s = max == 0.0f ? 0.0f : delta / max * 255.0f;
    float h = 0.0f;
    if (delta >= 0.1f) {
        // Red is tested first, so a tie for the largest channel uses red's formula. B = R = 255, G
        // = 0 gives h = -1, which wraps to 212.5 before rounding.
        if (r == max)
            h = (g - b) / delta;
        else if (g == max)
            h = (b - r) / delta + 2.0f;
        else
            h = (r - g) / delta + 4.0f;
    }
    float hue = h * 42.5f;
    if (hue < 0.0f) hue += 255.0f;
    const int roundedHue = RoundHalfAway(hue);
    pixel[0] = static_cast<unsigned char>(roundedHue >= 255 ? 255 : (roundedHue < 0 ? 0 : roundedHue));
    pixel[1] = static_cast<unsigned char>(RoundHalfAway(s));
    pixel[2] = static_cast<unsigned char>(max);
}

// Inverts RgbToHsv in place. k is the chroma V * S / 255 and m = V - k is the smallest channel;
// the sector floor(H * 6 / 255) picks which channel is V, which is m and which ramps between them.
void HsvToRgb(unsigned char* pixel) {
    const int hue = pixel[0], saturation = pixel[1], value = pixel[2];
    // Zero saturation is grey, whatever the hue.
    if (saturation == 0) {
        pixel[0] = pixel[1] = pixel[2] = static_cast<unsigned char>(value);
        return;
    }
    const float v = static_cast<float>(value);
    const float x = static_cast<float>(hue) * 0.023529412f;  // six sectors over 0..255
    const float k = v * static_cast<float>(saturation) / 255.0f;
    const float m = v - k;
    float r, g, b;
    switch (static_cast<int>(std::floor(x))) {
    // H = 0, S = 255, V = 255 gives k = 255, m = 0 and x = 0, so red is 255 and green and blue are
    // 0.
    case 0: r = v, g = m + k * x, b = m; break;
    case 1: g = v, r = m + k * (2.0f - x), b = m; break;
    case 2: g = v, b = m + k * (x - 2.0f), r = m; break;
    case 3: b = v, g = m + k * (4.0f - x), r = m; break;
    case 4: b = v, r = m + k * (x - 4.0f), g = m; break;
    default: r = v, b = m + k * (6.0f - x), g = m; break;  // sector 5, and 6 at H = 255
    }
    auto toByte = [](float f) { return static_cast<unsigned char>(std::clamp(RoundHalfAway(f), 0, 255)); };
    pixel[0] = toByte(b);
    pixel[1] = toByte(g);
    pixel[2] = toByte(r);
}

// Returns the highest bin where the count of values in it or above first reaches n, or 0 when n is
// not positive or the histogram holds fewer than n. With 3 values in bin 20, 5 in bin 10 and n =
// 4, bin 20 sums to 3 and bin 10 to 8, so 10 is returned.
int SpreadThreshold(const uint32_t histogram[256], int64_t n) {
    if (n <= 0) return 0;
    int64_t sum = 0;
    for (int bin = 255; bin >= 0; --bin) {
        sum += histogram[bin];
        if (sum >= n) return bin;
    }
    return 0;
}

// Writes the floor average of the two candidates with the lowest peak channel. Starting the order
// reversed makes the stable sort rank the later of equal peaks first, so peaks 50, 50, 80, 90
// average candidates 1 and 0.
void AverageOfTwoDarkest(const unsigned char* const lap[4], unsigned char* out) {
    // Ascending by peak; among equal peaks the later candidate ranks first.
    int order[4] = {3, 2, 1, 0};
    std::stable_sort(order, order + 4, [&](int a, int b) { return MaxChannel(lap[a]) < MaxChannel(lap[b]); });
    for (int c = 0; c < 3; ++c) out[c] = static_cast<unsigned char>((lap[order[0]][c] + lap[order[1]][c]) >> 1);
}

// Takes max minus min of S and of V over the unsaturated candidates only. dS and dV are assigned
// only when at least one candidate is unsaturated, and a single one gives 0 and 0.
Spreads SpreadsOf(const unsigned char* const hsv[4], const bool saturated[4]) {
    Spreads s;
    int minS = 256, maxS = -1, minV = 256, maxV = -1;
    for (int i = 0; i < 4; ++i) {
        if (saturated[i]) continue;
        s.any = true;
        minS = std::min(minS, static_cast<int>(hsv[i][1]));
        maxS = std::max(maxS, static_cast<int>(hsv[i][1]));
        minV = std::min(minV, static_cast<int>(hsv[i][2]));
        maxV = std::max(maxV, static_cast<int>(hsv[i][2]));
    }
    if (s.any) {
        s.dS = maxS - minS;
        s.dV = maxV - minV;
    }
    return s;
}

void DecidePixel(const unsigned char* const lap[4], const unsigned char* const hsv[4], const bool maskedIn[4],
                 int thresholdS, int thresholdV, unsigned char* out) {
    bool saturated[4] = {maskedIn[0], maskedIn[1], maskedIn[2], maskedIn[3]};
    // With every candidate masked, none is excluded, so leastSaturated below always finds one.
    if (saturated[0] && saturated[1] && saturated[2] && saturated[3])
        saturated[0] = saturated[1] = saturated[2] = saturated[3] = false;
    const Spreads spreads = SpreadsOf(hsv, saturated);
    int leastSaturated = -1;
    for (int i = 0; i < 4; ++i)
        if (!saturated[i] && (leastSaturated < 0 || hsv[i][1] < hsv[leastSaturated][1])) leastSaturated = i;

    // The HSV rebuild runs when both spreads are within their thresholds or the S spread exceeds
    // two thirds of the V spread: dS = 30, dV = 40 gives 90 > 80 and takes it. Otherwise the
    // detail pixel of the darkest candidate is copied.
    if ((spreads.dS <= thresholdS && spreads.dV <= thresholdV) || 3 * spreads.dS > 2 * spreads.dV) {
        const int minS = hsv[leastSaturated][1];
        int darkest = leastSaturated, brightest = leastSaturated;
        for (int i = 0; i < 4; ++i) {
            // Only candidates whose S is within kSaturationSimilarity of the lowest compete.
            // leastSaturated always qualifies, so darkest and brightest start from it.
            if (saturated[i] || std::abs(hsv[i][1] - minS) > kSaturationSimilarity) continue;
            if (hsv[i][2] < hsv[darkest][2]) darkest = i;
            if (hsv[i][2] > hsv[brightest][2]) brightest = i;
        }
        // When even the darkest of these has V above 127, the brightest supplies hue and value,
        // otherwise the darkest does; S is the lowest in both cases.
        const int source = hsv[darkest][2] > 127 ? brightest : darkest;
        out[0] = hsv[source][0];
        out[1] = static_cast<unsigned char>(minS);
        out[2] = hsv[source][2];
        HsvToRgb(out);
    } else {
        int darkest = -1;
        for (int i = 0; i < 4; ++i)
            if (!saturated[i] && (darkest < 0 || hsv[i][2] < hsv[darkest][2])) darkest = i;
        CopyPixel(out, lap[darkest]);
    }
}

// Writes, per pixel, both spreads as bytes and whether any candidate is unsaturated, with the
// masks taken from the brightness rows.
void SpreadsRowPlain(const unsigned char* const hsv[4], const unsigned char* const bright[4], unsigned char* dS,
                     unsigned char* dV, unsigned char* any, int begin, int end) {
    for (int x = begin; x < end; ++x) {
        const unsigned char* at[4] = {hsv[0] + 3 * x, hsv[1] + 3 * x, hsv[2] + 3 * x, hsv[3] + 3 * x};
        const bool saturated[4] = {IsHsvSaturated(bright[0][x]), IsHsvSaturated(bright[1][x]),
                                   IsHsvSaturated(bright[2][x]), IsHsvSaturated(bright[3][x])};
        const Spreads s = SpreadsOf(at, saturated);
        dS[x] = static_cast<unsigned char>(s.dS);
        dV[x] = static_cast<unsigned char>(s.dV);
        any[x] = s.any ? 1 : 0;
    }
}

void DecideRowPlain(const unsigned char* const lap[4], const unsigned char* const hsv[4],
                    const unsigned char* const bright[4], int thresholdS, int thresholdV, unsigned char* out, int begin,
                    int end) {
    for (int x = begin; x < end; ++x) {
        const unsigned char* detail[4] = {lap[0] + 3 * x, lap[1] + 3 * x, lap[2] + 3 * x, lap[3] + 3 * x};
        const unsigned char* at[4] = {hsv[0] + 3 * x, hsv[1] + 3 * x, hsv[2] + 3 * x, hsv[3] + 3 * x};
        const bool masked[4] = {IsHsvSaturated(bright[0][x]), IsHsvSaturated(bright[1][x]),
                                IsHsvSaturated(bright[2][x]), IsHsvSaturated(bright[3][x])};
        DecidePixel(detail, at, masked, thresholdS, thresholdV, out + 3 * x);
    }
}

// Each 8 bytes of open.bits form one little-endian 64-bit word covering 64 pixels, with bit n
// standing for pixel 64 * word + n. k counts set bits across the row, so the lists hold one entry
// per open pixel in pixel order.
void SettleOpenPixels(const OpenRead& open, int width, int thresholdS, int thresholdV, unsigned char* row) {
    size_t k = 0;
    for (int word = 0; word < (width + 63) / 64; ++word) {
        uint64_t bits = 0;
        for (int j = 0; j < 8; ++j) bits |= uint64_t{open.bits[8 * word + j]} << (8 * j);
        for (; bits != 0; bits &= bits - 1, ++k) {
            unsigned char* pixel = row + 3 * (64 * word + std::countr_zero(bits));
            // Without a branch: an open pixel keeps its detail about as often as not.
            const bool keep = open.spreadS[k] > thresholdS || open.spreadV[k] > thresholdV;
            // The stored colour is taken exactly when the threshold half of DecidePixel's first
            // test fails.
            pixel[0] = keep ? open.b[k] : pixel[0];
            pixel[1] = keep ? open.g[k] : pixel[1];
            pixel[2] = keep ? open.r[k] : pixel[2];
        }
    }
}

// Per-row scratch: one byte per pixel for each spread and for the unsaturated flag, three bytes
// per pixel for the choice row, and five planes of width + kOpenSlack bytes for the open lists.
HsvRowWork::HsvRowWork(int width)
    : spreadS(static_cast<size_t>(width)),
      spreadV(static_cast<size_t>(width)),
      anyUnsaturated(static_cast<size_t>(width)),
      choice(3 * static_cast<size_t>(width)),
      open(5 * (static_cast<size_t>(width) + kOpenSlack)) {}

FirstPassOut HsvRowWork::Out(int width, unsigned char* choiceRow, unsigned char* decided, unsigned char* bits) {
    // open is cut into five equal planes, which relies on its size being the multiple of 5 the
    // constructor gives it.
    const size_t plane = open.size() / 5;
    unsigned char* at = open.data();
    const OpenRow planes = {bits, at, at + plane, at + 2 * plane, at + 3 * plane, at + 4 * plane};
    return {width, spreadS.data(), spreadV.data(), anyUnsaturated.data(), choiceRow, decided, planes};
}

// m_bitBytes rounds each row's mask up to whole 64-bit words, as SettleOpenPixels reads them:
// width 1000 gives 128 bytes. m_room caps the open pixels of the whole level, at 5 list bytes
// each.
DecidedAhead::DecidedAhead(int width, int height)
    : m_width(width),
      m_bitBytes(static_cast<size_t>(width + 63) / 64 * 8),
      m_room(static_cast<int64_t>(width) * height / kOpenShareOfLevel),
      m_rows(static_cast<size_t>(height)),
      m_bits(m_bitBytes * static_cast<size_t>(height)),
      // Not cleared: only the pages the lists reach are ever touched.
      m_lists(new unsigned char[5 * static_cast<size_t>(m_room)]) {}

// Reserves count list entries by compare-and-swap on m_used. A failed exchange reloads used and
// repeats the room test; when the entries do not fit, nothing is reserved and false is returned.
bool DecidedAhead::Claim(int64_t count, int64_t& start) {
    int64_t used = m_used.load(std::memory_order_relaxed);
    do {
        if (used + count > m_room) return false;
    } while (!m_used.compare_exchange_weak(used, used + count, std::memory_order_relaxed));
    start = used;
    return true;
}

void DecidedAhead::FirstPassRow(int y, const unsigned char* const lap[4], const unsigned char* const bright[4],
                                unsigned char* levelRow, HsvRowWork& work) {
    // A row may leave every pixel open: once the room left is less than a row, the level's
    // remaining rows keep their choice without deciding ahead for nothing.
    if (m_used.load(std::memory_order_relaxed) + m_width > m_room) {
        FirstPassRowFast(lap, bright, work.Out(m_width, levelRow, nullptr, nullptr));
        return;
    }
    unsigned char* bits = m_bits.data() + m_bitBytes * static_cast<size_t>(y);
    std::memset(bits, 0, m_bitBytes);
    const FirstPassOut out = work.Out(m_width, work.choice.data(), levelRow, bits);
    const size_t count = FirstPassRowFast(lap, bright, out);
    int64_t start = 0;
    // The room test above reserves nothing, so other rows may have taken the room; the row then
    // falls back to its choice, copied over the decided row.
    if (!Claim(static_cast<int64_t>(count), start)) {
        std::memcpy(levelRow, out.choice, 3 * static_cast<size_t>(m_width));
        return;
    }
    unsigned char* lists = m_lists.get() + 5 * start;
    const unsigned char* const planes[5] = {out.open.spreadS, out.open.spreadV, out.open.b, out.open.g, out.open.r};
    // The five planes are stored one after another, count bytes each, which is the layout Settle
    // reads back with n = count.
    for (int k = 0; k < 5; ++k) std::memcpy(lists + k * count, planes[k], count);
    m_rows[static_cast<size_t>(y)] = {start, static_cast<int64_t>(count)};
}

// Rebuilds the OpenRead view of row y from its mask row and list start, then settles the row with
// the S threshold first and the V threshold second.
void DecidedAhead::Settle(int y, std::pair<int, int> thresholds, unsigned char* row) const {
    const RowLists& lists = m_rows[static_cast<size_t>(y)];
    const unsigned char* at = m_lists.get() + 5 * lists.start;
    const size_t n = static_cast<size_t>(lists.count);
    const OpenRead open = {m_bits.data() + m_bitBytes * static_cast<size_t>(y), at, at + n, at + 2 * n, at + 3 * n,
                           at + 4 * n};
    SettleOpenPixels(open, m_width, thresholds.first, thresholds.second, row);
}

// Whether the kRun spreads of S and of V from these both are all 0.
bool SpreadCounts::BothZero(const unsigned char* spreadS, const unsigned char* spreadV) {
    // Copying into words lets the spreads be tested 8 bytes at a time from any alignment; kRun
    // must be a multiple of 8.
    uint64_t words[2 * kRun / 8];
    std::memcpy(words, spreadS, kRun);
    std::memcpy(words + kRun / 8, spreadV, kRun);
    uint64_t any = 0;
    for (uint64_t word : words) any |= word;
    return any == 0;
}

void SpreadCounts::CountRow(const HsvRowWork& work, int width) {
    const unsigned char* spreadS = work.spreadS.data();
    const unsigned char* spreadV = work.spreadV.data();
    int x = 0;
    for (; x + kRun <= width; x += kRun) {
        // A run whose S and V spreads are all 0 adds kRun to bin 0 of copy 0 without visiting each
        // pixel.
        if (BothZero(spreadS + x, spreadV + x)) {
            m_bins[0][0] += kRun;
            m_bins[0][256] += kRun;
            continue;
        }
        // Pixel run + k counts into copy k, so neighbouring pixels with equal spreads increment
        // different counters; kRun must be a multiple of kCopies.
        for (int run = x; run < x + kRun; run += kCopies)
            for (int k = 0; k < kCopies; ++k) {
                ++m_bins[k][spreadS[run + k]];
                ++m_bins[k][256 + spreadV[run + k]];
            }
    }
    for (; x < width; ++x) {
        ++m_bins[0][spreadS[x]];
        ++m_bins[0][256 + spreadV[x]];
    }
    // Pixels with no unsaturated candidate are tallied here, and AddTo takes that many back out of
    // bin 0.
    m_uncounted += std::count(work.anyUnsaturated.begin(), work.anyUnsaturated.begin() + width, 0);
}

// Adds every copy into the caller's histS and histV without clearing them, so several counters can
// be summed into one pair.
void SpreadCounts::AddTo(uint32_t histS[256], uint32_t histV[256]) const {
    for (int copy = 0; copy < kCopies; ++copy)
        for (int bin = 0; bin < 256; ++bin) {
            histS[bin] += m_bins[copy][bin];
            histV[bin] += m_bins[copy][256 + bin];
        }
    histS[0] -= static_cast<uint32_t>(m_uncounted);
    histV[0] -= static_cast<uint32_t>(m_uncounted);
}

std::pair<int, int> SpreadThresholds(const uint32_t histS[256], const uint32_t histV[256], int64_t pixels) {
    // n is 15% of the pixels, rounded down, so each threshold is the 85th-percentile spread; 1000
    // pixels give n = 150.
    const int64_t n = pixels * 15 / 100;
    return {SpreadThreshold(histS, n), SpreadThreshold(histV, n)};
}

}  // namespace varnoth::holograms

void CHologramsRemove::Rgb2Hsv(unsigned char* pixel) { varnoth::holograms::RgbToHsv(pixel); }

void CHologramsRemove::Hsv2Rgb(unsigned char* pixel) { varnoth::holograms::HsvToRgb(pixel); }

void CHologramsRemove::HologramsRemove4Img4(const CImage& top, const CImage& bottom, const CImage& left,
                                            const CImage& right, CImage& result) {
    // Returns before composing when the shots fail CheckFourInputs. Candidates are passed in the
    // order top, bottom, left, right.
    if (!varnoth::holograms::CheckFourInputs(top, bottom, left, right, L"HologramsRemove4Img4")) return;
    const CImage* const candidates[4] = {&top, &bottom, &left, &right};
    varnoth::holograms::ComposeHsv(candidates, FourImagePyramids(), result);
}
