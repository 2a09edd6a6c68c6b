// Vector row rules of the two pyramid compositions. The plain rules in FourImagePyramid.cpp
// are the definition; these give the same bytes for every pixel, each case of the rule
// (saturated counts, alike peaks, synthesis) worked out in every lane and chosen by masks.
// A row's tail shorter than a vector goes through the same vector code on a padded copy.
#undef HWY_TARGET_INCLUDE
#define HWY_TARGET_INCLUDE "holograms/fourshot/FourImagePyramidFast.cpp"
#include <hwy/foreach_target.h>  // IWYU pragma: keep
#include <hwy/highway.h>

#include <cstring>

#include "holograms/fourshot/FourImageInternal.h"
#include "holograms/fourshot/FourImagePyramidInternal.h"
#include "holograms/fourshot/FourImageVectorInternal.h"

HWY_BEFORE_NAMESPACE();
namespace varnoth::holograms {
namespace HWY_NAMESPACE {

struct Candidates {
    V8 b[4], g[4], r[4];
    V8 peak[4];    // largest detail channel
    V8 bright[4];  // largest Gaussian channel
};

Candidates Load(const D8 d, const unsigned char* const lap[4], const unsigned char* const bright[4], int x) {
    Candidates c;
    for (int i = 0; i < 4; ++i) {
        hn::LoadInterleaved3(d, lap[i] + 3 * x, c.b[i], c.g[i], c.r[i]);
        c.peak[i] = hn::Max(hn::Max(c.b[i], c.g[i]), c.r[i]);
        c.bright[i] = hn::LoadU(d, bright[i] + x);
    }
    return c;
}

HWY_INLINE Pixels CandidatePixels(const Candidates& c, int i) { return {c.b[i], c.g[i], c.r[i]}; }

// Per lane the candidate of the first set mask among is0..is2, else candidate 3.
HWY_INLINE Pixels Picked(const Candidates& c, M8 is0, M8 is1, M8 is2) {
    Pixels p = CandidatePixels(c, 3);
    p = Select(is2, CandidatePixels(c, 2), p);
    p = Select(is1, CandidatePixels(c, 1), p);
    return Select(is0, CandidatePixels(c, 0), p);
}

// The synthesis case: the grey value v from the two least bright unsaturated candidates,
// coloured by the most neutral unsaturated detail.
HWY_INLINE Pixels Synthesised(const D8 d, const Candidates& c, const M8 saturated[4]) {
    // Unsaturated brightness is below 240, so 255 starts above every one as 1000 does.
    V8 leastBright = hn::Set(d, 255), secondBright = leastBright;
    V8 leastPeak = hn::Zero(d), secondPeak = leastPeak;
    // A ratio min/peak of bytes rounds to a float that keeps the order of the exact
    // fractions (distinct ones differ by at least 1/65025), so "more neutral" is compared
    // exactly by cross products. The start (0/1) is the plain rule's neutrality 0; the
    // start colour 1/1 gives its coefficients 1.
    const V8 one = hn::Set(d, 1);
    V8 neutralMin = hn::Zero(d), neutralPeak = one;
    Pixels neutral = {one, one, one};
    for (int i = 0; i < 4; ++i) {
        const M8 unsaturated = hn::Not(saturated[i]);
        const M8 toLeast = hn::And(unsaturated, hn::Not(hn::Gt(c.bright[i], leastBright)));
        const M8 toSecond = hn::AndNot(toLeast, hn::And(unsaturated, hn::Not(hn::Gt(c.bright[i], secondBright))));
        secondBright = hn::IfThenElse(toLeast, leastBright, hn::IfThenElse(toSecond, c.bright[i], secondBright));
        secondPeak = hn::IfThenElse(toLeast, leastPeak, hn::IfThenElse(toSecond, c.peak[i], secondPeak));
        leastBright = hn::IfThenElse(toLeast, c.bright[i], leastBright);
        leastPeak = hn::IfThenElse(toLeast, c.peak[i], leastPeak);

        const V8 smallest = hn::Min(hn::Min(c.b[i], c.g[i]), c.r[i]);
        const M8 moreNeutral = hn::And(unsaturated, ProductGreater(d, smallest, neutralPeak, neutralMin, c.peak[i]));
        neutralMin = hn::IfThenElse(moreNeutral, smallest, neutralMin);
        neutralPeak = hn::IfThenElse(moreNeutral, c.peak[i], neutralPeak);
        neutral = Select(moreNeutral, CandidatePixels(c, i), neutral);
    }
    // v is the flatter peak; the other one (never smaller) replaces it above 127 when near.
    const V8 flat = hn::Min(leastPeak, secondPeak);
    const V8 other = hn::Max(leastPeak, secondPeak);
    const M8 takeOther = hn::AndNot(AtLeast(d, hn::Sub(other, flat), kPeakSpread), AtLeast(d, flat, 128));
    const V8 v = hn::IfThenElse(takeOther, other, flat);
    return ScaledPixels(d, v, neutral, neutralPeak);
}

HWY_INLINE V8 SaturatedCount(const D8 d, const M8 saturated[4]) {
    V8 count = hn::Zero(d);
    // A set mask is 0xFF, i.e. -1 in modular bytes.
    for (int i = 0; i < 4; ++i) count = hn::Sub(count, hn::VecFromMask(d, saturated[i]));
    return count;
}

void ComposeBlock(const D8 d, const unsigned char* const lap[4], const unsigned char* const bright[4],
                  unsigned char* out, int x) {
    const Candidates c = Load(d, lap, bright, x);
    M8 saturated[4];
    for (int i = 0; i < 4; ++i) saturated[i] = AtLeast(d, c.bright[i], kSaturatedBrightness);
    const V8 count = SaturatedCount(d, saturated);
    const M8 allSaturated = hn::Eq(count, hn::Set(d, 4));
    const M8 threeSaturated = hn::Eq(count, hn::Set(d, 3));
    const M8 noneSaturated = hn::Eq(count, hn::Zero(d));

    const V8 largest = hn::Max(hn::Max(c.peak[0], c.peak[1]), hn::Max(c.peak[2], c.peak[3]));
    const V8 smallest = hn::Min(hn::Min(c.peak[0], c.peak[1]), hn::Min(c.peak[2], c.peak[3]));
    const M8 copyLargest = hn::AndNot(AtLeast(d, hn::Sub(largest, smallest), kPeakSpread), noneSaturated);
    const M8 copies = hn::Or(hn::Or(allSaturated, threeSaturated), copyLargest);

    Pixels result;
    if (!hn::AllTrue(d, copies)) {
        result = Synthesised(d, c, saturated);
    } else {
        result = CandidatePixels(c, 0);
    }
    if (!hn::AllFalse(d, copyLargest)) {
        // The earliest candidate holding the largest peak.
        const Pixels alike =
            Picked(c, hn::Eq(c.peak[0], largest), hn::Eq(c.peak[1], largest), hn::Eq(c.peak[2], largest));
        result = Select(copyLargest, alike, result);
    }
    if (!hn::AllFalse(d, threeSaturated)) {
        const Pixels lone = Picked(c, hn::Not(saturated[0]), hn::Not(saturated[1]), hn::Not(saturated[2]));
        result = Select(threeSaturated, lone, result);
    }
    if (!hn::AllFalse(d, allSaturated)) {
        // The darkest, the earliest on ties.
        const V8 darkest = hn::Min(hn::Min(c.bright[0], c.bright[1]), hn::Min(c.bright[2], c.bright[3]));
        const Pixels dim =
            Picked(c, hn::Eq(c.bright[0], darkest), hn::Eq(c.bright[1], darkest), hn::Eq(c.bright[2], darkest));
        result = Select(allSaturated, dim, result);
    }
    hn::StoreInterleaved3(result.b, result.g, result.r, d, out + 3 * x);
}

// Runs block(lap, bright, out, 0) on copies of the pixels [x, width) padded to a vector.
template <class Block>
void TailThroughVector(const D8 d, const unsigned char* const lap[4], const unsigned char* const bright[4],
                       unsigned char* out, int x, int width, Block block) {
    const int count = width - x;
    if (count <= 0) return;
    unsigned char lapCopy[4][3 * HWY_MAX_BYTES] = {}, brightCopy[4][HWY_MAX_BYTES] = {};
    unsigned char outCopy[3 * HWY_MAX_BYTES];
    const unsigned char* lapRows[4];
    const unsigned char* brightRows[4];
    for (int i = 0; i < 4; ++i) {
        std::memcpy(lapCopy[i], lap[i] + 3 * x, 3 * static_cast<size_t>(count));
        std::memcpy(brightCopy[i], bright[i] + x, static_cast<size_t>(count));
        lapRows[i] = lapCopy[i];
        brightRows[i] = brightCopy[i];
    }
    block(d, lapRows, brightRows, outCopy, 0);
    std::memcpy(out + 3 * x, outCopy, 3 * static_cast<size_t>(count));
}

void BrightnessRowVector(const unsigned char* pixels, unsigned char* out, int width) {
    const D8 d;
    const int lanes = static_cast<int>(hn::Lanes(d));
    int x = 0;
    for (; x + lanes <= width; x += lanes) hn::StoreU(LargestChannel(d, pixels + 3 * x), d, out + x);
    BrightnessRowPlain(pixels, out, x, width);
}

void ComposeRowVector(const unsigned char* const lap[4], const unsigned char* const bright[4], unsigned char* out,
                      int width) {
    const D8 d;
    const int lanes = static_cast<int>(hn::Lanes(d));
    int x = 0;
    for (; x + lanes <= width; x += lanes) ComposeBlock(d, lap, bright, out, x);
    TailThroughVector(d, lap, bright, out, x, width, ComposeBlock);
}

// The flattest detail among candidates below 250; candidate 0 when none is.
void FlattestUnsaturatedBlock(const D8 d, const unsigned char* const lap[4], const unsigned char* const bright[4],
                              unsigned char* out, int x) {
    const Candidates c = Load(d, lap, bright, x);
    // The best value starts above every byte, so the first qualifying candidate always
    // takes it; later ones need a strictly smaller peak.
    auto found = hn::FirstN(d, 0);
    V8 best = hn::Zero(d), b = c.b[0], g = c.g[0], r = c.r[0];
    for (int i = 0; i < 4; ++i) {
        const auto qualifies = hn::Not(AtLeast(d, c.bright[i], kBrightLimit3));
        const auto flatter = hn::Or(hn::Not(found), hn::Lt(c.peak[i], best));
        const auto take = hn::And(qualifies, flatter);
        best = hn::IfThenElse(take, c.peak[i], best);
        b = hn::IfThenElse(take, c.b[i], b);
        g = hn::IfThenElse(take, c.g[i], g);
        r = hn::IfThenElse(take, c.r[i], r);
        found = hn::Or(found, qualifies);
    }
    hn::StoreInterleaved3(b, g, r, d, out + 3 * x);
}

void FlattestUnsaturatedRowVector(const unsigned char* const lap[4], const unsigned char* const bright[4],
                                  unsigned char* out, int width) {
    const D8 d;
    const int lanes = static_cast<int>(hn::Lanes(d));
    int x = 0;
    for (; x + lanes <= width; x += lanes) FlattestUnsaturatedBlock(d, lap, bright, out, x);
    TailThroughVector(d, lap, bright, out, x, width, FlattestUnsaturatedBlock);
}

}  // namespace HWY_NAMESPACE
}  // namespace varnoth::holograms
HWY_AFTER_NAMESPACE();
#if HWY_ONCE
namespace varnoth::holograms {

HWY_EXPORT(ComposeRowVector);
HWY_EXPORT(FlattestUnsaturatedRowVector);
HWY_EXPORT(BrightnessRowVector);

void BrightnessRowFast(const unsigned char* pixels, unsigned char* out, int width) {
    HWY_DYNAMIC_DISPATCH(BrightnessRowVector)(pixels, out, width);
}

void ComposeRowFast(const unsigned char* const lap[4], const unsigned char* const bright[4], unsigned char* out,
                    int width) {
    HWY_DYNAMIC_DISPATCH(ComposeRowVector)(lap, bright, out, width);
}

void FlattestUnsaturatedRowFast(const unsigned char* const lap[4], const unsigned char* const bright[4],
                                unsigned char* out, int width) {
    HWY_DYNAMIC_DISPATCH(FlattestUnsaturatedRowVector)(lap, bright, out, width);
}

}  // namespace varnoth::holograms
#endif  // HWY_ONCE
