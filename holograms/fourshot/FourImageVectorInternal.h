// Byte-vector pieces shared by the vector rows of the four-image compositions. Included once
// per Highway target from a file that includes hwy/foreach_target.h, hence the toggled guard
// instead of #pragma once.
#if defined(HOLOGRAMS_FOUR_IMAGE_VECTOR_INTERNAL_H_) == defined(HWY_TARGET_TOGGLE)
#ifdef HOLOGRAMS_FOUR_IMAGE_VECTOR_INTERNAL_H_
#undef HOLOGRAMS_FOUR_IMAGE_VECTOR_INTERNAL_H_
#else
#define HOLOGRAMS_FOUR_IMAGE_VECTOR_INTERNAL_H_
#endif

#include <hwy/highway.h>

#include <cstdint>

HWY_BEFORE_NAMESPACE();
namespace varnoth::holograms {
namespace HWY_NAMESPACE {
namespace hn = hwy::HWY_NAMESPACE;

using D8 = hn::ScalableTag<uint8_t>;
using V8 = hn::Vec<D8>;
using M8 = hn::Mask<D8>;

// a >= threshold for unsigned bytes
HWY_INLINE M8 AtLeast(const D8 d, V8 a, uint8_t threshold) { return hn::Eq(hn::Max(a, hn::Set(d, threshold)), a); }

// The largest channel of each of a vector's worth of 24-bit pixels.
HWY_INLINE V8 LargestChannel(const D8 d, const unsigned char* pixels) {
    V8 b, g, r;
    hn::LoadInterleaved3(d, pixels, b, g, r);
    return hn::Max(hn::Max(b, g), r);
}

struct Pixels {
    V8 b, g, r;
};

HWY_INLINE Pixels Select(M8 take, const Pixels& a, const Pixels& otherwise) {
    return {hn::IfThenElse(take, a.b, otherwise.b), hn::IfThenElse(take, a.g, otherwise.g),
            hn::IfThenElse(take, a.r, otherwise.r)};
}

// a * b > c * e for bytes, compared in 16 bits (even and odd byte lanes separately).
HWY_INLINE M8 ProductGreater(const D8 d, V8 a, V8 b, V8 c, V8 e) {
#if HWY_TARGET == HWY_SCALAR
    const int left = hn::GetLane(a) * hn::GetLane(b), right = hn::GetLane(c) * hn::GetLane(e);
    return hn::FirstN(d, left > right ? 1 : 0);
#else
    const hn::Repartition<uint16_t, D8> d16;
    const auto low = hn::Set(d16, 0x00FF);
    auto even = [&](V8 v) { return hn::And(hn::BitCast(d16, v), low); };
    auto odd = [&](V8 v) { return hn::ShiftRight<8>(hn::BitCast(d16, v)); };
    const auto evenGreater = hn::Gt(hn::Mul(even(a), even(b)), hn::Mul(even(c), even(e)));
    const auto oddGreater = hn::Gt(hn::Mul(odd(a), odd(b)), hn::Mul(odd(c), odd(e)));
    const auto bytes = hn::Or(hn::And(hn::VecFromMask(d16, evenGreater), low),
                              hn::AndNot(low, hn::VecFromMask(d16, oddGreater)));
    return hn::MaskFromVec(hn::BitCast(d, bytes));
#endif
}

// Per lane and channel c: (int)((float)v * ((float)c / (float)peak)), in single precision in
// the plain rule's order; peak is never 0 here. Only the lanes `wanted` are worked out (the
// others are 0): a group of float lanes without a wanted one is skipped, which spares its
// divisions where a rule scales few pixels.
HWY_INLINE Pixels ScaledPixelsWhere(const D8 d, M8 wanted, V8 v, const Pixels& colour, V8 peak) {
    const hn::Repartition<float, D8> df;
    const hn::Rebind<int32_t, decltype(df)> di;
    const hn::Rebind<uint32_t, decltype(df)> du;
    const hn::Rebind<uint8_t, decltype(df)> dq;
    const int lanes = static_cast<int>(hn::Lanes(d));
    const int quarter = static_cast<int>(hn::Lanes(df));
    HWY_ALIGN uint8_t bytes[5][HWY_MAX_BYTES];
    HWY_ALIGN uint8_t out[3][HWY_MAX_BYTES] = {};
    HWY_ALIGN uint8_t wantedBytes[HWY_MAX_BYTES];
    hn::Store(hn::VecFromMask(d, wanted), d, wantedBytes);
    hn::Store(v, d, bytes[0]);
    hn::Store(peak, d, bytes[1]);
    hn::Store(colour.b, d, bytes[2]);
    hn::Store(colour.g, d, bytes[3]);
    hn::Store(colour.r, d, bytes[4]);
    auto toFloat = [&](const uint8_t* from) {
        return hn::ConvertTo(df, hn::BitCast(di, hn::PromoteTo(du, hn::LoadU(dq, from))));
    };
    for (int j = 0; j < lanes; j += quarter) {
        if (hn::AllFalse(dq, hn::Ne(hn::LoadU(dq, wantedBytes + j), hn::Zero(dq)))) continue;
        const auto value = toFloat(bytes[0] + j);
        const auto largest = toFloat(bytes[1] + j);
        for (int c = 0; c < 3; ++c) {
            const auto coefficient = hn::Div(toFloat(bytes[2 + c] + j), largest);
            hn::StoreU(hn::DemoteTo(dq, hn::ConvertTo(di, hn::Mul(value, coefficient))), dq, out[c] + j);
        }
    }
    return {hn::Load(d, out[0]), hn::Load(d, out[1]), hn::Load(d, out[2])};
}

HWY_INLINE Pixels ScaledPixels(const D8 d, V8 v, const Pixels& colour, V8 peak) {
    return ScaledPixelsWhere(d, hn::Eq(v, v), v, colour, peak);
}

}  // namespace HWY_NAMESPACE
}  // namespace varnoth::holograms
HWY_AFTER_NAMESPACE();

#endif  // HOLOGRAMS_FOUR_IMAGE_VECTOR_INTERNAL_H_ toggle
