// The robust composition reads moved shots through their shift: the middle of a row straight from
// the shot's row, the few pixels at either end through copies with the edge repeated.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <random>
#include <vector>

#include "common/SimdTargets.h"
#include "common/TestImages.h"
#include "holograms/RobustComposite.h"
#include "holograms/RobustCompositeInternal.h"
#include "imagelib/Parallel.h"
#include "scene/Measures.h"
#include "scene/Scene.h"
#include "scene/TwoShotScene.h"

namespace {

// Grey paper (170) with dark strokes one or two pixels wide in both directions, some reaching
// the page's edges, so that a shift shows in every row and column.
CImage StrokePage(int w, int h) {
    CImage page(w, h, 24);
    for (int y = 0; y < h; ++y) {
        unsigned char* row = page.GetPtrXY(0, y);
        for (int x = 0; x < w; ++x) {
            const bool stroke =
                (x % 11 < 2 && y % 29 < 22) || (y % 9 == 0 && (x + y) % 37 < 28) || (x + 2 * y) % 53 == 0;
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
        for (int x = 3 * x0; x < 3 * x1; ++x)
            worst = std::max(worst, std::abs(a.GetPtrXY(0, y)[x] - b.GetPtrXY(0, y)[x]));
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

// Two shots with white rows: one shot clipped (no white taken out of the other), white above and
// below the shot's excess, white so large that the page would go below black, ties, and widths
// around the vector lengths.
TEST(RobustSecond, VectorRowsWithWhiteEqualThePlainRule) {
    std::mt19937 rng(23);
    auto uniform = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
    testing_images::ForEachSimdTarget([&](int64_t) {
        for (int width : {1, 5, 8, 17, 40, 67}) {
            std::vector<unsigned char> shots[2], plain(3 * width), fast(3 * width);
            std::vector<unsigned char> plainClipped(width), fastClipped(width);
            std::vector<float> gains[2][3], white[2];
            varnoth::holograms::ComposeRow row;
            row.count = 2;
            row.noiseTolerance = 4.0f + uniform(0, 100) / 10.0f;
            for (int k = 0; k < 2; ++k) {
                shots[k].resize(3 * width);
                white[k].resize(width);
                for (int c = 0; c < 3; ++c) {
                    gains[k][c].resize(width);
                    for (float& g : gains[k][c]) g = 0.6f + uniform(0, 1000) / 1000.0f;
                    row.invGain[k][c] = gains[k][c].data();
                }
                row.shot[k] = shots[k].data();
                row.white[k] = white[k].data();
            }
            for (int x = 0; x < width; ++x) {
                // 0 random, 1 one clipped, 2 white beyond the excess, 3 ties, 4 huge white, 5 tinted
                const int kind = x % 6;
                const int base = uniform(10, 200);
                for (int k = 0; k < 2; ++k) {
                    for (int c = 0; c < 3; ++c) {
                        int v = kind == 0 ? uniform(0, 255) : base;
                        if (kind == 1 && k == 0) v = uniform(250, 255);
                        if (kind == 2 && k == 1) v = std::min(255, base + 30);
                        if (kind == 5 && k == 0 && c == 2) v = std::min(255, base + 60);
                        shots[k][3 * x + c] = static_cast<unsigned char>(v);
                    }
                    white[k][x] = kind == 4 ? 400.0f : kind == 3 ? 0.0f : static_cast<float>(uniform(0, 80));
                    if (kind == 3)
                        for (int c = 0; c < 3; ++c) gains[k][c][x] = 1.0f;
                }
            }
            row.out = plain.data();
            row.clipped = plainClipped.data();
            varnoth::holograms::ComposeRowPlain(row, 0, width);
            row.out = fast.data();
            row.clipped = fastClipped.data();
            varnoth::holograms::ComposeRowFast(row, width);
            EXPECT_EQ(plain, fast) << " width " << width;
            EXPECT_EQ(plainClipped, fastClipped);
        }
    });
}

// One shot reflects white over a tinted patch of the other, with the tinted shot the darker
// one in every channel: the white is taken out of the reflecting shot, which then shows the
// page, instead of the tint being taken as the darker and so cleaner value.
TEST(RobustSecond, WhiteReflectionDoesNotHandTheWinToATint) {
    const int w = 640, h = 480;
    CImage page(w, h, 24);
    page.Set(150);
    CImage tinted = page, reflecting = page;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            // A white lobe (peak 70 levels) in the reflecting shot, small beside the page so that
            // the illumination fit does not take it for light.
            const double dx = (x - 400.0) / 60.0, dy = (y - 240.0) / 60.0;
            const int glare = static_cast<int>(70.0 * std::exp(-(dx * dx + dy * dy)) + 0.5);
            unsigned char* r = reflecting.GetPtrXY(x, y);
            for (int c = 0; c < 3; ++c) r[c] = static_cast<unsigned char>(150 + glare);
            // A red tint of 40 levels in a patch at the lobe's centre.
            if (x >= 388 && x < 412 && y >= 228 && y < 252) tinted.GetPtrXY(x, y)[2] = 190;
        }
    CImage result;
    ASSERT_TRUE(ComposeGlareFreeTwo(tinted, reflecting, result));
    int worst = 0;
    for (int y = 228; y < 252; ++y)
        for (int x = 388; x < 412; ++x) {
            const unsigned char* p = result.GetPtrXY(x, y);
            worst = std::max(worst, std::max({p[0], p[1], p[2]}) - std::min({p[0], p[1], p[2]}));
        }
    EXPECT_LE(worst, 8);
}

// A generated two-shot card: foil colour and glare stay within bounds that the composition
// without the white measurement missed (foil left 1.2 % on this card; 0.8 % with it).
TEST(RobustSecond, TwoShotCardsKeepLittleFoilAndGlare) {
    const scene::Scene plain = scene::GenerateTwoShotScene({310, 440, 3});
    CImage result;
    ASSERT_TRUE(ComposeGlareFreeTwo(plain.shots[0], plain.shots[1], result));
    EXPECT_LE(scene::RecoverableFoilShare(plain, result, 2), 0.01);
    EXPECT_LE(scene::RecoverableGlareShare(plain, result, 2), 0.002);
}

// Two overlapping round lobes on an even page, each clipping at its core: where only the first
// shot clips, the second is used alone and carries the flank of its own lobe. That flank cannot
// be measured there; the lobe fitted where it shows is taken out (the second shot alone is
// 36 levels above the page there on average).
TEST(RobustSecond, HiddenLobeIsTakenOutWhereTheOtherShotClips) {
    const int w = 640, h = 480;
    CImage first(w, h, 24), second(w, h, 24);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            auto lobe = [&](double cx) {
                const double dx = (x - cx) / 50.0, dy = (y - 240.0) / 50.0;
                return 200.0 * std::exp(-(dx * dx + dy * dy));
            };
            std::fill_n(first.GetPtrXY(x, y), 3, static_cast<unsigned char>(std::min(255.0, 150.0 + lobe(300) + 0.5)));
            std::fill_n(second.GetPtrXY(x, y), 3, static_cast<unsigned char>(std::min(255.0, 150.0 + lobe(360) + 0.5)));
        }
    CImage result;
    ASSERT_TRUE(ComposeGlareFreeTwo(first, second, result));
    double error = 0.0;
    int count = 0;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            if (first.GetPtrXY(x, y)[1] >= 250 && second.GetPtrXY(x, y)[1] < 250) {
                error += std::abs(result.GetPtrXY(x, y)[1] - 150);
                ++count;
            }
    ASSERT_GT(count, 1000);
    EXPECT_LE(error / count, 15.0);
}
