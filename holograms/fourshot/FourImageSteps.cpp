// Stepwise four-image glare removal: the four shots arrive one per call; the first three
// calls keep their Laplacian pyramid and the brightness of its Gaussian levels, and the
// fourth folds all four candidates into per-pixel running statistics row by row, decides
// the result pyramid and collapses it.
#include <cstring>
#include <functional>
#include <vector>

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

// Level 6 of the result: the darker of the step-0 and step-1 pixels (step 0 on ties).
void SettleCoarsest(CImage& result, const CImage& second) {
    for (int y = 0; y < result.GetHeight(); ++y) {
        unsigned char* out = varnoth::RowOf(result, y);
        const unsigned char* in = varnoth::RowOf(second, y);
        for (int x = 0; x < result.GetWidth(); ++x)
            if (MaxChannel(in + 3 * x) < MaxChannel(out + 3 * x)) CopyPixel(out + 3 * x, in + 3 * x);
    }
}

// Where step 3 collapses level 0 of its result as each row is decided: the expanded
// collapsed level 1 is added to the row and the sum written to the delivered image's row.
struct FinestCollapse {
    const CImage& collapsed1;
    CImage& out;
    size_t scratchSize;
};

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
// the result's row (and with `collapse`, level 0, collapsed into collapse->out). `bright` is
// step 3's Gaussian row (at level 0 its image's row) and `ownDetail` its detail row.
void FoldAndDecideRow(const EarlierSteps& earlier, int level, int y, int width, const unsigned char* bright,
                      const unsigned char* ownDetail, CPyramid& result, const FinestCollapse* collapse) {
    const unsigned char* detail[4];
    const unsigned char* brightness[3];
    for (int s = 0; s < 3; ++s) {
        detail[s] = varnoth::RowOf(earlier.detail[s].GetLevel(level), y);
        brightness[s] = varnoth::RowOf(earlier.brightness[s].GetLevel(level), y);
    }
    detail[3] = ownDetail;
    CImage& decided = result.GetLevel(level);
    FoldFourAndDecideRowFast(brightness, bright, detail, varnoth::RowOf(decided, y), width);
    if (collapse == nullptr) return;
    // The expansion rows, kept per worker thread so that no row allocates.
    thread_local std::vector<int16_t> scratch;
    if (scratch.size() < collapse->scratchSize) scratch.resize(collapse->scratchSize);
    varnoth::pyramid::ExpandCombineRow(varnoth::RowOf(decided, y), collapse->collapsed1, width, decided.GetHeight(),
                                       static_cast<size_t>(decided.GetSpan()), y, true, scratch.data(),
                                       varnoth::RowOf(collapse->out, y));
}

// Bytes a row of step 3 touches, a pixel: the earlier steps' three brightness bytes, four
// detail pixels and step 3's own Gaussian pixel (3 bytes each) read, a result pixel (3)
// written. Only the split into bands depends on it.
int64_t LastStepRowBytes(int width) { return 21 * static_cast<int64_t>(width); }
// What is done with row y of Laplacian level k (1..5) of a step as soon as it is made, while
// it and its Gaussian row are in cache.
using CoarseRowUse = std::function<void(int level, int y)>;

// Steps 0 to 2: the brightness of the Gaussian row (3 bytes a pixel read, 1 written).
CoarseRowUse KeepCoarseBrightness(const CPyramid& gauss, CPyramid& brightness) {
    return [&gauss, &brightness](int level, int y) {
        const CImage& g = gauss.GetLevel(level);
        BrightnessRowFast(varnoth::RowOf(g, y), varnoth::RowOf(brightness.GetLevel(level), y),
                                              g.GetWidth());
    };
}

// Step 3: the row of the result's level, folded and decided.
CoarseRowUse DecideCoarseRow(const EarlierSteps& earlier, const CPyramid& own, const CPyramid& gauss,
                             CPyramid& result) {
    return [&earlier, &own, &gauss, &result](int level, int y) {
        const CImage& g = gauss.GetLevel(level);
        FoldAndDecideRow(earlier, level, y, g.GetWidth(), varnoth::RowOf(g, y), varnoth::RowOf(own.GetLevel(level), y),
                         result, nullptr);
    };
}

// The step's Laplacian pyramid in `pyr` but for level 0, and its Gaussian levels 1.. in
// `gauss`: the same bytes as copying the image into a pyramid and MakeLaplacian(gauss), with
// the Gaussian levels reduced into `gauss` directly; each row of levels 1..5 is handed to
// `use` once made. Level 0 is left to the caller.
void BuildCoarseLaplacian(const CImage& image, CPyramid& pyr, CPyramid& gauss, FilterWork& work,
                          const CoarseRowUse& use) {
    pyr.Init(image.GetWidth(), image.GetHeight(), 3, kLevels);
    gauss.Init(image.GetWidth(), image.GetHeight(), 3, kLevels);
    int16_t* rows = work.Fit(pyr.GetLevel(0));
    gauss.Reduce(image, gauss.GetLevel(1));
    for (int k = 2; k < kLevels; ++k) gauss.Reduce(gauss.GetLevel(k - 1), gauss.GetLevel(k));
    const CImage& coarsest = gauss.GetLevel(kLevels - 1);
    std::memcpy(pyr.GetLevel(kLevels - 1).GetBits(), coarsest.GetBits(), coarsest.GetSize());
    for (int k = 1; k + 1 < kLevels; ++k)
        LaplacianLevel(pyr, gauss.GetLevel(k), gauss.GetLevel(k + 1), pyr.GetLevel(k), rows,
                                           work.size, [&use, k](int y) { use(k, y); });
    pyr.ForceType(CPyramid::PyrLaplacian);
}

// Level 0 of an earlier step's Laplacian pyramid, with the brightness of each image row
// kept as the row is made, while it is in cache.
void FinishFinestOfEarlierStep(CPyramid& pyr, const CImage& image, const CPyramid& gauss, CPyramid& brightness,
                               FilterWork& work) {
    CImage& bright0 = brightness.GetLevel(0);
    LaplacianLevel(pyr, image, gauss.GetLevel(1), pyr.GetLevel(0), work.data.get(), work.size,
                                       [&](int y) {
                                           BrightnessRowFast(
                                               varnoth::RowOf(image, y), varnoth::RowOf(bright0, y), image.GetWidth());
                                       });
}

// Step 3's level 0 where it is collapsed as it is decided: its own detail rows are made
// from the image into the worker's row and folded, decided and collapsed at once, never
// stored (no later step reads them; a repeated step 3 delivers the result pyramid again).
void DecideAndCollapseFinest(const EarlierSteps& earlier, const CImage& image, const CPyramid& gauss,
                             CPyramid& result, const FinestCollapse& collapse) {
    const CImage& gauss1 = gauss.GetLevel(1);
    const size_t scratchSize = varnoth::pyramid::ExpandDifferenceRowWork(gauss1, image);
    varnoth::ForEachRowBand(0, image.GetHeight(), LastStepRowBytes(image.GetWidth()), [&](int begin, int end) {
        // Kept per worker thread so that no band allocates; a detail row is written with its
        // padding, the image's span of bytes.
        thread_local std::vector<int16_t> scratch;
        thread_local std::vector<unsigned char> detail;
        if (scratch.size() < scratchSize) scratch.resize(scratchSize);
        if (detail.size() < static_cast<size_t>(image.GetSpan())) detail.resize(static_cast<size_t>(image.GetSpan()));
        for (int y = begin; y < end; ++y) {
            varnoth::pyramid::ExpandDifferenceRow(image, gauss1, y, scratch.data(), detail.data());
            FoldAndDecideRow(earlier, 0, y, image.GetWidth(), varnoth::RowOf(image, y), detail.data(), result,
                             &collapse);
        }
    });
}

// Step 3's level 0 stored in its pyramid, each row folded and decided once it is made (where
// the levels' geometry leaves no row-by-row collapse).
void DecideStoredFinest(const EarlierSteps& earlier, CPyramid& own, const CImage& image, const CPyramid& gauss,
                        CPyramid& result, const FinestCollapse* collapse, FilterWork& work) {
    LaplacianLevel(own, image, gauss.GetLevel(1), own.GetLevel(0), work.data.get(), work.size,
                                       [&](int y) {
                                           FoldAndDecideRow(earlier, 0, y, image.GetWidth(), varnoth::RowOf(image, y),
                                                            varnoth::RowOf(own.GetLevel(0), y), result, collapse);
                                       });
}

// Levels 1.. of `delivery` = those of step 3's result, collapsed down to level 1.
void CollapseCoarseCopy(const CPyramid& resultPyr, CPyramid& delivery, FilterWork& work) {
    const CImage& finest = resultPyr.GetLevel(0);
    delivery.Init(finest.GetWidth(), finest.GetHeight(), 3, kLevels);
    for (int k = 1; k < kLevels; ++k) {
        const CImage& level = resultPyr.GetLevel(k);
        std::memcpy(delivery.GetLevel(k).GetBits(), level.GetBits(), level.GetSize());
    }
    CollapseCoarseLevels(delivery, work);
}

// Collapsed from a copy: the member pyramid stays Laplacian, so a repeated step 3 can
// deliver it again. The copy is kept: assigning a pyramid of the same geometry reuses its
// levels.
void DeliverStepResult(const CPyramid& resultPyr, CPyramid& collapsed, CImage& result) {
    collapsed = resultPyr;
    CollapseInto(collapsed, result);
}

}  // namespace
}  // namespace varnoth::holograms

void CHologramsRemove::HologramsRemove4ImgInSteps(const CImage& image, uint16_t step, CImage& result) {
    const wchar_t* const operation = L"HologramsRemove4ImgInSteps";
    if (step > 3 && varnoth::Refuse(operation, "step %d is not 0 to 3", static_cast<int>(step))) return;
    if (step == 0) {
        if (!varnoth::RequireDepth(operation, "the step-0 image", image, {24}) ||
            !varnoth::pyramid::RequireReducible(operation, image, kLevels))
            return;
    } else {
        // Step s follows step s - 1 (or repeats the latest step) of the composition that
        // the latest step 0 started, with an image of the same size.
        if (m_lastStep < 0 || (step != m_lastStep + 1 && step != m_lastStep)) {
            varnoth::Refuse(operation, "step %d out of order (latest step %d)", static_cast<int>(step), m_lastStep);
            return;
        }
        const CImage& first = m_resultPyr.GetLevel(0);
        if (!varnoth::RequireDepth(operation, "the step image", image, {24}) ||
            !varnoth::RequireSameSize(operation, "the step-0 image", first, "the step image", image))
            return;
        if (step == m_lastStep) {
            // A repeated step must not fold its image a second time (saturation would count
            // twice and a candidate could displace itself): step 3 hands back the latest
            // composition again, steps 1 and 2 change nothing.
            if (step == 3) {
                DeliverStepResult(m_resultPyr, m_stepsDelivery, result);
            } else {
                varnoth::Refuse(operation, "step %d repeated", static_cast<int>(step));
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
    const EarlierSteps earlier{m_inputPyr, brightness};
    BuildCoarseLaplacian(image, m_inputPyr[step], m_inputGauss, work,
                         step < 3 ? KeepCoarseBrightness(m_inputGauss, brightness[step])
                                  : DecideCoarseRow(earlier, m_inputPyr[3], m_inputGauss, m_resultPyr));
    if (step == 0) {
        m_resultPyr.Init(image.GetWidth(), image.GetHeight(), 3, kLevels);
        m_resultPyr.ForceType(CPyramid::PyrLaplacian);
        const CImage& coarse = m_inputPyr[0].GetLevel(kLevels - 1);
        std::memcpy(m_resultPyr.GetLevel(kLevels - 1).GetBits(), coarse.GetBits(), coarse.GetSize());
    } else if (step == 1) {
        SettleCoarsest(m_resultPyr.GetLevel(kLevels - 1), m_inputPyr[1].GetLevel(kLevels - 1));
    }
    if (step < 3) {
        FinishFinestOfEarlierStep(m_inputPyr[step], image, m_inputGauss, brightness[step], work);
        m_lastStep = step;
        return;
    }
    if (!varnoth::pyramid::ExpandGeometryOk(m_resultPyr.GetLevel(1), m_resultPyr.GetLevel(0))) {
        DecideStoredFinest(earlier, m_inputPyr[3], image, m_inputGauss, m_resultPyr, nullptr, work);
        m_lastStep = step;
        DeliverStepResult(m_resultPyr, m_stepsDelivery, result);
        return;
    }
    // Levels 1.. collapsed first, so that level 0 is collapsed row by row as it is decided
    // instead of being copied and read back. m_resultPyr stays Laplacian for a repeated
    // step 3.
    CollapseCoarseCopy(m_resultPyr, m_stepsDelivery, work);
    const FinestCollapse collapse{
        m_stepsDelivery.GetLevel(1), m_stepsDelivery.GetLevel(0),
        varnoth::pyramid::ExpandDifferenceRowWork(m_stepsDelivery.GetLevel(1), m_stepsDelivery.GetLevel(0))};
    if (varnoth::pyramid::ExpandGeometryOk(m_inputGauss.GetLevel(1), image))
        DecideAndCollapseFinest(earlier, image, m_inputGauss, m_resultPyr, collapse);
    else
        DecideStoredFinest(earlier, m_inputPyr[3], image, m_inputGauss, m_resultPyr, &collapse, work);
    m_lastStep = step;
    m_stepsDelivery.ForceType(CPyramid::PyrGaussian);
    CollapseInto(m_stepsDelivery, result);  // already collapsed: only the hand-over
}

