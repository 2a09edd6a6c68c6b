// Vector rows of the stepwise composition. The plain FoldRowPlain / DecideRowPlain are the
// definition; these give the same bytes (state maps included) for every pixel, each case of
// the decision worked out in every lane and chosen by masks. A row's tail goes through the
// same vector code on padded copies.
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

constexpr int kMapRows = 9;

// The statistics before the first step: nothing saturated, brightness and smallest peak
// 255, largest peak 0, every index 0.
constexpr uint8_t kResetState[kMapRows] = {0, 255, 0, 255, 0, 0, 0, 255, 0};

// The rows step 0 never changes from the reset state: minBrightIdx, secBright,
// secBrightIdx, maxPeakIdx, minPeakIdx.
constexpr bool kKeptByStepZero[kMapRows] = {false, false, true, true, true, false, true, false, true};

// `from` as FoldRowFast's. Step 0 (kReset) neither reads the maps nor writes the five rows it
// cannot change, and step 1 (kAfterReset) takes those from kResetState instead of reading
// them: of the maps' traffic in the first two steps, which leave every row written, that
// spares reading nine rows and writing five. Later steps store a map only where some lane of
// it changes: a page's later shots leave most saturation flags and many peaks as they were,
// and a cache line left clean is not written back to memory.
// `brightBytes`: `bright` holds the brightness itself, a byte a pixel, instead of 24-bit
// pixels whose largest channel it is.
void FoldBlock(const D8 d, uint8_t* const map[9], int step, const unsigned char* bright, const unsigned char* detail,
               int x, FoldFrom from, bool brightBytes = false) {
    auto reset = [&](int row) {
        return from == FoldFrom::kReset || (from == FoldFrom::kAfterReset && kKeptByStepZero[row]);
    };
    auto state = [&](int row) { return reset(row) ? hn::Set(d, kResetState[row]) : hn::LoadU(d, map[row] + x); };
    auto store = [&](M8 changed, V8 value, int row) {
        const bool write = from == FoldFrom::kReset        ? !kKeptByStepZero[row]
                           : from == FoldFrom::kAfterReset ? true
                                                           : !hn::AllFalse(d, changed);
        if (write) hn::StoreU(value, d, map[row] + x);
    };
    const V8 flag = hn::Set(d, static_cast<uint8_t>(1u << (4 + step)));
    const V8 stepValue = hn::Set(d, static_cast<uint8_t>(step));
    const V8 g = brightBytes ? hn::LoadU(d, bright + x) : LargestChannel(d, bright + 3 * x);
    const V8 p = LargestChannel(d, detail + 3 * x);

    V8 sat = state(0);
    const auto saturated = AtLeast(d, g, kSaturatedBrightness);
    const auto count = hn::And(saturated, hn::Eq(hn::And(sat, flag), hn::Zero(d)));
    sat = hn::IfThenElse(count, hn::Or(hn::Add(sat, hn::Set(d, 1)), flag), sat);
    store(count, sat, 0);

    const V8 minB = state(1), minBI = state(2);
    const V8 secB = state(3), secBI = state(4);
    const auto newLeast = hn::Lt(g, minB);
    const auto newSecond = hn::AndNot(newLeast, hn::Lt(g, secB));
    const auto newEither = hn::Or(newLeast, newSecond);
    store(newEither, hn::IfThenElse(newLeast, minB, hn::IfThenElse(newSecond, g, secB)), 3);
    store(newEither, hn::IfThenElse(newLeast, minBI, hn::IfThenElse(newSecond, stepValue, secBI)), 4);
    store(newLeast, hn::IfThenElse(newLeast, g, minB), 1);
    store(newLeast, hn::IfThenElse(newLeast, stepValue, minBI), 2);

    const V8 maxP = state(5), minP = state(7);
    const auto above = hn::Gt(p, maxP), below = hn::Lt(p, minP);
    store(above, hn::IfThenElse(above, p, maxP), 5);
    store(above, hn::IfThenElse(above, stepValue, state(6)), 6);
    store(below, hn::IfThenElse(below, p, minP), 7);
    store(below, hn::IfThenElse(below, stepValue, state(8)), 8);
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

// The synthesis case of DecideStepPixel, including its exchange of the two brightness
// indexes in the maps (only in `synthesised` lanes).
HWY_INLINE Pixels SynthesisedStep(const D8 d, uint8_t* const map[9], int x, const Details& c, V8 sat,
                                  M8 synthesised) {
    // As in the one-shot rule, "more neutral" is compared exactly by cross products; the
    // start 0/1 is neutrality 0. The colour candidate starts at 0 whatever it holds.
    V8 neutralMin = hn::Zero(d), neutralPeak = hn::Set(d, 1), colour = hn::Zero(d);
    for (int i = 0; i < 4; ++i) {
        const M8 unflagged = hn::Eq(hn::And(sat, hn::Set(d, static_cast<uint8_t>(1u << (4 + i)))), hn::Zero(d));
        const V8 smallest = hn::Min(hn::Min(c.pixel[i].b, c.pixel[i].g), c.pixel[i].r);
        const M8 moreNeutral = hn::And(unflagged, ProductGreater(d, smallest, neutralPeak, neutralMin, c.peak[i]));
        neutralMin = hn::IfThenElse(moreNeutral, smallest, neutralMin);
        neutralPeak = hn::IfThenElse(moreNeutral, c.peak[i], neutralPeak);
        colour = hn::IfThenElse(moreNeutral, hn::Set(d, static_cast<uint8_t>(i)), colour);
    }
    const V8 minIdx = hn::LoadU(d, map[2] + x), secIdx = hn::LoadU(d, map[4] + x);
    const V8 minPeak = ByIndex(d, minIdx, c.peak), secPeak = ByIndex(d, secIdx, c.peak);
    const M8 exchange = hn::And(synthesised, hn::Lt(secPeak, minPeak));
    hn::StoreU(hn::IfThenElse(exchange, secIdx, minIdx), d, map[2] + x);
    hn::StoreU(hn::IfThenElse(exchange, minIdx, secIdx), d, map[4] + x);
    // After the exchange v is the smaller of the two peaks and q the other, never smaller.
    const V8 flat = hn::Min(minPeak, secPeak), other = hn::Max(minPeak, secPeak);
    const M8 takeOther = hn::AndNot(AtLeast(d, hn::Sub(other, flat), kPeakSpread), AtLeast(d, flat, 128));
    const V8 v = hn::IfThenElse(takeOther, other, flat);
    // A colour candidate without detail gives 0: scaling zero channels by 1 does.
    const Pixels tint = PixelByIndex(d, colour, c);
    const V8 colourPeak = ByIndex(d, colour, c.peak);
    const M8 flat0 = hn::Eq(colourPeak, hn::Zero(d));
    return ScaledPixels(d, v, tint, hn::IfThenElse(flat0, hn::Set(d, 1), colourPeak));
}

void DecideBlock(const D8 d, uint8_t* const map[9], const unsigned char* const detail[4], unsigned char* out, int x) {
    Details c;
    for (int i = 0; i < 4; ++i) {
        hn::LoadInterleaved3(d, detail[i] + 3 * x, c.pixel[i].b, c.pixel[i].g, c.pixel[i].r);
        c.peak[i] = hn::Max(hn::Max(c.pixel[i].b, c.pixel[i].g), c.pixel[i].r);
    }
    const V8 sat = hn::LoadU(d, map[0] + x);
    const V8 maxP = hn::LoadU(d, map[5] + x), minP = hn::LoadU(d, map[7] + x);
    const V8 count = hn::And(sat, hn::Set(d, 0x0F));
    const M8 mostSaturated = AtLeast(d, count, 3);
    const M8 copyPeak = hn::And(hn::Eq(count, hn::Zero(d)), hn::Lt(hn::SaturatedSub(maxP, minP), hn::Set(d, kPeakSpread)));
    const M8 synthesised = hn::Not(hn::Or(mostSaturated, copyPeak));

    Pixels result = c.pixel[0];
    if (!hn::AllFalse(d, synthesised)) result = SynthesisedStep(d, map, x, c, sat, synthesised);
    if (!hn::AllFalse(d, copyPeak)) {
        // (max - 127) <= (127 - min) exactly when max + min <= 254.
        const M8 minFarther = hn::Lt(hn::SaturatedAdd(maxP, minP), hn::Set(d, 255));
        const V8 index = hn::IfThenElse(minFarther, hn::LoadU(d, map[8] + x), hn::LoadU(d, map[6] + x));
        result = Select(copyPeak, PixelByIndex(d, index, c), result);
    }
    if (!hn::AllFalse(d, mostSaturated))
        result = Select(mostSaturated, PixelByIndex(d, hn::LoadU(d, map[2] + x), c), result);
    hn::StoreInterleaved3(result.b, result.g, result.r, d, out + 3 * x);
}

// Runs block(d, maps, x = 0) on copies of the pixels [x, width) padded to a vector, then
// copies the written maps and output back: a row's tail goes through the vector code too.
template <class Block>
void StepTailThroughVector(const D8 d, uint8_t* const map[9], int x, int width, unsigned char* out, Block block) {
    const size_t count = static_cast<size_t>(width - x);
    if (width <= x) return;
    uint8_t mapCopy[kMapRows][HWY_MAX_BYTES] = {};
    uint8_t* mapRows[kMapRows];
    for (int i = 0; i < kMapRows; ++i) {
        std::memcpy(mapCopy[i], map[i] + x, count);
        mapRows[i] = mapCopy[i];
    }
    unsigned char outCopy[3 * HWY_MAX_BYTES] = {};
    block(d, mapRows, outCopy);
    for (int i = 0; i < kMapRows; ++i) std::memcpy(map[i] + x, mapCopy[i], count);
    if (out != nullptr) std::memcpy(out + 3 * x, outCopy, 3 * count);
}

// Copies of 24-bit pixels [x, width) of a row, padded to a vector.
struct PaddedPixels {
    unsigned char bytes[3 * HWY_MAX_BYTES] = {};
    PaddedPixels(const unsigned char* row, int x, int width) {
        std::memcpy(bytes, row + 3 * x, 3 * static_cast<size_t>(width - x));
    }
};

void FoldRowVector(uint8_t* const map[9], int step, const unsigned char* bright, const unsigned char* detail, int width,
                   FoldFrom from) {
    const D8 d;
    const int lanes = static_cast<int>(hn::Lanes(d));
    int x = 0;
    for (; x + lanes <= width; x += lanes) FoldBlock(d, map, step, bright, detail, x, from);
    if (x >= width) return;
    const PaddedPixels brightTail(bright, x, width), detailTail(detail, x, width);
    StepTailThroughVector(d, map, x, width, nullptr, [&](const D8 dd, uint8_t* const maps[9], unsigned char*) {
        FoldBlock(dd, maps, step, brightTail.bytes, detailTail.bytes, 0, from);
    });
}

void FoldBrightnessRowVector(uint8_t* const map[9], int step, const unsigned char* brightness,
                             const unsigned char* detail, int width, FoldFrom from) {
    const D8 d;
    const int lanes = static_cast<int>(hn::Lanes(d));
    int x = 0;
    for (; x + lanes <= width; x += lanes) FoldBlock(d, map, step, brightness, detail, x, from, true);
    if (x >= width) return;
    unsigned char brightTail[HWY_MAX_BYTES] = {};
    std::memcpy(brightTail, brightness + x, static_cast<size_t>(width - x));
    const PaddedPixels detailTail(detail, x, width);
    StepTailThroughVector(d, map, x, width, nullptr, [&](const D8 dd, uint8_t* const maps[9], unsigned char*) {
        FoldBlock(dd, maps, step, brightTail, detailTail.bytes, 0, from, true);
    });
}

void DecideRowVector(uint8_t* const map[9], const unsigned char* const detail[4], unsigned char* out, int width) {
    const D8 d;
    const int lanes = static_cast<int>(hn::Lanes(d));
    int x = 0;
    for (; x + lanes <= width; x += lanes) DecideBlock(d, map, detail, out, x);
    if (x >= width) return;
    const PaddedPixels tails[4] = {{detail[0], x, width}, {detail[1], x, width}, {detail[2], x, width},
                                   {detail[3], x, width}};
    const unsigned char* const tailRows[4] = {tails[0].bytes, tails[1].bytes, tails[2].bytes, tails[3].bytes};
    StepTailThroughVector(d, map, x, width, out, [&](const D8 dd, uint8_t* const maps[9], unsigned char* o) {
        DecideBlock(dd, maps, tailRows, o, 0);
    });
}

}  // namespace HWY_NAMESPACE
}  // namespace varnoth::holograms
HWY_AFTER_NAMESPACE();

#if HWY_ONCE
namespace varnoth::holograms {

HWY_EXPORT(FoldRowVector);
HWY_EXPORT(DecideRowVector);
HWY_EXPORT(FoldBrightnessRowVector);

void FoldBrightnessRowFast(uint8_t* const map[9], int step, const unsigned char* brightness,
                           const unsigned char* detail, int width, FoldFrom from) {
    HWY_DYNAMIC_DISPATCH(FoldBrightnessRowVector)(map, step, brightness, detail, width, from);
}

void FoldRowFast(uint8_t* const map[9], int step, const unsigned char* bright, const unsigned char* detail, int width,
                 FoldFrom from) {
    HWY_DYNAMIC_DISPATCH(FoldRowVector)(map, step, bright, detail, width, from);
}

void DecideRowFast(uint8_t* const map[9], const unsigned char* const detail[4], unsigned char* out, int width) {
    HWY_DYNAMIC_DISPATCH(DecideRowVector)(map, detail, out, width);
}

}  // namespace varnoth::holograms
#endif  // HWY_ONCE
