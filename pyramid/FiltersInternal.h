#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>

#include "imagelib/CImage.h"

// The reduce and expand filters behind CPyramid. The plain versions are the definition of
// every output byte (single thread, one literal pass after the other); the fast versions
// give the same bytes with vector kernels and rows split among workers.
namespace varnoth {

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
void PlainReduce(const CImage& src, CImage& dst, int16_t* work);
void PlainExpand(const CImage& src, CImage& dst, int16_t* work);

// The same results; `work` holds `capacity` elements (at least FilterWorkNeed). Falls back to
// the plain version when the work buffer has no room for a band of rows.
void FastReduce(const CImage& src, CImage& dst, int16_t* work, size_t capacity);
void FastExpand(const CImage& src, CImage& dst, int16_t* work, size_t capacity);

// target = target - expand(coarse) + 128 (add false) or target + expand(coarse) - 127 (add
// true), clamped, over every byte of each row: Expand into an image of target's geometry
// followed by ImageSubtract / ImageAdd, without the intermediate image. The caller checks
// ExpandGeometryOk(coarse, target) and FilterWorkNeed. False (target untouched) when the work
// buffer has no room for a band of rows.
bool FastExpandCombine(const CImage& coarse, CImage& target, bool add, int16_t* work, size_t capacity);
// target = fine - expand(coarse) + 128, clamped, over every byte of each row: the same bytes
// as FastExpandCombine on a copy of fine, without making the copy. fine and target have the
// same geometry and may be the same image; the caller checks as for FastExpandCombine.
// `afterRow` (may be empty) is called with each row index once that row is done, on the
// thread that did it, while fine's row is still in cache.
bool FastExpandDifference(const CImage& fine, const CImage& coarse, CImage& target, int16_t* work, size_t capacity,
                          const std::function<void(int)>& afterRow = {});

// One row of FastExpandDifference's result without a target image: row t (GetPtrXY order)
// of fine - expand(coarse) + 128 into `out` (fine's span of bytes). `scratch` holds
// ExpandDifferenceRowWork elements; the caller checks ExpandGeometryOk(coarse, fine).
size_t ExpandDifferenceRowWork(const CImage& coarse, const CImage& fine);
void ExpandDifferenceRow(const CImage& fine, const CImage& coarse, int t, int16_t* scratch, uint8_t* out);
// The same for a row given by its bytes (`span` of them) in an image of width x height whose
// next coarser level is `coarse`: row t of fine -/+ expand(coarse), as FastExpandCombine
// makes it (add false: - ... + 128; add true: + ... - 127).
void ExpandCombineRow(const uint8_t* fineRow, const CImage& coarse, int width, int height, size_t span, int t,
                      bool add, int16_t* scratch, uint8_t* out);

}  // namespace varnoth
