// WarpRadialAndScale: backward radial mapping in Q14 with bilinear sampling. All arithmetic
// is signed 32-bit and wraps on overflow (wild coefficients); shifts are arithmetic.
// WarpRadialPlain is the definition. Every output pixel is computed on its own, so the fast path
// splits output rows among threads, takes the per-column terms from a table, and runs the
// same integer steps on Highway vectors (32-bit lanes wrap like the scalar code).
#undef HWY_TARGET_INCLUDE
#define HWY_TARGET_INCLUDE "geometry/WarpRadialAndScale.cpp"
#include <hwy/foreach_target.h>  // IWYU pragma: keep
#include <hwy/highway.h>

#include "frame/ImageRowsInternal.h"
#include "geometry/PixelPairs-inl.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "geometry/Geometry.h"
#include "geometry/GeometryInternal.h"
#include "imagelib/Parallel.h"

#ifndef VARNOTH_GEOMETRY_RADIAL_SCALAR
#define VARNOTH_GEOMETRY_RADIAL_SCALAR
namespace varnoth::geometry {

struct RadialQ14 {
    int32_t halfW = 0, halfH = 0;    // source half sizes, rounded
    int32_t stepX = 0, stepY = 0;    // output pixel pitch in Q14 of the -1 … +1 range
    int32_t K1 = 0, K2 = 0, K3 = 0;  // coefficients in Q13
    int32_t CX = 0, CY = 0;          // centre in Q14
};

// Offset from the centre along one axis in Q13, and its square in Q14.
struct AxisTerm {
    int32_t offset = 0, square = 0;
};

inline AxisTerm AxisTermAt(int index, int32_t step, int32_t centre) {
    const int32_t q = -16384 + index * step;
    AxisTerm t;
    t.offset = wrap32(static_cast<int64_t>(q) - centre) >> 1;
    t.square = WrapMul(t.offset, t.offset) >> 12;
    return t;
}

// Source position in Q14 pixels of the output pixel with the given axis terms.
inline void RadialSource(const RadialQ14& c, const AxisTerm& tx, const AxisTerm& ty, int32_t& xs, int32_t& ys) {
    const int32_t r2 = WrapAdd(tx.square, ty.square) >> 1;
    const int32_t r4 = WrapMul(r2, r2) >> 13;
    const int32_t r6 = WrapMul(r4, r2) >> 13;
    const int64_t poly = static_cast<int64_t>(WrapMul(r6, c.K3)) + WrapMul(r4, c.K2) + WrapMul(r2, c.K1);
    const int32_t f = WrapAdd(wrap32(poly) >> 13, 8192);  // 8192 is 1.0
    xs = WrapMul(wrap32(static_cast<int64_t>(WrapMul(f, tx.offset) >> 12) + c.CX + 16384), c.halfW);
    ys = WrapMul(wrap32(static_cast<int64_t>(WrapMul(f, ty.offset) >> 12) + c.CY + 16384), c.halfH);
}

// Writes one output pixel from Q14 source position (xs, ys); 255 outside the source.
template <int BPP>
inline void SampleRadialPixel(const varnoth::ImageRows& in, int W, int H, int32_t xs, int32_t ys, unsigned char* out) {
    const int32_t ix = xs >> 14, iy = ys >> 14;
    if (ix < 0 || ix >= W - 1 || iy < 0 || iy >= H - 1) {
        std::memset(out, 255, BPP);
        return;
    }
    const int32_t u = xs & 16383, v = ys & 16383;
    const int32_t left = (16384 - u) >> 1, right = u >> 1, top = (16384 - v) >> 1, bottom = v >> 1;
    const int32_t w00 = (left * top) >> 12, w10 = (right * top) >> 12;
    const int32_t w01 = (left * bottom) >> 12, w11 = (right * bottom) >> 12;
    const unsigned char* p00 = in.At(ix, iy);
    const unsigned char* p01 = p00 + in.Stride();
    for (int b = 0; b < BPP; ++b)
        out[b] = static_cast<unsigned char>(
            (p00[b] * w00 + p00[b + BPP] * w10 + p01[b] * w01 + p01[b + BPP] * w11 + 8192) >> 14);
}

// What a row kernel needs: the constants, src, and the per-column terms.
struct RadialRowJob {
    RadialQ14 c;
    varnoth::ImageRows in;
    const uint8_t* bits = nullptr;  // src's lowest address, base of the vector byte offsets
    int32_t span = 0, width = 0, height = 0;
    bool vectorOffsets = false;  // every byte offset of src fits 32 bits
    const int32_t* columnOffsets = nullptr;
    const int32_t* columnSquares = nullptr;
    int outWidth = 0;
};

}  // namespace varnoth::geometry
#endif  // VARNOTH_GEOMETRY_RADIAL_SCALAR

HWY_BEFORE_NAMESPACE();
namespace varnoth::geometry {
namespace HWY_NAMESPACE {
namespace hn = hwy::HWY_NAMESPACE;

template <int BPP>
HWY_INLINE void RadialPixelsPlain(const RadialRowJob& job, const AxisTerm& row, int first, int end, uint8_t* out) {
    for (int i = first; i < end; ++i, out += BPP) {
        int32_t xs = 0, ys = 0;
        RadialSource(job.c, AxisTerm{job.columnOffsets[i], job.columnSquares[i]}, row, xs, ys);
        SampleRadialPixel<BPP>(job.in, job.width, job.height, xs, ys, out);
    }
}

#if HWY_TARGET != HWY_SCALAR
// (s00·w00 + s10·w10 + s01·w01 + s11·w11 + 8192) >> 14 per lane.
HWY_INLINE V32 BlendQ14(const ChannelQuad& s, V32 w00, V32 w10, V32 w01, V32 w11) {
    const D32 d;
    const V32 sum = hn::Add(hn::Add(hn::Mul(s.s00, w00), hn::Mul(s.s10, w10)), hn::Add(hn::Mul(s.s01, w01), hn::Mul(s.s11, w11)));
    return hn::ShiftRight<14>(hn::Add(sum, hn::Set(d, 8192)));
}

// RadialSource on every lane.
HWY_INLINE void RadialSourceLanes(const RadialQ14& c, V32 dx, V32 dxSquare, V32 dy, V32 dySquare, V32& xs, V32& ys) {
    const D32 d;
    const V32 r2 = hn::ShiftRight<1>(hn::Add(dxSquare, dySquare));
    const V32 r4 = hn::ShiftRight<13>(hn::Mul(r2, r2));
    const V32 r6 = hn::ShiftRight<13>(hn::Mul(r4, r2));
    const V32 poly = hn::Add(hn::Add(hn::Mul(r6, hn::Set(d, c.K3)), hn::Mul(r4, hn::Set(d, c.K2))), hn::Mul(r2, hn::Set(d, c.K1)));
    const V32 f = hn::Add(hn::ShiftRight<13>(poly), hn::Set(d, 8192));
    const V32 originX = hn::Add(hn::Set(d, c.CX), hn::Set(d, 16384));
    const V32 originY = hn::Add(hn::Set(d, c.CY), hn::Set(d, 16384));
    xs = hn::Mul(hn::Add(hn::ShiftRight<12>(hn::Mul(f, dx)), originX), hn::Set(d, c.halfW));
    ys = hn::Mul(hn::Add(hn::ShiftRight<12>(hn::Mul(f, dy)), originY), hn::Set(d, c.halfH));
}
#endif

// One output row. Vector groups whose lanes are each either fully inside src (and, for
// colour, not in its first column) or outside it are sampled in vector form; other groups
// fall back to the scalar rule pixel by pixel.
template <int BPP>
void WarpRadialRow(const RadialRowJob& job, int j, uint8_t* out) {
    const AxisTerm row = AxisTermAt(j, job.c.stepY, job.c.CY);
    int i = 0;
#if HWY_TARGET != HWY_SCALAR
    const D32 d;
    const hn::RebindToUnsigned<D32> du;
    const int lanes = static_cast<int>(hn::Lanes(d));
    if (job.vectorOffsets && job.width >= 4 && job.height >= 2) {
        const V32 dy = hn::Set(d, row.offset), dySquare = hn::Set(d, row.square);
        const int firstX = BPP == 3 ? 1 : 0;  // colour pairs are read from two bytes before the pixel
        const auto xRange = hn::Set(du, static_cast<uint32_t>(job.width - 1 - firstX));
        const auto yRange = hn::Set(du, static_cast<uint32_t>(job.height - 1));
        const V32 lastRow = hn::Set(d, job.height - 1), span = hn::Set(d, job.span), kLow = hn::Set(d, 16383);
        const V32 k16384 = hn::Set(d, 16384), white = hn::Set(d, BPP == 3 ? 0xFFFFFF : 0xFF);
        const V32 safeOffset = hn::Set(d, BPP == 3 ? 2 : 0);
        for (; i + lanes <= job.outWidth; i += lanes, out += lanes * BPP) {
            V32 xs, ys;
            RadialSourceLanes(job.c, hn::LoadU(d, job.columnOffsets + i), hn::LoadU(d, job.columnSquares + i), dy,
                              dySquare, xs, ys);
            const V32 ix = hn::ShiftRight<14>(xs), iy = hn::ShiftRight<14>(ys);
            const auto xInside = hn::Lt(hn::BitCast(du, ix), hn::Set(du, static_cast<uint32_t>(job.width - 1)));
            const auto yInside = hn::Lt(hn::BitCast(du, iy), yRange);
            const M32 inside = hn::RebindMask(d, hn::And(xInside, yInside));
            const M32 usable = hn::RebindMask(
                d, hn::And(hn::Lt(hn::BitCast(du, hn::Sub(ix, hn::Set(d, firstX))), xRange), yInside));
            // Lanes inside src but not usable (colour, first column) need the scalar rule.
            if (!hn::AllFalse(d, hn::AndNot(usable, inside))) {
                RadialPixelsPlain<BPP>(job, row, i, i + lanes, out);
                continue;
            }
            if (hn::AllFalse(d, usable)) {
                StorePixels<BPP>(white, out);
                continue;
            }
            const V32 u = hn::And(xs, kLow), v = hn::And(ys, kLow);
            const V32 left = hn::ShiftRight<1>(hn::Sub(k16384, u)), right = hn::ShiftRight<1>(u);
            const V32 top = hn::ShiftRight<1>(hn::Sub(k16384, v)), bottom = hn::ShiftRight<1>(v);
            const V32 w00 = hn::ShiftRight<12>(hn::Mul(left, top)), w10 = hn::ShiftRight<12>(hn::Mul(right, top));
            const V32 w01 = hn::ShiftRight<12>(hn::Mul(left, bottom)), w11 = hn::ShiftRight<12>(hn::Mul(right, bottom));
            const V32 at00 = hn::IfThenElse(
                usable, hn::Add(hn::Mul(hn::Sub(lastRow, iy), span), hn::Mul(ix, hn::Set(d, BPP))), safeOffset);
            const V32 at01 = hn::IfThenElse(usable, hn::Sub(at00, span), safeOffset);
            const V32 result = BlendNeighbours<BPP>(job.bits, at00, at01, w00, w10, w01, w11, BlendQ14);
            StorePixels<BPP>(hn::IfThenElse(usable, result, white), out);
        }
    }
#endif
    RadialPixelsPlain<BPP>(job, row, i, job.outWidth, out);
}

void WarpRadialRowGrey(const RadialRowJob& job, int j, uint8_t* out) { WarpRadialRow<1>(job, j, out); }
void WarpRadialRowColour(const RadialRowJob& job, int j, uint8_t* out) { WarpRadialRow<3>(job, j, out); }

}  // namespace HWY_NAMESPACE
}  // namespace varnoth::geometry
HWY_AFTER_NAMESPACE();

#if HWY_ONCE
namespace varnoth::geometry {
namespace {

HWY_EXPORT(WarpRadialRowGrey);
HWY_EXPORT(WarpRadialRowColour);

RadialQ14 RadialConstants(const float* p, const CImage& src, const CImage& dst) {
    RadialQ14 c;
    c.halfW = TruncToInt(src.GetWidth() * 0.5 + 0.5);
    c.halfH = TruncToInt(src.GetHeight() * 0.5 + 0.5);
    c.stepX = 32768 / dst.GetWidth();
    c.stepY = 32768 / dst.GetHeight();
    c.K1 = TruncToInt(p[0] * 16384) >> 1;
    c.K2 = TruncToInt(p[1] * 16384) >> 1;
    c.K3 = TruncToInt(p[2] * 16384) >> 1;
    c.CX = TruncToInt(p[3] * 16384);
    c.CY = TruncToInt(p[4] * 16384);
    return c;
}

template <int BPP>
void WarpRadialPlain(const RadialQ14& c, const CImage& src, CImage& dst) {
    const varnoth::ImageRows in(src), out(dst);
    const int W = src.GetWidth(), H = src.GetHeight();
    for (int j = 0; j < dst.GetHeight(); ++j) {
        for (int i = 0; i < dst.GetWidth(); ++i) {
            int32_t xs = 0, ys = 0;
            RadialSource(c, AxisTermAt(i, c.stepX, c.CX), AxisTermAt(j, c.stepY, c.CY), xs, ys);
            SampleRadialPixel<BPP>(in, W, H, xs, ys, out.At(i, j));
        }
    }
}

void WarpRadialFast(const RadialQ14& c, const CImage& src, CImage& dst) {
    const int outW = dst.GetWidth();
    std::vector<int32_t> offsets(static_cast<size_t>(outW)), squares(static_cast<size_t>(outW));
    for (int i = 0; i < outW; ++i) {
        const AxisTerm t = AxisTermAt(i, c.stepX, c.CX);
        offsets[static_cast<size_t>(i)] = t.offset;
        squares[static_cast<size_t>(i)] = t.square;
    }
    RadialRowJob job;
    job.c = c;
    job.in = varnoth::ImageRows(src);
    job.bits = src.GetBits();
    job.span = src.GetSpan();
    job.width = src.GetWidth();
    job.height = src.GetHeight();
    job.vectorOffsets = src.GetSize() < (static_cast<size_t>(1) << 31) - 64;
    job.columnOffsets = offsets.data();
    job.columnSquares = squares.data();
    job.outWidth = outW;
    const varnoth::ImageRows out(dst);
    const bool grey = src.GetBitCount() == 8;
    varnoth::ForEachRowBand(
        0, dst.GetHeight(), kBilinearPixelWork * static_cast<int64_t>(outW),
        [&](int begin, int end) {
            for (int j = begin; j < end; ++j) {
                if (grey)
                    HWY_DYNAMIC_DISPATCH(WarpRadialRowGrey)(job, j, out.Row(j));
                else
                    HWY_DYNAMIC_DISPATCH(WarpRadialRowColour)(job, j, out.Row(j));
            }
        });
}

}  // namespace

bool WarpRadialAndScaleWith(const float* p, const CImage& src, CImage& dst, Kernel kernel) {
    // The interface fixes this refusal's line.
    const auto refusal = varnoth::Operation::WithFixedLine(L"WarpRadialAndScale - wrong dimensions\n");
    if (!varnoth::RequireSameDepth(refusal, "src", src, "dst", dst)) return false;
    // The output pitch divides by dst's size; other depths are not pixels of bytes.
    if (!varnoth::RequireNotEmpty(refusal, "dst", dst) || !varnoth::RequireBitCount(refusal, "src", src, {8, 24}))
        return false;
    CImage keep;
    const CImage& source = DistinctSource(src, dst, keep);
    const RadialQ14 c = RadialConstants(p, source, dst);
    if (source.GetWidth() <= 0 || source.GetHeight() <= 0) {
        dst.Set(255);  // every output pixel lies outside an empty source
        return true;
    }
    const bool grey = source.GetBitCount() == 8;
    if (kernel == Kernel::Fast)
        WarpRadialFast(c, source, dst);
    else if (grey)
        WarpRadialPlain<1>(c, source, dst);
    else
        WarpRadialPlain<3>(c, source, dst);
    return true;
}

}  // namespace varnoth::geometry

bool WarpRadialAndScale(const float* p, const CImage& src, CImage& dst) {
    return varnoth::geometry::WarpRadialAndScaleWith(p, src, dst, varnoth::geometry::Kernel::Fast);
}
#endif  // HWY_ONCE
