// Vector forms of the byte HSV conversion and of the second pass's decision, for whole
// rows. The scalar RgbToHsv and DecidePixel are the definition; these perform the same
// single-precision operations in the same order (separate multiplies and adds, correctly
// rounded divisions, truncating conversions) and the same integer choices by masks, so
// every byte is the same.
#undef HWY_TARGET_INCLUDE
// foreach_target.h includes the file named here once more for each enabled target, so it must be
// this file's own path; the HWY_NAMESPACE block below is compiled once per target.
#define HWY_TARGET_INCLUDE "holograms/FourImageHsvFast.cpp"
#include <hwy/foreach_target.h>  // IWYU pragma: keep
#include <hwy/highway.h>

#include <cstring>

#include "holograms/FourImageHsvInternal.h"

// This pairs with HWY_AFTER_NAMESPACE at the end: the code between them is compiled with the
// current target's instruction-set attributes.
HWY_BEFORE_NAMESPACE();
namespace varnoth::holograms {
namespace HWY_NAMESPACE {
namespace hn = hwy::HWY_NAMESPACE;

using DF = hn::ScalableTag<float>;
using DI = hn::RebindToSigned<DF>;
using D8 = hn::Rebind<uint8_t, DF>;
using VF = hn::Vec<DF>;

// Half away from zero, then truncation toward zero.
hn::Vec<DI> RoundHalfAway(const DF df, VF v) {
    const VF half = hn::Set(df, 0.5f);
    // Examples: 2.5 becomes 3.0 and then 3, and -2.5 becomes -3.0 and then -3. An input of exactly
    // 0 takes the subtracting branch, and -0.5 truncates back to 0.
    return hn::ConvertTo(DI(), hn::IfThenElse(hn::Gt(v, hn::Zero(df)), hn::Add(v, half), hn::Sub(v, half)));
}

// src holds n pixels as B, G, R bytes and dst receives them as H, S, V bytes. Whole vectors of
// Lanes(float) pixels go through the SIMD path, and the remaining pixels go through the scalar
// RgbToHsv.
void RgbToHsvRowVector(const unsigned char* src, unsigned char* dst, int n) {
    const DF df;
    const DI di;
    const D8 d8;
    const int lanes = static_cast<int>(hn::Lanes(df));
    int x = 0;
    for (; x + lanes <= n; x += lanes) {
        hn::Vec<D8> b8, g8, r8;
        // Reads 3 * lanes bytes and splits them into the three channels in B, G, R order.
        hn::LoadInterleaved3(d8, src + 3 * x, b8, g8, r8);
        const VF b = hn::ConvertTo(df, hn::PromoteTo(di, b8));
        const VF g = hn::ConvertTo(df, hn::PromoteTo(di, g8));
        const VF r = hn::ConvertTo(df, hn::PromoteTo(di, r8));
        const VF max = hn::Max(b, hn::Max(g, r));
        const VF min = hn::Min(b, hn::Min(g, r));
        const VF delta = hn::Sub(max, min);
        const VF zero = hn::Zero(df);
        // Lanes masked out below may divide by 0; their values are never used.
        const VF s = hn::IfThenElseZero(hn::Gt(max, zero), hn::Mul(hn::Div(delta, max), hn::Set(df, 255.0f)));
        // One division per lane: the sector's numerator is chosen first, then its offset is
        // added where the plain rule adds one (red's sector adds none).
        const auto redMax = hn::Eq(r, max), greenMax = hn::AndNot(redMax, hn::Eq(g, max));
        const VF numerator =
            hn::IfThenElse(redMax, hn::Sub(g, b), hn::IfThenElse(greenMax, hn::Sub(b, r), hn::Sub(r, g)));
        const VF ratio = hn::Div(numerator, delta);
        // Green's sector is offset by 2 and blue's by 4. Red's lanes ignore this value.
        const VF offset = hn::IfThenElse(greenMax, hn::Set(df, 2.0f), hn::Set(df, 4.0f));
        VF h = hn::IfThenElse(redMax, ratio, hn::Add(ratio, offset));
        // The inputs are whole numbers, so delta < 0.1 means delta == 0. The ratio there came from
        // a division by zero, and the hue becomes 0 instead.
        h = hn::IfThenElseZero(hn::Ge(delta, hn::Set(df, 0.1f)), h);
        // 42.5 is 255 / 6, which maps the six sectors onto bytes. Example: for (r, g, b) = (255,
        // 0, 255), red wins the tie, the ratio is -255 / 255 = -1, the hue is -42.5, adding 255
        // gives 212.5, and it rounds to 213.
        VF hue = hn::Mul(h, hn::Set(df, 42.5f));
        hue = hn::IfThenElse(hn::Lt(hue, zero), hn::Add(hue, hn::Set(df, 255.0f)), hue);
        const auto hueInt = hn::Min(hn::Max(RoundHalfAway(df, hue), hn::Zero(di)), hn::Set(di, 255));
        const auto sInt = RoundHalfAway(df, s);
        // max is a whole number from 0 to 255, so truncating it is exact.
        const auto vInt = hn::ConvertTo(di, max);
        hn::StoreInterleaved3(hn::DemoteTo(d8, hueInt), hn::DemoteTo(d8, sInt), hn::DemoteTo(d8, vInt), d8,
                              dst + 3 * x);
    }
    // The scalar conversion works in place on the copied B, G, R bytes, so the tail bytes match
    // the definition directly.
    for (; x < n; ++x) {
        std::memcpy(dst + 3 * x, src + 3 * x, 3);
        RgbToHsv(dst + 3 * x);
    }
}

using VI = hn::Vec<DI>;
using MI = hn::Mask<DI>;

// One candidate's bytes of a block, widened to 32-bit lanes.
struct HsvCandidate {
    VI h, s, v;     // its HSV triple
    VI b, g, r;     // its detail pixel
    MI saturated;   // its Gaussian brightness reaches kHsvSaturation
};

// d8 only names the byte tag. The bytes are zero-extended into the 32-bit lanes of DI.
HWY_INLINE VI Widen(const D8 d8, hn::Vec<D8> bytes) { return hn::PromoteTo(DI(), bytes); }

HWY_INLINE HsvCandidate LoadHsvCandidate(const unsigned char* lap, const unsigned char* hsv,
                                         const unsigned char* bright, int x) {
    const D8 d8;
    HsvCandidate c;
    hn::Vec<D8> p0, p1, p2;
    hn::LoadInterleaved3(d8, hsv + 3 * x, p0, p1, p2);
    c.h = Widen(d8, p0), c.s = Widen(d8, p1), c.v = Widen(d8, p2);
    hn::LoadInterleaved3(d8, lap + 3 * x, p0, p1, p2);
    c.b = Widen(d8, p0), c.g = Widen(d8, p1), c.r = Widen(d8, p2);
    // Greater than kHsvSaturation - 1 on whole numbers is the same as at least kHsvSaturation.
    c.saturated = hn::Gt(Widen(d8, hn::LoadU(d8, bright + x)), hn::Set(DI(), kHsvSaturation - 1));
    return c;
}

HWY_INLINE VI ToByteLane(const DF df, VF f) {
    const DI di;
    // Rounds half away from zero, then clamps to 0..255, so DemoteTo never needs to saturate.
    return hn::Min(hn::Max(RoundHalfAway(df, f), hn::Zero(di)), hn::Set(di, 255));
}

// HsvToRgb of (h, s, v) per lane: the same single-precision steps, the sector's formula
// chosen by masks.
HWY_INLINE void HsvToRgbLanes(VI h, VI s, VI value, VI& b, VI& g, VI& r) {
    const DF df;
    const DI di;
    const VF v = hn::ConvertTo(df, value);
    // 0.023529412 is about 6 / 255 and maps a hue byte onto 0..6. Example: h = 100 gives x about
    // 2.353 and sector 2.
    const VF x = hn::Mul(hn::ConvertTo(df, h), hn::Set(df, 0.023529412f));
    // k is the chroma v * s / 255, and m = v - k is the smallest channel.
    const VF k = hn::Div(hn::Mul(v, hn::ConvertTo(df, s)), hn::Set(df, 255.0f));
    const VF m = hn::Sub(v, k);
    // x is never negative, so truncation is the floor.
    const VI sector = hn::ConvertTo(di, x);
    auto is = [&](int n) { return hn::Eq(sector, hn::Set(di, n)); };
    // The sector masks compare integer lanes, so they are rebound to the float tag for the float
    // selects below.
    const auto s0 = hn::RebindMask(df, is(0)), s1 = hn::RebindMask(df, is(1)), s2 = hn::RebindMask(df, is(2));
    const auto s3 = hn::RebindMask(df, is(3)), s4 = hn::RebindMask(df, is(4));
    // Sector 5, and sector 6, which only the top hue bytes reach, share the 6 - x formula.
    const auto s56 = hn::Not(hn::Or(hn::Or(hn::Or(s0, s1), hn::Or(s2, s3)), s4));
    VF f = hn::Sub(hn::Set(df, 6.0f), x);
    f = hn::IfThenElse(s4, hn::Sub(x, hn::Set(df, 4.0f)), f);
    f = hn::IfThenElse(s3, hn::Sub(hn::Set(df, 4.0f), x), f);
    f = hn::IfThenElse(s2, hn::Sub(x, hn::Set(df, 2.0f)), f);
    f = hn::IfThenElse(s1, hn::Sub(hn::Set(df, 2.0f), x), f);
    // The sector masks are disjoint, so the order of these overrides does not change f. f is the
    // position within the sector (x - 2 in sector 2), or its complement.
    f = hn::IfThenElse(s0, x, f);
    const VF t = hn::Add(m, hn::Mul(k, f));
    const VF rf = hn::IfThenElse(hn::Or(s0, s56), v, hn::IfThenElse(hn::Or(s1, s4), t, m));
    const VF gf = hn::IfThenElse(hn::Or(s1, s2), v, hn::IfThenElse(hn::Or(s0, s3), t, m));
    // In the h = 100 example (sector 2), green is v, blue is t = m + k * 0.353, and red is m.
    const VF bf = hn::IfThenElse(hn::Or(s3, s4), v, hn::IfThenElse(hn::Or(s2, s56), t, m));
    // A saturation of 0 gives grey. All three channels take the value byte itself and skip the
    // float path.
    const MI grey = hn::Eq(s, hn::Zero(di));
    b = hn::IfThenElse(grey, value, ToByteLane(df, bf));
    g = hn::IfThenElse(grey, value, ToByteLane(df, gf));
    r = hn::IfThenElse(grey, value, ToByteLane(df, rf));
}

// Decides Lanes(float) pixels starting at pixel x. It reads the four candidates' detail, HSV and
// brightness rows and writes B, G, R bytes to out.
void DecideBlock(const unsigned char* const lap[4], const unsigned char* const hsv[4],
                 const unsigned char* const bright[4], int thresholdS, int thresholdV, unsigned char* out, int x) {
    const DI di;
    const D8 d8;
    HsvCandidate c[4];
    for (int i = 0; i < 4; ++i) c[i] = LoadHsvCandidate(lap[i], hsv[i], bright[i], x);
    // Every candidate saturated: all count as unsaturated.
    const MI allSaturated = hn::And(hn::And(c[0].saturated, c[1].saturated), hn::And(c[2].saturated, c[3].saturated));
    MI unsat[4];
    // After the all-saturated rule, each lane has at least one unsaturated candidate. That
    // guarantees the index searches below always find a candidate from 0 to 3.
    for (int i = 0; i < 4; ++i) unsat[i] = hn::Or(hn::Not(c[i].saturated), allSaturated);

    const VI none = hn::Set(di, -1);
    // 256 lies above any byte and -1 below any byte, so the first unsaturated candidate always
    // replaces these starting values.
    VI minS = hn::Set(di, 256), maxS = none, minV = hn::Set(di, 256), maxV = none;
    VI leastIdx = none, leastS = hn::Set(di, 256);
    VI darkestIdx = none, darkestV = hn::Set(di, 256);
    for (int i = 0; i < 4; ++i) {
        minS = hn::IfThenElse(unsat[i], hn::Min(minS, c[i].s), minS);
        maxS = hn::IfThenElse(unsat[i], hn::Max(maxS, c[i].s), maxS);
        minV = hn::IfThenElse(unsat[i], hn::Min(minV, c[i].v), minV);
        maxV = hn::IfThenElse(unsat[i], hn::Max(maxV, c[i].v), maxV);
        // The comparison is strict, so on equal saturation the lower candidate index is kept. The
        // darkest search below works the same way.
        const MI lessSaturated = hn::And(unsat[i], hn::Lt(c[i].s, leastS));
        leastS = hn::IfThenElse(lessSaturated, c[i].s, leastS);
        leastIdx = hn::IfThenElse(lessSaturated, hn::Set(di, i), leastIdx);
        const MI darker = hn::And(unsat[i], hn::Lt(c[i].v, darkestV));
        darkestV = hn::IfThenElse(darker, c[i].v, darkestV);
        darkestIdx = hn::IfThenElse(darker, hn::Set(di, i), darkestIdx);
    }
    const VI dS = hn::Sub(maxS, minS), dV = hn::Sub(maxV, minV);
    // Both spreads must be at most their thresholds.
    const MI within = hn::And(hn::Not(hn::Gt(dS, hn::Set(di, thresholdS))), hn::Not(hn::Gt(dV, hn::Set(di, thresholdV))));
    // The saturation spread counts as dominant when 3 * dS > 2 * dV. Example: dS = 10 and dV = 14
    // give 30 > 28, so the lane is chromatic.
    const MI chromatic = hn::Gt(hn::Mul(hn::Set(di, 3), dS), hn::Mul(hn::Set(di, 2), dV));
    const MI rebuild = hn::Or(within, chromatic);

    // Selects, per lane, the field of the candidate that index names. Any index other than 0, 1 or
    // 2 yields candidate 3.
    auto pick = [&](VI index, VI HsvCandidate::*field) {
        VI v = c[3].*field;
        for (int i = 2; i >= 0; --i) v = hn::IfThenElse(hn::Eq(index, hn::Set(di, i)), c[i].*field, v);
        return v;
    };
    // By default a pixel takes the detail pixel of the darkest unsaturated candidate.
    VI b = pick(darkestIdx, &HsvCandidate::b), g = pick(darkestIdx, &HsvCandidate::g),
       r = pick(darkestIdx, &HsvCandidate::r);
    // Rebuilt values are blended in only where rebuild is set, so skipping the rebuild when no
    // lane needs it leaves every byte the same.
    if (!hn::AllFalse(di, rebuild)) {
        // Among the candidates whose saturation is within kSaturationSimilarity of the lowest,
        // the darkest and the brightest (the least saturated one first, then in order).
        VI darkIdx = leastIdx, darkV = pick(leastIdx, &HsvCandidate::v);
        VI brightIdx = leastIdx, brightV = darkV;
        for (int i = 0; i < 4; ++i) {
            // A candidate is alike when |s - leastS| <= kSaturationSimilarity. The least saturated
            // candidate is always alike itself.
            const MI alike = hn::And(unsat[i], hn::Not(hn::Gt(hn::Abs(hn::Sub(c[i].s, leastS)),
                                                                hn::Set(di, kSaturationSimilarity))));
            const MI darker = hn::And(alike, hn::Lt(c[i].v, darkV));
            const MI brighter = hn::And(alike, hn::Gt(c[i].v, brightV));
            darkV = hn::IfThenElse(darker, c[i].v, darkV);
            darkIdx = hn::IfThenElse(darker, hn::Set(di, i), darkIdx);
            brightV = hn::IfThenElse(brighter, c[i].v, brightV);
            brightIdx = hn::IfThenElse(brighter, hn::Set(di, i), brightIdx);
        }
        // If the darkest alike value is above 127, the brightest alike candidate is used. Example:
        // darkV = 130 picks brightIdx.
        const VI source = hn::IfThenElse(hn::Gt(darkV, hn::Set(di, 127)), brightIdx, darkIdx);
        VI rb, rg, rr;
        // The rebuilt pixel takes the source candidate's hue and value, with the lowest
        // saturation.
        HsvToRgbLanes(pick(source, &HsvCandidate::h), leastS, pick(source, &HsvCandidate::v), rb, rg, rr);
        b = hn::IfThenElse(rebuild, rb, b);
        g = hn::IfThenElse(rebuild, rg, g);
        r = hn::IfThenElse(rebuild, rr, r);
    }
    hn::StoreInterleaved3(hn::DemoteTo(d8, b), hn::DemoteTo(d8, g), hn::DemoteTo(d8, r), d8, out + 3 * x);
}

void DecideRowVector(const unsigned char* const lap[4], const unsigned char* const hsv[4],
                     const unsigned char* const bright[4], int thresholdS, int thresholdV, unsigned char* out,
                     int width) {
    const int lanes = static_cast<int>(hn::Lanes(DF()));
    int x = 0;
    for (; x + lanes <= width; x += lanes) DecideBlock(lap, hsv, bright, thresholdS, thresholdV, out, x);
    // Returns here when width is a multiple of the lane count.
    if (x >= width) return;
    // The tail through the same code on copies padded to a vector.
    const size_t count = static_cast<size_t>(width - x);
    // The copies are zero-filled, so the padding lanes work on zeros. Their outputs are computed
    // into outCopy but never copied out. 3 * HWY_MAX_BYTES bytes hold a full block for any target.
    unsigned char lapCopy[4][3 * HWY_MAX_BYTES] = {}, hsvCopy[4][3 * HWY_MAX_BYTES] = {};
    unsigned char brightCopy[4][HWY_MAX_BYTES] = {}, outCopy[3 * HWY_MAX_BYTES];
    const unsigned char* lapRows[4];
    const unsigned char* hsvRows[4];
    const unsigned char* brightRows[4];
    for (int i = 0; i < 4; ++i) {
        std::memcpy(lapCopy[i], lap[i] + 3 * x, 3 * count);
        std::memcpy(hsvCopy[i], hsv[i] + 3 * x, 3 * count);
        std::memcpy(brightCopy[i], bright[i] + x, count);
        lapRows[i] = lapCopy[i], hsvRows[i] = hsvCopy[i], brightRows[i] = brightCopy[i];
    }
    DecideBlock(lapRows, hsvRows, brightRows, thresholdS, thresholdV, outCopy, 0);
    std::memcpy(out + 3 * x, outCopy, 3 * count);
}

// The spreads of saturation and value over the unsaturated candidates, a vector of bytes
// at a time; `any` is 0xFF where some candidate is unsaturated.
void SpreadsBlock(const unsigned char* const hsv[4], const unsigned char* const bright[4], unsigned char* dS,
                  unsigned char* dV, unsigned char* any, int x) {
    // Works on byte lanes, so one block covers four times as many pixels as a DecideBlock block.
    const hn::ScalableTag<uint8_t> d;
    const auto limit = hn::Set(d, static_cast<uint8_t>(kHsvSaturation - 1));
    auto minS = hn::Set(d, 255), maxS = hn::Zero(d), minV = minS, maxV = maxS;
    // Starts as an all-false mask. Unlike DecideBlock, this function has no all-saturated rule, so
    // lanes where every candidate is saturated end with some false.
    auto some = hn::FirstN(d, 0);
    for (int i = 0; i < 4; ++i) {
        hn::Vec<decltype(d)> h, sat, val;
        hn::LoadInterleaved3(d, hsv[i] + 3 * x, h, sat, val);
        // Unsaturated: brightness below kHsvSaturation.
        const auto unsat = hn::Not(hn::Gt(hn::LoadU(d, bright[i] + x), limit));
        minS = hn::IfThenElse(unsat, hn::Min(minS, sat), minS);
        maxS = hn::IfThenElse(unsat, hn::Max(maxS, sat), maxS);
        minV = hn::IfThenElse(unsat, hn::Min(minV, val), minV);
        maxV = hn::IfThenElse(unsat, hn::Max(maxV, val), maxV);
        some = hn::Or(some, unsat);
    }
    // Where no candidate is unsaturated, minS stays 255 and maxS stays 0, so the subtraction would
    // wrap. Those lanes write 0 instead.
    hn::StoreU(hn::IfThenElseZero(some, hn::Sub(maxS, minS)), d, dS + x);
    hn::StoreU(hn::IfThenElseZero(some, hn::Sub(maxV, minV)), d, dV + x);
    // Writes 0xFF where some candidate is unsaturated and 0 elsewhere.
    hn::StoreU(hn::VecFromMask(d, some), d, any + x);
}

void SpreadsRowVector(const unsigned char* const hsv[4], const unsigned char* const bright[4], unsigned char* dS,
                      unsigned char* dV, unsigned char* any, int width) {
    const hn::ScalableTag<uint8_t> d;
    const int lanes = static_cast<int>(hn::Lanes(d));
    int x = 0;
    for (; x + lanes <= width; x += lanes) SpreadsBlock(hsv, bright, dS, dV, any, x);
    if (x >= width) return;
    const size_t count = static_cast<size_t>(width - x);
    // The tail goes through the same code as the full blocks, using zero-padded copies. Only count
    // bytes of each output are copied back.
    unsigned char hsvCopy[4][3 * HWY_MAX_BYTES] = {}, brightCopy[4][HWY_MAX_BYTES] = {};
    unsigned char out[3][HWY_MAX_BYTES];
    const unsigned char* hsvRows[4];
    const unsigned char* brightRows[4];
    for (int i = 0; i < 4; ++i) {
        std::memcpy(hsvCopy[i], hsv[i] + 3 * x, 3 * count);
        std::memcpy(brightCopy[i], bright[i] + x, count);
        hsvRows[i] = hsvCopy[i], brightRows[i] = brightCopy[i];
    }
    SpreadsBlock(hsvRows, brightRows, out[0], out[1], out[2], 0);
    std::memcpy(dS + x, out[0], count);
    std::memcpy(dV + x, out[1], count);
    std::memcpy(any + x, out[2], count);
}

}  // namespace HWY_NAMESPACE
}  // namespace varnoth::holograms
HWY_AFTER_NAMESPACE();

#if HWY_ONCE
namespace varnoth::holograms {

// Builds a table of each target's compiled version, so HWY_DYNAMIC_DISPATCH can pick one for the
// running CPU.
HWY_EXPORT(RgbToHsvRowVector);
HWY_EXPORT(DecideRowVector);
HWY_EXPORT(SpreadsRowVector);

void SpreadsRowFast(const unsigned char* const hsv[4], const unsigned char* const bright[4], unsigned char* dS,
                    unsigned char* dV, unsigned char* any, int width) {
    // The dispatch picks the best supported target at run time.
    HWY_DYNAMIC_DISPATCH(SpreadsRowVector)(hsv, bright, dS, dV, any, width);
}

void DecideRowFast(const unsigned char* const lap[4], const unsigned char* const hsv[4],
                   const unsigned char* const bright[4], int thresholdS, int thresholdV, unsigned char* out,
                   int width) {
    HWY_DYNAMIC_DISPATCH(DecideRowVector)(lap, hsv, bright, thresholdS, thresholdV, out, width);
}

void RgbToHsvRowFast(const unsigned char* src, unsigned char* dst, int n) {
    HWY_DYNAMIC_DISPATCH(RgbToHsvRowVector)(src, dst, n);
}

}  // namespace varnoth::holograms
#endif  // HWY_ONCE
