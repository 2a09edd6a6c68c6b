// The whole method spelled out the plain, slow way: tests/holograms/four_shot_plain.h.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>

#include "frame/ImageRowsInternal.h"
#include "holograms/fourshot/FourImageInternal.h"
#include "imagelib/CImage.h"
#include "pyramid/Pyramid.h"

// Pieces of the pyramid compositions, exposed to the tests (not exported).
namespace varnoth::holograms {

constexpr int kSaturatedBrightness = 240;  // a Gaussian pixel this bright is saturated
constexpr int kPeakSpread = 7;             // detail peaks closer than this count as alike
constexpr int kBrightLimit3 = 250;         // HologramsRemove4Img3 takes candidates below this

// Work rows for the pyramid filters run outside a CPyramid, kept between calls.
struct FilterWork {
    std::unique_ptr<int16_t[]> data;
    size_t size = 0;
    // As many elements as a pyramid whose level 0 is `level0` has: the filters' choice of
    // bands depends on it, never their bytes.
    int16_t* Fit(const CImage& level0);
};

// target = fine - expand(coarse) + 128 clamped, as CPyramid::MakeLaplacian makes each level
// (fine and target are the same image there), including its fallback through a whole
// expanded image. `afterRow` (may be empty) is called with each row once it is done, from
// the workers on the fast path and in order on the fallback.
void LaplacianLevel(CPyramid& pyr, const CImage& fine, const CImage& coarse, CImage& target, int16_t* work,
                    size_t workSize, const std::function<void(int)>& afterRow = {});

// Level k of a result pyramid += expand(level k + 1), for k from the second coarsest down to
// 1, as CPyramid::ReconstructGaussian does them (including its fallback through a whole
// image); the finest level is left to the caller, which composes it row by row.
void CollapseCoarseLevels(CPyramid& result, FilterWork& work);

// The seven-level Laplacian pyramid of each candidate and the brightness (largest channel,
// 8-bit) of every pixel of the Gaussian levels it was built from. Where the finest level is
// composed from the shots, levels 0 and 1 stay Gaussian: their detail is made row by row
// (MadeDetailRows), level 1's before levels 2.. are turned into detail.
struct CandidatePyramids {
    CPyramid laplacian[4];
    const CImage& Detail(int i, int level) const { return laplacian[i].GetLevel(level); }
    CImage brightness[4][kLevels];
    // Work rows of the Laplacian steps, as many as each pyramid's own (which is private).
    FilterWork work[4];
};
// In three stages, so that the finest level and level 1 can be composed from the candidates'
// Gaussian levels 1 and 2: the Gaussian levels 1.. and the brightness of levels 2..; the
// finest Laplacian level and its brightness, both from the shots, and level 1's brightness;
// the detail of levels `first` to 5, in place. BuildCandidatePyramids runs all three (detail
// from level 1 on).
void BuildCandidateGaussians(const CImage* const images[4], CandidatePyramids& pyramids);
// BuildCandidateGaussians in two halves, for a caller that reduces level 1 itself: the
// pyramids and their work rows sized for the images, then (level 1 in place) levels 2..
// reduced and the brightness of levels 1.. taken.
void SizeCandidatePyramids(const CImage* const images[4], CandidatePyramids& pyramids);
void FinishCandidateGaussians(CandidatePyramids& pyramids);
void BuildFinestLaplacians(const CImage* const images[4], CandidatePyramids& pyramids);
void FinishCandidateLaplacians(CandidatePyramids& pyramids, int first);
void BuildCandidatePyramids(const CImage* const images[4], CandidatePyramids& pyramids);

// What a remover keeps between four-image calls: the candidates and the result pyramid.
struct KeptPyramids {
    CandidatePyramids candidates;
    CPyramid result;
    FilterWork resultWork;  // for collapsing the result outside CPyramid
    FilterWork stepsWork;  // the stepwise removal's
    // The brightness of steps 0 to 2's Gaussian levels 0..5 (level 0: the step's image).
    CPyramid stepsBrightness[3];
};

// Row y of the candidates' detail at a level whose Gaussian images `fine` are kept, with the
// next coarser Gaussian levels `coarse`: fine - expand(coarse) + 128, made into a worker's rows
// as the stored Laplacian level would hold it, and the brightness of fine's row. Each Fill
// asks for the next fine rows ahead (the shots are read from memory row by row). One object a
// band; its rows are kept per worker thread, so that no band allocates.
class MadeDetailRows {
public:
    MadeDetailRows(const CImage* const fine[4], const CImage* const coarse[4]);
    void Fill(int y);
    // The detail rows only, for a reader that takes no brightness (bright[] keeps what it held).
    void FillDetail(int y);
    const unsigned char* lap[4];
    const unsigned char* bright[4];

private:
    const CImage* m_fine[4];
    const CImage* m_coarse[4];
    int16_t* m_scratch;
    unsigned char* m_lap[4];
    unsigned char* m_bright[4];
};

// Row y of one stored level of the four candidates: the Laplacian rows and the brightness
// rows, as MadeDetailRows gives made ones.
class StoredLevelRows {
public:
    StoredLevelRows(const CandidatePyramids& c, int level) : m_c(c), m_level(level) {}
    void FillDetail(int y) { Fill(y); }
    void Fill(int y) {
        for (int i = 0; i < 4; ++i) {
            lap[i] = varnoth::RowOf(m_c.Detail(i, m_level), y);
            bright[i] = varnoth::RowOf(m_c.brightness[i][m_level], y);
        }
    }
    const unsigned char* lap[4];
    const unsigned char* bright[4];

private:
    const CandidatePyramids& m_c;
    int m_level;
};

// True when levels 0 and 1 of every candidate can have their detail made row by row from the
// Gaussian level below them (the shot, level 1), levels 1 and 2 of `c` being sized.
bool DetailRowsMadePossible(const CImage* const images[4], const CandidatePyramids& c);
// True when level 1 of every candidate can be reduced from its shot row by row.
bool LevelOneReducible(const CImage* const shots[4], const CandidatePyramids& c);

// Level 1 of the candidates' Gaussian pyramids (sized by SizeCandidatePyramids) reduced from
// the shots by bands of workers, with the finest level's rows passed on the way: a band
// hands finest row t to `finestRow(rows, t, slot)` as soon as it has made every level-1 row
// that row's expansion reads, while the shot rows it has just reduced are in cache, so a
// first pass over the finest level reads the shots from memory once with the reduce. `rows`
// makes the row's candidate detail and brightness (MadeDetailRows::Fill, left to the
// callee). A finest row that also reads level-1 rows of the band before is passed after all
// bands. `slot` tells apart the callers that may run at once (one a band, one for the rows
// passed afterwards): `slots(n)` is told their number before any row is passed.
// `finestRowBytes` is what passing a finest row touches, which sets only the split into bands.
void ReduceLevelOneWithFinestRows(const CImage* const shots[4], CandidatePyramids& c, int64_t finestRowBytes,
                                  const std::function<void(int slots)>& slots,
                                  const std::function<void(MadeDetailRows& rows, int t, int slot)>& finestRow);
// The four Gaussian images at `level` of the candidates (0: the shots themselves).
struct GaussianLevels {
    const CImage* image[4];
    GaussianLevels(const CImage* const shots[4], const CandidatePyramids& c, int level) {
        for (int i = 0; i < 4; ++i) image[i] = level == 0 ? shots[i] : &c.laplacian[i].GetLevel(level);
    }
};

// out[x] = largest channel of 24-bit pixel x; plain [begin, end) and fast whole-row forms.
void BrightnessRowPlain(const unsigned char* pixels, unsigned char* out, int begin, int end);
void BrightnessRowFast(const unsigned char* pixels, unsigned char* out, int width);

// Collapses a Laplacian result pyramid and hands its level 0 to `out`. When `out` already
// has that geometry the two swap buffers, so that a caller passing the same result image
// page after page gives the pyramid back memory it can reuse; otherwise level 0 is moved
// out. Either way the pyramid's level 0 is to be sized again (CPyramid::Init) before use.
void CollapseInto(CPyramid& result, CImage& out);

// Bytes of work in one row of a four-candidate level rule: the four candidates' detail
// (3 bytes a pixel) and brightness (1) rows read and one result row (3) written.
inline int64_t FourCandidateRowBytes(int width) { return 19 * static_cast<int64_t>(width); }


// One pixel of levels 5..0 of HologramsRemove4Img from the candidates' detail pixels and
// brightness values (candidate order top, bottom, right, left). Row rules below take the
// candidates' detail rows (3 bytes a pixel) and brightness rows (1 byte a pixel).
void ComposePixel(const unsigned char* const detail[4], const int bright[4], unsigned char* out);

// A row rule of a level of four candidates: their detail rows (3 bytes a pixel) and
// brightness rows (1 byte a pixel) in, the result's row out.
using FourRowRule = void (*)(const unsigned char* const lap[4], const unsigned char* const bright[4],
                             unsigned char* out, int width);

// A pyramid composition of four shots (in candidate order): the coarsest level by
// `coarsestRule`, levels 5..0 by `rowRule`, collapsed into `out` (which may be one of the
// shots). The finest level's detail is made row by row from the shots where the levels allow
// it, never stored. Compositions whose rules live elsewhere run through this.
void ComposeFourByRowRules(const CImage* const shots[4], KeptPyramids& kept, FourRowRule coarsestRule,
                           FourRowRule rowRule, CImage& out);

// DarkerOfFirstTwoRow as a FourRowRule (the brightness is not read).
void DarkerOfFirstTwoLevelRow(const unsigned char* const lap[4], const unsigned char* const* bright,
                              unsigned char* out, int width);

// Row rules of the two compositions. The plain forms take the pixels [begin, end) of rows
// given by their start; they define the bytes. The fast forms do whole rows with vectors.
void DarkerOfFirstTwoRow(const unsigned char* const lap[4], unsigned char* out, int width);
void ComposeRowPlain(const unsigned char* const lap[4], const unsigned char* const bright[4], unsigned char* out,
                     int begin, int end);
void FlattestUnsaturatedRowPlain(const unsigned char* const lap[4], const unsigned char* const bright[4],
                                 unsigned char* out, int begin, int end);
void ComposeRowFast(const unsigned char* const lap[4], const unsigned char* const bright[4], unsigned char* out,
                    int width);
void FlattestUnsaturatedRowFast(const unsigned char* const lap[4], const unsigned char* const bright[4],
                                unsigned char* out, int width);

}  // namespace varnoth::holograms
