// Vector rows of the stepwise composition's last step. The plain FoldRowPlain / DecideRowPlain
// are the definition; these give the same bytes for every pixel, each case of the decision
// worked out in every lane and chosen by masks.
#undef HWY_TARGET_INCLUDE
#define HWY_TARGET_INCLUDE "holograms/fourshot/FourImageStepsFast.cpp"
#include <hwy/foreach_target.h>  // IWYU pragma: keep
#include <hwy/highway.h>

#include <cstddef>
#include <cstring>

#include "holograms/fourshot/FourImagePyramidInternal.h"
#include "holograms/fourshot/FourImageStepsInternal.h"
#include "holograms/fourshot/FourImageVectorInternal.h"

HWY_BEFORE_NAMESPACE();
namespace varnoth::holograms {
namespace HWY_NAMESPACE {

// The running statistics of a vector of pixels, in StepPixel's order, kept in registers: the
// last step folds all four candidates and decides at once, so they never go to memory.
struct StepState {
    V8 sat, minBright, minBrightIdx, secBright, secBrightIdx, maxPeak, maxPeakIdx, minPeak, minPeakIdx;
};

// The statistics after folding the first candidate (brightness g, peak p) into the state
// before step 0 (nothing saturated, brightness and smallest peak 255, largest peak 0, every
// index 0): it is the least bright and both peaks, and where saturated, counted once and
// flagged as candidate 0 (satInfo 1 | 1 << 4).
HWY_INLINE StepState StateAfterFirst(const D8 d, V8 g, V8 p) {
    const V8 zero = hn::Zero(d);
    const V8 sat = hn::IfThenElseZero(AtLeast(d, g, kSaturatedBrightness), hn::Set(d, 0x11));
    return {sat, g, zero, hn::Set(d, 255), zero, p, zero, p, zero};
}

// FoldCandidate in every lane: candidate `step` with brightness g and detail peak p.
HWY_INLINE void Fold(const D8 d, StepState& s, int step, V8 g, V8 p) {
    const V8 flag = hn::Set(d, static_cast<uint8_t>(1u << (4 + step)));
    const V8 stepValue = hn::Set(d, static_cast<uint8_t>(step));
    const M8 count = hn::And(AtLeast(d, g, kSaturatedBrightness), hn::Eq(hn::And(s.sat, flag), hn::Zero(d)));
    s.sat = hn::IfThenElse(count, hn::Or(hn::Add(s.sat, hn::Set(d, 1)), flag), s.sat);

    const M8 newLeast = hn::Lt(g, s.minBright);
    const M8 newSecond = hn::AndNot(newLeast, hn::Lt(g, s.secBright));
    s.secBright = hn::IfThenElse(newLeast, s.minBright, hn::IfThenElse(newSecond, g, s.secBright));
    s.secBrightIdx = hn::IfThenElse(newLeast, s.minBrightIdx, hn::IfThenElse(newSecond, stepValue, s.secBrightIdx));
    s.minBright = hn::IfThenElse(newLeast, g, s.minBright);
    s.minBrightIdx = hn::IfThenElse(newLeast, stepValue, s.minBrightIdx);

    const M8 above = hn::Gt(p, s.maxPeak), below = hn::Lt(p, s.minPeak);
    s.maxPeak = hn::IfThenElse(above, p, s.maxPeak);
    s.maxPeakIdx = hn::IfThenElse(above, stepValue, s.maxPeakIdx);
    s.minPeak = hn::IfThenElse(below, p, s.minPeak);
    s.minPeakIdx = hn::IfThenElse(below, stepValue, s.minPeakIdx);
}

struct Details {
    Pixels pixel[4];
    V8 peak[4];
};

// Per lane the value of candidate index & 3.
HWY_INLINE V8 ByIndex(const D8 d, V8 index, const V8 value[4]) {
    const V8 i = hn::And(index, hn::Set(d, 3));
    V8 v = value[3];
    v = hn::IfThenElse(hn::Eq(i, hn::Set(d, 2)), value[2], v);
    v = hn::IfThenElse(hn::Eq(i, hn::Set(d, 1)), value[1], v);
    return hn::IfThenElse(hn::Eq(i, hn::Zero(d)), value[0], v);
}

HWY_INLINE Pixels PixelByIndex(const D8 d, V8 index, const Details& c) {
    const V8 b[4] = {c.pixel[0].b, c.pixel[1].b, c.pixel[2].b, c.pixel[3].b};
    const V8 g[4] = {c.pixel[0].g, c.pixel[1].g, c.pixel[2].g, c.pixel[3].g};
    const V8 r[4] = {c.pixel[0].r, c.pixel[1].r, c.pixel[2].r, c.pixel[3].r};
    return {ByIndex(d, index, b), ByIndex(d, index, g), ByIndex(d, index, r)};
}

// The synthesis case of DecideStepPixel, worked out in the `synthesised` lanes. Its exchange of the two brightness indexes only
// orders the two peaks it reads, so here they are ordered directly.
HWY_INLINE Pixels SynthesisedStep(const D8 d, const StepState& s, const Details& c, M8 synthesised) {
    // As in the one-shot rule, "more neutral" is compared exactly by cross products; the
    // start 0/1 is neutrality 0. The colour candidate starts at 0 whatever it holds.
    V8 neutralMin = hn::Zero(d), neutralPeak = hn::Set(d, 1), colour = hn::Zero(d);
    for (int i = 0; i < 4; ++i) {
        const M8 unflagged = hn::Eq(hn::And(s.sat, hn::Set(d, static_cast<uint8_t>(1u << (4 + i)))), hn::Zero(d));
        const V8 smallest = hn::Min(hn::Min(c.pixel[i].b, c.pixel[i].g), c.pixel[i].r);
        const M8 moreNeutral = hn::And(unflagged, ProductGreater(d, smallest, neutralPeak, neutralMin, c.peak[i]));
        neutralMin = hn::IfThenElse(moreNeutral, smallest, neutralMin);
        neutralPeak = hn::IfThenElse(moreNeutral, c.peak[i], neutralPeak);
        colour = hn::IfThenElse(moreNeutral, hn::Set(d, static_cast<uint8_t>(i)), colour);
    }
    const V8 minPeak = ByIndex(d, s.minBrightIdx, c.peak), secPeak = ByIndex(d, s.secBrightIdx, c.peak);
    // After the exchange v is the smaller of the two peaks and q the other, never smaller.
    const V8 flat = hn::Min(minPeak, secPeak), other = hn::Max(minPeak, secPeak);
    const M8 takeOther = hn::AndNot(AtLeast(d, hn::Sub(other, flat), kPeakSpread), AtLeast(d, flat, 128));
    const V8 v = hn::IfThenElse(takeOther, other, flat);
    // A colour candidate without detail gives 0: scaling zero channels by 1 does.
    const Pixels tint = PixelByIndex(d, colour, c);
    const V8 colourPeak = ByIndex(d, colour, c.peak);
    const M8 flat0 = hn::Eq(colourPeak, hn::Zero(d));
    return ScaledPixelsWhere(d, synthesised, v, tint, hn::IfThenElse(flat0, hn::Set(d, 1), colourPeak));
}

// DecideStepPixel in every lane, each case worked out where some lane takes it.
HWY_INLINE Pixels Decide(const D8 d, const StepState& s, const Details& c) {
    const V8 count = hn::And(s.sat, hn::Set(d, 0x0F));
    const M8 mostSaturated = AtLeast(d, count, 3);
    const M8 copyPeak = hn::And(hn::Eq(count, hn::Zero(d)),
                                hn::Lt(hn::SaturatedSub(s.maxPeak, s.minPeak), hn::Set(d, kPeakSpread)));
    const M8 synthesised = hn::Not(hn::Or(mostSaturated, copyPeak));

    Pixels result = c.pixel[0];
    if (!hn::AllFalse(d, synthesised)) result = SynthesisedStep(d, s, c, synthesised);
    const M8 copied = hn::Not(synthesised);
    if (!hn::AllFalse(d, copied)) {
        // (max - 127) <= (127 - min) exactly when max + min <= 254.
        const M8 minFarther = hn::Lt(hn::SaturatedAdd(s.maxPeak, s.minPeak), hn::Set(d, 255));
        const V8 peakIdx = hn::IfThenElse(minFarther, s.minPeakIdx, s.maxPeakIdx);
        const V8 index = hn::IfThenElse(mostSaturated, s.minBrightIdx, peakIdx);
        result = Select(copied, PixelByIndex(d, index, c), result);
    }
    return result;
}

// Step 3's brightness of the pixels [x, x + lanes): the largest channel of its 24-bit Gaussian
// row (kOwnBytes 3), or its byte where every brightness is taken already (kOwnBytes 1).
template <int kOwnBytes>
HWY_INLINE V8 OwnBrightness(const D8 d, const unsigned char* ownBright, int x) {
    if constexpr (kOwnBytes == 3) return LargestChannel(d, ownBright + 3 * x);
    return hn::LoadU(d, ownBright + x);
}

// The pixels [x, x + lanes) of a last-step row: each detail pixel is loaded once, for its
// peak in the fold and for the decision.
template <int kOwnBytes>
void FoldFourAndDecideBlock(const D8 d, const unsigned char* const brightness[3], const unsigned char* ownBright,
                            const unsigned char* const detail[4], unsigned char* out, int x) {
    Details c;
    for (int i = 0; i < 4; ++i) {
        hn::LoadInterleaved3(d, detail[i] + 3 * x, c.pixel[i].b, c.pixel[i].g, c.pixel[i].r);
        c.peak[i] = hn::Max(hn::Max(c.pixel[i].b, c.pixel[i].g), c.pixel[i].r);
    }
    StepState s = StateAfterFirst(d, hn::LoadU(d, brightness[0] + x), c.peak[0]);
    for (int step = 1; step < 3; ++step) Fold(d, s, step, hn::LoadU(d, brightness[step] + x), c.peak[step]);
    Fold(d, s, 3, OwnBrightness<kOwnBytes>(d, ownBright, x), c.peak[3]);
    const Pixels result = Decide(d, s, c);
    hn::StoreInterleaved3(result.b, result.g, result.r, d, out + 3 * x);
}

// Copies of pixels [x, width) of a row of `bytesPerPixel` bytes, padded to a vector.
struct PaddedTail {
    unsigned char bytes[3 * HWY_MAX_BYTES] = {};
    PaddedTail(const unsigned char* row, int bytesPerPixel, int x, int width) {
        std::memcpy(bytes, row + bytesPerPixel * x, static_cast<size_t>(bytesPerPixel) * (width - x));
    }
};

template <int kOwnBytes>
void FoldFourAndDecideRows(const unsigned char* const brightness[3], const unsigned char* ownBright,
                           const unsigned char* const detail[4], unsigned char* out, int width) {
    const D8 d;
    const int lanes = static_cast<int>(hn::Lanes(d));
    int x = 0;
    for (; x + lanes <= width; x += lanes) FoldFourAndDecideBlock<kOwnBytes>(d, brightness, ownBright, detail, out, x);
    if (x >= width) return;
    // The tail goes through the same vector code on padded copies.
    const PaddedTail brightTails[3] = {{brightness[0], 1, x, width}, {brightness[1], 1, x, width},
                                       {brightness[2], 1, x, width}};
    const PaddedTail ownTail(ownBright, kOwnBytes, x, width);
    const PaddedTail detailTails[4] = {{detail[0], 3, x, width}, {detail[1], 3, x, width}, {detail[2], 3, x, width},
                                       {detail[3], 3, x, width}};
    const unsigned char* const brightRows[3] = {brightTails[0].bytes, brightTails[1].bytes, brightTails[2].bytes};
    const unsigned char* const detailRows[4] = {detailTails[0].bytes, detailTails[1].bytes, detailTails[2].bytes,
                                                detailTails[3].bytes};
    unsigned char outTail[3 * HWY_MAX_BYTES];
    FoldFourAndDecideBlock<kOwnBytes>(d, brightRows, ownTail.bytes, detailRows, outTail, 0);
    std::memcpy(out + 3 * x, outTail, 3 * static_cast<size_t>(width - x));
}

void FoldFourAndDecideRowVector(const unsigned char* const brightness[3], const unsigned char* ownBright,
                                const unsigned char* const detail[4], unsigned char* out, int width) {
    FoldFourAndDecideRows<3>(brightness, ownBright, detail, out, width);
}

void FoldFourAndDecideBrightRowVector(const unsigned char* const detail[4], const unsigned char* const bright[4],
                                      unsigned char* out, int width) {
    FoldFourAndDecideRows<1>(bright, bright[3], detail, out, width);
}

}  // namespace HWY_NAMESPACE
}  // namespace varnoth::holograms
HWY_AFTER_NAMESPACE();

#if HWY_ONCE
namespace varnoth::holograms {

HWY_EXPORT(FoldFourAndDecideRowVector);
HWY_EXPORT(FoldFourAndDecideBrightRowVector);

void FoldFourAndDecideRowFast(const unsigned char* const brightness[3], const unsigned char* ownBright,
                              const unsigned char* const detail[4], unsigned char* out, int width) {
    HWY_DYNAMIC_DISPATCH(FoldFourAndDecideRowVector)(brightness, ownBright, detail, out, width);
}

void FoldFourAndDecideBrightRowFast(const unsigned char* const detail[4], const unsigned char* const bright[4],
                                    unsigned char* out, int width) {
    HWY_DYNAMIC_DISPATCH(FoldFourAndDecideBrightRowVector)(detail, bright, out, width);
}

}  // namespace varnoth::holograms
#endif  // HWY_ONCE
