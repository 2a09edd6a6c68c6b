// Vector forms of the byte HSV conversion and of a level's two passes, for whole rows. The
// scalar RgbToHsv and DecidePixel are the definition; these perform the same single-precision
// operations in the same order (separate multiplies and adds, correctly rounded divisions,
// truncating conversions) and the same integer choices by masks, so every byte is the same.
// The first pass works out S and V of each candidate once, keeps what a decision takes of the
// saturations (the row's saturation choice) and, deciding ahead, rebuilds every pixel and
// lists those whose decision waits for the thresholds; a row not decided ahead is decided in
// the second pass from its detail and choice, working out V again (a largest channel) and the
// hue of the one candidate a pixel takes it from.
#undef HWY_TARGET_INCLUDE
#define HWY_TARGET_INCLUDE "holograms/fourshot/FourImageHsvFast.cpp"
#include <hwy/foreach_target.h>  // IWYU pragma: keep
#include <hwy/highway.h>

#include <cstring>

#include "holograms/fourshot/FourImageHsvInternal.h"
#include "holograms/fourshot/FourImageVectorInternal.h"

HWY_BEFORE_NAMESPACE();
namespace varnoth::holograms {
namespace HWY_NAMESPACE {
namespace hn = hwy::HWY_NAMESPACE;

using DF = hn::ScalableTag<float>;
using DI = hn::RebindToSigned<DF>;
using DQ = hn::Rebind<uint8_t, DF>;  // a quarter of a byte vector: one float vector of bytes
using VF = hn::Vec<DF>;

// Truncation toward zero of floats that lie well inside the int range, as every conversion
// here does (bytes, sectors, rounded channels; lanes that divided by 0 are replaced before):
// the x86 instruction alone, without the fix-up of lanes out of range that ConvertTo adds
// (four more operations a vector, a sixth of the rebuild).
HWY_INLINE hn::Vec<DI> TruncateInRange(VF v) {
#if HWY_ARCH_X86 && HWY_TARGET <= HWY_AVX3
    return hn::Vec<DI>{_mm512_cvttps_epi32(v.raw)};
#elif HWY_ARCH_X86 && HWY_TARGET == HWY_AVX2
    return hn::Vec<DI>{_mm256_cvttps_epi32(v.raw)};
#elif HWY_ARCH_X86 && HWY_TARGET <= HWY_SSSE3
    return hn::Vec<DI>{_mm_cvttps_epi32(v.raw)};
#else
    return hn::ConvertTo(DI(), v);
#endif
}

// Bytes 0..255 held in the 32-bit lanes of four float vectors' worth (quarters 0..3 of a
// byte vector, in order) joined into one byte vector in registers: a byte vector loaded
// right after four smaller stores of its parts would wait for them to reach the cache.
HWY_INLINE V8 JoinQuarters(const hn::Vec<DI> q[4]) {
#if HWY_TARGET == HWY_SCALAR
    return hn::DemoteTo(DQ(), q[0]);
#else
    const DQ dq;
    const hn::Twice<DQ> dh;
    const auto low = hn::Combine(dh, hn::DemoteTo(dq, q[1]), hn::DemoteTo(dq, q[0]));
    const auto high = hn::Combine(dh, hn::DemoteTo(dq, q[3]), hn::DemoteTo(dq, q[2]));
    return hn::Combine(D8(), high, low);
#endif
}

// The hue byte of RgbToHsv from a pixel's channels, largest channel and spread, as floats.
HWY_INLINE hn::Vec<DI> HueLanes(const DF df, VF b, VF g, VF r, VF max, VF delta) {
    const VF zero = hn::Zero(df);
    // One division per lane: the sector's numerator is chosen first, then its offset is
    // added where the plain rule adds one (red's sector adds none). Grey lanes (delta below
    // 0.1) may divide by 0; their hue is 0 whatever the quotient.
    const auto redMax = hn::Eq(r, max), greenMax = hn::AndNot(redMax, hn::Eq(g, max));
    const VF numerator = hn::IfThenElse(redMax, hn::Sub(g, b), hn::IfThenElse(greenMax, hn::Sub(b, r), hn::Sub(r, g)));
    const VF ratio = hn::Div(numerator, delta);
    const VF offset = hn::IfThenElse(greenMax, hn::Set(df, 2.0f), hn::Set(df, 4.0f));
    VF h = hn::IfThenElse(redMax, ratio, hn::Add(ratio, offset));
    h = hn::IfThenElseZero(hn::Ge(delta, hn::Set(df, 0.1f)), h);
    VF hue = hn::Mul(h, hn::Set(df, 42.5f));
    hue = hn::IfThenElse(hn::Lt(hue, zero), hn::Add(hue, hn::Set(df, 255.0f)), hue);
    // hue lies in [0, 255) (at most 5 x 42.5 from the blue sector, above -42.5 + 255 from the
    // red one): rounding half away from zero is adding 0.5 and truncating, with nothing to clamp.
    return TruncateInRange(hn::Add(hue, hn::Set(df, 0.5f)));
}

// S of RgbToHsv for a byte vector of pixels from their largest channel and spread, both
// bytes (exact): only S = spread / largest * 255 is worked out in floats, a float vector at
// a time.
HWY_INLINE V8 SaturationOf(const D8 d, V8 max, V8 delta) {
    const DF df;
    const DQ dq;
    const DI di;
    // Flat detail (every pixel grey, as where the paper is even) has S = 0 without a division.
    if (hn::AllTrue(d, hn::Eq(delta, hn::Zero(d)))) return hn::Zero(d);
    HWY_ALIGN uint8_t bytes[2][HWY_MAX_BYTES];
    hn::Store(max, d, bytes[0]);
    hn::Store(delta, d, bytes[1]);
    const int quarter = static_cast<int>(hn::Lanes(dq));
    hn::Vec<DI> sat[4];
    for (int j = 0; j < 4; ++j) {
        const VF largest = hn::ConvertTo(df, hn::PromoteTo(di, hn::LoadU(dq, bytes[0] + j * quarter)));
        const VF spread = hn::ConvertTo(df, hn::PromoteTo(di, hn::LoadU(dq, bytes[1] + j * quarter)));
        // Black lanes divide by 0; their saturation is 0 whatever the quotient.
        const VF s =
            hn::IfThenElseZero(hn::Gt(largest, hn::Zero(df)), hn::Mul(hn::Div(spread, largest), hn::Set(df, 255.0f)));
        // s is 0 to 255, never negative: rounding half away from zero adds 0.5 and truncates
        // (at 0 the plain rule's -0.5 truncates to 0 as well).
        sat[j] = TruncateInRange(hn::Add(s, hn::Set(df, 0.5f)));
    }
    return JoinQuarters(sat);
}

using VI = hn::Vec<DI>;
using MI = hn::Mask<DI>;


// A byte of HsvToRgb from its channel's float. Every such float lies in [0, 255) (checked over
// all 255 x 256 x 256 non-grey triples: the chroma k is at most V, the ramp factor at most 1),
// so rounding half away from zero is adding 0.5 and truncating, with nothing to clamp.
HWY_INLINE VI ChannelByte(const DF df, VF f) { return TruncateInRange(hn::Add(f, hn::Set(df, 0.5f))); }

// HsvToRgb of (h, s, v) per lane: the same single-precision steps. Each channel is V, the
// ramp t or the floor m, chosen by the sector; t and m are rounded once and then chosen, which
// is the same as rounding the chosen float (V is a whole number).
HWY_INLINE void HsvToRgbLanes(VI h, VI s, VI value, VI& b, VI& g, VI& r) {
    const DF df;
    const DI di;
    const VF v = hn::ConvertTo(df, value);
    const VF x = hn::Mul(hn::ConvertTo(df, h), hn::Set(df, 0.023529412f));
    const VF k = hn::Div(hn::Mul(v, hn::ConvertTo(df, s)), hn::Set(df, 255.0f));
    const VF m = hn::Sub(v, k);
    // x is never negative, so truncation is the floor.
    const VI sector = TruncateInRange(x);
    // The ramp rises over even sectors (x - sector) and falls over odd ones (sector + 1 - x):
    // the plain rule's 2 - x, x - 2, 4 - x, x - 4 and 6 - x with the same operands. Sector 6
    // (H = 255, where x is exactly 6) takes x - 6 = 0 for the plain rule's 6 - x = 0.
    const VF sectorF = hn::ConvertTo(df, sector);
    const auto odd = hn::RebindMask(df, hn::Eq(hn::And(sector, hn::Set(di, 1)), hn::Set(di, 1)));
    const VF ramp = hn::IfThenElse(odd, hn::Sub(hn::Add(sectorF, hn::Set(df, 1.0f)), x), hn::Sub(x, sectorF));
    const VI t = ChannelByte(df, hn::Add(m, hn::Mul(k, ramp))), floor = ChannelByte(df, m);
    auto is = [&](int n) { return hn::Eq(sector, hn::Set(di, n)); };
    const auto s0 = is(0), s1 = is(1), s2 = is(2), s3 = is(3), s4 = is(4);
    const auto s56 = hn::Not(hn::Or(hn::Or(hn::Or(s0, s1), hn::Or(s2, s3)), s4));
    const MI grey = hn::Eq(s, hn::Zero(di));
    const VI rc = hn::IfThenElse(hn::Or(s0, s56), value, hn::IfThenElse(hn::Or(s1, s4), t, floor));
    const VI gc = hn::IfThenElse(hn::Or(s1, s2), value, hn::IfThenElse(hn::Or(s0, s3), t, floor));
    const VI bc = hn::IfThenElse(hn::Or(s3, s4), value, hn::IfThenElse(hn::Or(s2, s56), t, floor));
    b = hn::IfThenElse(grey, value, bc);
    g = hn::IfThenElse(grey, value, gc);
    r = hn::IfThenElse(grey, value, rc);
}

// Per lane the byte of candidate index (0..3).
HWY_INLINE V8 ByCandidate(const D8 d, V8 index, const V8 value[4]) {
    V8 v = value[3];
    for (int i = 2; i >= 0; --i) v = hn::IfThenElse(hn::Eq(index, hn::Set(d, static_cast<uint8_t>(i))), value[i], v);
    return v;
}

// Per lane the first candidate (0..3) in `among` whose value equals `target`; every lane has
// one.
HWY_INLINE V8 FirstEqual(const D8 d, const M8 among[4], const V8 value[4], V8 target) {
    V8 index = hn::Set(d, 3);
    for (int i = 2; i >= 0; --i)
        index = hn::IfThenElse(hn::And(among[i], hn::Eq(value[i], target)), hn::Set(d, static_cast<uint8_t>(i)), index);
    return index;
}

// HsvToRgb of (hue of `source`, s, value of `source`) per lane, a float vector's worth of
// lanes at a time: the hue is that RgbToHsv gives the source pixel, worked out here for the
// one candidate chosen instead of for all four beforehand.
HWY_INLINE Pixels RebuiltFromHsv(const D8 d, const Pixels& source, V8 s) {
    const DF df;
    const DQ dq;
    const DI di;
    HWY_ALIGN uint8_t in[4][HWY_MAX_BYTES];
    hn::Store(source.b, d, in[0]);
    hn::Store(source.g, d, in[1]);
    hn::Store(source.r, d, in[2]);
    hn::Store(s, d, in[3]);
    const int quarter = static_cast<int>(hn::Lanes(dq));
    VI outB[4], outG[4], outR[4];
    for (int k = 0; k < 4; ++k) {
        const int j = k * quarter;
        const VI bi = hn::PromoteTo(di, hn::LoadU(dq, in[0] + j)), gi = hn::PromoteTo(di, hn::LoadU(dq, in[1] + j));
        const VI ri = hn::PromoteTo(di, hn::LoadU(dq, in[2] + j));
        const VI value = hn::Max(bi, hn::Max(gi, ri));
        const VI saturation = hn::PromoteTo(di, hn::LoadU(dq, in[3] + j));
        if (hn::AllTrue(di, hn::Eq(saturation, hn::Zero(di)))) {
            outB[k] = outG[k] = outR[k] = value;  // grey lanes only: no hue to work out
            continue;
        }
        const VF b = hn::ConvertTo(df, bi), g = hn::ConvertTo(df, gi), r = hn::ConvertTo(df, ri);
        const VF max = hn::Max(b, hn::Max(g, r));
        const VF delta = hn::Sub(max, hn::Min(b, hn::Min(g, r)));
        HsvToRgbLanes(HueLanes(df, b, g, r, max, delta), saturation, value, outB[k], outG[k], outR[k]);
    }
    return {JoinQuarters(outB), JoinQuarters(outG), JoinQuarters(outR)};
}

// The four candidates' detail pixels of a byte vector, their values (largest channels) and
// which of them the decision counts: the unsaturated ones, or all four where every one is
// saturated.
struct Candidates {
    Pixels detail[4];
    V8 v[4];
    M8 counted[4];
    M8 someUnsaturated;  // where the spreads of the first pass are counted at all
};

// The detail pixels and values only; `counted` is left for the caller.
HWY_INLINE Candidates LoadDetail(const D8 d, const unsigned char* const lap[4], int x) {
    Candidates c;
    for (int i = 0; i < 4; ++i) {
        Pixels& p = c.detail[i];
        hn::LoadInterleaved3(d, lap[i] + 3 * x, p.b, p.g, p.r);
        c.v[i] = hn::Max(p.b, hn::Max(p.g, p.r));
    }
    return c;
}

HWY_INLINE Candidates LoadCandidates(const D8 d, const unsigned char* const lap[4],
                                     const unsigned char* const bright[4], int x) {
    Candidates c = LoadDetail(d, lap, x);
    M8 saturated[4];
    for (int i = 0; i < 4; ++i) saturated[i] = AtLeast(d, hn::LoadU(d, bright[i] + x), kHsvSaturation);
    const M8 allSaturated = hn::And(hn::And(saturated[0], saturated[1]), hn::And(saturated[2], saturated[3]));
    c.someUnsaturated = hn::Not(allSaturated);
    for (int i = 0; i < 4; ++i) c.counted[i] = hn::Or(hn::Not(saturated[i]), allSaturated);
    return c;
}

HWY_INLINE V8 SaturationOfDetail(const D8 d, const Pixels& p, V8 v) {
    return SaturationOf(d, v, hn::Sub(v, hn::Min(p.b, hn::Min(p.g, p.r))));
}

// What the decision takes from the candidates' saturations: the lowest and the spread over the
// counted candidates, and the candidate a rebuilt pixel takes its hue and value from.
struct SaturationChoice {
    V8 leastS, spreadS, source;
};

// At least one candidate is counted in every lane, so the minima and maxima over them start
// from 255 and 0 in bytes, and the plain rule's running choices (the earliest of equals, or
// the least saturated one when it ties) are found as the first candidate holding the extreme.
HWY_INLINE SaturationChoice ChooseBySaturation(const D8 d, const Candidates& c, const V8 s[4]) {
    const V8 top = hn::Set(d, 255);
    V8 minS = top, maxS = hn::Zero(d);
    for (int i = 0; i < 4; ++i) {
        minS = hn::Min(minS, hn::IfThenElse(c.counted[i], s[i], top));
        maxS = hn::Max(maxS, hn::IfThenElseZero(c.counted[i], s[i]));
    }
    // Among the candidates whose saturation is within kSaturationSimilarity of the lowest
    // (never below it), the darkest and the brightest; the least saturated one keeps its place
    // on a tie, else the first holding the extreme.
    const V8 least = FirstEqual(d, c.counted, s, minS);
    const V8 leastV = ByCandidate(d, least, c.v);
    M8 alike[4];
    V8 darkV = leastV, brightV = leastV;
    for (int i = 0; i < 4; ++i) {
        alike[i] = hn::And(c.counted[i], hn::Not(hn::Gt(hn::Sub(s[i], minS),
                                                        hn::Set(d, static_cast<uint8_t>(kSaturationSimilarity)))));
        darkV = hn::Min(darkV, hn::IfThenElse(alike[i], c.v[i], top));
        brightV = hn::Max(brightV, hn::IfThenElseZero(alike[i], c.v[i]));
    }
    const V8 darkIdx = hn::IfThenElse(hn::Eq(leastV, darkV), least, FirstEqual(d, alike, c.v, darkV));
    const V8 brightIdx = hn::IfThenElse(hn::Eq(leastV, brightV), least, FirstEqual(d, alike, c.v, brightV));
    return {minS, hn::Sub(maxS, minS), hn::IfThenElse(hn::Gt(darkV, hn::Set(d, 127)), brightIdx, darkIdx)};
}

// The lowest value over the counted candidates, and the spread of values over them.
struct ValueRange {
    V8 lowest, spread;
};

HWY_INLINE ValueRange ValuesOf(const D8 d, const Candidates& c) {
    const V8 top = hn::Set(d, 255);
    V8 minV = top, maxV = hn::Zero(d);
    for (int i = 0; i < 4; ++i) {
        minV = hn::Min(minV, hn::IfThenElse(c.counted[i], c.v[i], top));
        maxV = hn::Max(maxV, hn::IfThenElseZero(c.counted[i], c.v[i]));
    }
    return {minV, hn::Sub(maxV, minV)};
}

// The detail of the first counted candidate of the lowest value: the pixel a decision keeps
// as it is.
HWY_INLINE Pixels DarkestDetail(const D8 d, const Candidates& c, V8 lowest) {
    const V8 bs[4] = {c.detail[0].b, c.detail[1].b, c.detail[2].b, c.detail[3].b};
    const V8 gs[4] = {c.detail[0].g, c.detail[1].g, c.detail[2].g, c.detail[3].g};
    const V8 rs[4] = {c.detail[0].r, c.detail[1].r, c.detail[2].r, c.detail[3].r};
    const V8 darkest = FirstEqual(d, c.counted, c.v, lowest);
    return {ByCandidate(d, darkest, bs), ByCandidate(d, darkest, gs), ByCandidate(d, darkest, rs)};
}

// The pixel rebuilt from HSV in the lanes of `rebuild`, `kept` in the others.
HWY_INLINE Pixels RebuiltWhere(const D8 d, const Candidates& c, const SaturationChoice& choice, M8 rebuild,
                               const Pixels& kept) {
    if (hn::AllFalse(d, rebuild)) return kept;
    // A rebuilt pixel of saturation 0 is the grey of the source's value; the float rebuild
    // runs only for blocks with some other.
    if (hn::AllFalse(d, hn::AndNot(hn::Eq(choice.leastS, hn::Zero(d)), rebuild))) {
        const V8 grey = ByCandidate(d, choice.source, c.v);
        return Select(rebuild, Pixels{grey, grey, grey}, kept);
    }
    const V8 bs[4] = {c.detail[0].b, c.detail[1].b, c.detail[2].b, c.detail[3].b};
    const V8 gs[4] = {c.detail[0].g, c.detail[1].g, c.detail[2].g, c.detail[3].g};
    const V8 rs[4] = {c.detail[0].r, c.detail[1].r, c.detail[2].r, c.detail[3].r};
    const Pixels chosen = {ByCandidate(d, choice.source, bs), ByCandidate(d, choice.source, gs),
                           ByCandidate(d, choice.source, rs)};
    // Lanes kept as they are go in as grey, so that quarters of grey and kept lanes skip the
    // rebuild too.
    return Select(rebuild, RebuiltFromHsv(d, chosen, hn::IfThenElseZero(rebuild, choice.leastS)), kept);
}

// Where the saturation spread outweighs the value spread (3 dS > 2 dV): the decision
// rebuilds these pixels whatever the thresholds.
HWY_INLINE M8 Chromatic(const D8 d, V8 dS, V8 dV) {
    return ProductGreater(d, hn::Set(d, 3), dS, hn::Set(d, 2), dV);
}

// DecidePixel for a byte vector of pixels, given their saturation choice.
HWY_INLINE Pixels DecideByChoice(const D8 d, const Candidates& c, const SaturationChoice& choice, int thresholdS,
                                 int thresholdV) {
    const ValueRange values = ValuesOf(d, c);
    const V8 dV = values.spread;
    // spread <= threshold for any int threshold (a spread is 0..255).
    auto notAbove = [&](V8 spread, int threshold) {
        if (threshold < 0) return hn::FirstN(d, 0);
        return hn::Not(hn::Gt(spread, hn::Set(d, static_cast<uint8_t>(threshold < 255 ? threshold : 255))));
    };
    const V8 dS = choice.spreadS;
    const M8 within = hn::And(notAbove(dS, thresholdS), notAbove(dV, thresholdV));
    const M8 rebuild = hn::Or(within, Chromatic(d, dS, dV));
    return RebuiltWhere(d, c, choice, rebuild, DarkestDetail(d, c, values.lowest));
}

// A row's saturation choice: three planes of a row of 3 x width bytes, written by the first
// pass and read by the second; the source plane's bytes also hold which candidates count.
template <typename Byte>
struct Planes {
    Byte* leastS;
    Byte* spreadS;
    Byte* source;
};
using ChoicePlanes = Planes<unsigned char>;
using ChoiceRead = Planes<const unsigned char>;

template <typename Byte>
HWY_INLINE Planes<Byte> PlanesOf(Byte* row, int width) {
    return {row, row + width, row + 2 * width};
}

// A row's last pixels from x on, copied into rows padded to a vector so that they go through
// the same block code: the candidates' detail and brightness, and a choice row.
struct PaddedTail {
    // `bright` may be null for a reader without brightness rows.
    PaddedTail(const unsigned char* const lap[4], const unsigned char* const bright[4], int x, int width)
        : count(static_cast<size_t>(width - x)) {
        for (int i = 0; i < 4; ++i) {
            std::memcpy(lapCopy[i], lap[i] + 3 * x, 3 * count);
            if (bright != nullptr) std::memcpy(brightCopy[i], bright[i] + x, count);
            lapRows[i] = lapCopy[i], brightRows[i] = brightCopy[i];
        }
    }
    const size_t count;
    unsigned char lapCopy[4][3 * HWY_MAX_BYTES] = {}, brightCopy[4][HWY_MAX_BYTES] = {};
    unsigned char choiceCopy[3 * HWY_MAX_BYTES] = {};
    const unsigned char* lapRows[4];
    const unsigned char* brightRows[4];
    ChoicePlanes choice = PlanesOf(choiceCopy, HWY_MAX_BYTES);
    ChoiceRead Read() const { return {choice.leastS, choice.spreadS, choice.source}; }
    // The tail of a kept choice row, for the readers of the choice.
    void CopyChoice(ChoiceRead row, int x) {
        std::memcpy(choice.leastS, row.leastS + x, count);
        std::memcpy(choice.spreadS, row.spreadS + x, count);
        std::memcpy(choice.source, row.source + x, count);
    }
};

// Candidate i's bit in the choice's source byte: set where the decision counts it.
HWY_INLINE V8 CountedBit(const D8 d, int i) { return hn::Set(d, static_cast<uint8_t>(4 << i)); }

void DecideByChoiceBlock(const unsigned char* const lap[4], ChoiceRead choice, int thresholdS, int thresholdV,
                         unsigned char* out, int x) {
    const D8 d;
    Candidates c = LoadDetail(d, lap, x);
    const V8 source = hn::LoadU(d, choice.source + x);
    for (int i = 0; i < 4; ++i) c.counted[i] = hn::TestBit(source, CountedBit(d, i));
    const SaturationChoice chosen = {hn::LoadU(d, choice.leastS + x), hn::LoadU(d, choice.spreadS + x),
                                     hn::And(source, hn::Set(d, 3))};
    const Pixels result = DecideByChoice(d, c, chosen, thresholdS, thresholdV);
    hn::StoreInterleaved3(result.b, result.g, result.r, d, out + 3 * x);
}

// The lanes of `mask` as bits x.. of `bits` (bit x % 8 of byte x / 8), x a multiple of the
// lanes; bits of fewer lanes than a byte are added to the byte's others, which start cleared.
HWY_INLINE void StoreBits(const D8 d, M8 mask, unsigned char* bits, int x) {
    const size_t lanes = hn::Lanes(d);
    if (lanes % 8 == 0) {
        hn::StoreMaskBits(d, mask, bits + x / 8);
        return;
    }
    uint8_t some[HWY_MAX_BYTES / 8 + 1] = {};
    hn::StoreMaskBits(d, mask, some);
    for (size_t j = 0; j < lanes; ++j) {
        const size_t at = static_cast<size_t>(x) + j;
        if ((some[j / 8] >> (j % 8)) & 1) bits[at / 8] = static_cast<unsigned char>(bits[at / 8] | (1 << (at % 8)));
    }
}

// Deciding ahead, a byte vector of pixels: each rebuilt from HSV into `decided`, and of the
// lanes of `valid` those whose decision waits for the thresholds set in `bits` and appended
// to the open planes after `count`. Returns the new count.
HWY_INLINE size_t DecideAhead(const D8 d, const Candidates& c, const SaturationChoice& chosen, const ValueRange& values,
                              M8 valid, unsigned char* decided, unsigned char* bits, const OpenRow& open, size_t count,
                              int x) {
    const V8 dS = chosen.spreadS, dV = values.spread;
    const Pixels kept = DarkestDetail(d, c, values.lowest);
    const Pixels rebuilt = RebuiltWhere(d, c, chosen, hn::FirstN(d, hn::Lanes(d)), kept);
    hn::StoreInterleaved3(rebuilt.b, rebuilt.g, rebuilt.r, d, decided + 3 * x);
    // Spreads both 0 are within any threshold of a level (never negative).
    const M8 bothZero = hn::Eq(hn::Or(dS, dV), hn::Zero(d));
    const M8 same = hn::And(hn::Eq(rebuilt.b, kept.b), hn::And(hn::Eq(rebuilt.g, kept.g), hn::Eq(rebuilt.r, kept.r)));
    const M8 isOpen = hn::AndNot(hn::Or(hn::Or(Chromatic(d, dS, dV), bothZero), same), valid);
    StoreBits(d, isOpen, bits, x);
    if (hn::AllFalse(d, isOpen)) return count;
    hn::CompressStore(dS, isOpen, d, open.spreadS + count);
    hn::CompressStore(dV, isOpen, d, open.spreadV + count);
    hn::CompressStore(kept.b, isOpen, d, open.b + count);
    hn::CompressStore(kept.g, isOpen, d, open.g + count);
    return count + hn::CompressStore(kept.r, isOpen, d, open.r + count);
}

// The first pass over a byte vector of pixels: the spreads and `any` as SpreadsRowPlain gives
// them, the saturation choice, and the pixels decided ahead when `to.decided` is set (the open
// ones of the lanes of `valid` in `bits`). Returns the new count of open pixels.
size_t FirstPassBlock(const unsigned char* const lap[4], const unsigned char* const bright[4], const FirstPassOut& to,
                      unsigned char* bits, M8 valid, size_t open, int x) {
    const D8 d;
    const Candidates c = LoadCandidates(d, lap, bright, x);
    V8 s[4];
    for (int i = 0; i < 4; ++i) s[i] = SaturationOfDetail(d, c.detail[i], c.v[i]);
    const SaturationChoice chosen = ChooseBySaturation(d, c, s);
    const ValueRange values = ValuesOf(d, c);
    // Where every candidate is saturated the first pass has no spreads; the choice counts all four.
    hn::StoreU(hn::IfThenElseZero(c.someUnsaturated, chosen.spreadS), d, to.spreadS + x);
    hn::StoreU(hn::IfThenElseZero(c.someUnsaturated, values.spread), d, to.spreadV + x);
    hn::StoreU(hn::VecFromMask(d, c.someUnsaturated), d, to.any + x);
    const ChoicePlanes choice = PlanesOf(to.choice, to.width);
    hn::StoreU(chosen.leastS, d, choice.leastS + x);
    hn::StoreU(chosen.spreadS, d, choice.spreadS + x);
    V8 source = chosen.source;  // 0..3, bits 0-1
    for (int i = 0; i < 4; ++i) source = hn::Or(source, hn::IfThenElseZero(c.counted[i], CountedBit(d, i)));
    hn::StoreU(source, d, choice.source + x);
    if (to.decided == nullptr) return open;
    return DecideAhead(d, c, chosen, values, valid, to.decided, bits, to.open, open, x);
}

size_t FirstPassRowVector(const unsigned char* const lap[4], const unsigned char* const bright[4],
                          const FirstPassOut& to) {
    const D8 d;
    static_assert(HWY_MAX_BYTES <= kOpenSlack, "an open plane's slack holds a vector");
    const int lanes = static_cast<int>(hn::Lanes(d)), width = to.width;
    size_t open = 0;
    int x = 0;
    for (; x + lanes <= width; x += lanes)
        open = FirstPassBlock(lap, bright, to, to.open.bits, hn::FirstN(d, hn::Lanes(d)), open, x);
    if (x >= width) return open;
    PaddedTail tail(lap, bright, x, width);
    unsigned char spreads[3][HWY_MAX_BYTES], decided[3 * HWY_MAX_BYTES];
    unsigned char bits[HWY_MAX_BYTES / 8 + 1] = {};
    unsigned char* const tailDecided = to.decided == nullptr ? nullptr : decided;
    const FirstPassOut tailOut = {HWY_MAX_BYTES, spreads[0], spreads[1], spreads[2], tail.choiceCopy, tailDecided,
                                  to.open};
    open = FirstPassBlock(tail.lapRows, tail.brightRows, tailOut, bits, hn::FirstN(d, tail.count), open, 0);
    const ChoicePlanes choice = PlanesOf(to.choice, width);
    unsigned char* const rows[6] = {to.spreadS, to.spreadV, to.any, choice.leastS, choice.spreadS, choice.source};
    const unsigned char* const from[6] = {spreads[0],         spreads[1],          spreads[2],
                                          tail.choice.leastS, tail.choice.spreadS, tail.choice.source};
    for (int k = 0; k < 6; ++k) std::memcpy(rows[k] + x, from[k], tail.count);
    if (to.decided == nullptr) return open;
    std::memcpy(to.decided + 3 * x, decided, 3 * tail.count);
    std::memcpy(to.open.bits + x / 8, bits, (tail.count + 7) / 8);
    return open;
}

void DecideByChoiceRowVector(const unsigned char* const lap[4], const unsigned char* choiceRow, int thresholdS,
                             int thresholdV, unsigned char* out, int width) {
    const int lanes = static_cast<int>(hn::Lanes(D8()));
    const ChoiceRead choice = PlanesOf(choiceRow, width);
    int x = 0;
    for (; x + lanes <= width; x += lanes) DecideByChoiceBlock(lap, choice, thresholdS, thresholdV, out, x);
    if (x >= width) return;
    PaddedTail tail(lap, nullptr, x, width);
    tail.CopyChoice(choice, x);
    unsigned char outCopy[3 * HWY_MAX_BYTES];
    DecideByChoiceBlock(tail.lapRows, tail.Read(), thresholdS, thresholdV, outCopy, 0);
    std::memcpy(out + 3 * x, outCopy, 3 * tail.count);
}

}  // namespace HWY_NAMESPACE
}  // namespace varnoth::holograms
HWY_AFTER_NAMESPACE();

#if HWY_ONCE
namespace varnoth::holograms {

HWY_EXPORT(FirstPassRowVector);
HWY_EXPORT(DecideByChoiceRowVector);

size_t FirstPassRowFast(const unsigned char* const lap[4], const unsigned char* const bright[4],
                        const FirstPassOut& to) {
    return HWY_DYNAMIC_DISPATCH(FirstPassRowVector)(lap, bright, to);
}

void DecideByChoiceRowFast(const unsigned char* const lap[4], const unsigned char* choice, int thresholdS,
                           int thresholdV, unsigned char* out, int width) {
    HWY_DYNAMIC_DISPATCH(DecideByChoiceRowVector)(lap, choice, thresholdS, thresholdV, out, width);
}

}  // namespace varnoth::holograms
#endif  // HWY_ONCE
