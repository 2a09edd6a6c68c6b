// Stepwise four-image glare removal: the four shots arrive one per call; the first three
// calls keep their Laplacian pyramid and the brightness of its Gaussian levels, and the
// fourth folds all four candidates into per-pixel running statistics row by row, decides
// the result pyramid and collapses it.
#include <algorithm>
#include <cstring>
#include <functional>
#include <utility>
#include <vector>

#include "frame/ImageArithmetic.h"
#include "frame/ImageRowsInternal.h"
#include "holograms/fourshot/FourImageInternal.h"
#include "holograms/fourshot/FourImagePyramidInternal.h"
#include "holograms/fourshot/FourImageStepsInternal.h"
#include "holograms/HologramsRemove.h"
#include "pyramid/PyramidLevelsInternal.h"
#include "imagelib/Parallel.h"
#include "imagelib/Trace.h"
#include "pyramid/FiltersInternal.h"

// The member functions below are defined outside the namespace of their helpers.
using namespace varnoth::holograms;

namespace varnoth::holograms {

void FoldCandidate(StepPixel& st, int step, int g, int p) {
    const uint8_t flag = static_cast<uint8_t>(1u << (4 + step));
    if (g >= kSaturatedBrightness && !(st.satInfo & flag)) st.satInfo = static_cast<uint8_t>((st.satInfo + 1) | flag);
    // Strict comparisons: on equal values the earlier step keeps its place.
    if (g < st.minBright) {
        st.secBright = st.minBright;
        st.secBrightIdx = st.minBrightIdx;
        st.minBright = static_cast<uint8_t>(g);
        st.minBrightIdx = static_cast<uint8_t>(step);
    } else if (g < st.secBright) {
        st.secBright = static_cast<uint8_t>(g);
        st.secBrightIdx = static_cast<uint8_t>(step);
    }
    if (p < st.minPeak) {
        st.minPeak = static_cast<uint8_t>(p);
        st.minPeakIdx = static_cast<uint8_t>(step);
    }
    if (p > st.maxPeak) {
        st.maxPeak = static_cast<uint8_t>(p);
        st.maxPeakIdx = static_cast<uint8_t>(step);
    }
}

void DecideStepPixel(StepPixel& st, const unsigned char* const detail[4], unsigned char* out) {
    const int saturated = st.satInfo & 0x0F;
    // Four saturated: the least bright, as the one-shot composition does; three: the one left.
    if (saturated >= 3) {
        CopyPixel(out, detail[st.minBrightIdx & 3]);
        return;
    }
    if (saturated == 0 && st.maxPeak - st.minPeak < kPeakSpread) {
        // The peak farther from the neutral 127.
        const bool minFarther = st.maxPeak - 127 <= 127 - st.minPeak;
        CopyPixel(out, detail[(minFarther ? st.minPeakIdx : st.maxPeakIdx) & 3]);
        return;
    }
    int peak[4];
    int colour = 0;
    float bestNeutrality = 0.0f;
    for (int i = 0; i < 4; ++i) {
        peak[i] = MaxChannel(detail[i]);
        const float neutrality =
            peak[i] == 0 ? 0.0f : static_cast<float>(MinChannel(detail[i])) / static_cast<float>(peak[i]);
        if (!(st.satInfo & (1u << (4 + i))) && neutrality > bestNeutrality) {
            bestNeutrality = neutrality;
            colour = i;
        }
    }
    if (peak[st.secBrightIdx & 3] < peak[st.minBrightIdx & 3]) {
        const uint8_t swap = st.minBrightIdx;
        st.minBrightIdx = st.secBrightIdx;
        st.secBrightIdx = swap;
    }
    int v = peak[st.minBrightIdx & 3];
    const int q = peak[st.secBrightIdx & 3];
    if (v > 127 && q - v < kPeakSpread) v = q;
    for (int c = 0; c < 3; ++c) {
        // A colour candidate without detail has no proportions to scale: 0.
        out[c] = peak[colour] == 0 ? 0
                                   : static_cast<unsigned char>(static_cast<int>(
                                         static_cast<float>(detail[colour][c]) / static_cast<float>(peak[colour]) *
                                         static_cast<float>(v)));
    }
}

void FoldRowPlain(uint8_t* const map[9], int step, const unsigned char* bright, const unsigned char* detail, int begin,
                  int end) {
    for (int x = begin; x < end; ++x) {
        StepPixel st{map[0][x], map[1][x], map[2][x], map[3][x], map[4][x], map[5][x], map[6][x], map[7][x], map[8][x]};
        FoldCandidate(st, step, MaxChannel(bright + 3 * x), MaxChannel(detail + 3 * x));
    }
}

void DecideRowPlain(uint8_t* const map[9], const unsigned char* const detail[4], unsigned char* out, int begin,
                    int end) {
    for (int x = begin; x < end; ++x) {
        StepPixel st{map[0][x], map[1][x], map[2][x], map[3][x], map[4][x], map[5][x], map[6][x], map[7][x], map[8][x]};
        const unsigned char* at[4] = {detail[0] + 3 * x, detail[1] + 3 * x, detail[2] + 3 * x, detail[3] + 3 * x};
        DecideStepPixel(st, at, out + 3 * x);
    }
}

namespace {

constexpr int kMapLevels = kLevels - 1;

// The name the stepwise removal's refusals are traced under, whether its shots come one a call
// or all at once.
const wchar_t* const kStepsOperation = L"HologramsRemove4ImgInSteps";

// Whether step `step` takes `image`: step 0 a 24-bit image large enough for the pyramid, a later
// step a 24-bit image of `first`'s size (step 0's). A refusal is traced as the step's.
bool StepImageAccepted(const CImage& image, uint16_t step, const CImage& first) {
    if (step == 0)
        return varnoth::RequireDepth(kStepsOperation, "the step-0 image", image, {24}) &&
               varnoth::pyramid::RequireReducible(kStepsOperation, image, kLevels);
    return varnoth::RequireDepth(kStepsOperation, "the step image", image, {24}) &&
           varnoth::RequireSameSize(kStepsOperation, "the step-0 image", first, "the step image", image);
}

// Level 6 of the result: the darker of the step-0 and step-1 pixels (step 0 on ties).
void SettleCoarsest(CImage& result, const CImage& second) {
    for (int y = 0; y < result.GetHeight(); ++y) {
        unsigned char* out = varnoth::RowOf(result, y);
        const unsigned char* in = varnoth::RowOf(second, y);
        for (int x = 0; x < result.GetWidth(); ++x)
            if (MaxChannel(in + 3 * x) < MaxChannel(out + 3 * x)) CopyPixel(out + 3 * x, in + 3 * x);
    }
}

// The expansion rows of one row of a level, kept per worker thread so that no row allocates.
int16_t* ExpansionScratch(size_t elements) {
    thread_local std::vector<int16_t> scratch;
    if (scratch.size() < elements) scratch.resize(elements);
    return scratch.data();
}

// Where level 0 of step 3's result is collapsed row by row: the expanded collapsed level 1 is
// added to the row and the sum written to the delivered image's row.
struct FinestCollapse {
    const CImage& collapsed1;
    CImage& out;
    size_t scratchSize;
};

// Row y of the collapse: row y of `finest` + the expanded collapsed level 1 - 127, clamped.
void CollapseRow(const CImage& finest, int y, const FinestCollapse& collapse) {
    varnoth::pyramid::ExpandCombineRow(varnoth::RowOf(finest, y), collapse.collapsed1, finest.GetWidth(),
                                       finest.GetHeight(), static_cast<size_t>(finest.GetSpan()), y, true,
                                       ExpansionScratch(collapse.scratchSize), varnoth::RowOf(collapse.out, y));
}

// What steps 0 to 2 leave for step 3, per level: each step's detail level (in its pyramid)
// and the brightness of its Gaussian level (at level 0 of its image), a byte a pixel. The
// running statistics are not kept between the steps: step 3 folds all four candidates
// pixel by pixel in registers, so three brightness bytes a pixel are kept instead of the
// nine bytes of the statistics.
struct EarlierSteps {
    const CPyramid* detail;        // the four steps' pyramids; step 3's own is not read
    const CPyramid* brightness;    // steps 0 to 2
};

// Row y of one level at step 3: the four candidates folded in step order and decided into
// row y of `decided` (and with `collapse`, level 0, collapsed into collapse->out). `bright` is
// step 3's Gaussian row (at level 0 its image's row) and `ownDetail` its detail row.
void FoldAndDecideRow(const EarlierSteps& earlier, int level, int y, int width, const unsigned char* bright,
                      const unsigned char* ownDetail, CImage& decided, const FinestCollapse* collapse) {
    const unsigned char* detail[4];
    const unsigned char* brightness[3];
    for (int s = 0; s < 3; ++s) {
        detail[s] = varnoth::RowOf(earlier.detail[s].GetLevel(level), y);
        brightness[s] = varnoth::RowOf(earlier.brightness[s].GetLevel(level), y);
    }
    detail[3] = ownDetail;
    FoldFourAndDecideRowFast(brightness, bright, detail, varnoth::RowOf(decided, y), width);
    if (collapse != nullptr) CollapseRow(decided, y, *collapse);
}

// Bytes a row of step 3 touches, a pixel: the earlier steps' three brightness bytes, four
// detail pixels and step 3's own Gaussian pixel (3 bytes each) read, a result pixel (3)
// written. Only the split into bands depends on it.
int64_t LastStepRowBytes(int width) { return 21 * static_cast<int64_t>(width); }
// What is done with row y of Laplacian level k (1..5) of steps 0 to 2 as soon as it is made,
// while it and its Gaussian row are in cache.
using CoarseRowUse = std::function<void(int level, int y)>;

// The brightness of the Gaussian row (3 bytes a pixel read, 1 written).
CoarseRowUse KeepCoarseBrightness(const CPyramid& gauss, CPyramid& brightness) {
    return [&gauss, &brightness](int level, int y) {
        const CImage& g = gauss.GetLevel(level);
        BrightnessRowFast(varnoth::RowOf(g, y), varnoth::RowOf(brightness.GetLevel(level), y), g.GetWidth());
    };
}

// Sizes the step's pyramid and its Gaussian levels in `gauss` (level 0 is never copied in).
void SizeStepLevels(const CImage& image, CPyramid& pyr, CPyramid& gauss, FilterWork& work) {
    pyr.Init(image.GetWidth(), image.GetHeight(), 3, kLevels);
    gauss.Init(image.GetWidth(), image.GetHeight(), 3, kLevels);
    work.Fit(pyr.GetLevel(0));
}

void ReduceCoarserLevels(CPyramid& gauss) {
    for (int k = 2; k < kLevels; ++k) gauss.Reduce(gauss.GetLevel(k - 1), gauss.GetLevel(k));
}

// Steps 0 to 2: levels 1.. of the step's Laplacian pyramid from its Gaussian levels, the same
// bytes as copying the image into a pyramid and MakeLaplacian(gauss); each row of levels 1..5
// is handed to `use` once made. Level 0 is left to the caller.
void BuildCoarseLaplacian(CPyramid& pyr, const CPyramid& gauss, FilterWork& work, const CoarseRowUse& use) {
    const CImage& coarsest = gauss.GetLevel(kLevels - 1);
    std::memcpy(pyr.GetLevel(kLevels - 1).GetBits(), coarsest.GetBits(), coarsest.GetSize());
    for (int k = 1; k + 1 < kLevels; ++k)
        LaplacianLevel(pyr, gauss.GetLevel(k), gauss.GetLevel(k + 1), pyr.GetLevel(k), work.data.get(), work.size,
                       [&use, k](int y) { use(k, y); });
    pyr.ForceType(CPyramid::PyrLaplacian);
}

// Level 0 of an earlier step's Laplacian pyramid, with the brightness of each image row
// kept as the row is made, while it is in cache.
void FinishFinestOfEarlierStep(CPyramid& pyr, const CImage& image, const CPyramid& gauss, CPyramid& brightness,
                               FilterWork& work) {
    CImage& bright0 = brightness.GetLevel(0);
    LaplacianLevel(pyr, image, gauss.GetLevel(1), pyr.GetLevel(0), work.data.get(), work.size, [&](int y) {
        BrightnessRowFast(varnoth::RowOf(image, y), varnoth::RowOf(bright0, y), image.GetWidth());
    });
}

// Level 1 reduced from the image and level 0's detail and brightness made from both in one
// pass over the image, so that each image row is read from memory once: each band of level-1
// rows is reduced a few rows at a time, and the finest rows whose expansion reads only
// level-1 rows the band has made are made at once, while the image rows they were reduced
// from are in cache. The finest rows that read level-1 rows of a neighbouring band are made
// once every band is done. Rows are counted in memory order here, as the reduce counts them.
class FinestWithFirstLevel {
public:
    // The detail rows go to `detail`, which may be the image itself: the level-1 rows reduced
    // from an image row are all among those that the expansion of its detail row reads, so a
    // detail row written over its image row is written once they are all made.
    FinestWithFirstLevel(const CImage& image, CImage& gauss1, CImage& detail, CImage& bright0)
        : m_image(image), m_gauss1(gauss1), m_detail(detail), m_bright0(bright0), m_height(image.GetHeight()),
          m_coarseHeight(gauss1.GetHeight()) {}

    static bool Possible(const CImage& image, const CImage& gauss1) {
        return varnoth::pyramid::ReduceGeometryOk(image, gauss1) && varnoth::pyramid::ExpandGeometryOk(gauss1, image);
    }

    void Run() {
        const varnoth::BandPlan plan = varnoth::PlanBands(0, m_coarseHeight, PassRowBytes(m_image.GetWidth()));
        varnoth::RunBands(plan, [this](int begin, int end, int) { ReduceAndMakeInside(begin, end); });
        varnoth::RunBands(plan, [this](int begin, int end, int) { MakeAtEdges(begin, end); });
    }

private:
    // Level-1 rows reduced at a time: 16 read 35 image rows, some 260 KB of an A4 shot, which
    // stay in a core's second-level cache (512 KB and more on current cores) with the detail
    // rows made from them.
    static constexpr int kChunkRows = 16;

    // Bytes of work a level-1 row stands for, a pixel of its two image rows: each read twice
    // (3 bytes), its detail (3) and brightness (1) written. Only the split into bands depends on
    // it.
    static int64_t PassRowBytes(int width) { return 2 * 10 * static_cast<int64_t>(width); }

    // The level-1 rows (memory order) that the expansion of finest row m may read: those about
    // half its row, one either side, in the expansion's own top-down count.
    int FirstRead(int m) const { return m_coarseHeight - 1 - std::min(m_coarseHeight - 1, (m_height - 1 - m) / 2 + 1); }
    int LastRead(int m) const { return m_coarseHeight - 1 - std::max(0, (m_height - 1 - m) / 2 - 1); }
    // Finest row m belongs to the band of the level-1 row in the middle of those it reads.
    int Owner(int m) const { return (FirstRead(m) + LastRead(m)) / 2; }
    int FirstOwned(int coarseRow) const {
        int m = 0;
        while (m < m_height && Owner(m) < coarseRow) ++m;
        return m;
    }

    void Make(int m) {
        const int y = m_height - 1 - m;  // the row in the images' own count
        const int width = m_image.GetWidth();
        BrightnessRowFast(varnoth::RowOf(m_image, y), varnoth::RowOf(m_bright0, y), width);
        const size_t scratch = varnoth::pyramid::ExpandDifferenceRowWork(m_gauss1, m_image);
        varnoth::pyramid::ExpandCombineRow(varnoth::RowOf(m_image, y), m_gauss1, width, m_height,
                                           static_cast<size_t>(m_image.GetSpan()), y, false, ExpansionScratch(scratch),
                                           varnoth::RowOf(m_detail, y));
    }

    void ReduceAndMakeInside(int begin, int end) {
        thread_local std::vector<int16_t> reduceScratch;
        const size_t need = varnoth::pyramid::ReduceRowWork(m_image);
        if (reduceScratch.size() < need) reduceScratch.resize(need);
        int m = FirstOwned(begin);
        const int stop = FirstOwned(end);
        for (int made = begin; made < end;) {
            const int next = std::min(end, made + kChunkRows);
            // ReduceRow counts rows top-down, these count them in memory order.
            for (int r = made; r < next; ++r)
                varnoth::pyramid::ReduceRow(m_image, m_gauss1, m_coarseHeight - 1 - r, reduceScratch.data());
            made = next;
            for (; m < stop && LastRead(m) < made; ++m)
                if (FirstRead(m) >= begin) Make(m);
        }
    }

    void MakeAtEdges(int begin, int end) {
        for (int m = FirstOwned(begin), stop = FirstOwned(end); m < stop; ++m)
            if (FirstRead(m) < begin || LastRead(m) >= end) Make(m);
    }

    const CImage& m_image;
    CImage& m_gauss1;
    CImage& m_detail;
    CImage& m_bright0;
    const int m_height, m_coarseHeight;
};

// The image takes the buffer of `pyr`'s level 0 where it has the image's size, and the level
// the image's.
void ExchangeFinest(CImage& image, CPyramid& pyr) {
    if (pyr.GetLevelsNum() > 0 && SameGeometry(pyr.GetLevel(0), image)) std::swap(pyr.GetLevel(0), image);
}

// Step 3's level `level` of the result, decided row by row: each of its own detail rows is made
// from its Gaussian rows (`fine` is its Gaussian level, at level 0 its image) into the
// worker's row and folded and decided at once, never stored (no later step reads them; a
// repeated step 3 collapses the result pyramid again). With `collapse` (level 0), each decided
// row is collapsed at once too.
void DecideLevelFromRows(const EarlierSteps& earlier, int level, const CImage& fine, const CImage& coarse,
                         CImage& decided, const FinestCollapse* collapse) {
    const size_t scratchSize = varnoth::pyramid::ExpandDifferenceRowWork(coarse, fine);
    varnoth::ForEachRowBand(0, fine.GetHeight(), LastStepRowBytes(fine.GetWidth()), [&](int begin, int end) {
        // Kept per worker thread so that no band allocates; a detail row is written with its
        // padding, the level's span of bytes.
        thread_local std::vector<unsigned char> detail;
        if (detail.size() < static_cast<size_t>(fine.GetSpan())) detail.resize(static_cast<size_t>(fine.GetSpan()));
        for (int y = begin; y < end; ++y) {
            varnoth::pyramid::ExpandDifferenceRow(fine, coarse, y, ExpansionScratch(scratchSize), detail.data());
            FoldAndDecideRow(earlier, level, y, fine.GetWidth(), varnoth::RowOf(fine, y), detail.data(), decided,
                             collapse);
        }
    });
}

// The same with step 3's detail level stored in its pyramid first, each row folded and
// decided once it is made (where the levels' geometry leaves no row-by-row difference).
void DecideStoredLevel(const EarlierSteps& earlier, int level, CPyramid& own, const CImage& fine,
                       const CImage& coarse, CImage& decided, const FinestCollapse* collapse, FilterWork& work) {
    CImage& detail = own.GetLevel(level);
    LaplacianLevel(own, fine, coarse, detail, work.data.get(), work.size, [&](int y) {
        FoldAndDecideRow(earlier, level, y, fine.GetWidth(), varnoth::RowOf(fine, y), varnoth::RowOf(detail, y),
                         decided, collapse);
    });
}

void DecideLevel(const EarlierSteps& earlier, int level, CPyramid& own, const CImage& fine, const CImage& coarse,
                 CImage& decided, const FinestCollapse* collapse, FilterWork& work) {
    if (varnoth::pyramid::ExpandGeometryOk(coarse, fine))
        DecideLevelFromRows(earlier, level, fine, coarse, decided, collapse);
    else
        DecideStoredLevel(earlier, level, own, fine, coarse, decided, collapse, work);
}

// Bytes a row of the finest collapse touches, a pixel: the Laplacian pixel and the expanded
// level-1 pixel (3 bytes each) read, the result pixel (3) written. Only the split into bands
// depends on it.
int64_t CollapseRowBytes(int width) { return 9 * static_cast<int64_t>(width); }

// `out` = the collapse of a result pyramid whose levels 1.. are collapsed already: level 0 +
// expand(level 1) - 127, clamped, over every byte of each row, as CPyramid::ReconstructGaussian
// makes it (including its fallback through a whole expanded image).
void CollapseFinest(CPyramid& result, CImage& out) {
    const CImage& finest = result.GetLevel(0);
    const CImage& level1 = result.GetLevel(1);
    if (!SameGeometry(out, finest)) out.Reallocate(finest.GetWidth(), finest.GetHeight(), finest.GetBitCount());
    if (!varnoth::pyramid::ExpandGeometryOk(level1, finest)) {
        CImage expanded(finest.GetWidth(), finest.GetHeight(), finest.GetBitCount());
        result.Expand(level1, expanded);
        ImageAdd(finest, expanded, out, true);
        return;
    }
    const FinestCollapse collapse{level1, out, varnoth::pyramid::ExpandDifferenceRowWork(level1, finest)};
    varnoth::ForEachRowBand(0, finest.GetHeight(), CollapseRowBytes(finest.GetWidth()), [&](int begin, int end) {
        for (int y = begin; y < end; ++y) CollapseRow(finest, y, collapse);
    });
}

}  // namespace
}  // namespace varnoth::holograms

void CHologramsRemove::HologramsRemove4ImgInSteps(const CImage& image, uint16_t step, CImage& result) {
    RemoveInSteps(image, nullptr, step, result);
}

void CHologramsRemove::HologramsRemove4ImgInSteps(CImage&& image, uint16_t step, CImage& result) {
    RemoveInSteps(image, &image, step, result);
}

void CHologramsRemove::HologramsRemove4ImgStepsAtOnce(const CImage& top, const CImage& bottom, const CImage& left,
                                                      const CImage& right, CImage& result) {
    // Candidate order is step order.
    const CImage* const candidates[4] = {&top, &bottom, &left, &right};
    for (uint16_t step = 0; step < 4; ++step)
        if (!StepImageAccepted(*candidates[step], step, top)) return;
    // The stepwise removal's coarsest level is the darker of the first two candidates, as the
    // pyramid composition's; every other level folds the four candidates in step order and
    // decides, with the brightness of each Gaussian pixel as the steps take it (its largest
    // channel). Only the kept pyramids of the whole-set compositions are used, never the
    // stepwise state.
    ComposeFourByRowRules(candidates, FourImagePyramids(), DarkerOfFirstTwoLevelRow, FoldFourAndDecideBrightRowFast,
                          result);
}

void CHologramsRemove::RemoveInSteps(const CImage& image, CImage* handedOver, uint16_t step, CImage& result) {
    if (step > 3 && varnoth::Refuse(kStepsOperation, "step %d is not 0 to 3", static_cast<int>(step))) return;
    if (step == 0) {
        // A refused step 0 ends the composition before it as well: a later step 3 of that
        // composition's size must not hand its result back as if it were repeated.
        if (!StepImageAccepted(image, 0, image)) {
            m_lastStep = -1;
            return;
        }
    } else {
        // Step s follows step s - 1 (or repeats the latest step) of the composition that
        // the latest step 0 started, with an image of the same size.
        if (m_lastStep < 0 || (step != m_lastStep + 1 && step != m_lastStep)) {
            varnoth::Refuse(kStepsOperation, "step %d out of order (latest step %d)", static_cast<int>(step), m_lastStep);
            return;
        }
        if (!StepImageAccepted(image, step, m_resultPyr.GetLevel(0))) return;
        if (step == m_lastStep) {
            // A repeated step must not fold its image a second time (saturation would count
            // twice and a candidate could displace itself): step 3 hands back the latest
            // composition again, steps 1 and 2 change nothing.
            if (step == 3) {
                CollapseFinest(m_resultPyr, m_stepsDelivered);
                std::swap(result, m_stepsDelivered);
            } else {
                varnoth::Refuse(kStepsOperation, "step %d repeated", static_cast<int>(step));
            }
            return;
        }
    }

    // Until this step completes the members are in flux: if it throws (out of memory), later
    // steps 1 to 3 are refused until a new step 0.
    m_lastStep = -1;
    FilterWork& work = FourImagePyramids().stepsWork;
    CPyramid* const brightness = FourImagePyramids().stepsBrightness;
    if (step == 0) {
        // Nothing is reallocated when the geometry is the same; every byte is written before
        // it is read.
        for (int s = 0; s < 3; ++s) brightness[s].Init(image.GetWidth(), image.GetHeight(), 1, kMapLevels);
    }
    SizeStepLevels(image, m_inputPyr[step], m_inputGauss, work);
    CImage& gauss1 = m_inputGauss.GetLevel(1);
    if (step < 3) {
        CImage& finest = m_inputPyr[step].GetLevel(0);
        if (FinestWithFirstLevel::Possible(image, gauss1)) {
            // A handed-over image becomes its own detail, and the level's buffer is passed on.
            const bool inPlace = handedOver != nullptr && varnoth::SameGeometry(finest, image);
            FinestWithFirstLevel(image, gauss1, inPlace ? *handedOver : finest, brightness[step].GetLevel(0)).Run();
            if (inPlace) {
                std::swap(finest, *handedOver);
                PassOnUnreadLevel(*handedOver, step);
            }
        } else {
            m_inputGauss.Reduce(image, gauss1);
            FinishFinestOfEarlierStep(m_inputPyr[step], image, m_inputGauss, brightness[step], work);
        }
        ReduceCoarserLevels(m_inputGauss);
        BuildCoarseLaplacian(m_inputPyr[step], m_inputGauss, work,
                             KeepCoarseBrightness(m_inputGauss, brightness[step]));
        if (step == 0) {
            m_resultPyr.Init(image.GetWidth(), image.GetHeight(), 3, kLevels);
            m_resultPyr.ForceType(CPyramid::PyrLaplacian);
            const CImage& coarse = m_inputPyr[0].GetLevel(kLevels - 1);
            std::memcpy(m_resultPyr.GetLevel(kLevels - 1).GetBits(), coarse.GetBits(), coarse.GetSize());
        } else if (step == 1) {
            SettleCoarsest(m_resultPyr.GetLevel(kLevels - 1), m_inputPyr[1].GetLevel(kLevels - 1));
        }
        m_lastStep = step;
        return;
    }
    m_inputGauss.Reduce(image, gauss1);
    ReduceCoarserLevels(m_inputGauss);
    // Step 3 decides levels 5 to 1, collapses them in place, then decides level 0, collapsing
    // each row as it is decided where the levels' geometry allows.
    const EarlierSteps earlier{m_inputPyr, brightness};
    for (int k = kLevels - 2; k >= 1; --k)
        DecideLevel(earlier, k, m_inputPyr[3], m_inputGauss.GetLevel(k), m_inputGauss.GetLevel(k + 1),
                    m_resultPyr.GetLevel(k), nullptr, work);
    CollapseCoarseLevels(m_resultPyr, work);
    // Level 0 is decided over step 0's detail level 0, whose pixels nothing reads once decided
    // (each is read before it is written), and then becomes the result pyramid's level 0,
    // Laplacian for a repeated step 3. The collapse reads the decided rows' padding, which a
    // fresh level has 0.
    CImage& decided = m_inputPyr[0].GetLevel(0);
    varnoth::ZeroRowPadding(decided);
    const CImage& level1 = m_resultPyr.GetLevel(1);
    const bool rowByRow = varnoth::pyramid::ExpandGeometryOk(level1, decided);
    // A handed-over image's row y is read (its brightness and detail) before the collapsed row
    // y is written, and no other row reads it: the result is composed in its pixels.
    const bool inPlace = rowByRow && handedOver != nullptr && varnoth::pyramid::ExpandGeometryOk(gauss1, image);
    if (!inPlace && !varnoth::SameGeometry(m_stepsDelivered, decided))
        m_stepsDelivered.Reallocate(decided.GetWidth(), decided.GetHeight(), decided.GetBitCount());
    CImage& collapsed = inPlace ? *handedOver : m_stepsDelivered;
    const FinestCollapse collapse{level1, collapsed,
                                  rowByRow ? varnoth::pyramid::ExpandDifferenceRowWork(level1, decided) : 0};
    DecideLevel(earlier, 0, m_inputPyr[3], image, gauss1, decided, rowByRow ? &collapse : nullptr, work);
    std::swap(m_resultPyr.GetLevel(0), decided);
    if (!rowByRow) CollapseFinest(m_resultPyr, collapsed);
    m_lastStep = step;
    std::swap(result, collapsed);
    if (inPlace && &result != handedOver) PassOnUnreadLevel(*handedOver, step);
}

void CHologramsRemove::PassOnUnreadLevel(CImage& handedOver, uint16_t step) {
    // Step 0 passes on step 2's detail level 0, left from the composition before; step 1 the
    // result's level 0, kept for a repeated step 3 until step 0; step 3 step 1's detail level
    // 0, whose level takes the former result where it has the size, a buffer not yet written
    // otherwise. Step 2 keeps the buffer its own level gave back.
    if (step == 2) return;
    // Only step 3 reads the result's level 0: at the first step 0 the pyramid has no levels yet.
    if (step == 3 && !varnoth::SameGeometry(handedOver, m_resultPyr.GetLevel(0))) {
        const CImage& finest = m_resultPyr.GetLevel(0);
        handedOver = CImage(finest.GetWidth(), finest.GetHeight(), finest.GetBitCount());
    }
    ExchangeFinest(handedOver, step == 0 ? m_inputPyr[2] : step == 1 ? m_resultPyr : m_inputPyr[1]);
}
