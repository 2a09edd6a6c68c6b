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
// 8-bit) of every pixel of the Gaussian levels it was built from.
struct CandidatePyramids {
    // Level 1's detail goes to detail1 (Detail reads it there), so that the pyramids' level 1
    // stays Gaussian for the finest level, which is composed last.
    CPyramid laplacian[4];
    CImage detail1[4];
    const CImage& Detail(int i, int level) const { return level == 1 ? detail1[i] : laplacian[i].GetLevel(level); }
    CImage brightness[4][kLevels];
    // Work rows of the Laplacian steps, as many as each pyramid's own (which is private).
    FilterWork work[4];
};
// In three stages, so that the finest level can be composed from the shots with the
// candidates' Gaussian level 1: the Gaussian levels 1.. and their brightness; the finest
// Laplacian level and its brightness, both from the shots; the detail of levels 1 to 5
// (level 1's into detail1, the others in place). BuildCandidatePyramids runs all three.
void BuildCandidateGaussians(const CImage* const images[4], CandidatePyramids& pyramids);
// BuildCandidateGaussians in two halves, for a caller that reduces level 1 itself: the
// pyramids and their work rows sized for the images, then (level 1 in place) levels 2..
// reduced and the brightness of levels 1.. taken.
void SizeCandidatePyramids(const CImage* const images[4], CandidatePyramids& pyramids);
void FinishCandidateGaussians(CandidatePyramids& pyramids);
bool FinestFromShotsPossible(const CImage* const images[4], const CandidatePyramids& pyramids);
void BuildFinestLaplacians(const CImage* const images[4], CandidatePyramids& pyramids);
void FinishCandidateLaplacians(CandidatePyramids& pyramids);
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

// Row y of one level of the four candidates: the Laplacian rows and the brightness rows.
struct CandidateLevelRows {
    const unsigned char* lap[4];
    const unsigned char* bright[4];

    CandidateLevelRows(const CandidatePyramids& c, int level, int y) {
        for (int i = 0; i < 4; ++i) {
            lap[i] = varnoth::RowOf(c.Detail(i, level), y);
            bright[i] = varnoth::RowOf(c.brightness[i][level], y);
        }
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
// Sets the bytes between the end of each row's pixels and the next row to 0.
void ZeroRowPadding(CImage& image);

// Bytes of work in one row of a four-candidate level rule: the four candidates' detail
// (3 bytes a pixel) and brightness (1) rows read and one result row (3) written.
inline int64_t FourCandidateRowBytes(int width) { return 19 * static_cast<int64_t>(width); }


// One pixel of levels 5..0 of HologramsRemove4Img from the candidates' detail pixels and
// brightness values (candidate order top, bottom, right, left). Row rules below take the
// candidates' detail rows (3 bytes a pixel) and brightness rows (1 byte a pixel).
void ComposePixel(const unsigned char* const detail[4], const int bright[4], unsigned char* out);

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
