/*
 * Tests the grading and matching stage of CCheatIR. It covers the grade of two 5 x 5 windows, the
 * 21 x 21 map of grades over offsets, the fast map against the plain one on each SIMD target, the
 * debug pictures ChannelMatchAndWarp writes, and the offsets MatchChannels reports for each
 * segment. The tests call CCheatIR's private steps through CCheatIRTestAccess. The dump tests keep
 * a DumpDir alive around the call, so VARNOTH_DUMP_DIR is set while the pictures are written.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "channels/cheat_ir_test_access.h"
#include "common/SimdTargets.h"

using namespace testpics;
using testing_images::Shifted;
using testing_images::StrokePage;
using Access = CCheatIRTestAccess;

TEST(Grade, MatchesIdenticalNegativeAndUniformWindows) {
    CCheatIR cheat;
    // Each window holds 25 bytes, a 5 x 5 patch in row order.
    Access::Window a(25), negative(25), uniform(25);
    for (int i = 0; i < 25; ++i) {
        a[i] = static_cast<uint8_t>(i * 9 + (i % 3) * 20);
        negative[i] = static_cast<uint8_t>(255 - a[i]);
        uniform[i] = 77;
    }
    // Identical 0, negative 2; a flat window has no correlation and grades 0 exactly.
    EXPECT_NEAR(Access::Grade(cheat, a, a), 0.0f, 1e-6f);
    EXPECT_NEAR(Access::Grade(cheat, a, negative), 2.0f, 1e-6f);
    EXPECT_TRUE(Access::Grade(cheat, uniform, a) == 0.0f && Access::Grade(cheat, a, uniform) == 0.0f);
}

TEST(BuildBaseWin, PacksTheInsidePartAtTheBorder) {
    CCheatIR cheat;
    const CImage img = Noise(100, 100, 1);
    Access::Window w(25);
    // The window is pre-filled with 99 so the zeros expected outside the image show that
    // BuildBaseWin writes them.
    for (int i = 0; i < 25; ++i) w[i] = 99;
    Access::BuildBaseWin(cheat, CPoint(0, 0), img, w);
    for (int i = 0; i < 5; ++i)
        for (int j = 0; j < 5; ++j) EXPECT_EQ(w[5 * i + j], i < 3 && j < 3 ? At(img, j, i) : 0) << i << "," << j;
    Access::BuildBaseWin(cheat, CPoint(50, 40), img, w);
    // Away from the border the window is centred, so (50, 40) covers x 48..52 and y 38..42.
    EXPECT_TRUE(w[0] == At(img, 48, 38) && w[24] == At(img, 52, 42));
}

TEST(BuildLocalMap, PlacesOffsetsInsideAndPacksThemAtTheBorder) {
    CCheatIR cheat;
    const CImage img = Noise(100, 100, 2);
    Access::Window ref(25), win(25);
    // The map has 441 = 21 x 21 entries, one for each offset with dx and dy from -10 to 10.
    Access::GradeMap map(441);
    Access::BuildBaseWin(cheat, CPoint(50, 50), img, ref);
    Access::BuildLocalMap(cheat, CPoint(50, 50), img, ref, map);
    // Index 220 = 10 * 21 + 10 is offset (0, 0), where the window is graded against itself.
    EXPECT_NEAR(map[220], 0.0f, 1e-6f);
    Access::BuildBaseWin(cheat, CPoint(47, 58), img, win);  // dx = -3, dy = 8
    // The index is (dy + 10) * 21 + (dx + 10): dy = 8 gives row 18 and dx = -3 gives column 7.
    EXPECT_EQ(map[18 * 21 + 7], Access::Grade(cheat, win, ref));
    // The corner entries are offsets (-10, -10) and (10, 10), which on noise never match exactly.
    EXPECT_TRUE(map[0] > 0.0f && map[440] > 0.0f);

    // At x = 5 the columns run from 2 to 15: 14 entries a row, packed.
    Access::GradeMap packed(441);
    Access::BuildBaseWin(cheat, CPoint(5, 50), img, ref);
    Access::BuildLocalMap(cheat, CPoint(5, 50), img, ref, packed);
    Access::BuildBaseWin(cheat, CPoint(2, 41), img, win);
    // Entry 14 begins the second packed row: column x = 2 at y = 50 - 9 = 41.
    EXPECT_EQ(packed[14], Access::Grade(cheat, win, ref));
    Access::BuildBaseWin(cheat, CPoint(15, 60), img, win);
    // The last packed entry is the 21st row's last column: x = 15, y = 60.
    EXPECT_EQ(packed[21 * 14 - 1], Access::Grade(cheat, win, ref));
    for (int k = 21 * 14; k < 441; ++k) EXPECT_EQ(packed[k], 0.0f);
}

TEST(BuildLocalMap, FastGradingEqualsThePlainDefinitionBitForBit) {
    CCheatIR cheat;
    testing_images::ForEachSimdTarget([&](int64_t) {
        // A height of 9 is smaller than the 21 map rows, so points near both the top and bottom
        // borders are packed.
        for (auto [w, h] : {std::pair{37, 29}, std::pair{64, 50}, std::pair{23, 9}}) {
            CImage img = Noise(w, h, static_cast<unsigned>(w));
            Fill(img, 3, 3, 12, 8, 90);  // flat windows grade NaN -> 0 on both paths
            // Points are taken on every third row and every second column, including border points
            // where the map is packed.
            for (int y = 0; y < h; y += 3)
                for (int x = 0; x < w; x += 2) {
                    Access::Window ref(25);
                    Access::GradeMap fast(441), plain(441);
                    Access::BuildBaseWin(cheat, CPoint(x, y), img, ref);
                    Access::BuildLocalMap(cheat, CPoint(x, y), img, ref, fast);
                    varnoth::channels::BuildLocalMapPlain(CPoint(x, y), img, ref.data(), plain.data());
                    // memcmp compares bytes, so a NaN or a -0.0 that differs between the paths
                    // also fails, which a float comparison would miss.
                    ASSERT_EQ(std::memcmp(fast.data(), plain.data(), 441 * sizeof(float)), 0)
                        << w << " " << x << "," << y;
                }
        }
    });
}

TEST(ChannelMatchAndWarp, WritesNothingWithoutSegmentsAndWhiteForPointlessOnes) {
    DumpDir dumps("varnoth_channels_maps");
    CCheatIR cheat;
    CImage channel = Grey(40, 40, 100);
    const CImage reference = Grey(40, 40, 100);
    // With no segments nothing is graded, so not even the accumulated map is written.
    EXPECT_TRUE(Access::ChannelMatchAndWarp(cheat, channel, reference) && !std::filesystem::exists(dumps.File("acumMap.bmp")));

    Access::Segments(cheat).push_back(SSegment{RECT{5, 5, 10, 10}, {}});
    // A segment without points still writes acumMap, but no localMap, because no point was graded.
    EXPECT_TRUE(Access::ChannelMatchAndWarp(cheat, channel, reference) && !std::filesystem::exists(dumps.File("localMap.bmp")));
    CImage picture;
    ASSERT_TRUE(picture.ImportFile(dumps.File("acumMap.bmp")));
    // A width of 21 matches the offset range, and a map of all 255 means white.
    EXPECT_TRUE(picture.GetWidth() == 21 && AllBytes(picture, 255));
}

TEST(ChannelMatchAndWarp, DumpsTheLastPointsMapsAndTheSegmentsSum) {
    DumpDir dumps("varnoth_channels_point");
    CCheatIR cheat;
    CImage channel = Noise(60, 60, 4);
    // The channel equals the reference, so the best offset is (0, 0) and the warp leaves the
    // channel unchanged.
    const CImage reference = channel;
    Access::Segments(cheat).push_back(SSegment{RECT{20, 20, 40, 40}, {CPoint(30, 30)}});
    EXPECT_TRUE(Access::ChannelMatchAndWarp(cheat, channel, reference) && SamePixels(channel, reference));
    CImage local, base, sum;
    ASSERT_TRUE(local.ImportFile(dumps.File("localMap.bmp")) && base.ImportFile(dumps.File("baseMap.bmp")) &&
                sum.ImportFile(dumps.File("acumMap.bmp")));
    EXPECT_TRUE(At(local, 10, 10) == 0 && At(local, 0, 0) > 0);  // offset (0, 0) matches exactly
    // baseMap is the reference window around the point (30, 30), which starts at (28, 28).
    testing_images::ForEachPixel(base, [&](int x, int y, uint8_t* p) { EXPECT_EQ(*p, At(reference, 28 + x, 28 + y)); });
    // Pixel (10, 10) of the sum is offset (0, 0), which grades 0 and so stays black.
    EXPECT_EQ(At(sum, 10, 10), 0);
    int brightest = 0;
    testing_images::ForEachPixel(sum, [&](int, int, uint8_t* p) { brightest = std::max<int>(brightest, *p); });
    EXPECT_EQ(brightest, 255);  // the largest sum scales to 255
}

TEST(MatchChannels, TinyPlanesGiveNoSegments) {
    for (auto [w, h] : {std::pair{1, 1}, std::pair{4, 3}, std::pair{12, 2}, std::pair{0, 0}}) {
        CImage planes[3];
        // The sizes include 0 x 0 and planes too small to hold any window.
        for (CImage& plane : planes) plane.Reallocate(w, h, 8);  // 0 x 0 is an empty 8-bit image
        CCheatIR cheat;
        // grades starts with three entries, so finding it empty shows that MatchChannels clears
        // its output.
        std::vector<SSegmentGrades> grades(3);
        EXPECT_TRUE(cheat.MatchChannels(planes, &grades)) << w << "x" << h;
        EXPECT_TRUE(grades.empty() && cheat.CheatCreate(planes));
    }
}

TEST(MatchChannels, ReportsTheShiftOfEachPlaneAgainstPlane1) {
    const CImage reference = StrokePage(240, 200);
    // Plane 1 is the reference; plane 0 is shifted by (3, -2) and plane 2 by (-4, 1), which
    // BestOffset(0) and BestOffset(1) are expected to report.
    CImage planes[3] = {Shifted(reference, 3, -2), reference, Shifted(reference, -4, 1)};
    const CImage before0 = planes[0], before2 = planes[2];
    CCheatIR cheat;
    std::vector<SSegmentGrades> grades;
    ASSERT_TRUE(cheat.MatchChannels(planes, &grades));
    // MatchChannels measures the planes without warping them.
    EXPECT_TRUE(SamePixels(planes[0], before0) && SamePixels(planes[2], before2));
    ASSERT_EQ(grades.size(), Access::Segments(cheat).size());
    int reported = 0;
    for (const SSegmentGrades& g : grades) {
        // A clipped segment, or one without points, must report no offset.
        if (g.clipped || g.pointCount == 0) {
            EXPECT_FALSE(g.BestOffset(0).has_value());
            continue;
        }
        ++reported;
        EXPECT_TRUE(g.BestOffset(0) == CPoint(3, -2) && g.BestOffset(1) == CPoint(-4, 1));
    }
    EXPECT_GE(reported, 1);

    // A second call starts afresh: the same planes give the same segments.
    std::vector<SSegmentGrades> again;
    ASSERT_TRUE(cheat.MatchChannels(planes, &again) && again.size() == grades.size());
    // Equal accumulated sums show that no segments, pairs or grades carry over from the first
    // call.
    for (size_t i = 0; i < grades.size(); ++i) EXPECT_EQ(again[i].accumulated[1], grades[i].accumulated[1]);
}
