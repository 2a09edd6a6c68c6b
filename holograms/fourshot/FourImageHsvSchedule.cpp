// How the HSV composition runs its levels' rows (FourImageHsv.cpp says what they compute):
// each level's two passes split their rows over bands of workers, each band with its own
// row scratch and counts. Levels 6..2 are read from the candidates' stored pyramids; where
// the levels' geometry allows, levels 1 and 0 are never stored: both passes make each of
// their rows from the Gaussian levels as they reach it, and the finest level's second pass
// adds the decided row to the expanded collapsed level 1 at once, so neither the
// candidates' detail of those levels, their brightness and S, V nor the result's
// uncollapsed level 0 is kept.
#include <cstdint>
#include <cstring>
#include <utility>
#include <vector>

#include "frame/ImageRowsInternal.h"
#include "holograms/fourshot/FourImageHsvInternal.h"
#include "holograms/fourshot/FourImageInternal.h"
#include "holograms/fourshot/FourImagePyramidInternal.h"
#include "imagelib/Parallel.h"
#include "pyramid/FiltersInternal.h"

namespace varnoth::holograms {
namespace {

// The row scratch of the level rule, kept per worker thread so that no band allocates.
HsvRowWork& WorkerRowWork(int width) {
    thread_local HsvRowWork work(0);
    if (work.spreadS.size() < static_cast<size_t>(width)) work = HsvRowWork(width);
    return work;
}

// The first pass of a level: its thresholds, and each row's saturation choice kept in the
// same row of `choices` (the result's level, which holds nothing else until the second pass
// decides into it). `makeRows()` gives a band its row source (StoredLevelRows or
// MadeDetailRows); `rowBytes` is what a row's work touches, which sets only the split into
// bands.
template <typename MakeRows>
std::pair<int, int> FirstPass(CImage& choices, int64_t rowBytes, MakeRows makeRows) {
    const int width = choices.GetWidth(), height = choices.GetHeight();
    const varnoth::BandPlan plan = varnoth::PlanBands(0, height, rowBytes);
    std::vector<SpreadCounts> counts(static_cast<size_t>(plan.bands));
    varnoth::RunBands(plan, [&](int begin, int end, int band) {
        HsvRowWork& work = WorkerRowWork(width);
        auto rows = makeRows();
        for (int y = begin; y < end; ++y) {
            rows.Fill(y);
            counts[static_cast<size_t>(band)].CountRow(rows.lap, rows.bright, width, work,
                                                       varnoth::RowOf(choices, y));
        }
    });
    uint32_t histS[256] = {}, histV[256] = {};
    for (const SpreadCounts& band : counts) band.AddTo(histS, histV);
    return SpreadThresholds(histS, histV, static_cast<int64_t>(width) * height);
}

// Decides every pixel of `level` from its rows' saturation choices kept there by the first
// pass. A row is decided into a band's `out.Row(y)` and handed to `out.Done(y)`, which writes
// the level's row y over its choice (LevelRowOut or CollapsingRowOut).
template <typename MakeRows, typename RowOut>
void SecondPass(const CImage& level, int64_t rowBytes, std::pair<int, int> thresholds, MakeRows makeRows,
                RowOut rowOut) {
    const int width = level.GetWidth();
    varnoth::ForEachRowBand(0, level.GetHeight(), rowBytes, [&](int begin, int end) {
        auto rows = makeRows();
        auto out = rowOut();
        for (int y = begin; y < end; ++y) {
            rows.FillDetail(y);  // which candidates count is kept in the choice
            DecideByChoiceRowFast(rows.lap, varnoth::RowOf(level, y), thresholds.first, thresholds.second,
                                  out.Row(y), width);
            out.Done(y);
        }
    });
}

// A band's decided row, kept per worker thread so that no band allocates.
unsigned char* DecidedRow(const CImage& level) {
    thread_local std::vector<unsigned char> decided;
    decided.assign(static_cast<size_t>(level.GetSpan()), 0);
    return decided.data();
}

// Decided rows copied into a level of the result, padding and all (0, as a fresh level's).
struct LevelRowOut {
    explicit LevelRowOut(CImage& level) : m_level(level), m_decided(DecidedRow(level)) {}
    unsigned char* Row(int) { return m_decided; }
    void Done(int y) { std::memcpy(varnoth::RowOf(m_level, y), m_decided, static_cast<size_t>(m_level.GetSpan())); }

private:
    CImage& m_level;
    unsigned char* m_decided;
};

// Decided rows of the finest level composed into a band's row and collapsed at once: the
// expanded collapsed level 1 is added and the sum written to the result's level 0. The
// composed row's padding is 0, as a fresh level's is.
struct CollapsingRowOut {
    CollapsingRowOut(CImage& out, const CImage& collapsed1, size_t scratchSize)
        : m_out(out), m_collapsed1(collapsed1), m_composed(DecidedRow(out)) {
        // Kept per worker thread so that no band allocates.
        thread_local std::vector<int16_t> scratch;
        if (scratch.size() < scratchSize) scratch.resize(scratchSize);
        m_scratch = scratch.data();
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

// The spreads of the level rule (3 bytes a pixel) on top of the stored rows.
int64_t StoredRowBytes(int width) {
    return FourCandidateRowBytes(width) + 3 * static_cast<int64_t>(width);
}

// Each of the four detail rows made from the shots reads a shot row (3 bytes a pixel) and
// writes its difference (3) through an expanded row (2): about 8 bytes a pixel each, on top
// of the stored rule's work. Only the split into bands depends on it, never a byte.
int64_t MadeRowBytes(int width) { return StoredRowBytes(width) + 32 * static_cast<int64_t>(width); }

// Both passes of one level of the result, with rows from `makeRows()`.
template <typename MakeRows>
void ComposeLevel(CPyramid& resultPyr, int level, int64_t rowBytes, MakeRows makeRows) {
    CImage& out = resultPyr.GetLevel(level);
    const std::pair<int, int> thresholds = FirstPass(out, rowBytes, makeRows);
    SecondPass(out, rowBytes, thresholds, makeRows, [&] { return LevelRowOut(out); });
}

// Levels 5..`lowest` of the result from the stored candidate levels.
void ComposeStoredLevels(const CandidatePyramids& pyramids, CPyramid& resultPyr, int lowest) {
    for (int level = kLevels - 2; level >= lowest; --level) {
        const int width = resultPyr.GetLevel(level).GetWidth();
        ComposeLevel(resultPyr, level, StoredRowBytes(width), [&] { return StoredLevelRows(pyramids, level); });
    }
}

// Level 1 of the result, its candidates' detail made row by row from their Gaussian levels 1
// and 2 in both passes.
void ComposeMadeLevelOne(const CImage* const shots[4], const CandidatePyramids& pyramids, CPyramid& resultPyr) {
    const GaussianLevels fine(shots, pyramids, 1), coarse(shots, pyramids, 2);
    ComposeLevel(resultPyr, 1, MadeRowBytes(resultPyr.GetLevel(1).GetWidth()),
                 [&] { return MadeDetailRows(fine.image, coarse.image); });
}

// Level 1 of the candidates' Gaussian pyramids reduced from the shots, and with it the first
// pass of the finest level: the thresholds. A band of workers reduces its rows of level 1 of
// the four shots, and counts each finest row as soon as the band has made every level-1 row
// that row's expansion reads, while the shot rows the reduction has just read are in cache:
// the shots come from memory twice (here and in the second pass) instead of three times. A
// finest row that also reads level-1 rows of the band before is counted after all bands.
// Each finest row's saturation choice is kept in the same row of `choices`, as FirstPass keeps
// them.
std::pair<int, int> ReduceLevelOneCountingFinest(const CImage* const shots[4], CandidatePyramids& c,
                                                 CImage& choices) {
    const int width = shots[0]->GetWidth(), height = shots[0]->GetHeight();
    const int height1 = c.laplacian[0].GetLevel(1).GetHeight();
    // The finest rows by the last level-1 row they read (rows are made in that order).
    std::vector<std::vector<int>> finestAfter(static_cast<size_t>(height1));
    for (int t = 0; t < height; ++t)
        finestAfter[static_cast<size_t>(varnoth::pyramid::ExpandSourceRows(t, height, height1).second)].push_back(t);
    const size_t reduceScratch = varnoth::pyramid::ReduceRowWork(*shots[0]);
    const GaussianLevels fine(shots, c, 0), coarse(shots, c, 1);
    // A level-1 row reads five shot rows of each shot, then two finest rows are made.
    const varnoth::BandPlan plan = varnoth::PlanBands(0, height1, 2 * MadeRowBytes(width) + 60 * int64_t(width));
    std::vector<SpreadCounts> counts(static_cast<size_t>(plan.bands) + 1);
    std::vector<std::vector<int>> deferred(static_cast<size_t>(plan.bands));
    varnoth::RunBands(plan, [&](int begin, int end, int band) {
        // Kept per worker thread so that no band allocates.
        thread_local std::vector<int16_t> scratch;
        if (scratch.size() < reduceScratch) scratch.resize(reduceScratch);
        HsvRowWork& work = WorkerRowWork(width);
        MadeDetailRows rows(fine.image, coarse.image);
        for (int r = begin; r < end; ++r) {
            for (int i = 0; i < 4; ++i)
                varnoth::pyramid::ReduceRow(*shots[i], c.laplacian[i].GetLevel(1), r, scratch.data());
            for (int t : finestAfter[static_cast<size_t>(r)]) {
                if (varnoth::pyramid::ExpandSourceRows(t, height, height1).first < begin) {
                    deferred[static_cast<size_t>(band)].push_back(t);
                    continue;
                }
                rows.Fill(t);
                counts[static_cast<size_t>(band)].CountRow(rows.lap, rows.bright, width, work,
                                                           varnoth::RowOf(choices, t));
            }
        }
    });
    HsvRowWork& work = WorkerRowWork(width);
    MadeDetailRows rows(fine.image, coarse.image);
    for (const std::vector<int>& band : deferred)
        for (int t : band) {
            rows.Fill(t);
            counts.back().CountRow(rows.lap, rows.bright, width, work, varnoth::RowOf(choices, t));
        }
    uint32_t histS[256] = {}, histV[256] = {};
    for (const SpreadCounts& band : counts) band.AddTo(histS, histV);
    return SpreadThresholds(histS, histV, static_cast<int64_t>(width) * height);
}

// The finest level's second pass, its rows made from the shots and decided into the
// collapse's last, with the thresholds and the saturation choices of its first pass.
void ComposeAndCollapseFinest(const CImage* const shots[4], const CandidatePyramids& pyramids,
                              CPyramid& resultPyr, std::pair<int, int> thresholds) {
    CImage& finest = resultPyr.GetLevel(0);
    const CImage& collapsed1 = resultPyr.GetLevel(1);
    const int width = finest.GetWidth();
    const GaussianLevels fine(shots, pyramids, 0), coarse(shots, pyramids, 1);
    auto madeRows = [&] { return MadeDetailRows(fine.image, coarse.image); };
    const size_t collapseScratch = varnoth::pyramid::ExpandDifferenceRowWork(collapsed1, finest);
    SecondPass(finest, MadeRowBytes(width), thresholds, madeRows,
               [&] { return CollapsingRowOut(finest, collapsed1, collapseScratch); });
}

bool LevelOneReducible(const CImage* const shots[4], const CandidatePyramids& c) {
    for (int i = 0; i < 4; ++i)
        if (!varnoth::pyramid::ReduceGeometryOk(*shots[i], c.laplacian[i].GetLevel(1))) return false;
    return true;
}

// The coarsest level: the mean of the two least bright candidates.
void ComposeCoarsest(const CPyramid laplacian[4], CImage& out) {
    const int coarsest = kLevels - 1;
    const CImage& coarse0 = laplacian[0].GetLevel(coarsest);
    varnoth::ForEachRowBand(0, coarse0.GetHeight(), FourCandidateRowBytes(coarse0.GetWidth()),
                            [&](int begin, int end) {
                                for (int y = begin; y < end; ++y) {
                                    unsigned char* row = varnoth::RowOf(out, y);
                                    for (int x = 0; x < coarse0.GetWidth(); ++x) {
                                        const unsigned char* lap[4];
                                        for (int i = 0; i < 4; ++i)
                                            lap[i] = varnoth::RowOf(laplacian[i].GetLevel(coarsest), y) + 3 * x;
                                        AverageOfTwoDarkest(lap, row + 3 * x);
                                    }
                                }
                            });
}

}  // namespace

void ComposeHsv(const CImage* const candidates[4], KeptPyramids& kept, CImage& result) {
    CPyramid& resultPyr = kept.result;
    resultPyr.Init(candidates[0]->GetWidth(), candidates[0]->GetHeight(), 3, kLevels);
    CandidatePyramids& pyramids = kept.candidates;
    SizeCandidatePyramids(candidates, pyramids);
    // Where the levels allow it, the candidates' finest level is made row by row from the
    // shots in both of its passes instead of stored beforehand, the first pass while level 1
    // is reduced.
    const bool fromShots = LevelOneReducible(candidates, pyramids) && DetailRowsMadePossible(candidates, pyramids) &&
                           varnoth::pyramid::ExpandGeometryOk(resultPyr.GetLevel(1), resultPyr.GetLevel(0));
    resultPyr.ForceType(CPyramid::PyrLaplacian);
    std::pair<int, int> finestThresholds;
    if (fromShots) {
        finestThresholds = ReduceLevelOneCountingFinest(candidates, pyramids, resultPyr.GetLevel(0));
        FinishCandidateGaussians(pyramids);
        // Level 1 before levels 2.. are turned into detail: its own detail is made row by row,
        // never stored, and level 1 stays Gaussian for the finest level.
        ComposeMadeLevelOne(candidates, pyramids, resultPyr);
        FinishCandidateLaplacians(pyramids, 2);
    } else {
        BuildCandidateGaussians(candidates, pyramids);
        BuildFinestLaplacians(candidates, pyramids);
        FinishCandidateLaplacians(pyramids, 1);
    }
    ComposeCoarsest(pyramids.laplacian, resultPyr.GetLevel(kLevels - 1));
    ComposeStoredLevels(pyramids, resultPyr, fromShots ? 2 : 0);
    if (!fromShots) {
        CollapseInto(resultPyr, result);
        return;
    }
    CollapseCoarseLevels(resultPyr, kept.resultWork);
    ComposeAndCollapseFinest(candidates, pyramids, resultPyr, finestThresholds);
    // Already collapsed: only the hand-over of level 0 happens.
    resultPyr.ForceType(CPyramid::PyrGaussian);
    CollapseInto(resultPyr, result);
}

}  // namespace varnoth::holograms
