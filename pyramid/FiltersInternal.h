#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <utility>

#include "imagelib/CImage.h"

// The reduce and expand filters behind CPyramid. The plain versions are the definition of
// every output byte (single thread, one literal pass after the other); the fast versions
// give the same bytes with vector kernels and rows split among workers.
namespace varnoth::pyramid {

// The filter weights, written once for the plain and the fast forms. Reduce is the 5-tap
// binomial 1 4 6 4 1 along rows and then columns, 16 * 16 = 256 in all; at the first and last
// output the kernel is folded about the end sample (6, 4 + 4, 1 + 1). Expand interpolates: an
// output on a source sample takes 1 6 1, one between two samples 4 4, each summing 8 per axis
// (64 in all); at the ends 6 2. The sums stay within 16 bits: 256 * 255 and 64 * 255.
constexpr int kReduceWeights[5] = {1, 4, 6, 4, 1};
constexpr int kReduceEdgeWeights[3] = {6, 8, 2};
constexpr int kExpandOnSampleWeights[3] = {1, 6, 1};
constexpr int kExpandBetweenWeight = 4;
constexpr int kExpandEdgeWeights[2] = {6, 2};
constexpr int kReduceShift = 8;
constexpr int kExpandShift = 6;

constexpr int ReduceTaps(int a, int b, int c, int d, int e) {
    const int* w = kReduceWeights;
    return w[0] * a + w[1] * b + w[2] * c + w[3] * d + w[4] * e;
}
constexpr int ReduceEdgeTaps(int end, int next, int third) {
    const int* w = kReduceEdgeWeights;
    return w[0] * end + w[1] * next + w[2] * third;
}
constexpr int ExpandOnSampleTaps(int before, int at, int after) {
    const int* w = kExpandOnSampleWeights;
    return w[0] * before + w[1] * at + w[2] * after;
}
constexpr int ExpandBetweenTaps(int a, int b) { return kExpandBetweenWeight * (a + b); }
constexpr int ExpandEdgeTaps(int end, int next) { return kExpandEdgeWeights[0] * end + kExpandEdgeWeights[1] * next; }

// True when dst is the next coarser level of a source of at least 3 x 3 (same depth, 8 or 24
// bits, distinct images).
bool ReduceGeometryOk(const CImage& src, const CImage& dst);
// True when src is the next coarser level of dst and at least 2 x 2 (same depth, 8 or 24
// bits, distinct images).
bool ExpandGeometryOk(const CImage& src, const CImage& dst);
// 16-bit work elements the plain filters use: one destination span per source row.
size_t FilterWorkNeed(const CImage& src, const CImage& dst);

// `work` holds at least FilterWorkNeed elements. Reduce leaves dst's row padding alone;
// Expand writes 0 into it.
void ReducePlain(const CImage& src, CImage& dst, int16_t* work);
void ExpandPlain(const CImage& src, CImage& dst, int16_t* work);

// The same results; `work` holds `capacity` elements (at least FilterWorkNeed). Falls back to
// the plain version when the work buffer has no room for a band of rows.
void ReduceFast(const CImage& src, CImage& dst, int16_t* work, size_t capacity);
void ExpandFast(const CImage& src, CImage& dst, int16_t* work, size_t capacity);

// target = target - expand(coarse) + 128 (add false) or target + expand(coarse) - 127 (add
// true), clamped, over every byte of each row: Expand into an image of target's geometry
// followed by ImageSubtract / ImageAdd, without the intermediate image. The caller checks
// ExpandGeometryOk(coarse, target) and FilterWorkNeed. False (target untouched) when the work
// buffer has no room for a band of rows.
bool ExpandCombineFast(const CImage& coarse, CImage& target, bool add, int16_t* work, size_t capacity);
// target = fine - expand(coarse) + 128, clamped, over every byte of each row: the same bytes
// as ExpandCombineFast on a copy of fine, without making the copy. fine and target have the
// same geometry and may be the same image; the caller checks as for ExpandCombineFast.
// `afterRow` (may be empty) is called with each row index once that row is done, on the
// thread that did it, while fine's row is still in cache.
bool ExpandDifferenceFast(const CImage& fine, const CImage& coarse, CImage& target, int16_t* work, size_t capacity,
                          const std::function<void(int)>& afterRow = {});

// The source rows (GetPtrXY order) and weights of destination row t of an expand of sh rows
// into dh: the vertical step of every fast expand. A weight of 0 leaves its row unread.
struct ExpandTaps {
    int row[3];
    uint16_t weight[3];
};
ExpandTaps ExpandRowTaps(int t, int dh, int sh);
// The first and last source row that destination row t reads.
std::pair<int, int> ExpandSourceRows(int t, int dh, int sh);

// One row of ReduceFast's result: destination row y (GetPtrXY order) of dst, with `scratch`
// of ReduceRowWork(src) elements. The caller checks ReduceGeometryOk(src, dst).
size_t ReduceRowWork(const CImage& src);
void ReduceRow(const CImage& src, CImage& dst, int y, int16_t* scratch);

// One row of ExpandDifferenceFast's result without a target image: row t (GetPtrXY order)
// of fine - expand(coarse) + 128 into `out` (fine's span of bytes). `scratch` holds
// ExpandDifferenceRowWork elements; the caller checks ExpandGeometryOk(coarse, fine).
size_t ExpandDifferenceRowWork(const CImage& coarse, const CImage& fine);
void ExpandDifferenceRow(const CImage& fine, const CImage& coarse, int t, int16_t* scratch, uint8_t* out);
// The same for a row given by its bytes (`span` of them) in an image of width x height whose
// next coarser level is `coarse`: row t of fine -/+ expand(coarse), as ExpandCombineFast
// makes it (add false: - ... + 128; add true: + ... - 127). `fineRow` may be `out`.
void ExpandCombineRow(const uint8_t* fineRow, const CImage& coarse, int width, int height, size_t span, int t,
                      bool add, int16_t* scratch, uint8_t* out);

}  // namespace varnoth::pyramid
