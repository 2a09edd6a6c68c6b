// Vector rows of the robust composition: the plain ComposeRowPlain in RobustComposite.cpp is
// the definition; these lanes do the same float operations in the same order, so the bytes
// are the same (the build forbids fused multiply-adds).
#undef HWY_TARGET_INCLUDE
// Naming this file lets foreach_target.h include it again once per enabled target, each pass
// compiling the code below inside that target's HWY_NAMESPACE. Code under HWY_ONCE is compiled a
// single time.
#define HWY_TARGET_INCLUDE "holograms/robust/RobustCompositeFast.cpp"
#include <hwy/foreach_target.h>  // IWYU pragma: keep
#include <hwy/highway.h>

#include <cstring>

#include "holograms/robust/RobustCompositeInternal.h"

HWY_BEFORE_NAMESPACE();
namespace varnoth::holograms {
namespace HWY_NAMESPACE {
namespace hn = hwy::HWY_NAMESPACE;

using DF = hn::ScalableTag<float>;
using VF = hn::Vec<DF>;
using MF = hn::Mask<DF>;
using DI = hn::RebindToSigned<DF>;
using D8 = hn::Rebind<uint8_t, DF>;

// Holds one vector of pixels for each shot k below row.count. n holds the levelled channels (byte
// times invGain, less any white taken out). clipped marks the lanes where some channel of that
// shot reaches kSaturated. Entries at or past count are never written, so readers loop only up to
// count.
struct ShotLanes {
    VF n[kMaxShots][3];
    hn::Vec<D8> raw[kMaxShots][3];  // the shots' own bytes
    MF clipped[kMaxShots];
};

// TakeOutWhite in RobustComposite.cpp, for two shots.
HWY_INLINE void TakeOutWhite(const ComposeRow& row, int x, ShotLanes& p) {
    const DF df;
    VF amount[2];
    // Takes the smaller of the two shots in each channel, then the largest of those three.
    // Example: shots (10,20,30) and (12,18,40) give minima 10,18,30, so level is 30.
    const VF level = hn::Max(hn::Max(hn::Min(p.n[0][0], p.n[1][0]), hn::Min(p.n[0][1], p.n[1][1])),
                             hn::Min(p.n[0][2], p.n[1][2]));
    // Twice the same noise-plus-gain tolerance that ComposeVector later builds from its own level.
    const VF limit = hn::Mul(hn::Add(hn::Set(df, row.noiseTolerance), hn::Mul(hn::Set(df, kGainTolerance), level)),
                             hn::Set(df, 2.0f));
    const VF white[2] = {hn::LoadU(df, row.white[0] + x), hn::LoadU(df, row.white[1] + x)};
    const VF shared = hn::Min(white[0], white[1]);
    for (int k = 0; k < 2; ++k) {
        const VF (&own)[3] = p.n[k];
        const VF (&other)[3] = p.n[1 - k];
        // How far this shot rises above the other, in the channel where it rises most.
        const VF excess =
            hn::Max(hn::Max(hn::Sub(own[0], other[0]), hn::Sub(own[1], other[1])), hn::Sub(own[2], other[2]));
        // Removes at most the white both shots share plus the positive excess, and never more than
        // this shot's own white. Example: whites 5 and 8 with excess 2 give min(8, 2+5) = 7.
        const VF capped = hn::Min(white[k], hn::Add(hn::Max(excess, hn::Zero(df)), shared));
        // The shot's whole white comes out where the other shot clipped, or where this shot is
        // darker than the other by more than limit in every channel.
        const MF alone = hn::Or(p.clipped[1 - k], hn::Lt(excess, hn::Neg(limit)));
        amount[k] = hn::IfThenElse(alone, white[k], capped);
    }
    // Both amounts are worked out before anything is subtracted, so the second shot's excess is
    // measured against the first shot's values before removal.
    for (int k = 0; k < 2; ++k)
        for (int c = 0; c < 3; ++c) p.n[k][c] = hn::Sub(p.n[k][c], amount[k]);
}

HWY_INLINE ShotLanes Load(const ComposeRow& row, int x) {
    const DF df;
    const DI di;
    const D8 d8;
    ShotLanes p;
    for (int k = 0; k < row.count; ++k) {
        hn::Vec<D8>(&raw)[3] = p.raw[k];
        // Splits 3*lanes interleaved RGB bytes into three planes. ComposeRowVector calls this only
        // for whole vectors, so the read stays inside the row.
        hn::LoadInterleaved3(d8, row.shot[k] + 3 * x, raw[0], raw[1], raw[2]);
        const hn::Vec<D8> largest = hn::Max(hn::Max(raw[0], raw[1]), raw[2]);
        const VF largestF = hn::ConvertTo(df, hn::PromoteTo(di, largest));
        p.clipped[k] = hn::Ge(largestF, hn::Set(df, static_cast<float>(kSaturated)));
        for (int c = 0; c < 3; ++c)
            p.n[k][c] = hn::Mul(hn::ConvertTo(df, hn::PromoteTo(di, raw[c])), hn::LoadU(df, row.invGain[k][c] + x));
    }
    // Only shots 0 and 1 take part in the white removal, and it runs only when the row has white
    // data.
    if (row.white[0]) TakeOutWhite(row, x, p);
    return p;
}

// Per channel, what a pixel whose every shot clips shows: the least levelled value of the
// shots that did not clip in the channel, or else the least of the shots' own values. Only
// lanes where every shot clips read it, so vectors without such a lane skip it.
HWY_INLINE void WhereEveryShotClips(const ShotLanes& p, int count, VF white[3]) {
    const DF df;
    const DI di;
    for (int c = 0; c < 3; ++c) {
        // The largest finite float stands for "no unclipped shot yet". 255, the largest byte, is
        // the starting point for the darkest raw value.
        VF seen = hn::Set(df, 3.402823466e+38f);
        VF darkest = hn::Set(df, 255.0f);
        for (int k = 0; k < count; ++k) {
            const VF value = hn::ConvertTo(df, hn::PromoteTo(di, p.raw[k][c]));
            darkest = hn::Min(darkest, value);
            const MF channelClipped = hn::Ge(value, hn::Set(df, static_cast<float>(kSaturated)));
            // Only shots whose raw byte in this channel stays below kSaturated can lower seen.
            seen = hn::IfThenElse(channelClipped, seen, hn::Min(seen, p.n[k][c]));
        }
        // If the sentinel survives, every shot clipped in this channel, and the fallback is the
        // darkest raw byte, not a levelled value.
        white[c] = hn::IfThenElse(hn::Lt(seen, hn::Set(df, 3.402823466e+38f)), seen, darkest);
    }
}

HWY_INLINE void ComposeVector(const ComposeRow& row, int x) {
    const DF df;
    const DI di;
    const D8 d8;
    const ShotLanes p = Load(row, x);
    // Lanes where at least one shot did not clip.
    MF anyUsable = hn::Not(p.clipped[0]);
    for (int k = 1; k < row.count; ++k) anyUsable = hn::Or(anyUsable, hn::Not(p.clipped[k]));
    MF counts[kMaxShots];
    // A shot counts where it did not clip. Where every shot clipped, all shots count, so each lane
    // has at least one counted shot and lo never keeps its sentinel.
    for (int k = 0; k < row.count; ++k) counts[k] = hn::Or(hn::Not(p.clipped[k]), hn::Not(anyUsable));
    VF lo[3];
    for (int c = 0; c < 3; ++c) {
        lo[c] = hn::Set(df, 3.402823466e+38f);
        for (int k = 0; k < row.count; ++k) lo[c] = hn::IfThenElse(counts[k], hn::Min(lo[c], p.n[k][c]), lo[c]);
    }
    const VF level = hn::Max(hn::Max(lo[0], lo[1]), lo[2]);
    const VF tolerance = hn::Add(hn::Set(df, row.noiseTolerance), hn::Mul(hn::Set(df, kGainTolerance), level));
    const VF perTolerance = hn::Div(hn::Set(df, 1.0f), tolerance);
    VF sumWeight = hn::Zero(df);
    VF contributing = hn::Zero(df);
    VF sum[3] = {hn::Zero(df), hn::Zero(df), hn::Zero(df)};
    for (int k = 0; k < row.count; ++k) {
        const VF excess = hn::Max(hn::Max(hn::Sub(p.n[k][0], lo[0]), hn::Sub(p.n[k][1], lo[1])),
                                  hn::Sub(p.n[k][2], lo[2]));
        // The weight is 1 while excess stays within tolerance and falls linearly to 0 at twice the
        // tolerance. Example with tolerance 4: excess 2 gives 1.5, clamped to 1; excess 6 gives
        // 0.5; excess 9 gives 0.
        VF weight = hn::Mul(hn::Sub(hn::Add(tolerance, tolerance), excess), perTolerance);
        weight = hn::Min(hn::Max(weight, hn::Zero(df)), hn::Set(df, 1.0f));
        weight = hn::IfThenElseZero(counts[k], weight);
        sumWeight = hn::Add(sumWeight, weight);
        contributing = hn::Add(contributing, hn::IfThenElseZero(hn::Gt(weight, hn::Zero(df)), hn::Set(df, 1.0f)));
        for (int c = 0; c < 3; ++c) sum[c] = hn::Add(sum[c], hn::Mul(weight, p.n[k][c]));
    }
    const MF weighted = hn::Gt(sumWeight, hn::Zero(df));
    const VF perWeight = hn::IfThenElseZero(weighted, hn::Div(hn::Set(df, 1.0f), sumWeight));
    const bool someClipEverywhere = !hn::AllTrue(df, anyUsable);
    VF white[3];
    if (someClipEverywhere) WhereEveryShotClips(p, row.count, white);
    hn::Vec<D8> bytes[3];
    for (int c = 0; c < 3; ++c) {
        const VF composed = hn::IfThenElse(weighted, hn::Mul(sum[c], perWeight), lo[c]);
        const VF v = someClipEverywhere ? hn::IfThenElse(anyUsable, composed, white[c]) : composed;
        // Adding 0.5, clamping to 0..255 and then truncating rounds half up. Example: 12.5 becomes
        // 13.
        const VF rounded = hn::Min(hn::Max(hn::Add(v, hn::Set(df, 0.5f)), hn::Zero(df)), hn::Set(df, 255.0f));
        bytes[c] = hn::DemoteTo(d8, hn::ConvertTo(di, rounded));
    }
    hn::StoreInterleaved3(bytes[0], bytes[1], bytes[2], d8, row.out + 3 * x);
    if (row.clipped) {
        // 1 where every shot clipped, otherwise 0.
        const hn::Vec<DI> flag = hn::IfThenElseZero(hn::RebindMask(di, hn::Not(anyUsable)), hn::Set(di, 1));
        hn::StoreU(hn::DemoteTo(d8, flag), d8, row.clipped + x);
    }
    if (row.used) {
        // The number of shots with positive weight, forced to 0 where every shot clipped.
        const VF count = hn::IfThenElseZero(anyUsable, contributing);
        hn::StoreU(hn::DemoteTo(d8, hn::ConvertTo(di, count)), d8, row.used + x);
    }
}

void ComposeRowVector(const ComposeRow& row, int width) {
    const DF df;
    const int lanes = static_cast<int>(hn::Lanes(df));
    int x = 0;
    // Whole vectors first. The plain function finishes from x to width, which also covers rows
    // narrower than one vector.
    for (; x + lanes <= width; x += lanes) ComposeVector(row, x);
    ComposeRowPlain(row, x, width);
}

// CountBlockRowPlain, 16 pixels of each row at a time (a block row of an A4 page is 62): the
// lanes of even pixels are the samples. The lanes of a last part shorter than 16 pixels past
// the block are left out; they are read from the rows where those go on far enough, else from
// copies padded with black.
using D16x8 = hn::CappedTag<uint8_t, 16>;
using D64 = hn::Repartition<uint64_t, D16x8>;

// sum gathers byte sums in 64-bit lanes through SumsOf8, so long rows cannot overflow.
struct BlockRowLanes {
    hn::Vec<D64> sum[kMaxShots][3];
    int samples = 0, total = 0, partlyClipped = 0;
};

HWY_INLINE void CountBlockPart(const unsigned char* const rows[], int count, hn::Mask<D16x8> looked,
                               BlockRowLanes& lanes) {
    const D16x8 d;
    hn::Vec<D16x8> channel[kMaxShots][3];
    auto clipping = hn::Zero(d);
    // With kSaturated - 1 as the limit, Gt means at least kSaturated, the same clip test Load
    // uses.
    const auto limit = hn::Set(d, static_cast<uint8_t>(kSaturated - 1));
    for (int k = 0; k < count; ++k) {
        hn::LoadInterleaved3(d, rows[k], channel[k][0], channel[k][1], channel[k][2]);
        const auto largest = hn::Max(hn::Max(channel[k][0], channel[k][1]), channel[k][2]);
        clipping = hn::Add(clipping, hn::IfThenElseZero(hn::Gt(largest, limit), hn::Set(d, 1)));
    }
    const auto none = hn::Eq(clipping, hn::Zero(d));
    // Sampled lanes where no shot clips. partly marks sampled lanes where some, but not all, shots
    // clip.
    const auto taken = hn::And(looked, none);
    const auto partly = hn::AndNot(none, hn::And(looked, hn::Lt(clipping, hn::Set(d, static_cast<uint8_t>(count)))));
    lanes.total += static_cast<int>(hn::CountTrue(d, looked));
    lanes.samples += static_cast<int>(hn::CountTrue(d, taken));
    lanes.partlyClipped += static_cast<int>(hn::CountTrue(d, partly));
    for (int k = 0; k < count; ++k)
        for (int c = 0; c < 3; ++c)
            lanes.sum[k][c] = hn::Add(lanes.sum[k][c], hn::SumsOf8(hn::IfThenElseZero(taken, channel[k][c])));
}

void CountBlockRowVector(const unsigned char* const rows[], int count, int pixels, int readable,
                         BlockRowCounts& counts) {
    const D16x8 d;
    const D64 d64;
    const int lanes = static_cast<int>(hn::Lanes(d));
    // Lane i of a part from pixel x is a sample when x + i is even: the pattern from x's parity.
    uint8_t evenFrom[17];
    // With 17 entries, a 16-byte load from offset 0 or 1 stays inside the table. Example: x = 17
    // is odd, so the load starts at evenFrom[1]; lane 1 (pixel 18) reads evenFrom[2], which is
    // 0xFF.
    for (int i = 0; i < 17; ++i) evenFrom[i] = i % 2 == 0 ? 0xFF : 0;
    auto even = [&](int x) { return hn::Ne(hn::LoadU(d, evenFrom + (x & 1)), hn::Zero(d)); };
    BlockRowLanes part;
    for (int k = 0; k < count; ++k)
        for (int c = 0; c < 3; ++c) part.sum[k][c] = hn::Zero(d64);
    const unsigned char* at[kMaxShots];
    int x = 0;
    // Lanes is at most 16 and can be fewer on narrower targets.
    for (; x + lanes <= pixels; x += lanes) {
        for (int k = 0; k < count; ++k) at[k] = rows[k] + 3 * x;
        CountBlockPart(at, count, even(x), part);
    }
    if (x < pixels) {
        unsigned char padded[kMaxShots][3 * 16] = {};
        for (int k = 0; k < count; ++k) {
            at[k] = rows[k] + 3 * x;
            // Only when a full load would pass readable are the pixels - x real pixels copied into
            // a zeroed buffer. The buffer's 48 bytes cover any lane count.
            if (x + lanes > readable) {
                std::memcpy(padded[k], at[k], 3 * static_cast<size_t>(pixels - x));
                at[k] = padded[k];
            }
        }
        // FirstN keeps padding and pixels past the block out of the count. Example: 62 pixels with
        // 16 lanes gives whole parts at 0, 16 and 32, then a 14-pixel tail at 48.
        CountBlockPart(at, count, hn::And(even(x), hn::FirstN(d, static_cast<size_t>(pixels - x))), part);
    }
    counts.total += part.total;
    counts.samples += part.samples;
    counts.partlyClipped += part.partlyClipped;
    for (int k = 0; k < count; ++k)
        for (int c = 0; c < 3; ++c)
            counts.sum[k][c] += static_cast<int64_t>(hn::GetLane(hn::SumOfLanes(d64, part.sum[k][c])));
}

}  // namespace HWY_NAMESPACE
}  // namespace varnoth::holograms
HWY_AFTER_NAMESPACE();

#if HWY_ONCE
namespace varnoth::holograms {

// HWY_EXPORT builds a table of the per-target versions; HWY_DYNAMIC_DISPATCH picks the best one
// for the running CPU when called.
HWY_EXPORT(ComposeRowVector);
HWY_EXPORT(CountBlockRowVector);

void CountBlockRowFast(const unsigned char* const rows[], int count, int pixels, int readable,
                       BlockRowCounts& counts) {
    HWY_DYNAMIC_DISPATCH(CountBlockRowVector)(rows, count, pixels, readable, counts);
}

void ComposeRowFast(const ComposeRow& row, int width) { HWY_DYNAMIC_DISPATCH(ComposeRowVector)(row, width); }

}  // namespace varnoth::holograms
#endif  // HWY_ONCE
