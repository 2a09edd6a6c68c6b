// Undoing PNG row filters. Most programs let libpng pick each row's filter, and on scanned and
// photographed pages it picks Paeth for most rows (83 % of an A4 shot's rows, Average for 15 %):
// byte by byte, Paeth took longer than inflating the row. Each byte depends on the one a pixel to
// its left, so the vector form works a pixel at a time, its 3 or 4 bytes as lanes, with the
// predictor chosen by comparisons and selects instead of branches; Up has no such dependency
// and runs over whole vectors.
#undef HWY_TARGET_INCLUDE
#define HWY_TARGET_INCLUDE "imagelib/PngUnfilter.cpp"
#include <hwy/foreach_target.h>  // IWYU pragma: keep
#include <hwy/highway.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "imagelib/PngUnfilterInternal.h"

#ifndef IMAGELIB_PNG_UNFILTER_ONCE
#define IMAGELIB_PNG_UNFILTER_ONCE
namespace imagelib {

enum PngFilter { kFilterNone = 0, kFilterSub = 1, kFilterUp = 2, kFilterAverage = 3, kFilterPaeth = 4 };

// The definition for bytes [start, n) of a row whose bytes before `start` are already unfiltered:
// the whole plain unfiltering (start 0) and the vector form's last bytes.
bool PlainUnfilterFrom(int filter, unsigned char* row, const unsigned char* prior, size_t start, size_t n,
                       size_t bpp) {
    switch (filter) {
        case kFilterNone: return true;
        case kFilterSub:
            for (size_t i = std::max(start, bpp); i < n; ++i) row[i] = static_cast<unsigned char>(row[i] + row[i - bpp]);
            return true;
        case kFilterUp:
            for (size_t i = start; i < n; ++i) row[i] = static_cast<unsigned char>(row[i] + prior[i]);
            return true;
        case kFilterAverage:  // the first pixel's left neighbour counts as zero
            for (size_t i = start; i < std::min(bpp, n); ++i) row[i] = static_cast<unsigned char>(row[i] + (prior[i] >> 1));
            for (size_t i = std::max(start, bpp); i < n; ++i)
                row[i] = static_cast<unsigned char>(row[i] + ((row[i - bpp] + prior[i]) >> 1));
            return true;
        case kFilterPaeth:  // the first pixel's left and upper left neighbours count as zero: b is chosen
            for (size_t i = start; i < std::min(bpp, n); ++i) row[i] = static_cast<unsigned char>(row[i] + prior[i]);
            for (size_t i = std::max(start, bpp); i < n; ++i) {
                const int a = row[i - bpp], b = prior[i], c = prior[i - bpp];
                const int pa = std::abs(b - c), pb = std::abs(a - c), pc = std::abs(a + b - 2 * c);
                const int predictor = pa <= pb && pa <= pc ? a : pb <= pc ? b : c;
                row[i] = static_cast<unsigned char>(row[i] + predictor);
            }
            return true;
        default: return false;
    }
}

}  // namespace imagelib
#endif

HWY_BEFORE_NAMESPACE();
namespace imagelib {
namespace HWY_NAMESPACE {
namespace hn = hwy::HWY_NAMESPACE;

#if HWY_TARGET != HWY_SCALAR  // a vector of one lane holds no pixel: there the definition works alone
// A pixel's bytes as four lanes: loaded and stored as 4 bytes, worked on as 16-bit lanes so
// that sums of two bytes do not wrap.
using PixelBytes = hn::FixedTag<uint8_t, 4>;
using PixelWide = hn::FixedTag<int16_t, 4>;
using Wide = hn::Vec<PixelWide>;

// The Paeth predictor of each lane, branch-free: of left (a), above (b) and upper left (c), the
// one nearest a + b - c, ties going to a, then b.
HWY_INLINE Wide PaethPredictor(Wide a, Wide b, Wide c) {
    const Wide bc = hn::Sub(b, c), ac = hn::Sub(a, c);
    const Wide pa = hn::Abs(bc), pb = hn::Abs(ac), pc = hn::Abs(hn::Add(bc, ac));
    const auto notA = hn::Or(hn::Gt(pa, pb), hn::Gt(pa, pc));
    return hn::IfThenElse(notA, hn::IfThenElse(hn::Gt(pb, pc), c, b), a);
}

struct Sub {
    HWY_INLINE Wide operator()(Wide a, Wide, Wide) const { return a; }
};
struct Average {
    HWY_INLINE Wide operator()(Wide a, Wide b, Wide) const { return hn::ShiftRight<1>(hn::Add(a, b)); }
};
struct Paeth {
    HWY_INLINE Wide operator()(Wide a, Wide b, Wide c) const { return PaethPredictor(a, b, c); }
};

// Pixel by pixel while a 4-byte load stays inside the row; the rest by the definition. With
// 3-byte pixels the fourth lane carries the next pixel's filtered byte through unchanged, so
// storing 4 bytes leaves it as it was. Each pixel is loaded before the one to its left is
// stored: a load overlapping part of a recent store waits for the store to complete, which
// cost 7.7 ns a pixel, more than twice the predictor's work.
template <size_t kBpp, class Predict>
size_t UnfilterPixels(uint8_t* row, const uint8_t* prior, size_t n, Predict predict) {
    if (n < 4) return 0;
    const PixelBytes d8;
    const PixelWide d16;
    const auto keep = hn::FirstN(d16, kBpp);
    const auto byteMask = hn::Set(d16, 0xFF);
    Wide a = hn::Zero(d16), c = hn::Zero(d16);  // left and upper left of the first pixel
    Wide x = hn::PromoteTo(d16, hn::LoadU(d8, row));
    size_t i = 0;
    for (; i + 4 <= n; i += kBpp) {
        const Wide b = hn::PromoteTo(d16, hn::LoadU(d8, prior + i));
        const Wide sum = hn::And(hn::Add(x, predict(a, b, c)), byteMask);
        const Wide next = hn::PromoteTo(d16, hn::LoadU(d8, row + std::min(i + kBpp, n - 4)));
        hn::StoreU(hn::DemoteTo(d8, hn::IfThenElse(keep, sum, x)), d8, row + i);
        a = sum;
        c = b;
        x = next;
    }
    return i;
}

template <size_t kBpp>
size_t UnfilterPixelsByFilter(int filter, uint8_t* row, const uint8_t* prior, size_t n) {
    switch (filter) {
        case kFilterSub: return UnfilterPixels<kBpp>(row, prior, n, Sub());
        case kFilterAverage: return UnfilterPixels<kBpp>(row, prior, n, Average());
        default: return UnfilterPixels<kBpp>(row, prior, n, Paeth());
    }
}

#endif

// Up over whole vectors; returns where the definition takes over.
size_t UnfilterUp(uint8_t* row, const uint8_t* prior, size_t n) {
    const hn::ScalableTag<uint8_t> d;
    const size_t lanes = hn::Lanes(d);
    size_t i = 0;
    for (; i + lanes <= n; i += lanes) hn::StoreU(hn::Add(hn::LoadU(d, row + i), hn::LoadU(d, prior + i)), d, row + i);
    return i;
}

bool UnfilterRow(int filter, uint8_t* row, const uint8_t* prior, size_t n, size_t bpp) {
    size_t done = 0;
    if (filter == kFilterUp) done = UnfilterUp(row, prior, n);
#if HWY_TARGET != HWY_SCALAR
    else if (filter >= kFilterSub && filter <= kFilterPaeth && bpp == 3) done = UnfilterPixelsByFilter<3>(filter, row, prior, n);
    else if (filter >= kFilterSub && filter <= kFilterPaeth && bpp == 4) done = UnfilterPixelsByFilter<4>(filter, row, prior, n);
#endif
    return PlainUnfilterFrom(filter, row, prior, done, n, bpp);
}

}  // namespace HWY_NAMESPACE
}  // namespace imagelib
HWY_AFTER_NAMESPACE();

#if HWY_ONCE
namespace imagelib {

HWY_EXPORT(UnfilterRow);

bool PlainUnfilterPngRow(int filter, unsigned char* row, const unsigned char* prior, size_t n, size_t bpp) {
    return PlainUnfilterFrom(filter, row, prior, 0, n, bpp);
}

bool FastUnfilterPngRow(int filter, unsigned char* row, const unsigned char* prior, size_t n, size_t bpp) {
    return HWY_DYNAMIC_DISPATCH(UnfilterRow)(filter, row, prior, n, bpp);
}

}  // namespace imagelib
#endif
