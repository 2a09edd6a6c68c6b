// Parameters at the ends of their types: counts, steps, windows, rows and gains that the
// capture software may pass through unchecked. Each is refused or clamped, never read past
// an array or overflowed.

#include <array>
#include <climits>
#include <cmath>
#include <limits>
#include <utility>
#include <vector>

#include "holograms/test_support.h"
#include "imagelib/Trace.h"

using namespace holo_test;
using HostileCalls = holo_test::WithRemover;

TEST_F(HostileCalls, BlobGrowthStopsWhenAPassChangesNothing) {
    const auto grown = [this](int passes) {  // two seeds on a 23 x 19 colour mask
        CImage mask(23, 19, 24);
        Put(mask, 3, 4, {200, 10, 0});
        Put(mask, 21, 16, {0, 90, 40});
        remover.ExpandHologramsBolbsN(mask, 0, passes);
        return mask;
    };
    const CImage converged = grown(60);  // 23 + 19 passes reach every pixel
    EXPECT_TRUE(SamePixels(grown(1000000000), converged));
    EXPECT_FALSE(SamePixels(grown(3), converged));  // still growing: stopped by the count
}

TEST_F(HostileCalls, GrowthValuesOutsideAByteMatchNothingAndDoNotOverflow) {
    for (const int value : {INT_MIN, -1, 256, INT_MAX}) {
        CImage mask(9, 9, 8);
        mask.GetPtrXY(4, 4)[0] = 255;
        const CImage before(mask);
        remover.ExpandHologramsBolbs(mask, value, 0);  // no pixel holds the value, so none grows
        EXPECT_TRUE(SamePixels(mask, before)) << value;
    }
}

TEST_F(HostileCalls, ProfileSmoothingAndSlopeRefuseWindowsAndStepsThatOverflow) {
    std::vector<int> profile(3 * 40, 7);
    const std::vector<int> before = profile;
    imagelib::TraceCapture capture;
    remover.CalcAvRGBVect(profile.data(), 40, INT_MAX);
    remover.CalcAvRGBVect(profile.data(), 40, INT_MAX - 1);
    EXPECT_TRUE(profile == before && capture.Lines().size() == 2u);
    // One index only: 0 / 0. A wrapped i + step used to land before the array.
    const int values[5] = {1, 2, 3, 4, 5};
    int copy[5];
    std::copy(values, values + 5, copy);
    for (auto [from, to, step] : {std::array{0, 4, INT_MAX}, {3, INT_MAX, INT_MAX - 2}, {3, 2, 1}})  // last: reversed
        EXPECT_TRUE(std::isnan(remover.CalcVectSlope(copy, from, to, step))) << from << ".." << to << " by " << step;
    EXPECT_TRUE(remover.CalcVectSlope(copy, 0, 2, 1) == 1.0f && remover.CalcVectSlope(copy, 0, 4, 2) == 2.0f);  // per step
    // Values far apart: the difference is formed in 64 bits.
    int extremes[2] = {INT_MIN, INT_MAX};
    EXPECT_EQ(remover.CalcVectSlope(extremes, 0, 1, 1), 4294967295.0f);
}

TEST_F(HostileCalls, NonFiniteGainsAndOtherSizesAreRefusedWithTheDifferenceUntouched) {
    CImage a = RandomImage(12, 10, 24, 1), b = RandomImage(12, 10, 24, 2);
    for (float gain : {std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(),
                       -std::numeric_limits<float>::infinity()}) {
        CImage difference = Grey(3, 3, 9);
        int mean = 55;
        imagelib::TraceCapture capture;
        remover.SubImg_24(a, b, difference, 0, false, mean, gain, 0, 10);
        remover.SubImg_24_Alg3(a, b, difference, 0, false, gain, 0, 10);
        EXPECT_TRUE(capture.Lines().size() == 2u && mean == 55 && SamePixels(difference, Grey(3, 3, 9))) << gain;
    }
    CImage difference = Grey(3, 3, 9), taller = RandomImage(12, 11, 24, 3);  // other sizes: refused too
    remover.m_avDifVal = 77;
    remover.SubImg_24_Alg3(a, taller, difference, 0, false, 1.0f, 0, 10);
    EXPECT_TRUE(SamePixels(difference, Grey(3, 3, 9)) && remover.m_avDifVal == 77);
    remover.SubImg_24_Alg3(a, b, difference, 0, false, std::numeric_limits<float>::max(), 0, 10);
    EXPECT_EQ(difference.GetWidth(), 12);  // finite, however large: computed and clamped
}

// Rows at INT_MIN and INT_MAX behave as rows just beyond the image.
TEST_F(HostileCalls, ExtremeRowsActAsRowsBeyondTheImage) {
    // {mean difference, top, bottom} of the extreme call and of the plain one it must equal. Without
    // document rows the means are 128; m_avDifVal is public: any int, the shift taken modulo 256
    // (INT_MIN is 0 modulo 256).
    const CImage profile = RandomImage(50, 60, 24, 3, 1, 255);
    for (auto [mean, top, bottom, plainMean, plainTop, plainBottom] :
         {std::array{128, INT_MIN, INT_MAX, 128, -20, 81}, {128, INT_MAX, INT_MIN, 128, 100, 0}, {INT_MIN, 0, 60, 0, 0, 60}}) {
        CImage far, near, p1 = profile, p2 = profile;
        remover.m_avDifVal = mean;
        remover.CalcAvImg_24_By_XY(p1, far, 1, top, bottom);
        remover.m_avDifVal = plainMean;
        remover.CalcAvImg_24_By_XY(p2, near, 1, plainTop, plainBottom);
        EXPECT_TRUE(SamePixels(far, near)) << mean << ": " << top << ".." << bottom;
    }

    CImage a1 = RandomImage(90, 90, 24, 7), a2 = RandomImage(90, 90, 24, 8), b1 = a1, b2 = a2, unused;
    remover.HologramsSeperation3(a1, a2, unused, INT_MIN, INT_MAX);
    remover.HologramsSeperation3(b1, b2, unused, -20, 111);
    EXPECT_TRUE(SamePixels(a1, b1));

    CImage diff = RandomImage(30, 30, 24, 4), model = RandomImage(30, 30, 24, 5);
    CImage i1 = RandomImage(30, 30, 24, 6), i2 = RandomImage(30, 30, 24, 9), m1, m2, n1, n2;
    int s1 = 0, s2 = 0, t1 = 0, t2 = 0;
    remover.Find_HologramPixels_24_New_Alg3(diff, model, i1, i2, m1, m2, 2, INT_MIN, INT_MAX, s1, s2);
    remover.Find_HologramPixels_24_New_Alg3(diff, model, i1, i2, n1, n2, 2, -50, 80, t1, t2);
    EXPECT_TRUE(SamePixels(m1, n1) && SamePixels(m2, n2));
    EXPECT_EQ(std::pair(s1, s2), std::pair(t1, t2));
}

TEST_F(HostileCalls, RepairWithAnExtremeMeanDifferenceClampsLikeAFarOne) {
    CImage images[2][6];
    for (int run = 0; run < 2; ++run) {
        CImage* k = images[run];
        for (int i = 0; i < 6; ++i) k[i] = RandomImage(16, 16, 24, 11 + i, 0, i < 4 ? 255 : 1);  // images, then masks
        CImage diff = RandomImage(16, 16, 24, 17);
        for (int mean : {INT_MIN, INT_MAX}) {
            remover.m_avDifVal = run == 0 ? mean : (mean < 0 ? -100000 : 100000);
            remover.FixSmlImages_24_New(k[0], k[1], k[2], k[3], k[4], k[5], diff, 3);
        }
    }
    EXPECT_TRUE(SamePixels(images[0][0], images[1][0]) && SamePixels(images[0][2], images[1][2]));
}
