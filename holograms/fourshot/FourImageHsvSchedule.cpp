// How the HSV composition runs its levels' rows (FourImageHsv.cpp says what they compute):
// each level's two passes split their rows over bands of workers, each band with its own
// row scratch and counts. The first pass decides most rows ahead of the level's thresholds
// (DecidedAhead), so the second reads only the open pixels it listed; the rows it could not
// list are decided from their detail again. Levels 6..2 are read from the candidates' stored
// pyramids; where the levels' geometry allows, levels 1 and 0 are never stored: both passes
// make each row they need from the Gaussian levels as they reach it, so the candidates'
// detail of those levels, their brightness and S, V are never kept. The result's level 0
// holds the finest first pass's rows until the second pass settles each one and adds the
// expanded collapsed level 1 to it in place.
#include <cstdint>
#include <cstring>
#include <memory>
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

// The first pass over row y of `level` (the result's level, which holds nothing else until
// the second pass settles it): the row's spreads counted, its saturation choice kept in the
// level's row, and the row decided ahead over it where the lists have room.
template <typename Rows>
void FirstPassRow(Rows& rows, int y, SpreadCounts& counts, DecidedAhead& ahead, CImage& level, HsvRowWork& work) {
    rows.Fill(y);
    ahead.FirstPassRow(y, rows.lap, rows.bright, varnoth::RowOf(level, y), work);
    counts.CountRow(work, level.GetWidth());
}

// The first pass of a level: its thresholds, with every row as FirstPassRow leaves it.
// `makeRows()` gives a band its row source (StoredLevelRows or MadeDetailRows); `rowBytes` is
// what a row's work touches, which sets only the split into bands.
template <typename MakeRows>
std::pair<int, int> FirstPass(CImage& level, DecidedAhead& ahead, int64_t rowBytes, MakeRows makeRows) {
    const int width = level.GetWidth(), height = level.GetHeight();
    const varnoth::BandPlan plan = varnoth::PlanBands(0, height, rowBytes);
    std::vector<SpreadCounts> counts(static_cast<size_t>(plan.bands));
    varnoth::RunBands(plan, [&](int begin, int end, int band) {
        HsvRowWork& work = WorkerRowWork(width);
        auto rows = makeRows();
        for (int y = begin; y < end; ++y) FirstPassRow(rows, y, counts[static_cast<size_t>(band)], ahead, level, work);
    });
    uint32_t histS[256] = {}, histV[256] = {};
    for (const SpreadCounts& band : counts) band.AddTo(histS, histV);
    return SpreadThresholds(histS, histV, static_cast<int64_t>(width) * height);
}

// Settles every pixel of `level` as its first pass left it: a row decided ahead has its open
// pixels settled, any other is decided from its detail and the saturation choice kept in it.
// A row is settled or decided in `out.Row(y, decidedAhead)` and handed to `out.Done(y)`, which
// leaves the final row in the level (LevelRowOut or CollapsingRowOut).
template <typename MakeRows, typename RowOut>
void SecondPass(const CImage& level, const DecidedAhead& ahead, int64_t rowBytes, std::pair<int, int> thresholds,
                MakeRows makeRows, RowOut rowOut) {
    const int width = level.GetWidth();
    varnoth::ForEachRowBand(0, level.GetHeight(), rowBytes, [&](int begin, int end) {
        auto rows = makeRows();
        auto out = rowOut();
        for (int y = begin; y < end; ++y) {
            if (ahead.Decided(y)) {
                ahead.Settle(y, thresholds, out.Row(y, true));
            } else {
                rows.FillDetail(y);  // which candidates count is kept in the choice
                DecideByChoiceRowFast(rows.lap, varnoth::RowOf(level, y), thresholds.first, thresholds.second,
                                      out.Row(y, false), width);
            }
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

// Rows of a level of the result: a row decided ahead is settled in place, a decided row
// copied over its choice, padding and all (0, as a fresh level's).
struct LevelRowOut {
    explicit LevelRowOut(CImage& level) : m_level(level), m_decided(DecidedRow(level)) {}
    unsigned char* Row(int y, bool decidedAhead) {
        m_inPlace = decidedAhead;
        return decidedAhead ? varnoth::RowOf(m_level, y) : m_decided;
    }
    void Done(int y) {
        if (!m_inPlace) std::memcpy(varnoth::RowOf(m_level, y), m_decided, static_cast<size_t>(m_level.GetSpan()));
    }

private:
    CImage& m_level;
    unsigned char* m_decided;
    bool m_inPlace = false;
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
    // A row decided ahead is settled and collapsed in place (the level's row padding is made 0
    // before the pass, as the band's row's is).
    unsigned char* Row(int y, bool decidedAhead) {
        m_composing = decidedAhead ? varnoth::RowOf(m_out, y) : m_composed;
        return m_composing;
    }
    void Done(int y) {
        varnoth::pyramid::ExpandCombineRow(m_composing, m_collapsed1, m_out.GetWidth(), m_out.GetHeight(),
                                           static_cast<size_t>(m_out.GetSpan()), y, true, m_scratch,
                                           varnoth::RowOf(m_out, y));
    }

private:
    CImage& m_out;
    const CImage& m_collapsed1;
    int16_t* m_scratch;
    unsigned char* m_composed;
    unsigned char* m_composing = nullptr;  // the row being composed: the band's or the level's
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
    DecidedAhead ahead(out.GetWidth(), out.GetHeight());
    const std::pair<int, int> thresholds = FirstPass(out, ahead, rowBytes, makeRows);
    SecondPass(out, ahead, rowBytes, thresholds, makeRows, [&] { return LevelRowOut(out); });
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
// pass of the finest level (ReduceLevelOneWithFinestRows): the thresholds, each finest row of
// `finest` left as FirstPass leaves its rows. The shots come from memory once, and again in
// the second pass only for the rows not decided ahead.
std::pair<int, int> ReduceLevelOneCountingFinest(const CImage* const shots[4], CandidatePyramids& c, CImage& finest,
                                                 DecidedAhead& ahead) {
    const int width = finest.GetWidth();
    std::vector<SpreadCounts> counts;
    ReduceLevelOneWithFinestRows(
        shots, c, MadeRowBytes(width), [&](int slots) { counts.resize(static_cast<size_t>(slots)); },
        [&](MadeDetailRows& rows, int t, int slot) {
            FirstPassRow(rows, t, counts[static_cast<size_t>(slot)], ahead, finest, WorkerRowWork(width));
        });
    uint32_t histS[256] = {}, histV[256] = {};
    for (const SpreadCounts& band : counts) band.AddTo(histS, histV);
    return SpreadThresholds(histS, histV, static_cast<int64_t>(width) * finest.GetHeight());
}

// The finest level's second pass, its rows made from the shots and decided into the
// collapse's last, with the thresholds and the saturation choices of its first pass.
void ComposeAndCollapseFinest(const CImage* const shots[4], const CandidatePyramids& pyramids,
                              CPyramid& resultPyr, const DecidedAhead& ahead, std::pair<int, int> thresholds) {
    CImage& finest = resultPyr.GetLevel(0);
    const CImage& collapsed1 = resultPyr.GetLevel(1);
    const int width = finest.GetWidth();
    const GaussianLevels fine(shots, pyramids, 0), coarse(shots, pyramids, 1);
    auto madeRows = [&] { return MadeDetailRows(fine.image, coarse.image); };
    const size_t collapseScratch = varnoth::pyramid::ExpandDifferenceRowWork(collapsed1, finest);
    // Rows decided ahead are collapsed in place with their padding: 0, as a fresh level's.
    varnoth::ZeroRowPadding(finest);
    SecondPass(finest, ahead, MadeRowBytes(width), thresholds, madeRows,
               [&] { return CollapsingRowOut(finest, collapsed1, collapseScratch); });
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
    std::unique_ptr<DecidedAhead> finestAhead;  // between the finest level's passes
    if (fromShots) {
        finestAhead = std::make_unique<DecidedAhead>(resultPyr.GetLevel(0).GetWidth(), resultPyr.GetLevel(0).GetHeight());
        finestThresholds = ReduceLevelOneCountingFinest(candidates, pyramids, resultPyr.GetLevel(0), *finestAhead);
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
    ComposeAndCollapseFinest(candidates, pyramids, resultPyr, *finestAhead, finestThresholds);
    finestAhead.reset();
    // Already collapsed: only the hand-over of level 0 happens.
    resultPyr.ForceType(CPyramid::PyrGaussian);
    CollapseInto(resultPyr, result);
}

}  // namespace varnoth::holograms
