// Four-image glare removal inside Laplacian pyramids: every pixel of every level of the
// result is chosen or synthesised from the four candidates by brightness (of the Gaussian
// level), saturation and detail strength (of the Laplacian level).
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <utility>
#include <vector>

#include "frame/ImageRowsInternal.h"
#include "holograms/fourshot/FourImageInternal.h"
#include "holograms/fourshot/FourImagePyramidInternal.h"
#include "holograms/HologramsRemove.h"
#include "frame/ImageArithmetic.h"
#include "imagelib/Parallel.h"
#include "pyramid/FiltersInternal.h"
#include "imagelib/StopWatch.h"
#include "imagelib/Trace.h"

// The member functions below are defined outside the namespace of their helpers.
using namespace varnoth::holograms;

namespace varnoth::holograms {

void BrightnessRowPlain(const unsigned char* pixels, unsigned char* out, int begin, int end) {
    for (int x = begin; x < end; ++x) out[x] = static_cast<unsigned char>(MaxChannel(pixels + 3 * x));
}

// Every pixel of a brightness image is written on each use and its row padding never is,
// so a kept one of the right size is not cleared again.
void SizeBrightness(CImage& bright, int width, int height) {
    if (!HasGeometry(bright, width, height, 8)) bright.Reallocate(width, height, 8);
}

// out[x] = largest channel of every pixel of `image`, rows split over the workers.
void BrightnessImage(const CImage& image, CImage& bright) {
    SizeBrightness(bright, image.GetWidth(), image.GetHeight());
    varnoth::ForEachRowBand(0, image.GetHeight(), 4 * static_cast<int64_t>(image.GetWidth()), [&](int begin, int end) {
        for (int y = begin; y < end; ++y)
            BrightnessRowFast(varnoth::RowOf(image, y), varnoth::RowOf(bright, y), image.GetWidth());
    });
}

void LaplacianLevel(CPyramid& pyr, const CImage& fine, const CImage& coarse, CImage& target, int16_t* work,
                    size_t workSize, const std::function<void(int)>& afterRow) {
    if (varnoth::pyramid::ExpandGeometryOk(coarse, target) &&
        varnoth::pyramid::FilterWorkNeed(coarse, target) <= workSize &&
        varnoth::pyramid::ExpandDifferenceFast(fine, coarse, target, work, workSize, afterRow))
        return;
    CImage expanded(target.GetWidth(), target.GetHeight(), target.GetBitCount());
    pyr.Expand(coarse, expanded);
    ImageSubtract(fine, expanded, target);
    if (afterRow)
        for (int y = 0; y < target.GetHeight(); ++y) afterRow(y);
}

namespace {

// Levels 2.. of candidate i's Gaussian pyramid, reduced from its level 1, and their
// brightness (levels 0 and 1 take theirs from their rows as they are made, or in
// BuildFinestLaplacians where they are stored).
void ReduceCoarserGaussians(CandidatePyramids& c, int i) {
    CPyramid& pyr = c.laplacian[i];
    for (int k = 2; k < kLevels; ++k) pyr.Reduce(pyr.GetLevel(k - 1), pyr.GetLevel(k));
    for (int k = 2; k < kLevels; ++k) BrightnessImage(pyr.GetLevel(k), c.brightness[i][k]);
}

}  // namespace

void SizeCandidatePyramids(const CImage* const images[4], CandidatePyramids& c) {
    // The levels are allocated here, on the calling thread: a level a composition never
    // writes (level 0, where the finest level is made from the shots) then stays untouched.
    // Allocated on a worker, whose allocator arena clears such a block when the process has
    // freed blocks as large before (as decoding the shots does), it would take memory too.
    for (int i = 0; i < 4; ++i) {
        c.laplacian[i].Init(images[i]->GetWidth(), images[i]->GetHeight(), 3, kLevels);
        c.work[i].Fit(c.laplacian[i].GetLevel(0));
    }
}

void BuildCandidateGaussians(const CImage* const images[4], CandidatePyramids& c) {
    SizeCandidatePyramids(images, c);
    // Distinct pyramids share nothing, so the four run side by side; each one's filters split
    // their rows further. Level 0 is not copied in: level 1 is reduced from the caller's
    // image, since the finest level is composed straight from the shots or differenced
    // against them.
    imagelib::TaskGroup tasks;
    for (int i = 0; i < 4; ++i)
        tasks.Run([&c, &images, i] {
            c.laplacian[i].Reduce(*images[i], c.laplacian[i].GetLevel(1));
            ReduceCoarserGaussians(c, i);
        });
    tasks.Wait();
}

void FinishCandidateGaussians(CandidatePyramids& c) {
    imagelib::TaskGroup tasks;
    for (int i = 0; i < 4; ++i) tasks.Run([&c, i] { ReduceCoarserGaussians(c, i); });
    tasks.Wait();
}

bool DetailRowsMadePossible(const CImage* const images[4], const CandidatePyramids& c) {
    for (int i = 0; i < 4; ++i) {
        const CPyramid& pyr = c.laplacian[i];
        if (!varnoth::pyramid::ExpandGeometryOk(pyr.GetLevel(1), *images[i]) ||
            !varnoth::pyramid::ExpandGeometryOk(pyr.GetLevel(2), pyr.GetLevel(1)))
            return false;
    }
    return true;
}

bool LevelOneReducible(const CImage* const shots[4], const CandidatePyramids& c) {
    for (int i = 0; i < 4; ++i)
        if (!varnoth::pyramid::ReduceGeometryOk(*shots[i], c.laplacian[i].GetLevel(1))) return false;
    return true;
}

void ReduceLevelOneWithFinestRows(const CImage* const shots[4], CandidatePyramids& c, int64_t finestRowBytes,
                                  const std::function<void(int slots)>& slots,
                                  const std::function<void(MadeDetailRows& rows, int t, int slot)>& finestRow) {
    const int width = shots[0]->GetWidth(), height = shots[0]->GetHeight();
    const int height1 = c.laplacian[0].GetLevel(1).GetHeight();
    // The finest rows by the last level-1 row they read (rows are made in that order).
    std::vector<std::vector<int>> finestAfter(static_cast<size_t>(height1));
    for (int t = 0; t < height; ++t)
        finestAfter[static_cast<size_t>(varnoth::pyramid::ExpandSourceRows(t, height, height1).second)].push_back(t);
    const size_t reduceScratch = varnoth::pyramid::ReduceRowWork(*shots[0]);
    const GaussianLevels fine(shots, c, 0), coarse(shots, c, 1);
    // A level-1 row reads five shot rows of each shot, then two finest rows are passed.
    const varnoth::BandPlan plan = varnoth::PlanBands(0, height1, 2 * finestRowBytes + 60 * int64_t(width));
    slots(plan.bands + 1);
    std::vector<std::vector<int>> deferred(static_cast<size_t>(plan.bands));
    varnoth::RunBands(plan, [&](int begin, int end, int band) {
        // Kept per worker thread so that no band allocates.
        thread_local std::vector<int16_t> scratch;
        if (scratch.size() < reduceScratch) scratch.resize(reduceScratch);
        MadeDetailRows rows(fine.image, coarse.image);
        for (int r = begin; r < end; ++r) {
            for (int i = 0; i < 4; ++i)
                varnoth::pyramid::ReduceRow(*shots[i], c.laplacian[i].GetLevel(1), r, scratch.data());
            for (int t : finestAfter[static_cast<size_t>(r)]) {
                if (varnoth::pyramid::ExpandSourceRows(t, height, height1).first < begin)
                    deferred[static_cast<size_t>(band)].push_back(t);
                else
                    finestRow(rows, t, band);
            }
        }
    });
    MadeDetailRows rows(fine.image, coarse.image);
    for (const std::vector<int>& band : deferred)
        for (int t : band) finestRow(rows, t, plan.bands);
}

void BuildFinestLaplacians(const CImage* const images[4], CandidatePyramids& c) {
    for (int i = 0; i < 4; ++i) {
        const CImage& image = *images[i];
        CPyramid& pyr = c.laplacian[i];
        CImage& bright0 = c.brightness[i][0];
        SizeBrightness(bright0, image.GetWidth(), image.GetHeight());
        // Level 0's brightness is taken from each row of the shot as its difference is made,
        // so that the largest image is read once there instead of twice.
        LaplacianLevel(pyr, image, pyr.GetLevel(1), pyr.GetLevel(0), c.work[i].data.get(), c.work[i].size, [&](int y) {
            BrightnessRowFast(varnoth::RowOf(image, y), varnoth::RowOf(bright0, y), image.GetWidth());
        });
        BrightnessImage(pyr.GetLevel(1), c.brightness[i][1]);
    }
}

void FinishCandidateLaplacians(CandidatePyramids& c, int first) {
    imagelib::TaskGroup tasks;
    for (int i = 0; i < 4; ++i) {
        tasks.Run([&c, i, first] {
            CPyramid& pyr = c.laplacian[i];
            for (int k = first; k + 1 < kLevels; ++k)
                LaplacianLevel(pyr, pyr.GetLevel(k), pyr.GetLevel(k + 1), pyr.GetLevel(k), c.work[i].data.get(),
                               c.work[i].size);
            pyr.ForceType(CPyramid::PyrLaplacian);
        });
    }
    tasks.Wait();
}

MadeDetailRows::MadeDetailRows(const CImage* const fine[4], const CImage* const coarse[4]) {
    const size_t scratchSize = varnoth::pyramid::ExpandDifferenceRowWork(*coarse[0], *fine[0]);
    thread_local std::vector<int16_t> scratch;
    thread_local std::vector<unsigned char> rows;
    if (scratch.size() < scratchSize) scratch.resize(scratchSize);
    // A detail row is written with its padding: a fine image's span of bytes.
    const size_t width = static_cast<size_t>(fine[0]->GetWidth());
    const size_t span = static_cast<size_t>(fine[0]->GetSpan());
    if (rows.size() < 4 * (span + width)) rows.resize(4 * (span + width));
    m_scratch = scratch.data();
    for (int i = 0; i < 4; ++i) {
        m_fine[i] = fine[i];
        m_coarse[i] = coarse[i];
        lap[i] = m_lap[i] = rows.data() + span * static_cast<size_t>(i);
        bright[i] = m_bright[i] = rows.data() + 4 * span + width * static_cast<size_t>(i);
    }
}

void MadeDetailRows::Fill(int y) {
    for (int i = 0; i < 4; ++i)
        BrightnessRowFast(varnoth::RowOf(*m_fine[i], y), m_bright[i], m_fine[i]->GetWidth());
    FillDetail(y);
}

void MadeDetailRows::FillDetail(int y) {
    for (int i = 0; i < 4; ++i) varnoth::pyramid::ExpandDifferenceRow(*m_fine[i], *m_coarse[i], y, m_scratch, m_lap[i]);
    if (y + 1 < m_fine[0]->GetHeight())
        for (int i = 0; i < 4; ++i) varnoth::PrefetchRow(*m_fine[i], y + 1);
}

int16_t* FilterWork::Fit(const CImage& level0) {
    const size_t need = level0.GetSize();
    if (size != need) {
        data.reset(new int16_t[need]);
        size = need;
    }
    return data.get();
}

void CollapseCoarseLevels(CPyramid& result, FilterWork& work) {
    int16_t* rows = work.Fit(result.GetLevel(0));
    for (int k = kLevels - 2; k >= 1; --k) {
        const CImage& coarse = result.GetLevel(k + 1);
        CImage& target = result.GetLevel(k);
        if (varnoth::pyramid::ExpandGeometryOk(coarse, target) &&
            varnoth::pyramid::FilterWorkNeed(coarse, target) <= work.size &&
            varnoth::pyramid::ExpandCombineFast(coarse, target, true, rows, work.size))
            continue;
        CImage expanded(target.GetWidth(), target.GetHeight(), target.GetBitCount());
        result.Expand(coarse, expanded);
        ImageAdd(target, expanded, target, true);
    }
}

void BuildCandidatePyramids(const CImage* const images[4], CandidatePyramids& c) {
    BuildCandidateGaussians(images, c);
    BuildFinestLaplacians(images, c);
    FinishCandidateLaplacians(c, 1);
}

void CollapseInto(CPyramid& result, CImage& out) {
    result.ReconstructGaussian();
    CImage& collapsed = result.GetLevel(0);
    if (SameGeometry(out, collapsed)) {
        std::swap(out, collapsed);
        // The caller's former image comes back as level 0; a fresh level's row padding is 0,
        // and the collapse carries it into the result, so it is made 0 here too.
        varnoth::ZeroRowPadding(collapsed);
    } else {
        out = std::move(collapsed);
    }
}

// Coarsest level of HologramsRemove4Img: the darker of top and bottom (top on ties).
void DarkerOfFirstTwoRow(const unsigned char* const lap[4], unsigned char* out, int width) {
    for (int x = 0; x < width; ++x) {
        const unsigned char* p0 = lap[0] + 3 * x;
        const unsigned char* p1 = lap[1] + 3 * x;
        CopyPixel(out + 3 * x, MaxChannel(p1) < MaxChannel(p0) ? p1 : p0);
    }
}

void ComposeRowPlain(const unsigned char* const lap[4], const unsigned char* const bright[4], unsigned char* out,
                     int begin, int end) {
    for (int x = begin; x < end; ++x) {
        const unsigned char* detail[4] = {lap[0] + 3 * x, lap[1] + 3 * x, lap[2] + 3 * x, lap[3] + 3 * x};
        const int brightness[4] = {bright[0][x], bright[1][x], bright[2][x], bright[3][x]};
        ComposePixel(detail, brightness, out + 3 * x);
    }
}

void ComposePixel(const unsigned char* const detail[4], const int bright[4], unsigned char* out) {
    int saturatedCount = 0;
    int darkestSaturated = -1;
    int least = -1, second = -1;
    int leastBright = 1000, secondBright = 1000;
    int peak[4] = {0, 0, 0, 0};
    int largestPeak = -1, largestCandidate = -1, smallestPeak = 1000;
    int unsaturated = -1;

    for (int i = 0; i < 4; ++i) {
        if (bright[i] >= kSaturatedBrightness) {
            ++saturatedCount;
            if (darkestSaturated < 0 || bright[i] < bright[darkestSaturated]) darkestSaturated = i;
            continue;
        }
        unsaturated = i;
        if (bright[i] <= leastBright) {  // on ties the later candidate becomes the least
            second = least;
            secondBright = leastBright;
            least = i;
            leastBright = bright[i];
        } else if (bright[i] <= secondBright) {
            second = i;
            secondBright = bright[i];
        }
        peak[i] = MaxChannel(detail[i]);
        if (peak[i] > largestPeak) {
            largestPeak = peak[i];
            largestCandidate = i;
        }
        if (peak[i] < smallestPeak) smallestPeak = peak[i];
    }

    if (saturatedCount == 4) {
        CopyPixel(out, detail[darkestSaturated]);
        return;
    }
    if (saturatedCount == 3) {
        CopyPixel(out, detail[unsaturated]);
        return;
    }
    if (saturatedCount == 0 && largestPeak - smallestPeak < kPeakSpread) {
        CopyPixel(out, detail[largestCandidate]);
        return;
    }
    // Synthesis. The colour comes from the most neutral unsaturated detail (the earliest on
    // ties); with none above 0 the coefficients stay 1 and the pixel is the grey value v.
    float neutrality = 0.0f;
    float coefficient[3] = {1.0f, 1.0f, 1.0f};
    for (int i = 0; i < 4; ++i) {
        if (bright[i] >= kSaturatedBrightness || peak[i] == 0) continue;
        const float ratio = static_cast<float>(MinChannel(detail[i])) / static_cast<float>(peak[i]);
        if (ratio > neutrality) {
            neutrality = ratio;
            for (int c = 0; c < 3; ++c) coefficient[c] = static_cast<float>(detail[i][c]) / static_cast<float>(peak[i]);
        }
    }
    // At least two candidates are unsaturated here, so both least and second exist.
    const bool secondIsFlatter = peak[second] < peak[least];
    const int p = secondIsFlatter ? second : least;
    const int q = secondIsFlatter ? least : second;
    int v = peak[p];
    if (v > 127 && peak[q] - v < kPeakSpread) v = peak[q];
    for (int c = 0; c < 3; ++c)
        out[c] = static_cast<unsigned char>(static_cast<int>(static_cast<float>(v) * coefficient[c]));
}

// HologramsRemove4Img3: the flattest detail among candidates below 250; top if none.
void FlattestUnsaturatedRowPlain(const unsigned char* const lap[4], const unsigned char* const bright[4],
                                 unsigned char* out, int begin, int end) {
    for (int x = begin; x < end; ++x) {
        int best = 1000, chosen = 0;
        for (int i = 0; i < 4; ++i) {
            const int peak = MaxChannel(lap[i] + 3 * x);
            if (peak < best && bright[i][x] < kBrightLimit3) {
                best = peak;
                chosen = i;
            }
        }
        CopyPixel(out + 3 * x, lap[chosen] + 3 * x);
    }
}

namespace {

// Runs `rowRule` over every row of level L of the result, with the candidates' rows from
// `makeRows()`, one row source a band (StoredLevelRows or MadeDetailRows).
template <typename MakeRows, typename RowRule>
void ComposeLevel(CPyramid& result, int level, MakeRows makeRows, RowRule rowRule) {
    CImage& out = result.GetLevel(level);
    const int width = out.GetWidth();
    varnoth::ForEachRowBand(0, out.GetHeight(), FourCandidateRowBytes(width), [&](int begin, int end) {
        auto rows = makeRows();
        for (int y = begin; y < end; ++y) {
            rows.Fill(y);
            rowRule(rows.lap, rows.bright, varnoth::RowOf(out, y), width);
        }
    });
}

// Level L from the candidates' stored Laplacian levels.
template <typename RowRule>
void ComposeStoredLevel(CPyramid& result, const CandidatePyramids& c, int level, RowRule rowRule) {
    ComposeLevel(result, level, [&] { return StoredLevelRows(c, level); }, rowRule);
}

// The finest level of the result collapsed in place, row by row: its composed detail plus the
// expanded collapsed level 1, with a row's scratch where the whole-level filter would take a
// level's (the coarser levels' CollapseCoarseLevels). The same bytes as collapsing the
// pyramid; the rows' padding is made 0, as a fresh level's is.
void CollapseFinestInPlace(CPyramid& result) {
    CImage& finest = result.GetLevel(0);
    const CImage& collapsed1 = result.GetLevel(1);
    varnoth::ZeroRowPadding(finest);
    const int width = finest.GetWidth(), height = finest.GetHeight();
    const size_t span = static_cast<size_t>(finest.GetSpan());
    const size_t scratchSize = varnoth::pyramid::ExpandDifferenceRowWork(collapsed1, finest);
    // A row reads and writes its 3 bytes a pixel and reads the expanded level 1 through its
    // 16-bit rows: about 9 bytes a pixel, which sets only the split into bands.
    varnoth::ForEachRowBand(0, height, int64_t{9} * width, [&](int begin, int end) {
        // Kept per worker thread so that no band allocates.
        thread_local std::vector<int16_t> scratch;
        if (scratch.size() < scratchSize) scratch.resize(scratchSize);
        for (int y = begin; y < end; ++y) {
            unsigned char* row = varnoth::RowOf(finest, y);
            varnoth::pyramid::ExpandCombineRow(row, collapsed1, width, height, span, y, true, scratch.data(), row);
        }
    });
}

// Hands the collapsed level 0 to `out` as CollapseInto does.
void HandOverFinest(CPyramid& result, CImage& out) {
    result.ForceType(CPyramid::PyrGaussian);
    CollapseInto(result, out);  // already collapsed: only the hand-over happens
}

// A pyramid composition: the coarsest level by `coarsestRule`, levels 5..1 by `rowRule`,
// the finest by `rowRule` too, then collapsed into `out`. Where the levels allow it, the
// finest level is composed into the result's level 0 while the candidates' level 1 is
// reduced from the shots (ReduceLevelOneWithFinestRows), so the shots are read from memory
// once and neither the candidates' finest detail nor their brightness is stored; else it is
// composed from stored levels.
// With `traceTiming` one trace line gives the time taken to build the candidates' pyramids
// (and to compose the finest level with them).
template <typename CoarsestRule, typename RowRule>
void ComposeFourImages(const CImage* const shots[4], KeptPyramids& kept, CoarsestRule coarsestRule, RowRule rowRule,
                       CImage& out, bool traceTiming = false) {
    CStopWatch watch;
    watch.Start();
    CandidatePyramids& c = kept.candidates;
    CPyramid& result = kept.result;
    result.Init(shots[0]->GetWidth(), shots[0]->GetHeight(), 3, kLevels);
    SizeCandidatePyramids(shots, c);
    const bool fromShots = LevelOneReducible(shots, c) && DetailRowsMadePossible(shots, c) &&
                           varnoth::pyramid::ExpandGeometryOk(result.GetLevel(1), result.GetLevel(0));
    result.ForceType(CPyramid::PyrLaplacian);
    if (fromShots) {
        CImage& finest = result.GetLevel(0);
        const int width = finest.GetWidth();
        ReduceLevelOneWithFinestRows(shots, c, FourCandidateRowBytes(width), [](int) {},
                                     [&](MadeDetailRows& rows, int t, int) {
                                         rows.Fill(t);
                                         rowRule(rows.lap, rows.bright, varnoth::RowOf(finest, t), width);
                                     });
        FinishCandidateGaussians(c);
        // Level 1 next, its detail made row by row while level 2 is still Gaussian, so that
        // it is never stored.
        const GaussianLevels fine(shots, c, 1), coarse(shots, c, 2);
        ComposeLevel(result, 1, [&] { return MadeDetailRows(fine.image, coarse.image); }, rowRule);
        FinishCandidateLaplacians(c, 2);
    } else {
        BuildCandidateGaussians(shots, c);
        BuildFinestLaplacians(shots, c);
        FinishCandidateLaplacians(c, 1);
    }
    if (traceTiming) Trace(L"Pyramid creation time: %f\n", watch.ElapsedMicro() / 1000.0);
    ComposeStoredLevel(result, c, kLevels - 1, coarsestRule);
    for (int level = kLevels - 2; level >= (fromShots ? 2 : 1); --level) ComposeStoredLevel(result, c, level, rowRule);
    if (!fromShots) {
        ComposeStoredLevel(result, c, 0, rowRule);
        CollapseInto(result, out);
        return;
    }
    CollapseCoarseLevels(result, kept.resultWork);
    CollapseFinestInPlace(result);
    HandOverFinest(result, out);
}

}  // namespace

void DarkerOfFirstTwoLevelRow(const unsigned char* const lap[4], const unsigned char* const*, unsigned char* out,
                              int width) {
    DarkerOfFirstTwoRow(lap, out, width);
}

void ComposeFourByRowRules(const CImage* const shots[4], KeptPyramids& kept, FourRowRule coarsestRule,
                           FourRowRule rowRule, CImage& out) {
    ComposeFourImages(shots, kept, coarsestRule, rowRule, out);
}

}  // namespace varnoth::holograms

void CHologramsRemove::KeptPyramidsDeleter::operator()(KeptPyramids* pyramids) const { delete pyramids; }

KeptPyramids& CHologramsRemove::FourImagePyramids() {
    if (!m_fourImagePyramids) m_fourImagePyramids.reset(new KeptPyramids);
    return *m_fourImagePyramids;
}

void CHologramsRemove::HologramsRemove4Img(const CImage& top, const CImage& bottom, const CImage& left,
                                           const CImage& right, CImage& result) {
    if (!CheckFourInputs(top, bottom, left, right, L"HologramsRemove4Img")) return;
    // Candidate order: top, bottom, right, left.
    const CImage* const candidates[4] = {&top, &bottom, &right, &left};
    ComposeFourImages(candidates, FourImagePyramids(), DarkerOfFirstTwoLevelRow, ComposeRowFast, result, true);
}

void CHologramsRemove::HologramsRemove4Img3(const CImage& top, const CImage& bottom, const CImage& left,
                                            const CImage& right, CImage& result) {
    if (!CheckFourInputs(top, bottom, left, right, L"HologramsRemove4Img3")) return;
    // Parameter order here. The brightness kept from the Laplacian construction is that of
    // a separately built Gaussian pyramid, byte for byte.
    const CImage* const candidates[4] = {&top, &bottom, &left, &right};
    ComposeFourImages(candidates, FourImagePyramids(), FlattestUnsaturatedRowFast, FlattestUnsaturatedRowFast, result);
}
