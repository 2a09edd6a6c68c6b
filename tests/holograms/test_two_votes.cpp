#include <array>

#include "imagelib/Trace.h"
#include "holograms/test_support.h"

using namespace holo_test;
using TwoVotes = holo_test::WithRemover;

TEST_F(TwoVotes, IdenticalShotsMarkNothing) {
    CImage image = RandomImage(40, 40, 8, 21, 90, 250), average, image2 = image, average2, map1, map2;
    remover.CalcAvImg_8(image, average, 7);
    average2 = average;
    int count1 = -1, count2 = -1;
    remover.FindHologramsPixels_8(image, average, image2, average2, map1, map2, 4, 0, 40, count1, count2);
    EXPECT_TRUE(CountMarked(map1) + CountMarked(map2) == 0 && count1 + count2 == 0);
}

TEST_F(TwoVotes, BrightRuleMarksWithoutVotesAndStrongRuleCounts) {
    CImage i1 = Grey(20, 20, 150), i2 = Grey(20, 20, 150), a1 = Grey(20, 20, 245), a2 = Grey(20, 20, 150);
    i1.GetPtrXY(8, 8)[0] = 250;  // neighbours 150 > 121: no abort
    i2.GetPtrXY(8, 8)[0] = 200;
    a1.GetPtrXY(8, 8)[0] = 230;  // candidate; neighbours' averages of 245 give no votes
    CImage m1, m2;
    int c1 = -1, c2 = -1;
    remover.FindHologramsPixels_8(i1, a1, i2, a2, m1, m2, 2, 0, 20, c1, c2);
    EXPECT_TRUE(m1.GetPtrXY(8, 8)[0] == 250 && CountMarked(m1) == 1 && c1 == 0);  // bright, not strong: not counted

    CImage j1 = Grey(20, 20, 100), j2 = Grey(20, 20, 100), b = Grey(20, 20, 100);
    j1.GetPtrXY(5, 9)[0] = 180;  // twelve votes, no similar neighbour
    remover.FindHologramsPixels_8(j1, b, j2, b, m1, m2, 2, 0, 20, c1, c2);
    EXPECT_TRUE(m1.GetPtrXY(5, 9)[0] == 250 && c1 == 1);
    remover.FindHologramsPixels_8(j1, b, j2, b, m1, m2, 2, 9, 20, c1, c2);  // top < y fails at y = 9
    EXPECT_TRUE(m1.GetPtrXY(5, 9)[0] == 250 && c1 == 0);
}

TEST_F(TwoVotes, RadiiThatReachOutsideTheImageAreRefusedWithClearMaps) {
    // 18 columns: with r = 9 the pixel in column 9 would read column 18, past the width.
    CImage j1 = Grey(18, 40, 100), j2 = Grey(18, 40, 100), b = Grey(18, 40, 100), m1, m2;
    j1.GetPtrXY(9, 20)[0] = 180;
    CImage c1 = Solid(30, 18, {100, 100, 100}), c2 = c1, cb = c1;
    Put(c1, 15, 9, {180, 180, 180});
    for (int radius : {-3, 9, 100}) {
        int n1 = -1, n2 = -1;
        imagelib::TraceCapture trace;
        remover.FindHologramsPixels_8(j1, b, j2, b, m1, m2, radius, 0, 40, n1, n2);
        EXPECT_EQ(n1 + n2, 0) << radius;
        ASSERT_EQ(m1.GetWidth(), 18);
        EXPECT_EQ(CountMarked(m1), 0) << radius;
        remover.FindHologramsPixels_24(c1, cb, c2, cb, m1, m2, radius, 0, 18, n1, n2);  // 2r >= height 18
        EXPECT_EQ(n1 + n2, 0) << radius;
        EXPECT_EQ(CountMarked(m1), 0) << radius;
        EXPECT_EQ(trace.Lines().size(), 2u) << radius;
    }
    int n1 = -1, n2 = -1;  // the largest radius inside the image still votes
    remover.FindHologramsPixels_8(j1, b, j2, b, m1, m2, 8, 0, 40, n1, n2);
    EXPECT_EQ(CountMarked(m1), 1);
}

TEST_F(TwoVotes, ColourVotesCountPerChannelAndAbortClearsThePixel) {
    CImage i1 = Solid(20, 20, {100, 100, 100}), i2 = i1, a = i1, m1, m2;
    Put(i1, 6, 9, {180, 180, 180});  // strong in all three channels
    int c1 = -1, c2 = -1;
    remover.FindHologramsPixels_24(i1, a, i2, a, m1, m2, 2, 0, 20, c1, c2);
    EXPECT_TRUE(m1.GetPtrXY(6, 9)[0] == 250 && CountMarked(m1) == 1 && c1 == 3);

    // B is strong, then G aborts: a neighbour in G is brighter by more than 64.
    CImage a1 = a;
    Put(i1, 6, 9, {180, 120, 100});
    Put(a1, 6, 9, {100, 50, 100});
    Put(i1, 8, 9, {100, 200, 100});
    Put(a1, 8, 9, {100, 200, 100});  // not a candidate itself
    remover.FindHologramsPixels_24(i1, a1, i2, a, m1, m2, 2, 0, 20, c1, c2);
    EXPECT_TRUE(m1.GetPtrXY(6, 9)[0] == 0 && c1 == 1);  // B was counted before the abort
}

TEST_F(TwoVotes, GradientsOfConstantAndRampImages) {
    CImage flat = Solid(20, 20, {77, 77, 77}), h, v;
    remover.GradImg_24(flat, h, v, 6);
    ExpectPixels({{&h, 10, 10, {128, 128, 128}}, {&v, 6, 13, {128, 128, 128}}, {&h, 5, 10, {0, 0, 0}},
                  {&v, 10, 14, {0, 0, 0}}});

    CImage ramp(20, 20, 24);
    for (int y = 0; y < 20; ++y)
        for (int x = 0; x < 20; ++x) Put(ramp, x, y, {10 * x, 5 * y, 0});
    remover.GradImg_24(ramp, h, v, 6);
    // Rows 3 and 6 away, downward positive.
    EXPECT_EQ((std::array{At(h, 10, 10).b, At(v, 10, 10).g, At(v, 10, 10).b}),
              (std::array{((40 >> 1) + 20) / 3 + 128, ((60 >> 1) + 30) / 3 + 128, 128}));

    CImage kept = h;
    remover.GradImg_24(ramp, h, v, 5);  // the vertical taps would leave the image
    EXPECT_TRUE(SamePixels(h, kept));
    // A border far beyond the image leaves no rows to compute (and no overflow forming them).
    remover.GradImg_24(ramp, h, v, 1777274614);
    EXPECT_EQ(At(h, 10, 10), (Bgr{0, 0, 0}));
}

TEST_F(TwoVotes, EdgesPresentInOneShotOnly) {
    CImage g1 = Solid(10, 10, {128, 128, 128}), g2 = g1, e1(10, 10, 24), e2(10, 10, 24);
    Put(g1, 3, 3, {128 + 25, 128 + 25, 128 - 25});
    Put(g2, 3, 3, {128 + 5, 128 + 15, 128 - 5});
    Put(g1, 5, 5, {128 + 5, 128, 128});
    Put(g2, 5, 5, {128 + 25, 128, 128});
    remover.MapHologramsEdges_24(g1, g2, e1, e2, 1, 10);
    ExpectPixels({{&e1, 3, 3, {250, 0, 200}}, {&e2, 5, 5, {250, 0, 0}}});
    EXPECT_EQ(CountMarked(e2), 1);

    CImage small(4, 4, 24);
    remover.MapHologramsEdges_24(g1, g2, small, e2, 1, 10);  // a mask of another size: refused
    EXPECT_EQ(CountMarked(small), 0);
}

TEST_F(TwoVotes, GreyDifferenceAndMaskClearing) {
    CImage a = Grey(6, 6, 100), b = Grey(6, 6, 100), out;
    a.GetPtrXY(2, 2)[0] = 111;
    a.GetPtrXY(3, 3)[0] = 110;
    a.GetPtrXY(0, 0)[0] = 200;  // in the border
    remover.SubImg_8(a, b, out, 1);
    ExpectBytes({{&out, 2, 2, 111}, {&out, 3, 3, 0}, {&out, 0, 0, 0}});

    CImage mask = Grey(6, 6, 250), reference = Grey(6, 6, 128);
    reference.GetPtrXY(2, 3)[0] = 129;
    reference.GetPtrXY(0, 3)[0] = 255;  // border
    remover.ClearMapByMap(mask, reference, 1);
    ExpectBytes({{&mask, 2, 3, 0}, {&mask, 3, 3, 250}, {&mask, 0, 3, 250}});
}
