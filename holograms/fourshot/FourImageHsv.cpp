// Four-image glare removal judged in hue, saturation and value: at most detail pixels the
// result takes the lowest saturation among the unsaturated shots with the hue and value of
// one chosen shot. Per level, the thresholds are the 85th percentiles of the per-pixel
// saturation and value spreads.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

#include "frame/ImageRowsInternal.h"
#include "holograms/fourshot/FourImageHsvInternal.h"
#include "holograms/fourshot/FourImageInternal.h"
#include "holograms/fourshot/FourImagePyramidInternal.h"
#include "holograms/HologramsRemove.h"
#include "imagelib/Parallel.h"
#include "pyramid/FiltersInternal.h"

// The member functions below are defined outside the namespace of their helpers.
using namespace varnoth::holograms;

namespace varnoth::holograms {

void RgbToHsv(unsigned char* pixel) {
    const float b = pixel[0], g = pixel[1], r = pixel[2];
    const float max = std::max(b, std::max(g, r));
    const float min = std::min(b, std::min(g, r));
    const float delta = max - min;
    const float s = max == 0.0f ? 0.0f : delta / max * 255.0f;
    float h = 0.0f;
    if (delta >= 0.1f) {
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

void HsvToRgb(unsigned char* pixel) {
    const int hue = pixel[0], saturation = pixel[1], value = pixel[2];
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

int SpreadThreshold(const uint32_t histogram[256], int64_t n) {
    if (n <= 0) return 0;
    int64_t sum = 0;
    for (int bin = 255; bin >= 0; --bin) {
        sum += histogram[bin];
        if (sum >= n) return bin;
    }
    return 0;
}

void AverageOfTwoDarkest(const unsigned char* const lap[4], unsigned char* out) {
    // Ascending by peak; among equal peaks the later candidate ranks first.
    int order[4] = {3, 2, 1, 0};
    std::stable_sort(order, order + 4, [&](int a, int b) { return MaxChannel(lap[a]) < MaxChannel(lap[b]); });
    for (int c = 0; c < 3; ++c) out[c] = static_cast<unsigned char>((lap[order[0]][c] + lap[order[1]][c]) >> 1);
}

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
    if (saturated[0] && saturated[1] && saturated[2] && saturated[3])
        saturated[0] = saturated[1] = saturated[2] = saturated[3] = false;
    const Spreads spreads = SpreadsOf(hsv, saturated);
    int leastSaturated = -1;
    for (int i = 0; i < 4; ++i)
        if (!saturated[i] && (leastSaturated < 0 || hsv[i][1] < hsv[leastSaturated][1])) leastSaturated = i;

    if ((spreads.dS <= thresholdS && spreads.dV <= thresholdV) || 3 * spreads.dS > 2 * spreads.dV) {
        const int minS = hsv[leastSaturated][1];
        int darkest = leastSaturated, brightest = leastSaturated;
        for (int i = 0; i < 4; ++i) {
            if (saturated[i] || std::abs(hsv[i][1] - minS) > kSaturationSimilarity) continue;
            if (hsv[i][2] < hsv[darkest][2]) darkest = i;
            if (hsv[i][2] > hsv[brightest][2]) brightest = i;
        }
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

namespace {

// Each band of rows keeps its own histograms, which are added up afterwards (sums of counts
// do not depend on the split).

// The candidates' S, V pairs of one level, in buffers the remover keeps: sized for the
// finest level and reused by the coarser ones and by later pages; every byte is written
// before it is read. The saturation masks are not stored: they are read off the brightness
// kept with the pyramids; nor is the hue, made in the second pass for the candidate taken.
struct LevelPlanes {
    LevelPlanes(KeptPyramids& kept, size_t maxPixels) {
        if (kept.hsvPixels != maxPixels) {
            for (int i = 0; i < 4; ++i) kept.hsv[i] = std::make_unique_for_overwrite<uint8_t[]>(2 * maxPixels);
            kept.hsvPixels = maxPixels;
        }
        for (int i = 0; i < 4; ++i) sv[i] = kept.hsv[i].get();
    }
    int width = 0, height = 0;
    uint8_t* sv[4];  // 2 bytes a pixel
};

// Row y of one stored level of the four candidates.
class StoredRows {
public:
    StoredRows(const CandidatePyramids& c, int level) : m_c(c), m_level(level) {}
    void Fill(int y) {
        const CandidateLevelRows rows(m_c, m_level, y);
        for (int i = 0; i < 4; ++i) lap[i] = rows.lap[i], bright[i] = rows.bright[i];
    }
    const unsigned char* lap[4];
    const unsigned char* bright[4];

private:
    const CandidatePyramids& m_c;
    int m_level;
};

// Row y of the candidates' finest level made from the shots as the first pass reaches it:
// the detail as the difference against the expanded Gaussian level 1, the brightness off the
// shot, both written to the kept pyramids' level 0 while the first pass converts them in
// cache. The second pass reads them back as a stored level.
class FinestRowsFromShots {
public:
    FinestRowsFromShots(const CImage* const shots[4], CandidatePyramids& c, size_t scratchSize)
        : m_shots(shots), m_c(c) {
        // Kept per worker thread so that no band allocates.
        thread_local std::vector<int16_t> scratch;
        if (scratch.size() < scratchSize) scratch.resize(scratchSize);
        m_scratch = scratch.data();
    }
    void Fill(int y) {
        for (int i = 0; i < 4; ++i) {
            unsigned char* detail = varnoth::RowOf(m_c.laplacian[i].GetLevel(0), y);
            unsigned char* brightness = varnoth::RowOf(m_c.brightness[i][0], y);
            varnoth::pyramid::ExpandDifferenceRow(*m_shots[i], m_c.laplacian[i].GetLevel(1), y, m_scratch, detail);
            BrightnessRowFast(varnoth::RowOf(*m_shots[i], y), brightness, m_shots[i]->GetWidth());
            lap[i] = detail, bright[i] = brightness;
        }
    }
    const unsigned char* lap[4];
    const unsigned char* bright[4];

private:
    const CImage* const* m_shots;
    CandidatePyramids& m_c;
    int16_t* m_scratch;
};

// The S, V pairs of every candidate pixel of a level into `planes` and the histograms of
// the spreads. `makeRows()` gives a band its row source (StoredRows or FinestRowsFromShots).
template <typename MakeRows>
void FirstPass(const LevelPlanes& planes, int64_t rowBytes, MakeRows makeRows, uint32_t histS[256],
               uint32_t histV[256]) {
    const int w = planes.width, h = planes.height;
    // S, V pairs of four rows (2 bytes a pixel each) written on top of the level rule's reads.
    const varnoth::BandPlan plan = varnoth::PlanBands(0, h, rowBytes + 8 * int64_t{w});
    // Neighbouring pixels often share a spread, so the counts go round kCopies copies of the
    // two histograms by column: an increment of a bin waits some five cycles for the store of
    // the one before it, and four copies let four such chains run side by side.
    constexpr int kCopies = 4;
    constexpr size_t kBandBins = kCopies * 512;
    std::vector<uint32_t> bandHist(static_cast<size_t>(plan.bands) * kBandBins, 0);
    // Pixels where every shot is saturated have no spread and stay out of the histograms.
    // Their spreads are 0: every pixel is counted, and these are taken from bin 0 afterwards.
    std::vector<int64_t> bandUncounted(plan.bands, 0);
    varnoth::RunBands(plan, [&](int begin, int end, int band) {
        uint32_t* const hists = &bandHist[static_cast<size_t>(band) * kBandBins];
        std::vector<unsigned char> spreadS(w), spreadV(w), anyUnsaturated(w);
        auto rows = makeRows();
        for (int y = begin; y < end; ++y) {
            rows.Fill(y);
            const size_t rowStart = static_cast<size_t>(y) * w;
            const unsigned char* sv[4];
            for (int i = 0; i < 4; ++i) {
                sv[i] = &planes.sv[i][2 * rowStart];
                SaturationValueRowFast(rows.lap[i], &planes.sv[i][2 * rowStart], w);
            }
            SpreadsRowFast(sv, rows.bright, spreadS.data(), spreadV.data(), anyUnsaturated.data(), w);
            int x = 0;
            for (; x + kCopies <= w; x += kCopies)
                for (int k = 0; k < kCopies; ++k) {
                    ++hists[k * 512 + spreadS[x + k]];
                    ++hists[k * 512 + 256 + spreadV[x + k]];
                }
            for (; x < w; ++x) {
                ++hists[spreadS[x]];
                ++hists[256 + spreadV[x]];
            }
            bandUncounted[band] += std::count(anyUnsaturated.begin(), anyUnsaturated.end(), 0);
        }
    });
    for (size_t copy = 0; copy < static_cast<size_t>(plan.bands) * kCopies; ++copy)
        for (int bin = 0; bin < 256; ++bin) {
            histS[bin] += bandHist[copy * 512 + bin];
            histV[bin] += bandHist[copy * 512 + 256 + bin];
        }
    for (const int64_t uncounted : bandUncounted) {
        histS[0] -= static_cast<uint32_t>(uncounted);
        histV[0] -= static_cast<uint32_t>(uncounted);
    }
}

// The thresholds of a level from its histograms: the 85th percentiles of the spreads.
std::pair<int, int> Thresholds(const LevelPlanes& planes, const uint32_t histS[256], const uint32_t histV[256]) {
    const int64_t n = static_cast<int64_t>(planes.width) * planes.height * 15 / 100;
    return {SpreadThreshold(histS, n), SpreadThreshold(histV, n)};
}

// Decides every pixel of a level. `makeRows()` gives a band its row source and
// `rowOut(rows)` where the decided rows go: Row(y) is where row y is written, Done(y) is
// called once it is (LevelRowOut or CollapsingRowOut).
template <typename MakeRows, typename RowOut>
void SecondPass(const LevelPlanes& planes, int64_t rowBytes, int ts, int tv, MakeRows makeRows, RowOut rowOut) {
    const int w = planes.width;
    varnoth::ForEachRowBand(0, planes.height, rowBytes, [&](int begin, int end) {
        auto rows = makeRows();
        auto out = rowOut(rows);
        for (int y = begin; y < end; ++y) {
            rows.Fill(y);
            const size_t rowStart = static_cast<size_t>(y) * w;
            const unsigned char* sv[4] = {&planes.sv[0][2 * rowStart], &planes.sv[1][2 * rowStart],
                                          &planes.sv[2][2 * rowStart], &planes.sv[3][2 * rowStart]};
            DecideRowFast(rows.lap, sv, rows.bright, ts, tv, out.Row(y), w);
            out.Done(y);
        }
    });
}

// Decided rows written straight into a level of the result.
struct LevelRowOut {
    CImage& level;
    unsigned char* Row(int y) { return varnoth::RowOf(level, y); }
    void Done(int) {}
};

// Decided rows of the finest level composed into a band's row and collapsed at once: the
// expanded collapsed level 1 is added and the sum written to the result's level 0. The
// composed row's padding is 0, as a fresh level's is.
struct CollapsingRowOut {
    CollapsingRowOut(CImage& out, const CImage& collapsed1, size_t scratchSize) : m_out(out), m_collapsed1(collapsed1) {
        // Kept per worker thread so that no band allocates.
        thread_local std::vector<int16_t> scratch;
        thread_local std::vector<unsigned char> composed;
        if (scratch.size() < scratchSize) scratch.resize(scratchSize);
        composed.assign(static_cast<size_t>(out.GetSpan()), 0);
        m_scratch = scratch.data();
        m_composed = composed.data();
    }
    unsigned char* Row(int) { return m_composed; }
    void Done(int y) {
        varnoth::pyramid::ExpandCombineRow(m_composed, m_collapsed1, m_out.GetWidth(), m_out.GetHeight(),
                                           static_cast<size_t>(m_out.GetSpan()), y, true, m_scratch,
                                           varnoth::RowOf(m_out, y));
    }

private:
    CImage& m_out;
    const CImage& m_collapsed1;
    int16_t* m_scratch;
    unsigned char* m_composed;
};

}  // namespace
}  // namespace varnoth::holograms

void CHologramsRemove::Rgb2Hsv(unsigned char* pixel) { RgbToHsv(pixel); }

void CHologramsRemove::Hsv2Rgb(unsigned char* pixel) { HsvToRgb(pixel); }

void CHologramsRemove::HologramsRemove4Img4(const CImage& top, const CImage& bottom, const CImage& left,
                                            const CImage& right, CImage& result) {
    if (!CheckFourInputs(top, bottom, left, right, L"HologramsRemove4Img4")) return;
    KeptPyramids& kept = FourImagePyramids();
    CPyramid& resultPyr = kept.result;
    resultPyr.Init(top.GetWidth(), top.GetHeight(), 3, kLevels);
    const CImage* const candidates[4] = {&top, &bottom, &left, &right};
    CandidatePyramids& pyramids = kept.candidates;
    BuildCandidateGaussians(candidates, pyramids);
    // Where the levels allow it, the candidates' finest level is made row by row in its
    // first pass (each row converted while in cache) instead of beforehand.
    const bool fromShots = FinestFromShotsPossible(candidates, pyramids) &&
                           varnoth::pyramid::ExpandGeometryOk(resultPyr.GetLevel(1), resultPyr.GetLevel(0));
    if (!fromShots) BuildFinestLaplacians(candidates, pyramids);
    FinishCandidateLaplacians(pyramids);
    const CPyramid* laplacian = pyramids.laplacian;
    resultPyr.ForceType(CPyramid::PyrLaplacian);

    const int coarsest = kLevels - 1;
    const CImage& coarse0 = laplacian[0].GetLevel(coarsest);
    varnoth::ForEachRowBand(0, coarse0.GetHeight(), FourCandidateRowBytes(coarse0.GetWidth()), [&](int begin, int end) {
        for (int y = begin; y < end; ++y) {
            unsigned char* out = varnoth::RowOf(resultPyr.GetLevel(coarsest), y);
            for (int x = 0; x < coarse0.GetWidth(); ++x) {
                const unsigned char* lap[4];
                for (int i = 0; i < 4; ++i) lap[i] = varnoth::RowOf(laplacian[i].GetLevel(coarsest), y) + 3 * x;
                AverageOfTwoDarkest(lap, out + 3 * x);
            }
        }
    });

    LevelPlanes planes(kept, static_cast<size_t>(top.GetWidth()) * top.GetHeight());
    for (int level = coarsest - 1; level >= 0; --level) {
        if (level == 0 && fromShots) break;
        planes.width = laplacian[0].GetLevel(level).GetWidth();
        planes.height = laplacian[0].GetLevel(level).GetHeight();
        const int64_t rowBytes = FourCandidateRowBytes(planes.width);
        auto stored = [&] { return StoredRows(pyramids, level); };
        uint32_t histS[256] = {}, histV[256] = {};
        FirstPass(planes, rowBytes, stored, histS, histV);
        const auto [ts, tv] = Thresholds(planes, histS, histV);
        SecondPass(planes, rowBytes, ts, tv, stored,
                   [&](const StoredRows&) { return LevelRowOut{resultPyr.GetLevel(level)}; });
    }
    if (!fromShots) {
        CollapseInto(resultPyr, result);
        return;
    }
    // The finest level: made from the shots in its first pass, decided in the collapse's last.
    CollapseCoarseLevels(resultPyr, kept.resultWork);
    CImage& finest = resultPyr.GetLevel(0);
    const CImage& collapsed1 = resultPyr.GetLevel(1);
    planes.width = finest.GetWidth();
    planes.height = finest.GetHeight();
    for (int i = 0; i < 4; ++i) {
        // Every pixel is written before it is read, and the row padding never is read.
        CImage& brightness = pyramids.brightness[i][0];
        if (!varnoth::HasGeometry(brightness, planes.width, planes.height, 8))
            brightness.Reallocate(planes.width, planes.height, 8);
    }
    const int64_t rowBytes = FourCandidateRowBytes(planes.width);
    // Each of the four detail rows made from the shots reads a shot row (3 bytes a pixel) and
    // writes its difference (3) through an expanded row (2): about 8 bytes a pixel each, on
    // top of the rule's work. Only the split into bands depends on it, never a byte.
    const int64_t madeRowBytes = rowBytes + 32 * int64_t{planes.width};
    const size_t madeScratch = varnoth::pyramid::ExpandDifferenceRowWork(laplacian[0].GetLevel(1), top);
    auto madeRows = [&] { return FinestRowsFromShots(candidates, pyramids, madeScratch); };
    uint32_t histS[256] = {}, histV[256] = {};
    FirstPass(planes, madeRowBytes, madeRows, histS, histV);
    const auto [ts, tv] = Thresholds(planes, histS, histV);
    const size_t collapseScratch = varnoth::pyramid::ExpandDifferenceRowWork(collapsed1, finest);
    auto storedRows = [&] { return StoredRows(pyramids, 0); };
    auto collapsing = [&](const StoredRows&) { return CollapsingRowOut(finest, collapsed1, collapseScratch); };
    SecondPass(planes, rowBytes, ts, tv, storedRows, collapsing);
    // Already collapsed: only the hand-over of level 0 happens.
    resultPyr.ForceType(CPyramid::PyrGaussian);
    CollapseInto(resultPyr, result);
}
