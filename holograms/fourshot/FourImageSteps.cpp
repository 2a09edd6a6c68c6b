// Stepwise four-image glare removal: the four shots arrive one per call; each call folds
// its Laplacian pyramid into per-pixel running statistics kept in the remover's member
// pyramids, and the fourth call decides the result pyramid and collapses it.
#include <cstring>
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

using varnoth::holograms::CopyPixel;
using varnoth::holograms::kLevels;
using varnoth::holograms::MaxChannel;
using varnoth::holograms::MinChannel;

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

}  // namespace varnoth::holograms

namespace {

constexpr int kMapLevels = kLevels - 1;

struct StateMaps {
    CPyramid* sat;
    CPyramid* minBright;
    CPyramid* minBrightIdx;
    CPyramid* secBright;
    CPyramid* secBrightIdx;
    CPyramid* maxPeak;
    CPyramid* maxPeakIdx;
    CPyramid* minPeak;
    CPyramid* minPeakIdx;

    CPyramid* all(int i) const {
        CPyramid* const list[9] = {sat, minBright, minBrightIdx, secBright, secBrightIdx,
                                   maxPeak, maxPeakIdx, minPeak, minPeakIdx};
        return list[i];
    }
};

// Sizes the maps for the step-0 image (nothing is reallocated when the geometry is the
// same). Their statistics are not reset here: step 0 folds every pixel of every level as if
// onto the reset state (FoldFrom::kReset), writing the rows it can change, and step 1 takes
// the other rows as step 0 left them (FoldFrom::kAfterReset) and writes every row, which
// spares a pass that would clear them first.
void SizeMaps(const StateMaps& maps, int width, int height) {
    for (int i = 0; i < 9; ++i) maps.all(i)->Init(width, height, 1, kMapLevels);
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

// Where step 3 collapses level 0 of its result as each row is decided: the expanded
// collapsed level 1 is added to the row and the sum written to the delivered image's row.
struct FinestCollapse {
    const CImage& collapsed1;
    CImage& out;
    size_t scratchSize;
};

// Folds row y of one level of the step's shot into the maps and, at step 3, decides it
// (and with `collapse`, level 0 of step 3, collapses it into collapse->out). `gauss` is the
// step's Gaussian level (at level 0 the step's image itself). `stepDetail`, when given, is
// the step's detail row, made by the caller instead of stored in its pyramid.
void FoldRow(const StateMaps& maps, const CPyramid inputs[4], const CImage& gauss, CPyramid& result, int step,
             int level, const FinestCollapse* collapse, int y, const unsigned char* stepDetail = nullptr) {
    const int width = gauss.GetWidth();
    uint8_t* row[9];
    for (int i = 0; i < 9; ++i) row[i] = varnoth::RowOf(maps.all(i)->GetLevel(level), y);
    const unsigned char* bright = varnoth::RowOf(gauss, y);
    // Before step 3 only the current step's pyramid is read (the others may not exist yet).
    const unsigned char* detailRow[4] = {nullptr, nullptr, nullptr, nullptr};
    for (int i = 0; i < 4; ++i)
        if (i == step || step == 3) detailRow[i] = varnoth::RowOf(inputs[i].GetLevel(level), y);
    if (stepDetail != nullptr) detailRow[step] = stepDetail;
    // Every pixel is independent: the whole row is folded, then (step 3) decided.
    // Step 0 folds onto the reset state and leaves five rows it cannot change unwritten;
    // step 1 takes those five as step 0 left them (FoldFrom).
    const varnoth::holograms::FoldFrom from = step == 0   ? varnoth::holograms::FoldFrom::kReset
                                              : step == 1 ? varnoth::holograms::FoldFrom::kAfterReset
                                                          : varnoth::holograms::FoldFrom::kMaps;
    varnoth::holograms::FoldRowFast(row, step, bright, detailRow[step], width, from);
    if (step != 3) return;
    CImage& decided = result.GetLevel(level);
    varnoth::holograms::DecideRowFast(row, detailRow, varnoth::RowOf(decided, y), width);
    if (collapse == nullptr) return;
    // The expansion rows, kept per worker thread so that no row allocates.
    thread_local std::vector<int16_t> scratch;
    if (scratch.size() < collapse->scratchSize) scratch.resize(collapse->scratchSize);
    varnoth::pyramid::ExpandCombineRow(varnoth::RowOf(decided, y), collapse->collapsed1, width, decided.GetHeight(),
                                       static_cast<size_t>(decided.GetSpan()), y, true, scratch.data(),
                                       varnoth::RowOf(collapse->out, y));
}

void FoldLevel(const StateMaps& maps, const CPyramid inputs[4], const CImage& gauss, CPyramid& result, int step,
               int level, const FinestCollapse* collapse = nullptr) {
    // Nine one-byte maps and the step's brightness and detail rows; at step 3 four detail rows more.
    varnoth::ForEachRowBand(0, gauss.GetHeight(), 27 * static_cast<int64_t>(gauss.GetWidth()), [&](int begin, int end) {
        for (int y = begin; y < end; ++y) FoldRow(maps, inputs, gauss, result, step, level, collapse, y);
    });
}

// The step's Laplacian pyramid in `pyr` but for level 0, and its Gaussian levels 1.. in
// `gauss`: the same bytes as copying the image into a pyramid and MakeLaplacian(gauss), with
// the Gaussian levels reduced into `gauss` directly. Level 0 is left to FinishFinestAndFold.
void BuildCoarseLaplacian(const CImage& image, CPyramid& pyr, CPyramid& gauss, varnoth::holograms::FilterWork& work) {
    pyr.Init(image.GetWidth(), image.GetHeight(), 3, kLevels);
    gauss.Init(image.GetWidth(), image.GetHeight(), 3, kLevels);
    int16_t* rows = work.Fit(pyr.GetLevel(0));
    gauss.Reduce(image, gauss.GetLevel(1));
    for (int k = 2; k < kLevels; ++k) gauss.Reduce(gauss.GetLevel(k - 1), gauss.GetLevel(k));
    const CImage& coarsest = gauss.GetLevel(kLevels - 1);
    std::memcpy(pyr.GetLevel(kLevels - 1).GetBits(), coarsest.GetBits(), coarsest.GetSize());
    for (int k = 1; k + 1 < kLevels; ++k)
        varnoth::holograms::LaplacianLevel(pyr, gauss.GetLevel(k), gauss.GetLevel(k + 1), pyr.GetLevel(k), rows,
                                           work.size);
    pyr.ForceType(CPyramid::PyrLaplacian);
}

// Level 0 of the step's Laplacian pyramid, each row folded (and at step 3 decided) as soon
// as it is made, while it and the image's row are still in cache.
void FinishFinestAndFold(const StateMaps& maps, CPyramid inputs[4], const CImage& image, const CPyramid& gauss,
                         CPyramid& result, int step, const FinestCollapse* collapse,
                         varnoth::holograms::FilterWork& work) {
    CPyramid& pyr = inputs[step];
    varnoth::holograms::LaplacianLevel(pyr, image, gauss.GetLevel(1), pyr.GetLevel(0), work.data.get(), work.size,
                                       [&](int y) { FoldRow(maps, inputs, image, result, step, 0, collapse, y); });
}

// Step 3's level 0 where it is collapsed as it is decided: its own detail rows are made
// from the image into the worker's row and folded, decided and collapsed at once, never
// stored (no later step reads them; a repeated step 3 delivers the result pyramid again).
void FoldFinestOfLastStep(const StateMaps& maps, CPyramid inputs[4], const CImage& image, const CPyramid& gauss,
                          CPyramid& result, const FinestCollapse& collapse) {
    const CImage& gauss1 = gauss.GetLevel(1);
    const size_t scratchSize = varnoth::pyramid::ExpandDifferenceRowWork(gauss1, image);
    // The folded rows as FoldLevel counts them.
    varnoth::ForEachRowBand(0, image.GetHeight(), 27 * static_cast<int64_t>(image.GetWidth()), [&](int begin, int end) {
        // Kept per worker thread so that no band allocates; a detail row is written with its
        // padding, the image's span of bytes.
        thread_local std::vector<int16_t> scratch;
        thread_local std::vector<unsigned char> detail;
        if (scratch.size() < scratchSize) scratch.resize(scratchSize);
        if (detail.size() < static_cast<size_t>(image.GetSpan())) detail.resize(static_cast<size_t>(image.GetSpan()));
        for (int y = begin; y < end; ++y) {
            varnoth::pyramid::ExpandDifferenceRow(image, gauss1, y, scratch.data(), detail.data());
            FoldRow(maps, inputs, image, result, 3, 0, &collapse, y, detail.data());
        }
    });
}

// Levels 1.. of `delivery` = those of step 3's result, collapsed down to level 1.
void CollapseCoarseCopy(const CPyramid& resultPyr, CPyramid& delivery, varnoth::holograms::FilterWork& work) {
    const CImage& finest = resultPyr.GetLevel(0);
    delivery.Init(finest.GetWidth(), finest.GetHeight(), 3, kLevels);
    for (int k = 1; k < kLevels; ++k) {
        const CImage& level = resultPyr.GetLevel(k);
        std::memcpy(delivery.GetLevel(k).GetBits(), level.GetBits(), level.GetSize());
    }
    varnoth::holograms::CollapseCoarseLevels(delivery, work);
}

// Collapsed from a copy: the member pyramid stays Laplacian, so a repeated step 3 can
// deliver it again. The copy is kept: assigning a pyramid of the same geometry reuses its
// levels.
void DeliverStepResult(const CPyramid& resultPyr, CPyramid& collapsed, CImage& result) {
    collapsed = resultPyr;
    varnoth::holograms::CollapseInto(collapsed, result);
}

}  // namespace

void CHologramsRemove::HologramsRemove4ImgInSteps(const CImage& image, uint16_t step, CImage& result) {
    if (step > 3) {
        Trace(L"HologramsRemove4ImgInSteps: step %d is not 0 to 3; ignored\n", static_cast<int>(step));
        return;
    }
    if (step == 0) {
        if (image.GetBitCount() != 24 ||
            !varnoth::pyramid::ReducibleToLevels(image.GetWidth(), image.GetHeight(), kLevels)) {
            Trace(L"HologramsRemove4ImgInSteps: step 0 needs a 24-bit image of at least 65 x 65; ignored\n");
            return;
        }
    } else {
        // Step s follows step s - 1 (or repeats the latest step) of the composition that
        // the latest step 0 started, with an image of the same size.
        if (m_lastStep < 0 || (step != m_lastStep + 1 && step != m_lastStep)) {
            Trace(L"HologramsRemove4ImgInSteps: step %d out of order (latest step %d); ignored\n",
                  static_cast<int>(step), m_lastStep);
            return;
        }
        const CImage& first = m_resultPyr.GetLevel(0);
        if (image.GetBitCount() != 24 || image.GetWidth() != first.GetWidth() ||
            image.GetHeight() != first.GetHeight()) {
            Trace(L"HologramsRemove4ImgInSteps: step %d image differs from the step-0 image; ignored\n",
                  static_cast<int>(step));
            return;
        }
        if (step == m_lastStep) {
            // A repeated step must not fold its image a second time (saturation would count
            // twice and a candidate could displace itself): step 3 hands back the latest
            // composition again, steps 1 and 2 change nothing.
            if (step == 3) {
                DeliverStepResult(m_resultPyr, m_stepsDelivery, result);
            } else {
                Trace(L"HologramsRemove4ImgInSteps: step %d repeated; ignored\n", static_cast<int>(step));
            }
            return;
        }
    }

    // Until this step completes the members are in flux: if it throws (out of memory), later
    // steps 1 to 3 are refused until a new step 0.
    m_lastStep = -1;
    varnoth::holograms::FilterWork& work = FourImagePyramids().stepsWork;
    BuildCoarseLaplacian(image, m_inputPyr[step], m_inputGauss, work);
    const StateMaps maps{&m_satInfo, &m_minBright, &m_minBrightIdx, &m_secBright, &m_secBrightIdx,
                         &m_maxPeak, &m_maxPeakIdx, &m_minPeak,     &m_minPeakIdx};
    if (step == 0) {
        m_resultPyr.Init(image.GetWidth(), image.GetHeight(), 3, kLevels);
        m_resultPyr.ForceType(CPyramid::PyrLaplacian);
        const CImage& coarse = m_inputPyr[0].GetLevel(kLevels - 1);
        std::memcpy(m_resultPyr.GetLevel(kLevels - 1).GetBits(), coarse.GetBits(), coarse.GetSize());
        SizeMaps(maps, image.GetWidth(), image.GetHeight());
    } else if (step == 1) {
        SettleCoarsest(m_resultPyr.GetLevel(kLevels - 1), m_inputPyr[1].GetLevel(kLevels - 1));
    }
    for (int level = kMapLevels - 1; level >= 1; --level)
        FoldLevel(maps, m_inputPyr, m_inputGauss.GetLevel(level), m_resultPyr, step, level);
    const bool collapseFinest =
        step == 3 && varnoth::pyramid::ExpandGeometryOk(m_resultPyr.GetLevel(1), m_resultPyr.GetLevel(0));
    if (!collapseFinest) {
        FinishFinestAndFold(maps, m_inputPyr, image, m_inputGauss, m_resultPyr, step, nullptr, work);
        m_lastStep = step;
        if (step == 3) DeliverStepResult(m_resultPyr, m_stepsDelivery, result);
        return;
    }
    // Step 3: levels 1.. collapsed first, so that level 0 is collapsed row by row as it is
    // decided instead of being copied and read back. m_resultPyr stays Laplacian for a
    // repeated step 3.
    CollapseCoarseCopy(m_resultPyr, m_stepsDelivery, work);
    const FinestCollapse collapse{
        m_stepsDelivery.GetLevel(1), m_stepsDelivery.GetLevel(0),
        varnoth::pyramid::ExpandDifferenceRowWork(m_stepsDelivery.GetLevel(1), m_stepsDelivery.GetLevel(0))};
    if (varnoth::pyramid::ExpandGeometryOk(m_inputGauss.GetLevel(1), image))
        FoldFinestOfLastStep(maps, m_inputPyr, image, m_inputGauss, m_resultPyr, collapse);
    else
        FinishFinestAndFold(maps, m_inputPyr, image, m_inputGauss, m_resultPyr, step, &collapse, work);
    m_lastStep = step;
    m_stepsDelivery.ForceType(CPyramid::PyrGaussian);
    varnoth::holograms::CollapseInto(m_stepsDelivery, result);  // already collapsed: only the hand-over
}

