// How the HSV composition runs its levels' rows (FourImageHsv.cpp says what they compute):
// each level's two passes split their rows over bands of workers, each band with its own
// row scratch and counts. Levels 6..1 are read from the candidates' stored pyramids; where
// the levels' geometry allows, the finest level is never stored:
// both passes make each of its rows from the shots as they reach it, and the second pass
// adds the decided row to the expanded collapsed level 1 at once, so neither the
// candidates' finest detail, brightness and S, V nor the result's uncollapsed level 0 is
// kept.
#include <cstdint>
#include <utility>
#include <vector>

#include <hwy/cache_control.h>

#include "frame/ImageRowsInternal.h"
#include "holograms/fourshot/FourImageHsvInternal.h"
#include "holograms/fourshot/FourImageInternal.h"
#include "holograms/fourshot/FourImagePyramidInternal.h"
#include "imagelib/Parallel.h"
#include "pyramid/FiltersInternal.h"

namespace varnoth::holograms {
namespace {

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

// Asks for row y of a shot ahead of its use. The shots are read once a pass, four streams
// of rows longer than a page (an A4 row is 7440 bytes), and the hardware's stream
// detection starts afresh at each page: without this the row's first reads wait on memory
// (on A4 page shots the subtraction that first reads a row fell from 15 % of a run's samples
// to 10 %).
void PrefetchRow(const CImage& shot, int y) {
    // The cache line of current x86 and ARM cores; another size only asks more or less often.
    constexpr size_t kCacheLine = 64;
    const unsigned char* row = varnoth::RowOf(shot, y);
    const size_t bytes = static_cast<size_t>(shot.GetWidth()) * 3;
    for (size_t offset = 0; offset < bytes; offset += kCacheLine) hwy::Prefetch(row + offset);
}

// Row y of the candidates' finest level made from the shots into the worker's rows: the
// detail as the difference against the expanded Gaussian level 1, the brightness off the
// shot. Each pass makes its rows again instead of reading back stored ones.
class FinestRowsFromShots {
public:
    FinestRowsFromShots(const CImage* const shots[4], const CandidatePyramids& c,
                        size_t scratchSize)
        : m_shots(shots), m_c(c) {
        // Kept per worker thread so that no band allocates.
        thread_local std::vector<int16_t> scratch;
        thread_local std::vector<unsigned char> rows;
        if (scratch.size() < scratchSize) scratch.resize(scratchSize);
        // A detail row is written with its padding: a shot's span of bytes.
        const size_t width = static_cast<size_t>(shots[0]->GetWidth());
        const size_t span = static_cast<size_t>(shots[0]->GetSpan());
        if (rows.size() < 4 * (span + width)) rows.resize(4 * (span + width));
        m_scratch = scratch.data();
        for (int i = 0; i < 4; ++i) {
            m_lap[i] = rows.data() + span * static_cast<size_t>(i);
            m_bright[i] = rows.data() + 4 * span + width * static_cast<size_t>(i);
            lap[i] = m_lap[i], bright[i] = m_bright[i];
        }
    }
    void Fill(int y) {
        for (int i = 0; i < 4; ++i) {
            varnoth::pyramid::ExpandDifferenceRow(*m_shots[i], m_c.laplacian[i].GetLevel(1), y, m_scratch, m_lap[i]);
            BrightnessRowFast(varnoth::RowOf(*m_shots[i], y), m_bright[i], m_shots[i]->GetWidth());
        }
        if (y + 1 < m_shots[0]->GetHeight())
            for (int i = 0; i < 4; ++i) PrefetchRow(*m_shots[i], y + 1);
    }
    const unsigned char* lap[4];
    const unsigned char* bright[4];

private:
    const CImage* const* m_shots;
    const CandidatePyramids& m_c;
    int16_t* m_scratch;
    unsigned char* m_lap[4];
    unsigned char* m_bright[4];
};

// The row scratch of the level rule, kept per worker thread so that no band allocates.
HsvRowWork& WorkerRowWork(int width) {
    thread_local HsvRowWork work(0);
    if (work.spreadS.size() < static_cast<size_t>(width)) work = HsvRowWork(width);
    return work;
}

// The first pass of a level of width x height: its thresholds. `makeRows()` gives a band
// its row source (StoredRows or FinestRowsFromShots); `rowBytes` is what a row's work
// touches, which sets only the split into bands.
template <typename MakeRows>
std::pair<int, int> FirstPass(int width, int height, int64_t rowBytes, MakeRows makeRows) {
    const varnoth::BandPlan plan = varnoth::PlanBands(0, height, rowBytes);
    std::vector<SpreadCounts> counts(static_cast<size_t>(plan.bands));
    varnoth::RunBands(plan, [&](int begin, int end, int band) {
        HsvRowWork& work = WorkerRowWork(width);
        auto rows = makeRows();
        for (int y = begin; y < end; ++y) {
            rows.Fill(y);
            counts[static_cast<size_t>(band)].CountRow(rows.lap, rows.bright, width, work);
        }
    });
    uint32_t histS[256] = {}, histV[256] = {};
    for (const SpreadCounts& band : counts) band.AddTo(histS, histV);
    return SpreadThresholds(histS, histV, static_cast<int64_t>(width) * height);
}

// Decides every pixel of a level. `rowOut(rows)` gives where the decided rows go: Row(y) is
// where row y is written, Done(y) is called once it is (LevelRowOut or CollapsingRowOut).
template <typename MakeRows, typename RowOut>
void SecondPass(int width, int height, int64_t rowBytes, std::pair<int, int> thresholds, MakeRows makeRows,
                RowOut rowOut) {
    varnoth::ForEachRowBand(0, height, rowBytes, [&](int begin, int end) {
        auto rows = makeRows();
        auto out = rowOut(rows);
        for (int y = begin; y < end; ++y) {
            rows.Fill(y);
            DecideLevelRow(rows.lap, rows.bright, thresholds.first, thresholds.second, width,
                                               out.Row(y));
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

// The spreads of the level rule (3 bytes a pixel) on top of the stored rows.
int64_t StoredRowBytes(int width) {
    return FourCandidateRowBytes(width) + 3 * static_cast<int64_t>(width);
}

// Each of the four detail rows made from the shots reads a shot row (3 bytes a pixel) and
// writes its difference (3) through an expanded row (2): about 8 bytes a pixel each, on top
// of the stored rule's work. Only the split into bands depends on it, never a byte.
int64_t MadeRowBytes(int width) { return StoredRowBytes(width) + 32 * static_cast<int64_t>(width); }

// Levels 5..1 (and 0 when `withFinest`) of the result from the stored candidate levels.
void ComposeStoredLevels(const CandidatePyramids& pyramids, CPyramid& resultPyr, bool withFinest) {
    for (int level = kLevels - 2; level >= (withFinest ? 0 : 1); --level) {
        const int width = pyramids.laplacian[0].GetLevel(level).GetWidth();
        const int height = pyramids.laplacian[0].GetLevel(level).GetHeight();
        auto stored = [&] { return StoredRows(pyramids, level); };
        const std::pair<int, int> thresholds = FirstPass(width, height, StoredRowBytes(width), stored);
        SecondPass(width, height, StoredRowBytes(width), thresholds, stored,
                   [&](const StoredRows&) { return LevelRowOut{resultPyr.GetLevel(level)}; });
    }
}

// Level 1 of the candidates' Gaussian pyramids reduced from the shots, and with it the first
// pass of the finest level: the thresholds. A band of workers reduces its rows of level 1 of
// the four shots, and counts each finest row as soon as the band has made every level-1 row
// that row's expansion reads, while the shot rows the reduction has just read are in cache:
// the shots come from memory twice (here and in the second pass) instead of three times. A
// finest row that also reads level-1 rows of the band before is counted after all bands.
std::pair<int, int> ReduceLevelOneCountingFinest(const CImage* const shots[4], CandidatePyramids& c) {
    const int width = shots[0]->GetWidth(), height = shots[0]->GetHeight();
    const int height1 = c.laplacian[0].GetLevel(1).GetHeight();
    // The finest rows by the last level-1 row they read (rows are made in that order).
    std::vector<std::vector<int>> finestAfter(static_cast<size_t>(height1));
    for (int t = 0; t < height; ++t)
        finestAfter[static_cast<size_t>(varnoth::pyramid::ExpandSourceRows(t, height, height1).second)].push_back(t);
    const size_t reduceScratch = varnoth::pyramid::ReduceRowWork(*shots[0]);
    const size_t madeScratch = varnoth::pyramid::ExpandDifferenceRowWork(c.laplacian[0].GetLevel(1), *shots[0]);
    // A level-1 row reads five shot rows of each shot, then two finest rows are made.
    const varnoth::BandPlan plan = varnoth::PlanBands(0, height1, 2 * MadeRowBytes(width) + 60 * int64_t(width));
    std::vector<SpreadCounts> counts(static_cast<size_t>(plan.bands) + 1);
    std::vector<std::vector<int>> deferred(static_cast<size_t>(plan.bands));
    varnoth::RunBands(plan, [&](int begin, int end, int band) {
        // Kept per worker thread so that no band allocates.
        thread_local std::vector<int16_t> scratch;
        if (scratch.size() < reduceScratch) scratch.resize(reduceScratch);
        HsvRowWork& work = WorkerRowWork(width);
        FinestRowsFromShots rows(shots, c, madeScratch);
        for (int r = begin; r < end; ++r) {
            for (int i = 0; i < 4; ++i)
                varnoth::pyramid::ReduceRow(*shots[i], c.laplacian[i].GetLevel(1), r, scratch.data());
            for (int t : finestAfter[static_cast<size_t>(r)]) {
                if (varnoth::pyramid::ExpandSourceRows(t, height, height1).first < begin) {
                    deferred[static_cast<size_t>(band)].push_back(t);
                    continue;
                }
                rows.Fill(t);
                counts[static_cast<size_t>(band)].CountRow(rows.lap, rows.bright, width, work);
            }
        }
    });
    HsvRowWork& work = WorkerRowWork(width);
    FinestRowsFromShots rows(shots, c, madeScratch);
    for (const std::vector<int>& band : deferred)
        for (int t : band) {
            rows.Fill(t);
            counts.back().CountRow(rows.lap, rows.bright, width, work);
        }
    uint32_t histS[256] = {}, histV[256] = {};
    for (const SpreadCounts& band : counts) band.AddTo(histS, histV);
    return SpreadThresholds(histS, histV, static_cast<int64_t>(width) * height);
}

// The finest level's second pass, its rows made from the shots and decided into the
// collapse's last, with the thresholds of its first pass.
void ComposeAndCollapseFinest(const CImage* const shots[4], const CandidatePyramids& pyramids,
                              CPyramid& resultPyr, std::pair<int, int> thresholds) {
    CImage& finest = resultPyr.GetLevel(0);
    const CImage& collapsed1 = resultPyr.GetLevel(1);
    const int width = finest.GetWidth(), height = finest.GetHeight();
    const size_t madeScratch = varnoth::pyramid::ExpandDifferenceRowWork(pyramids.laplacian[0].GetLevel(1), *shots[0]);
    auto madeRows = [&] { return FinestRowsFromShots(shots, pyramids, madeScratch); };
    const size_t collapseScratch = varnoth::pyramid::ExpandDifferenceRowWork(collapsed1, finest);
    auto collapsing = [&](const FinestRowsFromShots&) {
        return CollapsingRowOut(finest, collapsed1, collapseScratch);
    };
    SecondPass(width, height, MadeRowBytes(width), thresholds, madeRows, collapsing);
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
    const bool fromShots = LevelOneReducible(candidates, pyramids) && FinestFromShotsPossible(candidates, pyramids) &&
                           varnoth::pyramid::ExpandGeometryOk(resultPyr.GetLevel(1), resultPyr.GetLevel(0));
    std::pair<int, int> finestThresholds;
    if (fromShots) {
        finestThresholds = ReduceLevelOneCountingFinest(candidates, pyramids);
        FinishCandidateGaussians(pyramids);
    } else {
        BuildCandidateGaussians(candidates, pyramids);
        BuildFinestLaplacians(candidates, pyramids);
    }
    FinishCandidateLaplacians(pyramids);
    resultPyr.ForceType(CPyramid::PyrLaplacian);
    ComposeCoarsest(pyramids.laplacian, resultPyr.GetLevel(kLevels - 1));
    ComposeStoredLevels(pyramids, resultPyr, !fromShots);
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
