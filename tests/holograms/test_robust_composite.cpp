#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "common/TestImages.h"
#include "holograms/RobustComposite.h"
#include "holograms/RobustCompositeInternal.h"
#include "imagelib/Parallel.h"
#include "scene/Measures.h"
#include "scene/Scene.h"
#include "scene/TwoShotScene.h"
#include "common/SimdTargets.h"

using testing_images::SamePixels;

namespace {

CImage Filled(int w, int h, unsigned char value) { return testing_images::Filled(w, h, 24, value); }

// A page of grey paper (180) with dark horizontal and vertical strokes one or two pixels wide,
// lit by `light` (a gain ramp across the page).
CImage StrokePage(int w, int h, float lightLeft, float lightRight) {
    CImage page(w, h, 24);
    for (int y = 0; y < h; ++y) {
        unsigned char* row = page.GetPtrXY(0, y);
        for (int x = 0; x < w; ++x) {
            const bool stroke = (x % 12 < 2 && y % 30 < 24) || (y % 10 == 0 && x % 40 < 30);
            const float light = lightLeft + (lightRight - lightLeft) * x / w;
            const int v = static_cast<int>((stroke ? 40.0f : 180.0f) * light + 0.5f);
            for (int c = 0; c < 3; ++c) row[3 * x + c] = static_cast<unsigned char>(v);
        }
    }
    return page;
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

int DarkPixels(const CImage& image, int x0, int y0, int x1, int y1) {
    int dark = 0;
    for (int y = y0; y < y1; ++y)
        for (int x = x0; x < x1; ++x) dark += image.GetPtrXY(x, y)[1] < 100 ? 1 : 0;
    return dark;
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
    const CImage truth = StrokePage(w, h, 1.0f, 1.0f);
    CImage a = StrokePage(w, h, 1.15f, 0.85f), b = StrokePage(w, h, 0.85f, 1.15f);
    CImage c = StrokePage(w, h, 1.0f, 1.0f), d = StrokePage(w, h, 1.0f, 1.0f);
    AddGlare(a, 40, 40, 25, 120);   // clips on paper
    AddGlare(b, 120, 60, 25, 60);   // bright but not clipped
    AddGlare(c, 80, 90, 20, 90);
    CImage four, two;
    ASSERT_TRUE(ComposeGlareFreeFour(a, b, c, d, four));
    ASSERT_TRUE(ComposeGlareFreeTwo(a, b, two));
    for (const CImage* result : {&four, &two}) {
        int worst = 0;
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) worst = std::max(worst, std::abs(result->GetPtrXY(x, y)[1] - truth.GetPtrXY(x, y)[1]));
        EXPECT_LE(worst, 12);
    }
}

// A hand-held card moves between flashes: shifted shots are registered, so strokes keep their
// width instead of doubling.
TEST(RobustComposite, RegistersShiftedShotsWithoutDoublingStrokes) {
    const int w = 200, h = 160;
    const CImage truth = StrokePage(w, h, 1.0f, 1.0f);
    CImage shots[4] = {truth, truth, truth, truth};
    scene::Move(shots[1], 1, 0);
    scene::Move(shots[2], 0, -1);
    scene::Move(shots[3], 2, 1);
    AddGlare(shots[2], 100, 80, 30, 80);
    CImage four, two;
    ASSERT_TRUE(ComposeGlareFreeFour(shots[0], shots[1], shots[2], shots[3], four));
    ASSERT_TRUE(ComposeGlareFreeTwo(shots[0], shots[3], two));
    // Away from the edges, which the shifts leave repeated.
    EXPECT_EQ(DarkPixels(four, 8, 8, w - 8, h - 8), DarkPixels(truth, 8, 8, w - 8, h - 8));
    EXPECT_EQ(DarkPixels(two, 8, 8, w - 8, h - 8), DarkPixels(truth, 8, 8, w - 8, h - 8));
}

// Where every shot clips there is nothing to choose from: the hole takes the surrounding
// page's level instead of staying white.
TEST(RobustComposite, FillsWhereEveryShotClips) {
    CImage page = Filled(64, 64, 120);
    for (int y = 24; y < 40; ++y)
        for (int x = 24; x < 40; ++x) std::fill_n(page.GetPtrXY(x, y), 3, 255);
    for (int y = 58; y < 64; ++y)  // a corner hole: the fill's window stops at the edges
        for (int x = 0; x < 5; ++x) std::fill_n(page.GetPtrXY(x, y), 3, 252);
    CImage result;
    ASSERT_TRUE(ComposeGlareFreeTwo(page, page, result));
    for (int c = 0; c < 3; ++c) {
        EXPECT_NEAR(result.GetPtrXY(32, 32)[c], 120, 2);
        EXPECT_NEAR(result.GetPtrXY(0, 63)[c], 120, 2);
    }
    EXPECT_EQ(result.GetPtrXY(12, 5)[0], 120);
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
    CImage one, many;
    imagelib::SetThreadLimit(1);
    ASSERT_TRUE(ComposeGlareFreeFour(s.shots[0], s.shots[1], s.shots[2], s.shots[3], one));
    imagelib::SetThreadLimit(0);
    ASSERT_TRUE(ComposeGlareFreeFour(s.shots[0], s.shots[1], s.shots[2], s.shots[3], many));
    EXPECT_TRUE(SamePixels(one, many));
}

// Random rows with clipped values, shots far above the darkest (glare), shots within the
// tolerance and exact ties, every shot count and widths around the vector lengths.
TEST(RobustComposite, VectorRowsEqualThePlainRule) {
    std::mt19937 rng(11);
    auto byte = [&](int lo, int hi) { return static_cast<unsigned char>(std::uniform_int_distribution<int>(lo, hi)(rng)); };
    testing_images::ForEachSimdTarget([&](int64_t) {
        for (int count = 2; count <= varnoth::holograms::kMaxShots; ++count) {
            for (int width : {1, 7, 16, 33, 70}) {
                std::vector<unsigned char> shots[varnoth::holograms::kMaxShots], plain(3 * width), fast(3 * width);
                std::vector<unsigned char> plainClipped(width), fastClipped(width);
                std::vector<float> gains[varnoth::holograms::kMaxShots][3];
                varnoth::holograms::ComposeRow row;
                row.count = count;
                row.noiseTolerance = std::uniform_real_distribution<float>(varnoth::holograms::kLeastNoiseTolerance,
                                                                           varnoth::holograms::kMostNoiseTolerance)(rng);
                for (int k = 0; k < count; ++k) {
                    shots[k].resize(3 * width);
                    for (int c = 0; c < 3; ++c) {
                        gains[k][c].resize(width);
                        for (float& g : gains[k][c]) g = std::uniform_real_distribution<float>(0.5f, 2.0f)(rng);
                        row.invGain[k][c] = gains[k][c].data();
                    }
                    row.shot[k] = shots[k].data();
                }
                for (int x = 0; x < width; ++x) {
                    const int kind = x % 5;  // 0 random, 1 clipped, 2 all clipped, 3 ties, 4 one glaring
                    const unsigned char base = byte(20, 200);
                    for (int k = 0; k < count; ++k)
                        for (int c = 0; c < 3; ++c) {
                            unsigned char v = kind == 0 ? byte(0, 255) : base;
                            if (kind == 1 && k == 1) v = byte(250, 255);
                            if (kind == 2) v = byte(248, 255);
                            if (kind == 4 && k == count - 1) v = static_cast<unsigned char>(std::min(255, base + 45));
                            shots[k][3 * x + c] = v;
                        }
                    if (kind == 3)
                        for (int k = 0; k < count; ++k)
                            for (int c = 0; c < 3; ++c) gains[k][c][x] = 1.0f;
                }
                row.out = plain.data();
                row.clipped = plainClipped.data();
                varnoth::holograms::ComposeRowPlain(row, 0, width);
                row.out = fast.data();
                row.clipped = fastClipped.data();
                varnoth::holograms::ComposeRowFast(row, width);
                EXPECT_EQ(plain, fast) << " count " << count << " width " << width;
                EXPECT_EQ(plainClipped, fastClipped);
            }
        }
    });
}
