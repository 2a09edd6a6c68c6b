// Fast reduce and expand. Both filters are linear with a single truncating shift at the end,
// so the vertical sum may be formed before the horizontal one without changing a byte: each
// destination row is made in one sweep, first the weighted sum of the two to five source rows
// it depends on (a uniform byte-wise kernel, any depth), then the horizontal step on that
// 16-bit row. Destination rows are split into bands, one band per task, each band with its
// own slice of the pyramid's work buffer; nothing is allocated per call.
//
// Sums stay below 2^16: a reduced value reaches 16 * 16 * 255 = 65280 before the shift by 8,
// an expanded one 8 * 8 * 255 = 16320 before the shift by 6.
#undef HWY_TARGET_INCLUDE
#define HWY_TARGET_INCLUDE "pyramid/PyramidFiltersFast.cpp"
#include <hwy/foreach_target.h>  // IWYU pragma: keep
#include <hwy/highway.h>

#include <algorithm>
#include <cstring>

#include "frame/ArithmeticInternal.h"
#include "frame/ImageRowsInternal.h"
#include "imagelib/Parallel.h"
#include "pyramid/FiltersInternal.h"

HWY_BEFORE_NAMESPACE();
namespace varnoth::pyramid {
namespace HWY_NAMESPACE {
namespace hn = hwy::HWY_NAMESPACE;

using D16 = hn::ScalableTag<uint16_t>;

// sum[e] = w0 * r0[e] + w1 * r1[e] + w2 * r2[e]
void WeightRows3(const uint8_t* r0, const uint8_t* r1, const uint8_t* r2, uint16_t w0, uint16_t w1, uint16_t w2,
                 uint16_t* sum, size_t n) {
    const D16 d;
    const hn::Rebind<uint8_t, D16> d8;
    const size_t lanes = hn::Lanes(d);
    const auto k0 = hn::Set(d, w0), k1 = hn::Set(d, w1), k2 = hn::Set(d, w2);
    size_t e = 0;
    for (; e + lanes <= n; e += lanes) {
        const auto a = hn::PromoteTo(d, hn::LoadU(d8, r0 + e));
        const auto b = hn::PromoteTo(d, hn::LoadU(d8, r1 + e));
        const auto c = hn::PromoteTo(d, hn::LoadU(d8, r2 + e));
        hn::StoreU(hn::Add(hn::Add(hn::Mul(a, k0), hn::Mul(b, k1)), hn::Mul(c, k2)), d, sum + e);
    }
    for (; e < n; ++e) sum[e] = static_cast<uint16_t>(w0 * r0[e] + w1 * r1[e] + w2 * r2[e]);
}

// sum[e] = r0[e] + 4 r1[e] + 6 r2[e] + 4 r3[e] + r4[e]
void WeightRows5(const uint8_t* const* r, uint16_t* sum, size_t n) {
    const D16 d;
    const hn::Rebind<uint8_t, D16> d8;
    const size_t lanes = hn::Lanes(d);
    const auto six = hn::Set(d, 6);
    size_t e = 0;
    for (; e + lanes <= n; e += lanes) {
        auto rowAt = [&](int k) { return hn::PromoteTo(d, hn::LoadU(d8, r[k] + e)); };
        const auto outer = hn::Add(rowAt(0), rowAt(4));
        const auto inner = hn::Add(rowAt(1), rowAt(3));
        const auto centre = rowAt(2);
        hn::StoreU(hn::Add(hn::Add(outer, hn::ShiftLeft<2>(inner)), hn::Mul(centre, six)), d, sum + e);
    }
    for (; e < n; ++e) sum[e] = static_cast<uint16_t>(ReduceTaps(r[0][e], r[1][e], r[2][e], r[3][e], r[4][e]));
}

template <class V>
HWY_INLINE auto NarrowToBytes(V v) {
    const hn::Rebind<uint8_t, D16> d8;
    const hn::RebindToSigned<D16> di;
    return hn::DemoteTo(d8, hn::BitCast(di, v));
}

// Grey interior outputs 1 .. dw-2 of a vertically summed row v of sw values.
void ReduceRowGrey(const uint16_t* v, [[maybe_unused]] int sw, int dw, uint8_t* out) {
    int j = 1;
#if HWY_TARGET != HWY_SCALAR  // single-lane vectors have no even/odd split
    const D16 d;
    const hn::Rebind<uint8_t, D16> d8;
    const int lanes = static_cast<int>(hn::Lanes(d));
    const auto six = hn::Set(d, 6);
    for (; 2 * j + 2 * lanes + 2 <= sw; j += lanes) {
        // Even and odd source positions around 2j - 2, 2j and 2j + 2.
        const auto lo0 = hn::LoadU(d, v + 2 * j - 2), hi0 = hn::LoadU(d, v + 2 * j - 2 + lanes);
        const auto lo1 = hn::LoadU(d, v + 2 * j), hi1 = hn::LoadU(d, v + 2 * j + lanes);
        const auto lo2 = hn::LoadU(d, v + 2 * j + 2), hi2 = hn::LoadU(d, v + 2 * j + 2 + lanes);
        const auto outer = hn::Add(hn::ConcatEven(d, hi0, lo0), hn::ConcatEven(d, hi2, lo2));
        const auto inner = hn::Add(hn::ConcatOdd(d, hi0, lo0), hn::ConcatOdd(d, hi1, lo1));
        const auto sum = hn::Add(hn::Add(outer, hn::ShiftLeft<2>(inner)), hn::Mul(hn::ConcatEven(d, hi1, lo1), six));
        hn::StoreU(NarrowToBytes(hn::ShiftRight<8>(sum)), d8, out + j);
    }
#endif
    for (; j <= dw - 2; ++j) {
        const uint16_t* p = v + 2 * j;
        out[j] = static_cast<uint8_t>(ReduceTaps(p[-2], p[-1], p[0], p[1], p[2]) >> kReduceShift);
    }
}

// Splits an interleaved colour row of sw pixels into B, G and R planes `stride` apart.
void SplitPlanes(const uint16_t* v, int sw, size_t stride, uint16_t* planes) {
    const D16 d;
    uint16_t* plane[3] = {planes, planes + stride, planes + 2 * stride};
    const int lanes = static_cast<int>(hn::Lanes(d));
    int i = 0;
    for (; i + lanes <= sw; i += lanes) {
        hn::Vec<D16> b, g, r;
        hn::LoadInterleaved3(d, v + 3 * i, b, g, r);
        hn::StoreU(b, d, plane[0] + i);
        hn::StoreU(g, d, plane[1] + i);
        hn::StoreU(r, d, plane[2] + i);
    }
    for (; i < sw; ++i)
        for (int c = 0; c < 3; ++c) plane[c][i] = v[3 * i + c];
}

// Joins pixels first .. last (inclusive) of three byte planes `stride` apart into B, G, R.
void JoinPlanes(const uint8_t* planeBytes, size_t stride, int first, int last, uint8_t* out) {
    const hn::ScalableTag<uint8_t> d8;
    const uint8_t* bytes[3] = {planeBytes, planeBytes + stride, planeBytes + 2 * stride};
    const int lanes = static_cast<int>(hn::Lanes(d8));
    int x = first;
    for (; x + lanes <= last + 1; x += lanes) {
        hn::StoreInterleaved3(hn::LoadU(d8, bytes[0] + x), hn::LoadU(d8, bytes[1] + x), hn::LoadU(d8, bytes[2] + x), d8,
                              out + 3 * x);
    }
    for (; x <= last; ++x)
        for (int c = 0; c < 3; ++c) out[3 * x + c] = bytes[c][x];
}

#if HWY_ARCH_X86 && HWY_TARGET <= HWY_AVX3
// With 512-bit vectors a colour row is reduced without splitting it into planes: the five-tap
// sums of two windows of 32 interleaved sums are worked out in place, and the 30 values of 10
// output pixels picked from them by a two-table lane permutation.
constexpr int kReducePixels = 10;  // 10 output pixels read 56 + 1 sums of two 32-sum windows

struct ReducePattern {
    uint16_t index[32];  // lane k < 30: sum 6 (k / 3) + k % 3 of the windows; lanes 30, 31 unused
};
constexpr ReducePattern MakeReducePattern() {
    ReducePattern p{};
    for (int k = 0; k < 3 * kReducePixels; ++k) {
        const int sum = 6 * (k / 3) + k % 3;
        // Not a constant expression (so no build) unless the two windows hold every value.
        if (sum >= 64) throw "an output value outside the two windows";
        p.index[k] = static_cast<uint16_t>(sum);
    }
    return p;
}
constexpr ReducePattern kReduceGroup = MakeReducePattern();

// The five-tap sums of the 32 interleaved sums from `at` on: neighbours are a pixel (3 sums) apart.
HWY_INLINE __m512i ReduceWindow(const uint16_t* at) {
    const __m512i outer = _mm512_add_epi16(_mm512_loadu_si512(at - 6), _mm512_loadu_si512(at + 6));
    const __m512i inner = _mm512_add_epi16(_mm512_loadu_si512(at - 3), _mm512_loadu_si512(at + 3));
    const __m512i centre = _mm512_mullo_epi16(_mm512_loadu_si512(at), _mm512_set1_epi16(6));
    return _mm512_add_epi16(_mm512_add_epi16(outer, _mm512_slli_epi16(inner, 2)), centre);
}

// Colour interior outputs 1 .. dw-2 from the interleaved sums v of sw pixels.
void ReduceRowColourInterleaved(const uint16_t* v, int sw, int dw, uint8_t* out) {
    const __m512i index = _mm512_loadu_si512(kReduceGroup.index);
    // Outputs j .. j + 9 read sums from 6 j - 6 to 6 j + 69; the 32 bytes stored reach into
    // output j + 10, which a later step writes.
    int j = 1;
    for (; j + kReducePixels <= dw - 1 && 6 * j + 70 <= 3 * sw; j += kReducePixels) {
        const uint16_t* at = v + 6 * j;
        const __m512i values = _mm512_permutex2var_epi16(ReduceWindow(at), index, ReduceWindow(at + 32));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + 3 * j),
                            _mm512_cvtepi16_epi8(_mm512_srli_epi16(values, kReduceShift)));
    }
    for (; j <= dw - 2; ++j) {
        for (int c = 0; c < 3; ++c) {
            const uint16_t* p = v + 6 * j + c;
            out[3 * j + c] = static_cast<uint8_t>(ReduceTaps(p[-6], p[-3], p[0], p[3], p[6]) >> kReduceShift);
        }
    }
}
#endif

// Colour interior outputs 1 .. dw-2: each plane is reduced as a grey row.
void ReduceRowColour(const uint16_t* v, int sw, int dw, size_t stride, uint16_t* planes, uint8_t* planeBytes,
                     uint8_t* out) {
#if HWY_ARCH_X86 && HWY_TARGET <= HWY_AVX3
    (void)stride, (void)planes, (void)planeBytes;
    ReduceRowColourInterleaved(v, sw, dw, out);
#else
    SplitPlanes(v, sw, stride, planes);
    for (int c = 0; c < 3; ++c) ReduceRowGrey(planes + c * stride, sw, dw, planeBytes + 2 * c * stride);
    JoinPlanes(planeBytes, 2 * stride, 1, dw - 2, out);
#endif
}

// Grey interior positions 2 .. 2sw-3: even ones on a source pixel, odd ones between two.
void ExpandRowGrey(const uint16_t* v, int sw, uint8_t* out) {
    int i = 1;
#if HWY_TARGET != HWY_SCALAR  // a single lane cannot hold a byte pair
    const D16 d;
    const hn::Repartition<uint8_t, D16> d8;
    const int lanes = static_cast<int>(hn::Lanes(d));
    const auto six = hn::Set(d, 6);
    for (; i + lanes + 1 <= sw; i += lanes) {
        const auto left = hn::LoadU(d, v + i - 1), centre = hn::LoadU(d, v + i), right = hn::LoadU(d, v + i + 1);
        const auto on = hn::ShiftRight<6>(hn::Add(hn::Add(left, right), hn::Mul(centre, six)));
        const auto between = hn::ShiftRight<4>(hn::Add(centre, right));  // 4 (c + r) >> 6
        hn::StoreU(hn::BitCast(d8, hn::Or(on, hn::ShiftLeft<8>(between))), d8, out + 2 * i);
    }
#endif
    for (; i <= sw - 2; ++i) {
        out[2 * i] = static_cast<uint8_t>(ExpandOnSampleTaps(v[i - 1], v[i], v[i + 1]) >> kExpandShift);
        out[2 * i + 1] = static_cast<uint8_t>(ExpandBetweenTaps(v[i], v[i + 1]) >> kExpandShift);
    }
}

#if HWY_ARCH_X86 && HWY_TARGET <= HWY_AVX3
// With 512-bit vectors a colour row is expanded without splitting it into planes: each
// output vector of 32 values is picked by a two-table lane permutation from the on-sample
// and between values of a window of the interleaved sums. 16 source pixels (48 sums) make
// 32 output pixels (96 values, three vectors): the group that repeats.
constexpr int kGroupPixels = 16;
constexpr int kGroupVectors = 3;
constexpr int kLanes16 = 32;

struct ExpandGroupPattern {
    int window[kGroupVectors];  // first sum of each output vector's window, from the group's
    uint16_t index[kGroupVectors][kLanes16];  // lane k: on-sample value, or 32 + between value
    // The last sum a group reads, from the group's first: its last window's right neighbours.
    int LastRead() const { return window[kGroupVectors - 1] + kLanes16 - 1 + 3; }
};

constexpr ExpandGroupPattern MakeExpandGroupPattern() {
    ExpandGroupPattern p{};
    for (int m = 0; m < kGroupVectors; ++m) {
        // Output value j belongs to output pixel j / 3, which lies on source pixel (j / 3) / 2
        // when even and between it and the next when odd.
        p.window[m] = 3 * ((kLanes16 * m / 3) / 2);
        for (int k = 0; k < kLanes16; ++k) {
            const int j = kLanes16 * m + k, pixel = j / 3, sum = 3 * (pixel / 2) + j % 3;
            // Not a constant expression (so no build) unless the window holds every value.
            if (sum < p.window[m] || sum - p.window[m] >= kLanes16) throw "an output value outside its window";
            p.index[m][k] = static_cast<uint16_t>((pixel % 2 == 0 ? 0 : kLanes16) + sum - p.window[m]);
        }
    }
    return p;
}
constexpr ExpandGroupPattern kExpandGroup = MakeExpandGroupPattern();

// Colour interior positions 2 .. 2sw-3 from the interleaved sums v of sw pixels.
void ExpandRowColourInterleaved(const uint16_t* v, int sw, uint8_t* out) {
    const __m512i six = _mm512_set1_epi16(6);
    __m512i index[kGroupVectors];
    for (int m = 0; m < kGroupVectors; ++m) index[m] = _mm512_loadu_si512(kExpandGroup.index[m]);
    // A group makes the output pixels on and after source pixels i .. i + 15 (which need
    // i + 16 <= sw - 1) and reads sums from 3 i - 3 to 3 i + LastRead(): it runs while those lie
    // in the row.
    int i = 1;
    for (; 3 * i + kExpandGroup.LastRead() < 3 * sw && i + kGroupPixels < sw; i += kGroupPixels) {
        const uint16_t* group = v + 3 * i;
        for (int m = 0; m < kGroupVectors; ++m) {
            const uint16_t* w = group + kExpandGroup.window[m];
            const __m512i left = _mm512_loadu_si512(w - 3), at = _mm512_loadu_si512(w);
            const __m512i right = _mm512_loadu_si512(w + 3);
            const __m512i on =
                _mm512_srli_epi16(_mm512_add_epi16(_mm512_add_epi16(left, right), _mm512_mullo_epi16(at, six)), 6);
            const __m512i between = _mm512_srli_epi16(_mm512_add_epi16(at, right), 4);  // 4 (a + r) >> 6
            const __m512i values = _mm512_permutex2var_epi16(on, index[m], between);
            _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + 6 * i + kLanes16 * m), _mm512_cvtepi16_epi8(values));
        }
    }
    for (; i <= sw - 2; ++i) {
        for (int c = 0; c < 3; ++c) {
            const uint16_t* at = v + 3 * i + c;
            out[6 * i + c] = static_cast<uint8_t>(ExpandOnSampleTaps(at[-3], at[0], at[3]) >> kExpandShift);
            out[6 * i + 3 + c] = static_cast<uint8_t>(ExpandBetweenTaps(at[0], at[3]) >> kExpandShift);
        }
    }
}
#endif

// Colour interior positions 2 .. 2sw-3: each plane is expanded as a grey row.
void ExpandRowColour(const uint16_t* v, int sw, size_t stride, uint16_t* planes, uint8_t* planeBytes, uint8_t* out) {
#if HWY_ARCH_X86 && HWY_TARGET <= HWY_AVX3
    (void)stride, (void)planes, (void)planeBytes;
    ExpandRowColourInterleaved(v, sw, out);
#else
    SplitPlanes(v, sw, stride, planes);
    for (int c = 0; c < 3; ++c) ExpandRowGrey(planes + c * stride, sw, planeBytes + 2 * c * stride);
    JoinPlanes(planeBytes, 2 * stride, 2, 2 * sw - 3, out);
#endif
}

}  // namespace HWY_NAMESPACE
}  // namespace varnoth::pyramid
HWY_AFTER_NAMESPACE();

#if HWY_ONCE
namespace varnoth::pyramid {

HWY_EXPORT(WeightRows3);
HWY_EXPORT(WeightRows5);
HWY_EXPORT(ReduceRowGrey);
HWY_EXPORT(ReduceRowColour);
HWY_EXPORT(ExpandRowGrey);
HWY_EXPORT(ExpandRowColour);

namespace {

constexpr size_t kSliceAlign = 64;  // elements

// Bytes of work per destination row, in destination rows: a reduced row sums five source
// rows of twice its width; an expanded row reads two or three source rows of half its width.
constexpr int64_t kReduceRowWork = 10;
constexpr int64_t kExpandRowWork = 2;

size_t AlignUp(size_t n) { return (n + kSliceAlign - 1) / kSliceAlign * kSliceAlign; }

// Splits `rows` destination rows, each of `rowBytes` bytes of work, into bands that each get
// their own `slice` of the work buffer, and runs them in parallel. False when not even one
// slice fits.
template <class BandBody>
bool RunBands(int rows, int64_t rowBytes, size_t slice, int16_t* work, size_t capacity, const BandBody& body) {
    const size_t fitting = capacity / slice;
    if (fitting == 0) return false;
    const BandPlan plan = PlanBands(0, rows, rowBytes, static_cast<int>(std::min<size_t>(fitting, 1 << 20)));
    // The band body captures one pointer, so handing it on allocates nothing.
    struct Slices {
        size_t slice;
        int16_t* work;
        const BandBody* body;
    } slices{slice, work, &body};
    const Slices* with = &slices;
    varnoth::RunBands(plan, [with](int begin, int end, int band) {
        (*with->body)(begin, end, with->work + static_cast<size_t>(band) * with->slice);
    });
    return true;
}

}  // namespace

namespace {

// The scratch of one band of reduced rows: vertical sums, then (colour) three planes of sums
// and three planes of reduced bytes.
struct ReduceScratch {
    explicit ReduceScratch(const CImage& src)
        : sumSize(AlignUp(static_cast<size_t>(src.GetWidth()) * (src.GetBitCount() / 8))),
          stride(AlignUp(static_cast<size_t>(src.GetWidth()) + 8)) {}
    size_t Slice() const { return sumSize + 6 * stride; }
    uint16_t* Sum(int16_t* s) const { return reinterpret_cast<uint16_t*>(s); }
    uint16_t* Planes(int16_t* s) const { return reinterpret_cast<uint16_t*>(s + sumSize); }
    uint8_t* PlaneBytes(int16_t* s) const { return reinterpret_cast<uint8_t*>(s + sumSize + 3 * stride); }
    size_t sumSize, stride;
};

// Destination row r in memory order (the first and last destination rows mirror about the
// first and last source rows).
void ReduceMemoryRow(const CImage& src, CImage& dst, int r, const ReduceScratch& layout, int16_t* scratch) {
    const int ch = src.GetBitCount() / 8;
    const int sw = src.GetWidth(), sh = src.GetHeight(), dw = dst.GetWidth(), dh = dst.GetHeight();
    const size_t n = static_cast<size_t>(sw) * ch, sspan = src.GetSpan();
    const uint8_t* srcBits = src.GetBits();
    uint16_t* sum = layout.Sum(scratch);
    auto row = [&](int m) { return srcBits + static_cast<size_t>(m) * sspan; };
    constexpr const int* kEdge = kReduceEdgeWeights;
    if (r == 0) {
        HWY_DYNAMIC_DISPATCH(WeightRows3)(row(0), row(1), row(2), kEdge[0], kEdge[1], kEdge[2], sum, n);
    } else if (r == dh - 1) {
        HWY_DYNAMIC_DISPATCH(WeightRows3)
        (row(sh - 1), row(sh - 2), row(sh - 3), kEdge[0], kEdge[1], kEdge[2], sum, n);
    } else {
        const uint8_t* rows[5] = {row(2 * r - 2), row(2 * r - 1), row(2 * r), row(2 * r + 1), row(2 * r + 2)};
        HWY_DYNAMIC_DISPATCH(WeightRows5)(rows, sum, n);
    }
    uint8_t* out = dst.GetBits() + static_cast<size_t>(r) * dst.GetSpan();
    if (ch == 1) {
        HWY_DYNAMIC_DISPATCH(ReduceRowGrey)(sum, sw, dw, out);
    } else {
        HWY_DYNAMIC_DISPATCH(ReduceRowColour)(sum, sw, dw, layout.stride, layout.Planes(scratch),
                                              layout.PlaneBytes(scratch), out);
    }
    for (int c = 0; c < ch; ++c) {
        auto v = [&](int i) { return static_cast<int>(sum[i * ch + c]); };
        out[c] = static_cast<uint8_t>(ReduceEdgeTaps(v(0), v(1), v(2)) >> kReduceShift);
        out[(dw - 1) * ch + c] = static_cast<uint8_t>(ReduceEdgeTaps(v(sw - 1), v(sw - 2), v(sw - 3)) >> kReduceShift);
    }
}

}  // namespace

void ReduceFast(const CImage& src, CImage& dst, int16_t* work, size_t capacity) {
    const ReduceScratch layout(src);
    auto reduceRows = [&](int begin, int end, int16_t* scratch) {
        for (int r = begin; r < end; ++r) ReduceMemoryRow(src, dst, r, layout, scratch);
    };
    if (!RunBands(dst.GetHeight(), kReduceRowWork * dst.GetSpan(), layout.Slice(), work, capacity, reduceRows))
        ReducePlain(src, dst, work);
}

size_t ReduceRowWork(const CImage& src) { return ReduceScratch(src).Slice(); }

void ReduceRow(const CImage& src, CImage& dst, int y, int16_t* scratch) {
    ReduceMemoryRow(src, dst, dst.GetHeight() - 1 - y, ReduceScratch(src), scratch);
}

ExpandTaps ExpandRowTaps(int t, int dh, int sh) {
    constexpr uint16_t kEdge0 = kExpandEdgeWeights[0], kEdge1 = kExpandEdgeWeights[1];
    constexpr uint16_t kBetween = kExpandBetweenWeight;
    // The border rows are the last writes of the definition, in the order 0, 1, dh-2, dh-1,
    // so the later ones win.
    if (t == dh - 1) return {{sh - 1, sh - 2, sh - 2}, {kEdge0, kEdge1, 0}};
    if (t == dh - 2) return {{sh - 2, sh - 1, sh - 1}, {kBetween, kBetween, 0}};
    if (t == 1) return {{0, 1, 1}, {kBetween, kBetween, 0}};
    if (t == 0) return {{0, 1, 1}, {kEdge0, kEdge1, 0}};
    if (t % 2 == 0) {
        const int k = (t - 2) / 2;
        const int* w = kExpandOnSampleWeights;
        return {{k, k + 1, k + 2},
                {static_cast<uint16_t>(w[0]), static_cast<uint16_t>(w[1]), static_cast<uint16_t>(w[2])}};
    }
    const int k = (t - 3) / 2;
    return {{k + 1, k + 2, k + 2}, {kBetween, kBetween, 0}};
}

std::pair<int, int> ExpandSourceRows(int t, int dh, int sh) {
    const ExpandTaps taps = ExpandRowTaps(t, dh, sh);
    int first = taps.row[0], last = taps.row[0];
    for (int k = 1; k < 3; ++k) {
        if (taps.weight[k] == 0) continue;
        first = std::min(first, taps.row[k]);
        last = std::max(last, taps.row[k]);
    }
    return {first, last};
}

namespace {

// The horizontal expand value (weight 8) at destination position x for the border positions,
// as the last of the overlapping writes leaves it: interior, then dw-1, 1, dw-2, 0.
int ExpandEdgeColumn(const uint16_t* sum, int ch, int c, int sw, int dw, int x) {
    auto v = [&](int i) { return static_cast<int>(sum[i * ch + c]); };
    if (x == dw - 1) return ExpandBetweenTaps(v(sw - 1), v(sw - 2));
    if (x == 1) return ExpandBetweenTaps(v(0), v(1));
    if (x == dw - 2) return ExpandEdgeTaps(v(sw - 1), v(sw - 2));
    return ExpandEdgeTaps(v(0), v(1));
}

// Scratch of one band of expanded rows: vertical sums, (colour) three planes of sums and three
// planes of expanded bytes, then (when combining) the expanded row itself.
struct ExpandScratch {
    ExpandScratch(const CImage& src, size_t rowBytes)
        : sumSize(AlignUp(static_cast<size_t>(src.GetWidth()) * (src.GetBitCount() / 8))),
          stride(AlignUp(static_cast<size_t>(src.GetWidth()) + 8)),
          rowSize(AlignUp(rowBytes / 2 + 8)) {}
    size_t Slice(bool withRow) const { return sumSize + 6 * stride + (withRow ? rowSize : 0); }
    uint16_t* Sum(int16_t* s) const { return reinterpret_cast<uint16_t*>(s); }
    uint16_t* Planes(int16_t* s) const { return reinterpret_cast<uint16_t*>(s + sumSize); }
    uint8_t* PlaneBytes(int16_t* s) const { return reinterpret_cast<uint8_t*>(s + sumSize + 3 * stride); }
    uint8_t* Row(int16_t* s) const { return reinterpret_cast<uint8_t*>(s + sumSize + 6 * stride); }
    size_t sumSize, stride, rowSize;
};

// Destination row t (GetPtrXY order) of the expand of src into a dw x dh image, written to
// `out`: dw * ch bytes, then 0 up to `span`.
void ExpandRow(const CImage& src, int dw, int dh, int t, const ExpandScratch& layout, int16_t* scratch,
               uint8_t* out, size_t span) {
    const int ch = src.GetBitCount() / 8;
    const int sw = src.GetWidth(), sh = src.GetHeight();
    const size_t n = static_cast<size_t>(sw) * ch;
    uint16_t* sum = layout.Sum(scratch);
    const ExpandTaps taps = ExpandRowTaps(t, dh, sh);
    HWY_DYNAMIC_DISPATCH(WeightRows3)
    (varnoth::RowOf(src, taps.row[0]), varnoth::RowOf(src, taps.row[1]), varnoth::RowOf(src, taps.row[2]),
     taps.weight[0], taps.weight[1], taps.weight[2], sum, n);

    if (ch == 1) {
        HWY_DYNAMIC_DISPATCH(ExpandRowGrey)(sum, sw, out);
    } else {
        HWY_DYNAMIC_DISPATCH(ExpandRowColour)(sum, sw, layout.stride, layout.Planes(scratch),
                                              layout.PlaneBytes(scratch), out);
    }
    for (int x : {0, 1}) {
        for (int c = 0; c < ch; ++c)
            out[x * ch + c] = static_cast<uint8_t>(ExpandEdgeColumn(sum, ch, c, sw, dw, x) >> kExpandShift);
    }
    for (int x = std::max(2, 2 * sw - 2); x < dw; ++x) {
        for (int c = 0; c < ch; ++c)
            out[x * ch + c] = static_cast<uint8_t>(ExpandEdgeColumn(sum, ch, c, sw, dw, x) >> kExpandShift);
    }
    std::memset(out + static_cast<size_t>(dw) * ch, 0, span - static_cast<size_t>(dw) * ch);
}

}  // namespace

void ExpandFast(const CImage& src, CImage& dst, int16_t* work, size_t capacity) {
    const int dw = dst.GetWidth(), dh = dst.GetHeight();
    const ExpandScratch layout(src, dst.GetSpan());
    auto expandRows = [&](int begin, int end, int16_t* scratch) {
        for (int t = begin; t < end; ++t)
            ExpandRow(src, dw, dh, t, layout, scratch, varnoth::RowOf(dst, t), dst.GetSpan());
    };
    if (!RunBands(dh, kExpandRowWork * dst.GetSpan(), layout.Slice(false), work, capacity, expandRows))
        ExpandPlain(src, dst, work);
}

bool ExpandCombineFast(const CImage& coarse, CImage& target, bool add, int16_t* work, size_t capacity) {
    const int dw = target.GetWidth(), dh = target.GetHeight();
    const size_t span = target.GetSpan();
    const ExpandScratch layout(coarse, span);
    auto combineRows = [&](int begin, int end, int16_t* scratch) {
        uint8_t* expanded = layout.Row(scratch);
        for (int t = begin; t < end; ++t) {
            ExpandRow(coarse, dw, dh, t, layout, scratch, expanded, span);
            uint8_t* row = varnoth::RowOf(target, t);
            add ? AddBytesFast(row, expanded, row, span) : SubtractBytesFast(row, expanded, row, span);
        }
    };
    return RunBands(dh, kExpandRowWork * static_cast<int64_t>(span), layout.Slice(true), work, capacity, combineRows);
}

bool ExpandDifferenceFast(const CImage& fine, const CImage& coarse, CImage& target, int16_t* work, size_t capacity,
                          const std::function<void(int)>& afterRow) {
    const int dw = target.GetWidth(), dh = target.GetHeight();
    const size_t span = target.GetSpan();
    const ExpandScratch layout(coarse, span);
    auto differenceRows = [&](int begin, int end, int16_t* scratch) {
        uint8_t* expanded = layout.Row(scratch);
        for (int t = begin; t < end; ++t) {
            ExpandRow(coarse, dw, dh, t, layout, scratch, expanded, span);
            SubtractBytesFast(varnoth::RowOf(fine, t), expanded, varnoth::RowOf(target, t), span);
            if (afterRow) afterRow(t);
        }
    };
    return RunBands(dh, kExpandRowWork * static_cast<int64_t>(span), layout.Slice(true), work, capacity, differenceRows);
}

size_t ExpandDifferenceRowWork(const CImage& coarse, const CImage& fine) {
    return ExpandScratch(coarse, fine.GetSpan()).Slice(true);
}

void ExpandDifferenceRow(const CImage& fine, const CImage& coarse, int t, int16_t* scratch, uint8_t* out) {
    ExpandCombineRow(varnoth::RowOf(fine, t), coarse, fine.GetWidth(), fine.GetHeight(), fine.GetSpan(), t, false,
                     scratch, out);
}

void ExpandCombineRow(const uint8_t* fineRow, const CImage& coarse, int width, int height, size_t span, int t,
                      bool add, int16_t* scratch, uint8_t* out) {
    const ExpandScratch layout(coarse, span);
    uint8_t* expanded = layout.Row(scratch);
    ExpandRow(coarse, width, height, t, layout, scratch, expanded, span);
    add ? AddBytesFast(fineRow, expanded, out, span) : SubtractBytesFast(fineRow, expanded, out, span);
}

}  // namespace varnoth::pyramid
#endif  // HWY_ONCE
