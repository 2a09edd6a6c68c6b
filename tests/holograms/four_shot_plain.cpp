/*
 * Builds the reference results that the header declares, each from the library's plain row rules.
 * Each shot gets a Laplacian pyramid with its Gaussian levels. EveryLevel fills a three-channel
 * Laplacian result from the coarsest level to the finest and collapses it, returning level 0.
 * ForEachRow hands each callback one row's detail, Gaussian and brightness pointers for all four
 * shots. Steps additionally tallies its decisions, and BrightnessMap skips pyramids and calls the
 * plain single pass directly.
 */
#include "holograms/four_shot_plain.h"

#include <algorithm>
#include <cstdint>
#include <vector>

#include "holograms/fourshot/FourImageBrightnessMapInternal.h"
#include "holograms/fourshot/FourImageHsvInternal.h"
#include "holograms/fourshot/FourImageInternal.h"
#include "holograms/fourshot/FourImagePyramidInternal.h"
#include "holograms/fourshot/FourImageStepsInternal.h"
#include "pyramid/Pyramid.h"

namespace four_shot_plain {

namespace {

namespace h = varnoth::holograms;
// Levels run from 0 (full size, the one returned) to this index. Every method treats the coarsest
// level with its own rule.
constexpr int kCoarsest = h::kLevels - 1;

// Each shot's Laplacian pyramid, made by MakeLaplacian from a copy of it, and the Gaussian
// levels that the construction passes through.
struct ShotPyramids {
    CPyramid gauss[4], lap[4];
    explicit ShotPyramids(const CImage* const shots[4]) {
        // The comma operator does both steps per shot. MakeLaplacian leaves the Gaussian levels it
        // passes through in gauss[i].
        for (int i = 0; i < 4; ++i) lap[i].Init(*shots[i], h::kLevels), lap[i].MakeLaplacian(&gauss[i]);
    }
};

// Row y of one level of the four shots: detail, Gaussian pixels and their brightness.
struct LevelRow { const unsigned char* detail[4]; const unsigned char* gauss[4]; const unsigned char* bright[4]; };

// Calls row(y, LevelRow) for every row of `level`, the brightness worked out pixel by pixel.
template <class Row>
void ForEachRow(const ShotPyramids& p, int level, Row row) {
    // All sizes come from shot 0, so the four shots must share width and height. Otherwise the
    // other shots' rows would be read past their ends.
    const int width = p.lap[0].GetLevel(level).GetWidth();
    // These buffers are reused for every row. The r.bright pointers are valid only during the
    // callback and are overwritten on the next row.
    std::vector<unsigned char> brightBytes[4];
    for (auto& bytes : brightBytes) bytes.resize(width);
    for (int y = 0; y < p.lap[0].GetLevel(level).GetHeight(); ++y) {
        LevelRow r;
        for (int i = 0; i < 4; ++i) {
            r.detail[i] = p.lap[i].GetLevel(level).GetPtrXY(0, y);
            r.gauss[i] = p.gauss[i].GetLevel(level).GetPtrXY(0, y);
            // Brightness comes from the Gaussian pixels, not the detail, across columns 0 to
            // width.
            h::BrightnessRowPlain(r.gauss[i], brightBytes[i].data(), 0, width);
            r.bright[i] = brightBytes[i].data();
        }
        row(y, r);
    }
}

// The level loop of the pyramid methods: a Laplacian result whose every level, coarsest
// first, `compose(pyramids, level, out)` writes, collapsed to the result image.
template <class Compose>
CImage EveryLevel(const CImage* const shots[4], Compose compose) {
    const ShotPyramids pyramids(shots);
    CPyramid result(h::kLevels, shots[0]->GetWidth(), shots[0]->GetHeight(), 3);
    // Marks the new pyramid as Laplacian, so that ReconstructGaussian treats the written levels as
    // detail to collapse.
    result.ForceType(CPyramid::PyrLaplacian);
    for (int level = kCoarsest; level >= 0; --level) compose(pyramids, level, result.GetLevel(level));
    result.ReconstructGaussian();
    return result.GetLevel(0);
}

}  // namespace

HsvRows::HsvRows(const unsigned char* const detail[4], int width) {
    for (int i = 0; i < 4; ++i) {
        // The detail row is copied before conversion, so the HSV values never overwrite the
        // pyramid.
        bytes[i].assign(detail[i], detail[i] + 3 * width);
        for (int x = 0; x < width; ++x) h::RgbToHsv(&bytes[i][3 * x]);
        row[i] = bytes[i].data();
    }
}

void CountSpreadsRow(const unsigned char* const hsv[4], const unsigned char* const bright[4], int width,
                     uint32_t histS[256], uint32_t histV[256]) {
    std::vector<unsigned char> dS(width), dV(width), any(width);
    // Pixels are counted only where `any` is set. The histograms accumulate across calls, so the
    // caller must zero them.
    h::SpreadsRowPlain(hsv, bright, dS.data(), dV.data(), any.data(), 0, width);
    for (int x = 0; x < width; ++x)
        if (any[x]) ++histS[dS[x]], ++histV[dV[x]];
}

StepMaps::StepMaps(int width) : bytes(9 * static_cast<size_t>(width)) {
    static const uint8_t kReset[9] = {0, 255, 0, 255, 0, 0, 0, 255, 0};  // in StepPixel order
    // The nine maps share one buffer. fill_n returns the end of a map, and subtracting width gives
    // its start; for width 5, map 2 starts at byte 10.
    for (int m = 0; m < 9; ++m) row[m] = std::fill_n(&bytes[m * static_cast<size_t>(width)], width, kReset[m]) - width;
}

CImage Pyramid(const CImage* const candidates[4]) {
    return EveryLevel(candidates, [](const ShotPyramids& p, int level, CImage& out) {
        ForEachRow(p, level, [&](int y, const LevelRow& r) {
            if (level == kCoarsest)
                h::DarkerOfFirstTwoRow(r.detail, out.GetPtrXY(0, y), out.GetWidth());
            else
                h::ComposeRowPlain(r.detail, r.bright, out.GetPtrXY(0, y), 0, out.GetWidth());
        });
    });
}

CImage Flattest(const CImage* const candidates[4]) {
    return EveryLevel(candidates, [](const ShotPyramids& p, int level, CImage& out) {
        ForEachRow(p, level, [&](int y, const LevelRow& r) {
            h::FlattestUnsaturatedRowPlain(r.detail, r.bright, out.GetPtrXY(0, y), 0, out.GetWidth());
        });
    });
}

// Counts the case each pixel of a folded row is decided by (maps in StepPixel order).
void CountStepCases(const StepMaps& maps, int width, StepCases& cases) {
    for (int x = 0; x < width; ++x) {
        // The low four bits of map 0 are the saturated count. One or two saturated candidates, and
        // unsaturated pixels whose peaks differ by at least kPeakSpread, fall through to
        // synthesised.
        const int saturated = maps.row[0][x] & 0x0F;
        if (saturated == 4) ++cases.fourSaturated;
        else if (saturated == 3) ++cases.threeSaturated;
        else if (saturated == 0 && maps.row[5][x] - maps.row[7][x] < h::kPeakSpread) ++cases.peaksAlike;
        else ++cases.synthesised;
        // Ties are counted separately from the case above, so one pixel can add to both.
        cases.brightnessTies += maps.row[1][x] == maps.row[3][x];
    }
}

CImage Steps(const CImage* const shots[4]) {
    // For callers that do not need the tallies, which are discarded.
    StepCases uncounted;
    return Steps(shots, uncounted);
}

CImage Steps(const CImage* const shots[4], StepCases& cases) {
    // `cases` is captured by reference and accumulates over all levels except the coarsest, which
    // returns before any folding.
    return EveryLevel(shots, [&cases](const ShotPyramids& p, int level, CImage& out) {
        const int width = out.GetWidth();
        ForEachRow(p, level, [&](int y, const LevelRow& r) {
            if (level == kCoarsest) return h::DarkerOfFirstTwoRow(r.detail, out.GetPtrXY(0, y), width);
            // Built afresh for each row, so every row folds from the reset state.
            StepMaps maps(width);
            for (int step = 0; step < 4; ++step) h::FoldRowPlain(maps.row, step, r.gauss[step], r.detail[step], 0, width);
            CountStepCases(maps, width, cases);
            h::DecideRowPlain(maps.row, r.detail, out.GetPtrXY(0, y), 0, width);
        });
    });
}

CImage Hsv(const CImage* const shots[4]) {
    return EveryLevel(shots, [](const ShotPyramids& p, int level, CImage& out) {
        const int width = out.GetWidth();
        // On the coarsest level each pixel gets the mean of its two darkest candidates, and the
        // return ends this level's work.
        if (level == kCoarsest) {
            return ForEachRow(p, level, [&](int y, const LevelRow& r) {
                for (int x = 0; x < width; ++x) {
                    const unsigned char* pixels[4];
                    for (int i = 0; i < 4; ++i) pixels[i] = r.detail[i] + 3 * x;
                    h::AverageOfTwoDarkest(pixels, out.GetPtrXY(x, y));
                }
            });
        }
        // Zeroed per level, because the thresholds belong to one level only.
        uint32_t histS[256] = {}, histV[256] = {};
        ForEachRow(p, level, [&](int, const LevelRow& r) {
            CountSpreadsRow(HsvRows(r.detail, width).row, r.bright, width, histS, histV);
        });
        // The method takes the spreads that 15 % of the level's pixels reach as large.
        const int64_t n = static_cast<int64_t>(width) * out.GetHeight() * 15 / 100;
        // n is 15 % of the level's pixel count, computed in 64 bits; for 40×30 it is 1200 × 15 /
        // 100 = 180.
        const int ts = h::SpreadThreshold(histS, n), tv = h::SpreadThreshold(histV, n);
        // A second pass is needed because the thresholds must be known before any pixel is
        // decided. The HSV rows are rebuilt rather than kept.
        ForEachRow(p, level, [&](int y, const LevelRow& r) {
            h::DecideRowPlain(r.detail, HsvRows(r.detail, width).row, r.bright, ts, tv, out.GetPtrXY(0, y), 0, width);
        });
    });
}

CImage BrightnessMap(const CImage* const shots[4], CImage& map) {
    CImage result(shots[0]->GetWidth(), shots[0]->GetHeight(), 24);
    // `map` is replaced by an 8-bit image the size of shot 0, and the result is 24-bit. This
    // method uses no pyramids.
    map = CImage(shots[0]->GetWidth(), shots[0]->GetHeight(), 8);
    h::ComposeBrightnessMapPlain(shots, result, map);
    return result;
}

}  // namespace four_shot_plain
