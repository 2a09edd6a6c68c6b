// Undoing PNG row filters. Most programs let libpng pick each row's filter, and on scanned and
// photographed pages it picks Paeth for most rows (83 % of an A4 shot's rows, Average for 15 %):
// byte by byte, Paeth took longer than inflating the row. Each byte depends on the one a pixel to
// its left, so the vector form works a pixel at a time, its 3 or 4 bytes as lanes, with the
// predictor chosen by comparisons and selects instead of branches, and two adjacent rows of one
// filter share the vectors so that their chains overlap; Up has no such dependency and runs over
// whole vectors.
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
bool UnfilterFromPlain(int filter, unsigned char* row, const unsigned char* prior, size_t start, size_t n,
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
template <class V>
HWY_INLINE V PaethPredictor(V a, V b, V c) {
    const V bc = hn::Sub(b, c), ac = hn::Sub(a, c);
    const V pa = hn::Abs(bc), pb = hn::Abs(ac), pc = hn::Abs(hn::Add(bc, ac));
    const auto notA = hn::Or(hn::Gt(pa, pb), hn::Gt(pa, pc));
    return hn::IfThenElse(notA, hn::IfThenElse(hn::Gt(pb, pc), c, b), a);
}

struct Sub {
    template <class V>
    HWY_INLINE V operator()(V a, V, V) const { return a; }
};
struct Average {
    template <class V>
    HWY_INLINE V operator()(V a, V b, V) const { return hn::ShiftRight<1>(hn::Add(a, b)); }
};
struct Paeth {
    template <class V>
    HWY_INLINE V operator()(V a, V b, V c) const { return PaethPredictor(a, b, c); }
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

// Two rows of one filter at once, the lower a pixel behind: row 0's pixel k in the low four
// lanes, row 1's pixel k - 1 in the high four. Row 1 takes its upper neighbours from row 0's
// results still in registers. Each row's chain from one pixel to the next is as long as
// alone, but the two chains overlap, so a pair costs about what one row did (Paeth: 3.6 ns a
// pixel alone). Loads and stores of the 4-byte pixels as in UnfilterPixels.
template <size_t kBpp, class Predict>
size_t UnfilterPixelPairs(uint8_t* row0, uint8_t* row1, const uint8_t* prior, size_t n, Predict predict) {
    if (n < 4) return 0;
    const PixelBytes d4;
    const hn::FixedTag<uint8_t, 8> d8;
    const hn::FixedTag<int16_t, 8> d16;
    using Pair = hn::Vec<decltype(d16)>;
    auto load = [&](const uint8_t* low, const uint8_t* high) {
        return hn::PromoteTo(d16, hn::Combine(d8, hn::LoadU(d4, high), hn::LoadU(d4, low)));
    };
    const size_t pixels = (n - 4) / kBpp + 1;  // those whose 4 bytes lie inside the row
    auto at = [&](size_t k) { return std::min(k, pixels - 1) * kBpp; };  // a pixel in range
    const auto keep = hn::Or(hn::FirstN(d16, kBpp), hn::AndNot(hn::FirstN(d16, 4), hn::FirstN(d16, 4 + kBpp)));
    const auto lowHalf = hn::FirstN(d16, 4);
    const Pair byteMask = hn::Set(d16, 0xFF), zero = hn::Zero(d16);
    // Pixel 0 of row 0 alone: nothing to its left, the high lanes cleared for row 1's pixel 0.
    Pair x = load(row0, row0), b = load(prior, prior);
    Pair sum = hn::IfThenElse(lowHalf, hn::And(hn::Add(x, predict(zero, b, zero)), byteMask), zero);
    Pair next = load(row0 + at(1), row1);
    hn::StoreU(hn::LowerHalf(d4, hn::DemoteTo(d8, hn::IfThenElse(keep, sum, x))), d4, row0);
    Pair sumBefore = zero;
    for (size_t k = 1; k <= pixels; ++k) {
        x = next;
        const Pair c = hn::ConcatLowerLower(d16, sumBefore, b);
        b = hn::ConcatLowerLower(d16, sum, load(prior + at(k), prior));
        sumBefore = sum;
        sum = hn::And(hn::Add(x, predict(sumBefore, b, c)), byteMask);
        next = load(row0 + at(k + 1), row1 + at(k));
        const auto bytes = hn::DemoteTo(d8, hn::IfThenElse(keep, sum, x));
        if (k < pixels) hn::StoreU(hn::LowerHalf(d4, bytes), d4, row0 + k * kBpp);
        hn::StoreU(hn::UpperHalf(d4, bytes), d4, row1 + (k - 1) * kBpp);
    }
    return pixels * kBpp;
}

template <size_t kBpp>
size_t UnfilterPixelPairsByFilter(int filter, uint8_t* row0, uint8_t* row1, const uint8_t* prior, size_t n) {
    switch (filter) {
        case kFilterSub: return UnfilterPixelPairs<kBpp>(row0, row1, prior, n, Sub());
        case kFilterAverage: return UnfilterPixelPairs<kBpp>(row0, row1, prior, n, Average());
        default: return UnfilterPixelPairs<kBpp>(row0, row1, prior, n, Paeth());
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
    return UnfilterFromPlain(filter, row, prior, done, n, bpp);
}

// Two adjacent rows of one filter: Sub, Average and Paeth rows of 3 or 4 bytes a pixel together,
// the rest one after the other.
bool UnfilterRowPair(int filter, uint8_t* row0, uint8_t* row1, const uint8_t* prior, size_t n, size_t bpp) {
    size_t done = 0;
#if HWY_TARGET != HWY_SCALAR
    const bool paired = filter == kFilterSub || filter == kFilterAverage || filter == kFilterPaeth;
    if (paired && bpp == 3) done = UnfilterPixelPairsByFilter<3>(filter, row0, row1, prior, n);
    else if (paired && bpp == 4) done = UnfilterPixelPairsByFilter<4>(filter, row0, row1, prior, n);
#endif
    if (done == 0) return UnfilterRow(filter, row0, prior, n, bpp) && UnfilterRow(filter, row1, row0, n, bpp);
    return UnfilterFromPlain(filter, row0, prior, done, n, bpp) && UnfilterFromPlain(filter, row1, row0, done, n, bpp);
}

}  // namespace HWY_NAMESPACE
}  // namespace imagelib
HWY_AFTER_NAMESPACE();

#if HWY_ONCE
namespace imagelib {

HWY_EXPORT(UnfilterRow);
HWY_EXPORT(UnfilterRowPair);

bool UnfilterPngRowPlain(int filter, unsigned char* row, const unsigned char* prior, size_t n, size_t bpp) {
    return UnfilterFromPlain(filter, row, prior, 0, n, bpp);
}

bool UnfilterPngRowFast(int filter, unsigned char* row, const unsigned char* prior, size_t n, size_t bpp) {
    return HWY_DYNAMIC_DISPATCH(UnfilterRow)(filter, row, prior, n, bpp);
}

bool UnfilterPngRowPairFast(int filter, unsigned char* row0, unsigned char* row1, const unsigned char* prior, size_t n,
                            size_t bpp) {
    return HWY_DYNAMIC_DISPATCH(UnfilterRowPair)(filter, row0, row1, prior, n, bpp);
}

}  // namespace imagelib
#endif
