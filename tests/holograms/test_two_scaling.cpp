#include <array>
#include <random>
#include <vector>

#include "holograms/twoshot/BoxAverageInternal.h"
#include "holograms/test_support.h"

using namespace holo_test;
using TwoScaling = holo_test::WithRemover;

namespace {

// The box average at (x, y) by a direct window sum.
int DirectAverage(const CImage& src, int window, int x, int y, int channel) {
    const int half = window / 2;
    long sum = 0;
    for (int j = y - half; j < y - half + window; ++j)
        for (int i = x - half; i < x - half + window; ++i) sum += src.GetPtrXY(i, j)[channel];
    return static_cast<int>(sum / (window * window));
}

}  // namespace

TEST_F(TwoScaling, BlockMaximumDropsIncompleteBlocksAndKeepsChannelsApart) {
    CImage src = Solid(10, 7, {10, 20, 30});
    Put(src, 9, 0, {255, 255, 255});  // column 9 and row 6 lie outside every full block
    Put(src, 0, 6, {255, 255, 255});
    Put(src, 4, 1, {200, 0, 0});  // block (1, 0): B from one pixel, G from another
    Put(src, 5, 2, {0, 100, 0});
    CImage dst;
    remover.ScaleDownMaxImg_X3_24(src, dst);
    ASSERT_TRUE(dst.GetWidth() == 3 && dst.GetHeight() == 2);
    ExpectPixels({{&dst, 1, 0, {200, 100, 30}}, {&dst, 2, 0, {10, 20, 30}}, {&dst, 0, 1, {10, 20, 30}}});

    CImage general;
    remover.ScaleDownMaxImg(src, general, 3);
    EXPECT_TRUE(SamePixels(general, dst));
    CImage grey;
    remover.ScaleDownMaxImg_X3_8(src, grey);
    EXPECT_TRUE(grey.GetBitCount() == 8 && grey.GetPtrXY(1, 0)[0] == (200 + 100 + 30) / 3);

    CImage half;
    remover.ScaleDownMaxImg_X2_24(src, half);
    EXPECT_TRUE(half.GetWidth() == 5 && At(half, 2, 0) == (Bgr{200, 20, 30}));  // pixel (4, 1)
}

TEST_F(TwoScaling, DownscalingRefusesWhatItCannotRead) {
    CImage src = Solid(9, 9, {1, 2, 3}), dst = Solid(2, 2, {7, 7, 7});
    remover.ScaleDownMaxImg(src, dst, 0);
    EXPECT_EQ(dst.GetWidth(), 2);
    CImage grey(9, 9, 8);
    remover.ScaleDownMaxImg_X3_24(grey, dst);  // an 8-bit source would be read past its rows
    EXPECT_EQ(dst.GetWidth(), 2);
    remover.ScaleDownMaxImg_X3_24(src, src);  // in place works from a copy
    EXPECT_TRUE(src.GetWidth() == 3 && At(src, 2, 2) == (Bgr{1, 2, 3}));
}

TEST_F(TwoScaling, ProfileSmoothingAveragesTheMiddleAndExtendsTheEndsAboveZero) {
    const int n = 200, window = 63, half = 31;
    std::vector<int> profile(3 * n), original;
    for (int i = 0; i < n; ++i) {
        profile[3 * i] = (200 - i) * (200 - i) / 10 + 1;  // convex: the right extension would go negative
        profile[3 * i + 1] = i * i / 10 + 1;              // and the left one here
        profile[3 * i + 2] = (i % 7 == 0) ? 0 : 100;  // holes, filled from the neighbours
    }
    original = profile;
    remover.CalcAvRGBVect(profile.data(), n, window);
    for (int e = half; e <= 167; ++e) {
        long sumB = 0, sumG = 0;
        for (int k = e - half; k < e - half + window; ++k) sumB += original[3 * k], sumG += original[3 * k + 1];
        ASSERT_EQ((std::array<long, 3>{profile[3 * e], profile[3 * e + 1], profile[3 * e + 2]}),
                  (std::array<long, 3>{sumB / window, sumG / window, 100})) << e;
    }
    for (int i = 0; i < 3 * n; ++i) EXPECT_GE(profile[i], 0) << i;
    EXPECT_TRUE(profile[0 + 1] == 0 && profile[3 * 199] == 0);  // G clamped at the start, B at the end
    EXPECT_LT(profile[3 * 30 + 1], profile[3 * 31 + 1]);

    // Refused: fewer elements than window + 15, or an even window, whose end slope would need
    // element h - 1. Accepted: a flat profile stays flat.
    for (const auto& [elements, span] : {std::pair{77, 63}, std::pair{79, 64}, std::pair{80, 64}}) {
        std::vector<int> flat(3 * elements, 5);
        remover.CalcAvRGBVect(flat.data(), elements, span);
        EXPECT_EQ(flat, std::vector<int>(3 * elements, 5)) << elements << " " << span;
    }
}

// The box averages of both depths, odd and even sizes and windows: the window starting at
// (s, r) lands at (s + half, r + half). In colour, pixels within half a window of an edge keep
// the source, and an odd window leaves the row and column between the averages and that
// border at 0.
TEST_F(TwoScaling, BoxAveragesMatchDirectSumsAndCopyTheBorder) {
    std::mt19937 rng(11);
    for (int round = 0; round < 15; ++round) {
        int w = 8 + static_cast<int>(rng() % 60), h = 8 + static_cast<int>(rng() % 60);
        int window = 1 + static_cast<int>(rng() % (std::min(w, h) - 1));
        if (round == 12) w = 100, h = 100, window = 28;
        if (round == 14) w = 23, h = 19, window = 5;
        const int bits = round % 2 ? 8 : 24, half = window / 2;
        CImage src = RandomImage(w, h, bits, 100 + round, 1, 255), avg;
        bits == 8 ? remover.CalcAvImg_8(src, avg, window) : remover.CalcAvImg_24(src, avg, window);
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x)
                for (int c = 0; c < bits / 8; ++c) {
                    const bool border = x < half || y < half || x >= w - half || y >= h - half;
                    const bool averaged = x - half + window <= w - 1 && y - half + window <= h - 1;
                    if (bits == 8 && (border || !averaged)) continue;
                    const int expected = border ? src.GetPtrXY(x, y)[c] : averaged ? DirectAverage(src, window, x, y, c) : 0;
                    ASSERT_EQ(avg.GetPtrXY(x, y)[c], expected) << w << "x" << h << " W=" << window << " at " << x << "," << y;
                }
    }
    CImage tall = RandomImage(30, 5, 24, 5, 1, 255), avg;  // no window fits: border rules only
    remover.CalcAvImg_24(tall, avg, 6);
    EXPECT_TRUE(SamePixels(avg, tall));
}

TEST_F(TwoScaling, IlluminationModelOfAFlatProfileIsFlat) {
    CImage profile = Solid(40, 90, {128, 128, 128}), model;
    remover.m_avDifVal = 128;
    remover.CalcAvImg_24_By_XY(profile, model, 1, 0, 90);
    EXPECT_TRUE(SamePixels(model, Solid(40, 90, {128, 128, 128})));
    remover.m_avDifVal = 100;  // the mean is moved by wrapping byte arithmetic
    remover.CalcAvImg_24_By_XY(profile, model, 1, 0, 90);
    EXPECT_EQ(At(model, 7, 7), (Bgr{100, 100, 100}));
}

TEST_F(TwoScaling, MaskedAverageRecomputesOnlyAroundMaskedPixels) {
    CImage image = Solid(12, 12, {50, 50, 50});
    Put(image, 6, 6, {250, 50, 50});
    CImage average;
    remover.CalcAvImg_24(image, average, 3);
    const CImage before = average;
    CImage mask(12, 12, 24);
    remover.FixAvMap_24(image, average, mask, 3, 20);
    EXPECT_TRUE(SamePixels(average, before));  // empty mask: unchanged

    mask.GetPtrXY(6, 6)[0] = 200;  // B of the bright pixel is masked
    remover.FixAvMap_24(image, average, mask, 3, 20);
    // Around it: (72 * 9 - 250 + 4) / 8 = 50 (the average was 72).
    ExpectBytes({{&before, 5, 5, (8 * 50 + 250) / 9}, {&average, 5, 5, (72 * 9 - 250 + 4) / 8}});
    EXPECT_TRUE(average.GetPtrXY(5, 5)[1] == 50 && average.GetPtrXY(2, 2)[0] == 50);

    const CImage kept = average;
    remover.FixAvMap_24(image, average, mask, 4, 20);  // even window: refused
    CImage small(6, 6, 24);
    remover.FixAvMap_24(image, average, small, 3, 20);  // mask of another size: refused
    EXPECT_TRUE(SamePixels(average, kept));
}

TEST_F(TwoScaling, ProfilesGoToRowAndColumnZero) {
    CImage image = Solid(90, 80, {100, 60, 20});  // R = 20 lies below the counted range
    remover.CalcImg_HV_Av_24(image, 2, 0, 80);
    ExpectPixels({{&image, 50, 0, {100, 60, 0}}, {&image, 0, 40, {100, 60, 0}}, {&image, 50, 40, {100, 60, 20}}});
}

// The vectorised division against the plain one at the quotient boundaries, odd and even lengths.
TEST_F(TwoScaling, VectorDivisionOfWindowSumsMatchesThePlainOne) {
    testing_images::ForEachSimdTarget([](int64_t) {
        for (uint32_t area : {1u, 9u, 784u, 4096u, 65025u, 65536u, 70000u}) {
            std::vector<uint32_t> sums;
            for (uint32_t q = 0; q <= 255; ++q)
                for (uint32_t delta : {0u, 1u, area / 2, area - 1})
                    if (q * area + delta <= 255 * area) sums.push_back(q * area + delta);
            std::mt19937 rng(area);
            for (int i = 0; i < 37; ++i) sums.push_back(static_cast<uint32_t>(rng() % (255 * area + 1)));
            for (size_t n : {sums.size(), sums.size() - 1}) {
                std::vector<uint8_t> plain(n), fast(n);
                varnoth::holograms::DivideSumsPlain(sums.data(), plain.data(), n, area);
                varnoth::holograms::DivideSumsFast(sums.data(), fast.data(), n, area);
                ASSERT_EQ(plain, fast) << "area " << area << " n " << n;
            }
        }
    });
}
