/*
 * Tests the remover's two-shot glare detection: the gain-weighted difference image and its mean,
 * the detector that splits excesses over that difference into one mask per shot, the pass that
 * adds pixels saturated in only one shot, and the detector that compares each shot with its own
 * average. Each test gets a fresh remover, and the mean that the difference methods leave in
 * m_avDifVal and m_avDif is read back after the call.
 */
#include "holograms/test_support.h"

using namespace holo_test;
using TwoDetection = holo_test::WithRemover;

// The difference is 128 plus gain times (a - b): (200 - 100) * 0.75 + 128 = 203, and (40 - 240) *
// 0.75 + 128 = -22, which is held at 1. In the equal pixel, only the blue channel (150 in both
// shots) is evaluated; the dark channels are written as 0.
TEST_F(TwoDetection, DifferenceTableForGainThreeQuarters) {
    CImage a = Solid(3, 1, {0, 0, 0}), b = a, diff;
    Put(a, 0, 0, {200, 200, 200});
    Put(b, 0, 0, {100, 100, 100});  // +100 -> 203
    Put(a, 1, 0, {40, 40, 40});
    Put(b, 1, 0, {240, 240, 240});  // -200 -> -22, limited to 1
    Put(a, 2, 0, {150, 20, 10});
    Put(b, 2, 0, {150, 20, 10});    // equal -> 128; both dark -> 0 (not evaluated)
    remover.SubImg_24_Alg3(a, b, diff, 0, false, 0.75f, 0, 1);
    ExpectPixels({{&diff, 0, 0, {203, 203, 203}}, {&diff, 1, 0, {1, 1, 1}}, {&diff, 2, 0, {128, 0, 0}}});
}

// Ten bytes of 40 span pixels 0 to 3. With that few evaluated sub-pixels the mean stays at the
// neutral 128 and m_avDif stays 0, and SubImg_24 reports the same 128 through its mean argument.
TEST_F(TwoDetection, MeanNeedsElevenEvaluatedSubPixels) {
    CImage a(4, 1, 24), b(4, 1, 24), diff;
    for (int i = 0; i < 10; ++i) a.GetPtrXY(0, 0)[i] = 40;
    remover.SubImg_24_Alg3(a, b, diff, 0, false, 1.0f, 0, 1);
    EXPECT_TRUE(remover.m_avDifVal == 128 && remover.m_avDif == 0);
    int mean = -1;
    remover.SubImg_24(a, b, diff, 0, false, mean, 1.0f, 0, 1);
    EXPECT_EQ(mean, 128);

    // The eleventh evaluated byte lets the mean count: 128 + 40 = 168.
    a.GetPtrXY(0, 0)[10] = 40;
    remover.SubImg_24_Alg3(a, b, diff, 0, false, 1.0f, 0, 1);
    EXPECT_TRUE(remover.m_avDifVal == 168 && remover.m_avDif == 40);

    // All-dark shots mark nothing and leave the neutral mean.
    CImage dark(4, 1, 24);
    remover.SubImg_24_Alg3(dark, dark, diff, 0, false, 1.0f, 0, 1);
    EXPECT_TRUE(CountMarked(diff) == 0 && remover.m_avDifVal == 128);
}

namespace {

// A neutral difference (128 everywhere) over two equal shots of 100; each test adds a few pixels,
// and Run passes span 3 and the row limits unchanged.
struct DetectorScene {
    CImage diff = Solid(40, 40, {128, 128, 128}), model = Solid(40, 40, {128, 128, 128});
    CImage image1 = Solid(40, 40, {100, 100, 100}), image2 = Solid(40, 40, {100, 100, 100}), map1, map2;
    int score1 = -1, score2 = -1;
    void Run(CHologramsRemove& r, int top = 0, int bottom = 40) {
        r.Find_HologramPixels_24_New_Alg3(diff, model, image1, image2, map1, map2, 3, top, bottom, score1, score2);
    }
};

}  // namespace

// Marking rules as these probes check them: one channel above 30 is enough, otherwise the excesses
// must sum to at least 60, and the tolerance drops to 15 where image 1 saturates. A negative
// excess goes to map 2 mirrored: 255 - 88 = 167. The score sums each marked pixel's largest excess
// shifted right by 7: 76 >> 7 = 0.
TEST_F(TwoDetection, GlareRulesOfTheDetector) {
    DetectorScene s;
    Put(s.diff, 10, 10, {168, 133, 133});  // excesses (40, 5, 5): one above 30
    Put(s.diff, 12, 10, {143, 143, 143});  // (15, 15, 15): sum 45 < 60
    Put(s.diff, 14, 10, {148, 148, 148});  // (20, 20, 20): sum 60
    Put(s.diff, 16, 10, {144, 128, 128});  // (16, 0, 0) with image 1's B at 255: tolerance 15
    Put(s.image1, 16, 10, {255, 100, 100});
    Put(s.diff, 18, 10, {88, 123, 123});   // (-40, -5, -5): glare of image 2
    Put(s.diff, 20, 10, {168, 0, 133});    // a 0 byte: not evaluated
    s.Run(remover);
    ExpectPixels({{&s.map1, 10, 10, {168, 133, 133}}, {&s.map1, 12, 10, {0, 0, 0}}, {&s.map1, 14, 10, {148, 148, 148}},
                  {&s.map1, 16, 10, {144, 128, 128}}, {&s.map2, 18, 10, {167, 132, 132}}});
    EXPECT_TRUE(CountMarked(s.map1) == 3 && CountMarked(s.map2) == 1 && s.score1 == (40 + 20 + 16) >> 7);
}

// 32 columns by 4 rows give 128 pixels; 128 * 40 >> 7 = 40.
TEST_F(TwoDetection, ScoresAreExcessSumsOver128AndRowsFollowTheDocument) {
    DetectorScene s;
    for (int x = 3; x < 35; ++x)
        for (int y = 15; y < 19; ++y) Put(s.diff, x, y, {168, 133, 133});  // 128 pixels of excess 40
    s.Run(remover);
    EXPECT_TRUE(s.score1 == 128 * 40 / 128 && s.score2 == 0);
    s.Run(remover, 30, 35);  // rows 20 ... 36: none of the glare
    EXPECT_TRUE(s.score1 == 0 && CountMarked(s.map1) == 0);
}

// A channel of 254 already counts as saturated. A pixel saturated in both shots joins neither map,
// and one already marked in the other map is left out.
TEST_F(TwoDetection, SaturatedPixelsJoinTheMaskOfTheOnlySaturatedShot) {
    CImage a = Solid(6, 1, {100, 100, 100}), b = a, m1(6, 1, 24), m2(6, 1, 24);
    Put(a, 1, 0, {10, 254, 10});   // only image 1
    Put(b, 2, 0, {255, 10, 10});   // only image 2
    Put(a, 3, 0, {255, 255, 255}); // both
    Put(b, 3, 0, {255, 255, 255});
    Put(a, 4, 0, {255, 0, 0});     // only image 1, but already marked in map 2
    Put(m2, 4, 0, {9, 9, 9});
    int unused1 = 0, unused2 = 0;
    remover.Add_Saturated_Pixels(a, b, m1, m2, unused1, unused2, 0);
    ExpectPixels({{&m1, 1, 0, {10, 254, 10}}, {&m2, 2, 0, {255, 10, 10}}, {&m1, 3, 0, {0, 0, 0}},
                  {&m2, 3, 0, {0, 0, 0}}, {&m1, 4, 0, {0, 0, 0}}});
}

// Image 1 is brighter on its left half; one pixel there stands 40 above its own average.
TEST_F(TwoDetection, AverageBasedDetectorMarksWhereImageOneIsBrighterThanItsAverage) {
    CImage i1 = Solid(20, 20, {100, 100, 100}), i2 = i1, a2 = i1, map1, map2, diff;
    for (int y = 0; y < 20; ++y)
        for (int x = 0; x < 10; ++x) Put(i1, x, y, {150, 150, 150});
    CImage a1 = i1;
    Put(i1, 5, 10, {190, 190, 190});
    int count1 = -1, count2 = -1;
    remover.FindHologramsPixels_24_New_Alg2(i1, a1, i2, a2, map1, map2, diff, 3, 0, 0, count1, count2);
    // The masked average there: (150 * 9 - 190 + 4) / 8 = 145, so the excess is 45.
    ExpectPixels({{&a1, 5, 10, {145, 145, 145}}, {&map1, 5, 10, {45, 45, 45}}});
    EXPECT_TRUE(count1 == 3 && count2 == 0 && CountMarked(map1) == 1);  // one count per channel
}

// Identical shots give no counts, and the mean stays neutral.
TEST_F(TwoDetection, AverageBasedDetectorFindsNothingOnIdenticalShots) {
    CImage image = RandomImage(40, 30, 24, 9, 60, 200), average, image2 = image, average2, map1, map2, diff;
    remover.CalcAvImg_24(image, average, 9);
    average2 = average;
    int count1 = -1, count2 = -1;
    remover.FindHologramsPixels_24_New_Alg2(image, average, image2, average2, map1, map2, diff, 9, 0, 0, count1,
                                            count2);
    EXPECT_TRUE(count1 == 0 && count2 == 0 && remover.m_avDifVal == 128);

    count1 = -1;
    remover.FindHologramsPixels_24_New_Alg2(image, average, image2, average2, map1, map2, diff, 28, 0, 0, count1,
                                            count2);  // beyond the masked-average limit: refused
    EXPECT_EQ(count1, -1);
}
