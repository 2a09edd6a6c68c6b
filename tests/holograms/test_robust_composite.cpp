#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "common/SimdTargets.h"
#include "common/TestImages.h"
#include "holograms/RobustComposite.h"
#include "holograms/RobustCompositeInternal.h"
#include "imagelib/Parallel.h"
#include "scene/Measures.h"
#include "scene/Scene.h"
#include "scene/TwoShotScene.h"

using testing_images::SamePixels;

namespace {

CImage Filled(int w, int h, unsigned char value) { return testing_images::Filled(w, h, 24, value); }

// Grey paper (170, tinted 6 levels a channel) with dark strokes one or two pixels wide in both
// directions, some reaching the page's edges so that a shift shows in every row and column; lit
// by a gain ramp from `lightLeft` to `lightRight` across the page.
CImage StrokePage(int w, int h, float lightLeft = 1.0f, float lightRight = 1.0f) {
    CImage page(w, h, 24);
    for (int y = 0; y < h; ++y) {
        unsigned char* row = page.GetPtrXY(0, y);
        for (int x = 0; x < w; ++x) {
            const bool stroke =
                (x % 11 < 2 && y % 29 < 22) || (y % 9 == 0 && (x + y) % 37 < 28) || (x + 2 * y) % 53 == 0;
            const float light = lightLeft + (lightRight - lightLeft) * x / w;
            for (int c = 0; c < 3; ++c)
                row[3 * x + c] = static_cast<unsigned char>(((stroke ? 35.0f : 170.0f) + 6 * c) * light + 0.5f);
        }
    }
    return page;
}

CImage Moved(const CImage& image, int dx, int dy) {
    CImage moved = image;
    scene::Move(moved, dx, dy);
    return moved;
}

// A bright round reflection added to the page around (cx, cy).
void AddGlare(CImage& image, int cx, int cy, int radius, int amount) {
    for (int y = 0; y < image.GetHeight(); ++y)
        for (int x = 0; x < image.GetWidth(); ++x) {
            const int d2 = (x - cx) * (x - cx) + (y - cy) * (y - cy);
            if (d2 >= radius * radius) continue;
            unsigned char* p = image.GetPtrXY(x, y);
            for (int c = 0; c < 3; ++c) p[c] = static_cast<unsigned char>(std::min(255, p[c] + amount));
        }
}

// The plain and the vector rule on one row: the same bytes and the same clip flags.
void ExpectRowRulesAgree(varnoth::holograms::ComposeRow row, int width, const std::string& context) {
    std::vector<unsigned char> plain(3 * width), fast(3 * width), plainClipped(width), fastClipped(width);
    row.out = plain.data();
    row.clipped = plainClipped.data();
    varnoth::holograms::ComposeRowPlain(row, 0, width);
    row.out = fast.data();
    row.clipped = fastClipped.data();
    varnoth::holograms::ComposeRowFast(row, width);
    EXPECT_EQ(plain, fast) << context;
    EXPECT_EQ(plainClipped, fastClipped) << context;
}

// Row buffers of `count` shots `width` pixels wide (with white rows when asked), wired into
// `row`; each test fills them with its own cases.
struct RowBuffers {
    std::vector<unsigned char> shots[varnoth::holograms::kMaxShots];
    std::vector<float> gains[varnoth::holograms::kMaxShots][3], white[varnoth::holograms::kMaxShots];
    varnoth::holograms::ComposeRow row;

    RowBuffers(int count, int width, bool withWhite) {
        row.count = count;
        for (int k = 0; k < count; ++k) {
            shots[k].resize(3 * width);
            row.shot[k] = shots[k].data();
            for (int c = 0; c < 3; ++c) {
                gains[k][c].resize(width);
                row.invGain[k][c] = gains[k][c].data();
            }
            if (withWhite) {
                white[k].resize(width);
                row.white[k] = white[k].data();
            }
        }
    }
};

// Largest channel difference over columns [x0, x1) of rows [y0, y1).
int WorstDifference(const CImage& a, const CImage& b, int x0, int y0, int x1, int y1) {
    int worst = 0;
    for (int y = y0; y < y1; ++y)
        for (int x = 3 * x0; x < 3 * x1; ++x)
            worst = std::max(worst, std::abs(a.GetPtrXY(0, y)[x] - b.GetPtrXY(0, y)[x]));
    return worst;
}

}  // namespace

TEST(RobustComposite, RefusesBadShotsAndLeavesTheResult) {
    const CImage good = Filled(40, 40, 100), grey(40, 40, 8), other = Filled(41, 40, 100), tiny = Filled(15, 40, 100);
    CImage result = Filled(5, 5, 7);
    const CImage before = result;
    EXPECT_FALSE(ComposeGlareFreeFour(good, good, grey, good, result));
    EXPECT_FALSE(ComposeGlareFreeFour(good, good, good, other, result));
    EXPECT_FALSE(ComposeGlareFreeFour(tiny, tiny, tiny, tiny, result));
    EXPECT_FALSE(ComposeGlareFreeTwo(good, CImage(), result));
    EXPECT_FALSE(ComposeGlareFreeTwo(other, good, result));
    EXPECT_TRUE(SamePixels(result, before));
    EXPECT_TRUE(ComposeGlareFreeTwo(good, good, result));
    EXPECT_TRUE(SamePixels(result, good));
    const CImage smallest = Filled(16, 16, 90);
    EXPECT_TRUE(ComposeGlareFreeFour(smallest, smallest, smallest, smallest, result));
    EXPECT_TRUE(SamePixels(result, smallest));
}

// Glare in a different place in each shot and light falling off in opposite directions: the
// page comes back without glare, and without the steps a switch between shots would leave.
TEST(RobustComposite, RemovesGlareUnderUnevenLight) {
    const int w = 160, h = 120;
    const CImage truth = StrokePage(w, h);
    CImage a = StrokePage(w, h, 1.15f, 0.85f), b = StrokePage(w, h, 0.85f, 1.15f), c = truth, d = truth;
    AddGlare(a, 40, 40, 25, 120);  // clips on paper
    AddGlare(b, 120, 60, 25, 60);  // bright but not clipped
    AddGlare(c, 80, 90, 20, 90);
    CImage four, two;
    ASSERT_TRUE(ComposeGlareFreeFour(a, b, c, d, four));
    ASSERT_TRUE(ComposeGlareFreeTwo(a, b, two));
    EXPECT_LE(WorstDifference(four, truth, 0, 0, w, h), 12);
    EXPECT_LE(WorstDifference(two, truth, 0, 0, w, h), 12);
}

TEST(RobustComposite, GeneratedScenesLoseTheirGlare) {
    const scene::Scene four = scene::GenerateScene(scene::HardOptions(240, 340, 4));
    CImage result;
    ASSERT_TRUE(ComposeGlareFreeFour(four.shots[0], four.shots[1], four.shots[2], four.shots[3], result));
    EXPECT_LE(scene::RecoverableGlareShare(four, result, 4), 0.005);
    EXPECT_GT(scene::FittedPsnr(four, result), 27.0);
    const scene::Scene two = scene::GenerateTwoShotScene({240, 340, 2});
    ASSERT_TRUE(ComposeGlareFreeTwo(two.shots[0], two.shots[1], result));
    EXPECT_LE(scene::RecoverableGlareShare(two, result, 2), 0.01);
    EXPECT_GT(scene::FittedPsnr(two, result), 33.0);
}

TEST(RobustComposite, ResultsDoNotDependOnTheThreadCount) {
    const scene::Scene s = scene::GenerateScene(scene::HardOptions(160, 230, 5));
    CImage four[2], two[2];  // at one thread, then at all of them
    for (int run : {0, 1}) {
        imagelib::SetThreadLimit(run == 0 ? 1 : 0);
        ASSERT_TRUE(ComposeGlareFreeFour(s.shots[0], s.shots[1], s.shots[2], s.shots[3], four[run]));
        ASSERT_TRUE(ComposeGlareFreeTwo(s.shots[scene::LightLeft], s.shots[scene::LightRight], two[run]));
    }
    EXPECT_TRUE(SamePixels(four[0], four[1]));
    EXPECT_TRUE(SamePixels(two[0], two[1]));
}

// Random rows with clipped values, shots far above the darkest (glare), shots within the
// tolerance and exact ties, every shot count and widths around the vector lengths.
TEST(RobustComposite, VectorRowsEqualThePlainRule) {
    std::mt19937 rng(11);
    auto byte = [&](int lo, int hi) { return static_cast<unsigned char>(std::uniform_int_distribution<int>(lo, hi)(rng)); };
    testing_images::ForEachSimdTarget([&](int64_t) {
        for (int count = 2; count <= varnoth::holograms::kMaxShots; ++count) {
            for (int width : {1, 7, 16, 33, 70}) {
                RowBuffers b(count, width, false);
                b.row.noiseTolerance = std::uniform_real_distribution<float>(
                    varnoth::holograms::kLeastNoiseTolerance, varnoth::holograms::kMostNoiseTolerance)(rng);
                for (int k = 0; k < count; ++k)
                    for (int c = 0; c < 3; ++c)
                        for (float& g : b.gains[k][c]) g = std::uniform_real_distribution<float>(0.5f, 2.0f)(rng);
                for (int x = 0; x < width; ++x) {
                    const int kind = x % 5;  // 0 random, 1 clipped, 2 all clipped, 3 ties, 4 one glaring
                    const unsigned char base = byte(20, 200);
                    for (int k = 0; k < count; ++k)
                        for (int c = 0; c < 3; ++c) {
                            unsigned char v = kind == 0 ? byte(0, 255) : base;
                            if (kind == 1 && k == 1) v = byte(250, 255);
                            if (kind == 2) v = byte(248, 255);
                            if (kind == 4 && k == count - 1) v = static_cast<unsigned char>(std::min(255, base + 45));
                            b.shots[k][3 * x + c] = v;
                            if (kind == 3) b.gains[k][c][x] = 1.0f;
                        }
                }
                ExpectRowRulesAgree(b.row, width, "count " + std::to_string(count) + " width " + std::to_string(width));
            }
        }
    });
}

// Shots moved by up to three pixels each way: once registered, every shot shows the page, so
// the result is the page wherever no shot had to repeat its edge. The levelling is fitted on
// blocks that include the repeated edges and may move a level or two; a wrong shift would
// leave strokes a hundred levels off.
TEST(RobustComposite, ShiftsEveryWayGiveThePage) {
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
TEST(RobustComposite, RowEndsMatchTheMiddle) {
    const int w = 61, h = 90;  // an odd width: the vector part of the middle leaves a tail
    const CImage page = StrokePage(w, h);
    CImage four, two;
    ASSERT_TRUE(ComposeGlareFreeFour(page, Moved(page, 0, 2), Moved(page, 0, -3), Moved(page, 0, 1), four));
    ASSERT_TRUE(ComposeGlareFreeTwo(page, Moved(page, 0, -2), two));
    EXPECT_LE(WorstDifference(four, page, 0, 3, w, h - 3), 1);
    EXPECT_LE(WorstDifference(two, page, 0, 3, w, h - 3), 1);
}

// Columns clipped in every shot at both ends of the rows, a clipped hole inside and one in a
// corner (where the fill's window stops at the edges): each takes the level of the page around
// it instead of staying white. The clip mask is only ever written by the composition, so a pixel
// it missed would show here as a white or random pixel.
TEST(RobustComposite, ClippedPixelsAreFilledFromThePage) {
    const int w = 64, h = 64;
    const CImage plain = Filled(w, h, 120);
    CImage page = plain;
    for (int y = 0; y < h; ++y)
        for (int x : {0, 1, 2, w - 3, w - 2, w - 1}) std::fill_n(page.GetPtrXY(x, y), 3, 255);
    for (int y = 24; y < 40; ++y)
        for (int x = 24; x < 40; ++x) std::fill_n(page.GetPtrXY(x, y), 3, 251);
    for (int y = 58; y < 64; ++y)
        for (int x = 0; x < 5; ++x) std::fill_n(page.GetPtrXY(x, y), 3, 252);
    CImage four, two;
    ASSERT_TRUE(ComposeGlareFreeFour(page, page, page, page, four));
    ASSERT_TRUE(ComposeGlareFreeTwo(page, page, two));
    for (const CImage* result : {&four, &two}) {
        EXPECT_LE(WorstDifference(*result, plain, 0, 0, w, h), 2);
        EXPECT_EQ(result->GetPtrXY(12, 5)[0], 120);
    }
}

// The smallest shots, moved: one sampled row for the registration, rows barely wider than the
// two ends together.
TEST(RobustComposite, SmallestShotsMoved) {
    const CImage page = StrokePage(16, 16);
    CImage four, two;
    ASSERT_TRUE(ComposeGlareFreeFour(page, Moved(page, 1, 1), Moved(page, -1, 0), Moved(page, 0, -1), four));
    ASSERT_TRUE(ComposeGlareFreeTwo(page, Moved(page, 2, -1), two));
    EXPECT_EQ(four.GetWidth(), 16);
    EXPECT_EQ(two.GetHeight(), 16);
}


// Two shots with white rows: one shot clipped (no white taken out of the other), white above and
// below the shot's excess, white so large that the page would go below black, ties, a shot darker
// than the other by exactly the limit that makes it stand alone, and widths around the vector
// lengths.
TEST(RobustComposite, VectorRowsWithWhiteEqualThePlainRule) {
    std::mt19937 rng(23);
    auto uniform = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
    testing_images::ForEachSimdTarget([&](int64_t) {
        for (int width : {1, 5, 8, 17, 40, 67}) {
            RowBuffers b(2, width, true);
            // At 4 levels of noise, a shot of 50 beside one of 60 (gains 1) is darker by exactly the
            // limit, (4 + 0.02 * 50) * 2 = 10, which rounds to no other float.
            b.row.noiseTolerance = width % 2 == 1 ? 4.0f : 4.0f + uniform(0, 100) / 10.0f;
            for (int k = 0; k < 2; ++k)
                for (int c = 0; c < 3; ++c)
                    for (float& g : b.gains[k][c]) g = 0.6f + uniform(0, 1000) / 1000.0f;
            for (int x = 0; x < width; ++x) {
                // 0 random, 1 one clipped, 2 white beyond the excess, 3 ties, 4 huge white, 5 tinted,
                // 6 darker by the limit
                const int kind = x % 7;
                const int base = uniform(10, 200);
                for (int k = 0; k < 2; ++k) {
                    for (int c = 0; c < 3; ++c) {
                        int v = kind == 0 ? uniform(0, 255) : base;
                        if (kind == 1 && k == 0) v = uniform(250, 255);
                        if (kind == 2 && k == 1) v = std::min(255, base + 30);
                        if (kind == 5 && k == 0 && c == 2) v = std::min(255, base + 60);
                        if (kind == 6) v = k == 0 ? 50 : 60;
                        b.shots[k][3 * x + c] = static_cast<unsigned char>(v);
                        if (kind == 3 || kind == 6) b.gains[k][c][x] = 1.0f;
                    }
                    b.white[k][x] = kind == 4 ? 400.0f : kind == 3 ? 0.0f : static_cast<float>(uniform(0, 80));
                }
            }
            ExpectRowRulesAgree(b.row, width, "width " + std::to_string(width));
        }
    });
}

// One shot reflects white over a tinted patch of the other, with the tinted shot the darker
// one in every channel: the white is taken out of the reflecting shot, which then shows the
// page, instead of the tint being taken as the darker and so cleaner value.
TEST(RobustComposite, WhiteReflectionDoesNotHandTheWinToATint) {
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
TEST(RobustComposite, TwoShotCardsKeepLittleFoilAndGlare) {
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
TEST(RobustComposite, HiddenLobeIsTakenOutWhereTheOtherShotClips) {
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
