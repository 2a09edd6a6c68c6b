// Vector form of one result row's choices in the brightness-map composition. AnalysePixel and
// FinishPixel are the definition; the lanes here perform the same integer steps and the same
// single-precision divisions, subtractions and maxima, and pick the candidate the in-order
// comparisons pick, so every choice is the one the raster pass makes. What a lane cannot know
// is the finished pixel to its left, so it works out the choice for each of the four shots
// that pixel may have been copied from.
#undef HWY_TARGET_INCLUDE
#define HWY_TARGET_INCLUDE "holograms/fourshot/FourImageBrightnessMapFast.cpp"
#include <hwy/foreach_target.h>  // IWYU pragma: keep
#include <hwy/highway.h>

#include <algorithm>

#include "holograms/fourshot/FourImageBrightnessMapInternal.h"

HWY_BEFORE_NAMESPACE();
namespace varnoth::holograms {
namespace HWY_NAMESPACE {
namespace hn = hwy::HWY_NAMESPACE;

using DF = hn::ScalableTag<float>;
using DI = hn::RebindToSigned<DF>;
using D8 = hn::Rebind<uint8_t, DF>;
using VF = hn::Vec<DF>;
using DU = hn::RebindToUnsigned<DF>;
using VU = hn::Vec<DU>;
using VI = hn::Vec<DI>;
using MI = hn::Mask<DI>;

struct Rgb {
    VI c[3];
};

// Lanes of pixels from exactly their own bytes.
struct ExactLoader {
    HWY_INLINE Rgb Load(const unsigned char* p) const {
        const D8 d8;
        const DI di;
        hn::Vec<D8> b, g, r;
        hn::LoadInterleaved3(d8, p, b, g, r);
        return {{hn::PromoteTo(di, b), hn::PromoteTo(di, g), hn::PromoteTo(di, r)}};
    }
};

#if HWY_TARGET == HWY_SCALAR
using PixelLoader = ExactLoader;  // one lane: no bytes to rearrange
#else
using DU8 = hn::Repartition<uint8_t, DI>;
using VU8 = hn::Vec<DU8>;

// Lanes of pixels from 4 bytes a lane by one permute and three byte shuffles, about a third
// of the steps of LoadInterleaved3 and three widenings: the 32-bit words 3k..3k + 3 move to
// 16-byte block k, which then holds its four pixels' 12 bytes, and one shuffle per channel
// widens them in place.
struct PixelLoader {
    hn::Vec<DI> words;
    VU8 pick[3];

    PixelLoader() {
        const DI di;
        const DU8 du8;
        HWY_ALIGN int32_t wordIndex[hn::MaxLanes(di)];
        HWY_ALIGN uint8_t pickIndex[3][hn::MaxLanes(du8)];
        for (size_t j = 0; j < hn::Lanes(di); ++j) {
            wordIndex[j] = static_cast<int32_t>(3 * (j / 4) + j % 4);
            for (int c = 0; c < 3; ++c)
                for (size_t b = 0; b < 4; ++b)
                    pickIndex[c][4 * j + b] = b == 0 ? static_cast<uint8_t>(3 * (j % 4) + c) : 0x80;
        }
        words = hn::Load(di, wordIndex);
        for (int c = 0; c < 3; ++c) pick[c] = hn::Load(du8, pickIndex[c]);
    }

    // Reads 4 * Lanes bytes from p.
    HWY_INLINE Rgb Load(const unsigned char* p) const {
        const DI di;
        const DU8 du8;
        const VU8 bytes =
            hn::BitCast(du8, hn::TableLookupLanes(hn::BitCast(di, hn::LoadU(du8, p)), hn::IndicesFromVec(di, words)));
        return {{hn::BitCast(di, hn::TableLookupBytesOr0(bytes, pick[0])),
                 hn::BitCast(di, hn::TableLookupBytesOr0(bytes, pick[1])),
                 hn::BitCast(di, hn::TableLookupBytesOr0(bytes, pick[2]))}};
    }
};
#endif

HWY_INLINE VI MaxOf(const Rgb& p) { return hn::Max(p.c[0], hn::Max(p.c[1], p.c[2])); }

// Proportions; lanes of a black pixel divide 0 by 0 and are replaced by 0. (Dividing only
// the two channels below the largest, whose own is exactly 1, measured slower: the selects
// cost more than the division saved.)
HWY_INLINE void ProportionLanes(const Rgb& p, VI m, VF out[3]) {
    const DF df;
    const DI di;
    const VF mf = hn::ConvertTo(df, m);
    const auto positive = hn::RebindMask(df, hn::Gt(m, hn::Zero(di)));
    for (int c = 0; c < 3; ++c) out[c] = hn::IfThenElseZero(positive, hn::Div(hn::ConvertTo(df, p.c[c]), mf));
}

HWY_INLINE VI Clamp255(VI v) {
    const DI di;
    return hn::Min(hn::Max(v, hn::Zero(di)), hn::Set(di, 255));
}

// What AnalysePixel gives, for a vector of pixels: the four candidates' left neighbours,
// their colour proportions and usability, and the best horizontal and vertical differences.
struct LaneAnalysis {
    Rgb leftOf[4];
    VF proportion[4][3];
    MI usable[4];
    VI hd[3], vd[3];
};

// AnalysePixel for the pixels x .. x + Lanes, all candidates at once; writes their
// saturation flags to flags + x.
template <class Loader>
HWY_INLINE void AnalyseLanes(const Loader& loader, const unsigned char* const row[4],
                             const unsigned char* const above[4], int x, LaneAnalysis& a, unsigned char* flags) {
    const DI di;
    const D8 d8;
    VI flagBits = hn::Zero(di), bestH = hn::Set(di, kMaxUsableDifference), bestV = bestH;
    for (int c = 0; c < 3; ++c) a.hd[c] = a.vd[c] = hn::Zero(di);
    for (int i = 0; i < 4; ++i) {
        const Rgb at = loader.Load(row[i] + 3 * x);
        a.leftOf[i] = loader.Load(row[i] + 3 * x - 3);
        const Rgb up = loader.Load(above[i] + 3 * x);
        const VI m = MaxOf(at);
        a.usable[i] = hn::Not(hn::Gt(m, hn::Set(di, kBrightMapSaturation)));
        flagBits = hn::Or(flagBits, hn::IfThenZeroElse(a.usable[i], hn::Set(di, 1 << (4 + i))));
        VI h[3], v[3];
        VI hmax = hn::Zero(di), vmax = hn::Zero(di);
        for (int c = 0; c < 3; ++c) {
            h[c] = hn::Sub(at.c[c], a.leftOf[i].c[c]);
            v[c] = hn::Sub(at.c[c], up.c[c]);
            hmax = hn::Max(hmax, hn::Abs(h[c]));
            vmax = hn::Max(vmax, hn::Abs(v[c]));
        }
        const MI takeH = hn::And(a.usable[i], hn::Lt(hmax, bestH));
        const MI takeV = hn::And(a.usable[i], hn::Lt(vmax, bestV));
        bestH = hn::IfThenElse(takeH, hmax, bestH);
        bestV = hn::IfThenElse(takeV, vmax, bestV);
        for (int c = 0; c < 3; ++c) {
            a.hd[c] = hn::IfThenElse(takeH, h[c], a.hd[c]);
            a.vd[c] = hn::IfThenElse(takeV, v[c], a.vd[c]);
        }
        ProportionLanes(at, m, a.proportion[i]);
    }
    hn::StoreU(hn::DemoteTo(d8, flagBits), d8, flags + x);
}

// FinishPixel's choice for the pixels x .. x + Lanes once for each shot s the left result
// pixel may be a copy of, into choice[s] (times 8, see BrightnessChoicesFast).
HWY_INLINE void FinishLanes(const LaneAnalysis& a, const unsigned char* resultAbove, int x, VI choice[4]) {
    const DI di;
    const DU du;
    // With one usable candidate or none, the choice does not depend on the left pixel.
    VI firstUsable = hn::Set(di, 8 * kExactChoice), usableCount = hn::Zero(di);
    for (int i = 3; i >= 0; --i) {
        firstUsable = hn::IfThenElse(a.usable[i], hn::Set(di, 8 * i), firstUsable);
        usableCount = hn::Add(usableCount, hn::IfThenElseZero(a.usable[i], hn::Set(di, 1)));
    }
    for (int s = 0; s < 4; ++s) choice[s] = firstUsable;
    if (hn::AllTrue(di, hn::Lt(usableCount, hn::Set(di, 2)))) return;
    // Only a chosen candidate is copied, never a saturated one, so a left pixel saturated in
    // every candidate of a vector needs no variant; kExactChoice is right in any case.
    // Exactly the row above's bytes of these lanes: the worker on the right may be writing
    // the ones after them.
    const Rgb resultUp = ExactLoader().Load(resultAbove + 3 * x);
    VI upPart[3];
    for (int c = 0; c < 3; ++c) upPart[c] = Clamp255(hn::Add(resultUp.c[c], a.vd[c]));
    // The closest candidate as the least key distance * 4 + i over the usable i: distances
    // are floats from +0 to 1, whose bits order as unsigned integers and fit 30 bits, so the
    // least key has the least distance and, among equals, the first candidate, as the
    // strict comparison in order does. Saturated candidates' keys lie above all.
    constexpr uint32_t kSaturatedKey = 0xFF000000u;
    VU tag[4];
    for (int i = 0; i < 4; ++i)
        tag[i] = hn::IfThenElse(hn::RebindMask(du, a.usable[i]), hn::Set(du, static_cast<uint32_t>(i)),
                                hn::Set(du, kSaturatedKey | static_cast<uint32_t>(i)));
    for (int s = 0; s < 4; ++s) {
        choice[s] = hn::Set(di, 8 * kExactChoice);
        if (hn::AllTrue(di, hn::Gt(MaxOf(a.leftOf[s]), hn::Set(di, kBrightMapSaturation)))) continue;
        Rgb rebuilt;
        for (int c = 0; c < 3; ++c)
            rebuilt.c[c] = hn::ShiftRight<1>(hn::Add(Clamp255(hn::Add(a.leftOf[s].c[c], a.hd[c])), upPart[c]));
        VF rebuiltProportion[3];
        ProportionLanes(rebuilt, MaxOf(rebuilt), rebuiltProportion);
        VU key = hn::Set(du, ~0u);
        for (int i = 0; i < 4; ++i) {
            // max(0, |d0|) is |d0|.
            VF distance = hn::Abs(hn::Sub(a.proportion[i][0], rebuiltProportion[0]));
            for (int c = 1; c < 3; ++c)
                distance = hn::Max(distance, hn::Abs(hn::Sub(a.proportion[i][c], rebuiltProportion[c])));
            key = hn::Min(key, hn::Or(hn::ShiftLeft<2>(hn::BitCast(du, distance)), tag[i]));
        }
        // Choices are stored times 8, the bit offset of their byte in a pixel's word.
        const VU offset = hn::ShiftLeft<3>(hn::And(key, hn::Set(du, 3u)));
        choice[s] = hn::BitCast(
            di, hn::IfThenElse(hn::Lt(key, hn::Set(du, kSaturatedKey)), offset, hn::Set(du, 8u * kExactChoice)));
    }
}

// AnalysePixel, then FinishPixel for each possible left copy, for the pixels x .. x + Lanes.
template <class Loader>
HWY_INLINE void ChoicesBlock(const Loader& loader, const unsigned char* const row[4],
                             const unsigned char* const above[4], const unsigned char* resultAbove, int x,
                             unsigned char* next, unsigned char* flags) {
    const D8 d8;
    LaneAnalysis a;
    AnalyseLanes(loader, row, above, x, a, flags);
    VI choice[4];
    FinishLanes(a, resultAbove, x, choice);
    hn::StoreInterleaved4(hn::DemoteTo(d8, choice[0]), hn::DemoteTo(d8, choice[1]), hn::DemoteTo(d8, choice[2]),
                          hn::DemoteTo(d8, choice[3]), d8, next + 4 * x);
}

int BrightnessChoicesVector(const unsigned char* const row[4], const unsigned char* const above[4],
                            const unsigned char* resultAbove, int width, int begin, int end, unsigned char* next,
                            unsigned char* flags) {
    const PixelLoader loader;
    const int lanes = static_cast<int>(hn::Lanes(DF()));
    // The loads read 4 bytes a lane and stay in the rows' 3 * width bytes.
    const int last = std::min(end, (3 * width - 4 * lanes) / 3);
    int x = begin;
    for (; x + lanes <= last; x += lanes) ChoicesBlock(loader, row, above, resultAbove, x, next, flags);
    // The rest with loads that read only the lanes' own bytes, the last vector ending at
    // `end` over some pixels again (with the same results).
    const ExactLoader exact;
    for (; x + lanes <= end; x += lanes) ChoicesBlock(exact, row, above, resultAbove, x, next, flags);
    if (x < end && end - lanes >= begin) {
        ChoicesBlock(exact, row, above, resultAbove, end - lanes, next, flags);
        x = end;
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
                          const unsigned char* resultAbove, int width, int begin, int end, unsigned char* next,
                          unsigned char* flags) {
    return HWY_DYNAMIC_DISPATCH(BrightnessChoicesVector)(row, above, resultAbove, width, begin, end, next, flags);
}

}  // namespace varnoth::holograms
#endif  // HWY_ONCE
