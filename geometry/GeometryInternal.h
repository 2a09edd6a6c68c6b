#pragma once

// Shared helpers of the geometry operations and the plain reference kernels that the tests
// compare the fast ones against. Not exported.

#include <cmath>
#include <cstddef>
#include <cstdint>

#include "frame/ImageChecksInternal.h"
#include "frame/ImageRowsInternal.h"
#include "imagelib/CImage.h"
#include "imagelib/Types.h"

namespace varnoth::geometry {

// Float-to-int truncation toward zero, defined for every input: a value that does not fit (or
// NaN) gives INT32_MIN, the value x86's conversion instruction produces, instead of undefined
// behaviour.
inline int32_t TruncToInt(double v) {
    if (!(v > -2147483649.0 && v < 2147483648.0)) return INT32_MIN;
    return static_cast<int32_t>(v);
}

// Signed 32-bit arithmetic that wraps like the hardware does; used where extreme maps or
// coefficients can overflow, so results stay defined (and equal to the wrapped ones).
inline int32_t wrap32(int64_t v) { return static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint64_t>(v))); }
inline int32_t WrapAdd(int32_t a, int32_t b) { return wrap32(static_cast<int64_t>(a) + b); }
inline int32_t WrapMul(int32_t a, int32_t b) { return wrap32(static_cast<int64_t>(a) * b); }

// The source to read from: src itself, or a copy kept in `keep` when the caller passed the
// same image as source and destination (writing dst would otherwise change or free it).
inline const CImage& DistinctSource(const CImage& src, const CImage& dst, CImage& keep) {
    if (&src != &dst) return src;
    keep = src;
    return keep;
}

// The affine warp's rule for one output pixel whose source pixel (sx, sy) is p00: with a right
// and a lower neighbour (p10, p01, p11 = p01's right neighbour) the 16.16 bilinear blend of the
// fractions u, v; at the last source column or row a copy. Either way no byte exceeds 254.
// The plain kernel and the fast kernel's scalar tail both call it, so the rule is written once.
inline void AffinePixelRule(const unsigned char* p00, const unsigned char* p10, const unsigned char* p01,
                            const unsigned char* p11, bool interior, int32_t u, int32_t v, int bpp,
                            unsigned char* out) {
    if (!interior) {
        for (int c = 0; c < bpp; ++c) out[c] = p00[c] < 254 ? p00[c] : 254;
        return;
    }
    const int32_t left = (65536 - u) >> 1, right = u >> 1, top = (65536 - v) >> 1, bottom = v >> 1;
    const int32_t w00 = (left * top) >> 14, w10 = (right * top) >> 14;
    const int32_t w01 = (left * bottom) >> 14, w11 = (right * bottom) >> 14;
    for (int c = 0; c < bpp; ++c) {
        const int32_t blended = (p00[c] * w00 + p10[c] * w10 + p01[c] * w01 + p11[c] * w11) >> 16;
        out[c] = static_cast<unsigned char>(blended < 254 ? blended : 254);
    }
}

// Work of one bilinear output pixel in bytes, for splitting rows among the workers: four
// source pixels read and one written, at 24 bits.
inline constexpr int64_t kBilinearPixelWork = 16;

// ---- WarpAffine -----------------------------------------------------------------------

// Which inner loop samples the output: the plain one is the definition, the fast one runs
// rows in parallel with unrolled per-depth kernels. Both give the same bytes.
enum class Kernel { Plain, Fast };

// One warp's processing window in 16.16 source positions.
struct AffineSampling {
    int32_t startX = 0, startY = 0;  // source position of the first processed pixel
    int32_t colStepX = 0, colStepY = 0;
    int32_t rowStepX = 0, rowStepY = 0;
    int firstOutCol = 0, firstOutRow = 0;
    int cols = 0, rows = 0;
};

bool WarpAffineWith(const float* m, const CImage& src, CImage& dst, bool fit, const SPoint* shift, CPoint* corners,
                    Kernel kernel);
void SampleAffinePlain(const CImage& src, CImage& dst, const AffineSampling& s);
void SampleAffineFast(const CImage& src, CImage& dst, const AffineSampling& s);

// ---- WarpRadialAndScale ---------------------------------------------------------------

bool WarpRadialAndScaleWith(const float* p, const CImage& src, CImage& dst, Kernel kernel);

}  // namespace varnoth::geometry
