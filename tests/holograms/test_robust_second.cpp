// The robust composition reads moved shots through their shift: the middle of a row straight from
// the shot's row, the few pixels at either end through copies with the edge repeated.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>

#include "common/TestImages.h"
#include "holograms/RobustComposite.h"
#include "imagelib/Parallel.h"
#include "scene/Scene.h"

namespace {

// Grey paper (170) with dark strokes one or two pixels wide in both directions, some reaching
// the page's edges, so that a shift shows in every row and column.
CImage StrokePage(int w, int h) {
    CImage page(w, h, 24);
    for (int y = 0; y < h; ++y) {
        unsigned char* row = page.GetPtrXY(0, y);
        for (int x = 0; x < w; ++x) {
            const bool stroke = (x % 11 < 2 && y % 29 < 22) || (y % 9 == 0 && (x + y) % 37 < 28) || (x + 2 * y) % 53 == 0;
            const unsigned char v = stroke ? 35 : 170;
            for (int c = 0; c < 3; ++c) row[3 * x + c] = static_cast<unsigned char>(v + 6 * c);
        }
    }
    return page;
}

CImage Moved(const CImage& image, int dx, int dy) {
    CImage moved = image;
    scene::Move(moved, dx, dy);
    return moved;
}

// Largest channel difference over columns [x0, x1) of rows [y0, y1).
int WorstDifference(const CImage& a, const CImage& b, int x0, int y0, int x1, int y1) {
    int worst = 0;
    for (int y = y0; y < y1; ++y)
        for (int x = 3 * x0; x < 3 * x1; ++x) worst = std::max(worst, std::abs(a.GetPtrXY(0, y)[x] - b.GetPtrXY(0, y)[x]));
    return worst;
}

}  // namespace

// Shots moved by up to three pixels each way: once registered, every shot shows the page, so
// the result is the page wherever no shot had to repeat its edge. The levelling is fitted on
// blocks that include the repeated edges and may move a level or two; a wrong shift would
// leave strokes a hundred levels off.
TEST(RobustSecond, ShiftsEveryWayGiveThePage) {
    const int w = 150, h = 130;
    const CImage page = StrokePage(w, h);
    const int shifts[][2] = {{3, -3}, {-3, 2}, {-2, 3}, {1, 0}, {0, -1}, {-3, -3}};
    for (const auto& s : shifts) {
        const CImage moved = Moved(page, s[0], s[1]), across = Moved(page, -s[1], s[0]);
        CImage four, two;
        ASSERT_TRUE(ComposeGlareFreeFour(page, moved, across, Moved(page, s[1], -s[0]), four));
        ASSERT_TRUE(ComposeGlareFreeTwo(page, moved, two));
        EXPECT_LE(WorstDifference(four, page, 3, 3, w - 3, h - 3), 3) << s[0] << ", " << s[1];
        EXPECT_LE(WorstDifference(two, page, 3, 3, w - 3, h - 3), 3) << s[0] << ", " << s[1];
    }
}

// Shifts up and down only: no column repeats, so the row ends (composed apart from the middle)
// must match the page as well.
TEST(RobustSecond, RowEndsMatchTheMiddle) {
    const int w = 61, h = 90;  // an odd width: the vector part of the middle leaves a tail
    const CImage page = StrokePage(w, h);
    CImage four, two;
    ASSERT_TRUE(ComposeGlareFreeFour(page, Moved(page, 0, 2), Moved(page, 0, -3), Moved(page, 0, 1), four));
    ASSERT_TRUE(ComposeGlareFreeTwo(page, Moved(page, 0, -2), two));
    EXPECT_LE(WorstDifference(four, page, 0, 3, w, h - 3), 1);
    EXPECT_LE(WorstDifference(two, page, 0, 3, w, h - 3), 1);
}

// Columns clipped in every shot at both ends of the rows and a clipped patch inside: every one
// is filled from the page around it. The clip mask is only ever written by the composition, so
// a pixel it missed would show here as a white or random pixel.
TEST(RobustSecond, ClippedRowEndsAreFilled) {
    const int w = 48, h = 40;
    CImage page(w, h, 24);
    page.Set(110);
    for (int y = 0; y < h; ++y)
        for (int x : {0, 1, 2, w - 3, w - 2, w - 1}) std::fill_n(page.GetPtrXY(x, y), 3, 255);
    for (int y = 18; y < 22; ++y)
        for (int x = 20; x < 26; ++x) std::fill_n(page.GetPtrXY(x, y), 3, 251);
    CImage four, two;
    ASSERT_TRUE(ComposeGlareFreeFour(page, page, page, page, four));
    ASSERT_TRUE(ComposeGlareFreeTwo(page, page, two));
    for (const CImage* result : {&four, &two}) {
        int worst = 0;
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < 3 * w; ++x) worst = std::max(worst, std::abs(result->GetPtrXY(0, y)[x] - 110));
        EXPECT_LE(worst, 2);
    }
}

// The smallest shots, moved: one sampled row for the registration, rows barely wider than the
// two ends together.
TEST(RobustSecond, SmallestShotsMoved) {
    const CImage page = StrokePage(16, 16);
    CImage four, two;
    ASSERT_TRUE(ComposeGlareFreeFour(page, Moved(page, 1, 1), Moved(page, -1, 0), Moved(page, 0, -1), four));
    ASSERT_TRUE(ComposeGlareFreeTwo(page, Moved(page, 2, -1), two));
    EXPECT_EQ(four.GetWidth(), 16);
    EXPECT_EQ(two.GetHeight(), 16);
}

TEST(RobustSecond, TwoShotResultsDoNotDependOnTheThreadCount) {
    const scene::Scene s = scene::GenerateScene(scene::HardOptions(170, 240, 3));
    CImage one, many;
    imagelib::SetThreadLimit(1);
    ASSERT_TRUE(ComposeGlareFreeTwo(s.shots[scene::LightLeft], s.shots[scene::LightRight], one));
    imagelib::SetThreadLimit(0);
    ASSERT_TRUE(ComposeGlareFreeTwo(s.shots[scene::LightLeft], s.shots[scene::LightRight], many));
    EXPECT_TRUE(testing_images::SamePixels(one, many));
}
