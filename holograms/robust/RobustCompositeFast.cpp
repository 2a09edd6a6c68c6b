// Vector rows of the robust composition: the plain ComposeRowPlain in RobustComposite.cpp is
// the definition; these lanes do the same float operations in the same order, so the bytes
// are the same (the build forbids fused multiply-adds).
#undef HWY_TARGET_INCLUDE
#define HWY_TARGET_INCLUDE "holograms/robust/RobustCompositeFast.cpp"
#include <hwy/foreach_target.h>  // IWYU pragma: keep
#include <hwy/highway.h>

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

struct ShotLanes {
    VF n[kMaxShots][3];
    hn::Vec<D8> raw[kMaxShots][3];  // the shots' own bytes
    MF clipped[kMaxShots];
};

// TakeOutWhite in RobustComposite.cpp, for two shots.
HWY_INLINE void TakeOutWhite(const ComposeRow& row, int x, ShotLanes& p) {
    const DF df;
    VF amount[2];
    const VF level = hn::Max(hn::Max(hn::Min(p.n[0][0], p.n[1][0]), hn::Min(p.n[0][1], p.n[1][1])),
                             hn::Min(p.n[0][2], p.n[1][2]));
    const VF limit = hn::Mul(hn::Add(hn::Set(df, row.noiseTolerance), hn::Mul(hn::Set(df, kGainTolerance), level)),
                             hn::Set(df, 2.0f));
    const VF white[2] = {hn::LoadU(df, row.white[0] + x), hn::LoadU(df, row.white[1] + x)};
    const VF shared = hn::Min(white[0], white[1]);
    for (int k = 0; k < 2; ++k) {
        const VF (&own)[3] = p.n[k];
        const VF (&other)[3] = p.n[1 - k];
        const VF excess =
            hn::Max(hn::Max(hn::Sub(own[0], other[0]), hn::Sub(own[1], other[1])), hn::Sub(own[2], other[2]));
        const VF capped = hn::Min(white[k], hn::Add(hn::Max(excess, hn::Zero(df)), shared));
        const MF alone = hn::Or(p.clipped[1 - k], hn::Lt(excess, hn::Neg(limit)));
        amount[k] = hn::IfThenElse(alone, white[k], capped);
    }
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
        hn::LoadInterleaved3(d8, row.shot[k] + 3 * x, raw[0], raw[1], raw[2]);
        const hn::Vec<D8> largest = hn::Max(hn::Max(raw[0], raw[1]), raw[2]);
        const VF largestF = hn::ConvertTo(df, hn::PromoteTo(di, largest));
        p.clipped[k] = hn::Ge(largestF, hn::Set(df, static_cast<float>(kSaturated)));
        for (int c = 0; c < 3; ++c)
            p.n[k][c] = hn::Mul(hn::ConvertTo(df, hn::PromoteTo(di, raw[c])), hn::LoadU(df, row.invGain[k][c] + x));
    }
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
        VF seen = hn::Set(df, 3.402823466e+38f);
        VF darkest = hn::Set(df, 255.0f);
        for (int k = 0; k < count; ++k) {
            const VF value = hn::ConvertTo(df, hn::PromoteTo(di, p.raw[k][c]));
            darkest = hn::Min(darkest, value);
            const MF channelClipped = hn::Ge(value, hn::Set(df, static_cast<float>(kSaturated)));
            seen = hn::IfThenElse(channelClipped, seen, hn::Min(seen, p.n[k][c]));
        }
        white[c] = hn::IfThenElse(hn::Lt(seen, hn::Set(df, 3.402823466e+38f)), seen, darkest);
    }
}

HWY_INLINE void ComposeVector(const ComposeRow& row, int x) {
    const DF df;
    const DI di;
    const D8 d8;
    const ShotLanes p = Load(row, x);
    MF anyUsable = hn::Not(p.clipped[0]);
    for (int k = 1; k < row.count; ++k) anyUsable = hn::Or(anyUsable, hn::Not(p.clipped[k]));
    MF counts[kMaxShots];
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
        const VF rounded = hn::Min(hn::Max(hn::Add(v, hn::Set(df, 0.5f)), hn::Zero(df)), hn::Set(df, 255.0f));
        bytes[c] = hn::DemoteTo(d8, hn::ConvertTo(di, rounded));
    }
    hn::StoreInterleaved3(bytes[0], bytes[1], bytes[2], d8, row.out + 3 * x);
    if (row.clipped) {
        const hn::Vec<DI> flag = hn::IfThenElseZero(hn::RebindMask(di, hn::Not(anyUsable)), hn::Set(di, 1));
        hn::StoreU(hn::DemoteTo(d8, flag), d8, row.clipped + x);
    }
    if (row.used) {
        const VF count = hn::IfThenElseZero(anyUsable, contributing);
        hn::StoreU(hn::DemoteTo(d8, hn::ConvertTo(di, count)), d8, row.used + x);
    }
}

void ComposeRowVector(const ComposeRow& row, int width) {
    const DF df;
    const int lanes = static_cast<int>(hn::Lanes(df));
    int x = 0;
    for (; x + lanes <= width; x += lanes) ComposeVector(row, x);
    ComposeRowPlain(row, x, width);
}

}  // namespace HWY_NAMESPACE
}  // namespace varnoth::holograms
HWY_AFTER_NAMESPACE();

#if HWY_ONCE
namespace varnoth::holograms {

HWY_EXPORT(ComposeRowVector);

void ComposeRowFast(const ComposeRow& row, int width) { HWY_DYNAMIC_DISPATCH(ComposeRowVector)(row, width); }

}  // namespace varnoth::holograms
#endif  // HWY_ONCE
