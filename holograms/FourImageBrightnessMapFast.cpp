// Vector form of one result row's choices in the brightness-map composition. AnalysePixel and
// FinishPixel are the definition; the lanes here perform the same integer steps and the same
// single-precision divisions, subtractions and comparisons in the same order, so every choice
// is the one the raster pass makes. What a lane cannot know is the finished pixel to its left,
// so it works out the choice for each of the four shots that pixel may have been copied from.
#undef HWY_TARGET_INCLUDE
#define HWY_TARGET_INCLUDE "holograms/FourImageBrightnessMapFast.cpp"
#include <hwy/foreach_target.h>  // IWYU pragma: keep
#include <hwy/highway.h>

#include "holograms/FourImageBrightnessMapInternal.h"

HWY_BEFORE_NAMESPACE();
namespace varnoth::holograms {
namespace HWY_NAMESPACE {
namespace hn = hwy::HWY_NAMESPACE;

using DF = hn::ScalableTag<float>;
using DI = hn::RebindToSigned<DF>;
using D8 = hn::Rebind<uint8_t, DF>;
using VF = hn::Vec<DF>;
using VI = hn::Vec<DI>;
using MI = hn::Mask<DI>;

struct Rgb {
    VI c[3];
};

HWY_INLINE Rgb LoadRgb(const unsigned char* p) {
    const D8 d8;
    const DI di;
    hn::Vec<D8> b, g, r;
    hn::LoadInterleaved3(d8, p, b, g, r);
    return {{hn::PromoteTo(di, b), hn::PromoteTo(di, g), hn::PromoteTo(di, r)}};
}

HWY_INLINE VI MaxOf(const Rgb& p) { return hn::Max(p.c[0], hn::Max(p.c[1], p.c[2])); }

// Proportions; lanes of a black pixel divide 0 by 0 and are replaced by 0.
HWY_INLINE void ProportionLanes(const Rgb& p, VI m, VF out[3]) {
    const DF df;
    const DI di;
    const VF mf = hn::ConvertTo(df, m);
    const MI positive = hn::Gt(m, hn::Zero(di));
    for (int c = 0; c < 3; ++c)
        out[c] = hn::IfThenElseZero(hn::RebindMask(df, positive), hn::Div(hn::ConvertTo(df, p.c[c]), mf));
}

HWY_INLINE VI Clamp255(VI v) {
    const DI di;
    return hn::Min(hn::Max(v, hn::Zero(di)), hn::Set(di, 255));
}

int BrightnessChoicesVector(const unsigned char* const row[4], const unsigned char* const above[4],
                            const unsigned char* resultAbove, int begin, int end, unsigned char* next,
                            unsigned char* flags) {
    const DF df;
    const DI di;
    const D8 d8;
    const int lanes = static_cast<int>(hn::Lanes(df));
    int x = begin;
    for (; x + lanes <= end; x += lanes) {
        // AnalysePixel, all candidates at once.
        Rgb leftOf[4];
        VF proportion[4][3];
        MI usable[4];
        VI flagBits = hn::Zero(di), bestH = hn::Set(di, kMaxUsableDifference), bestV = bestH;
        VI hd[3], vd[3];
        for (int c = 0; c < 3; ++c) hd[c] = vd[c] = hn::Zero(di);
        for (int i = 0; i < 4; ++i) {
            const Rgb at = LoadRgb(row[i] + 3 * x);
            leftOf[i] = LoadRgb(row[i] + 3 * x - 3);
            const Rgb up = LoadRgb(above[i] + 3 * x);
            const VI m = MaxOf(at);
            usable[i] = hn::Not(hn::Gt(m, hn::Set(di, kBrightMapSaturation)));
            flagBits = hn::Or(flagBits, hn::IfThenZeroElse(usable[i], hn::Set(di, 1 << (4 + i))));
            VI h[3], v[3];
            VI hmax = hn::Zero(di), vmax = hn::Zero(di);
            for (int c = 0; c < 3; ++c) {
                h[c] = hn::Sub(at.c[c], leftOf[i].c[c]);
                v[c] = hn::Sub(at.c[c], up.c[c]);
                hmax = hn::Max(hmax, hn::Abs(h[c]));
                vmax = hn::Max(vmax, hn::Abs(v[c]));
            }
            const MI takeH = hn::And(usable[i], hn::Lt(hmax, bestH));
            const MI takeV = hn::And(usable[i], hn::Lt(vmax, bestV));
            bestH = hn::IfThenElse(takeH, hmax, bestH);
            bestV = hn::IfThenElse(takeV, vmax, bestV);
            for (int c = 0; c < 3; ++c) {
                hd[c] = hn::IfThenElse(takeH, h[c], hd[c]);
                vd[c] = hn::IfThenElse(takeV, v[c], vd[c]);
            }
            ProportionLanes(at, m, proportion[i]);
        }
        hn::StoreU(hn::DemoteTo(d8, flagBits), d8, flags + x);

        // FinishPixel once for each shot the left result pixel may be a copy of.
        const Rgb resultUp = LoadRgb(resultAbove + 3 * x);
        VI upPart[3];
        for (int c = 0; c < 3; ++c) upPart[c] = Clamp255(hn::Add(resultUp.c[c], vd[c]));
        VI choice[4];
        for (int s = 0; s < 4; ++s) {
            Rgb rebuilt;
            for (int c = 0; c < 3; ++c)
                rebuilt.c[c] = hn::ShiftRight<1>(hn::Add(Clamp255(hn::Add(leftOf[s].c[c], hd[c])), upPart[c]));
            VF rebuiltProportion[3];
            ProportionLanes(rebuilt, MaxOf(rebuilt), rebuiltProportion);
            VF bestDistance = hn::Set(df, kStartDistance);
            VI closest = hn::Set(di, kExactChoice);
            for (int i = 0; i < 4; ++i) {
                VF distance = hn::Zero(df);
                for (int c = 0; c < 3; ++c)
                    distance = hn::Max(distance, hn::Abs(hn::Sub(proportion[i][c], rebuiltProportion[c])));
                const auto closer = hn::And(hn::RebindMask(df, usable[i]), hn::Lt(distance, bestDistance));
                bestDistance = hn::IfThenElse(closer, distance, bestDistance);
                closest = hn::IfThenElse(hn::RebindMask(di, closer), hn::Set(di, i), closest);
            }
            choice[s] = closest;
        }
        hn::StoreInterleaved4(hn::DemoteTo(d8, choice[0]), hn::DemoteTo(d8, choice[1]), hn::DemoteTo(d8, choice[2]),
                              hn::DemoteTo(d8, choice[3]), d8, next + 4 * x);
    }
    return x;
}

}  // namespace HWY_NAMESPACE
}  // namespace varnoth::holograms
HWY_AFTER_NAMESPACE();

#if HWY_ONCE
namespace varnoth::holograms {

HWY_EXPORT(BrightnessChoicesVector);

int BrightnessChoicesFast(const unsigned char* const row[4], const unsigned char* const above[4],
                          const unsigned char* resultAbove, int begin, int end, unsigned char* next,
                          unsigned char* flags) {
    return HWY_DYNAMIC_DISPATCH(BrightnessChoicesVector)(row, above, resultAbove, begin, end, next, flags);
}

}  // namespace varnoth::holograms
#endif  // HWY_ONCE
