/*
 * Tests the remover's level update, colour map, top-mask cleaning and neighbour average through
 * the access class. Each test fills candidate and result images with uniform colours, runs one
 * method and checks the pixels it writes or leaves. In the pyramid tests, the result's coarse
 * level is the reference that guides the update of its fine level from four candidate pyramids.
 * The tests also check that calls with bad levels or mismatched sizes leave the result untouched.
 */
#include "holograms/test_support.h"

using namespace holo_test;
using LevelUpdate = holo_test::WithRemover;
using Access = HologramsRemoveTestAccess;

namespace {

// Two-level pyramids (8x8 over 4x4): level 1 guides level 0.
struct LevelFixture {
    // Four candidate pyramids; each candidate's coarse level is compared with the reference, and
    // its fine level is what may be copied into the result.
    CPyramid in[4] = {CPyramid(2, 8, 8, 3), CPyramid(2, 8, 8, 3), CPyramid(2, 8, 8, 3), CPyramid(2, 8, 8, 3)};
    CPyramid result{2, 8, 8, 3};
    CHologramsRemove remover;

    // Candidates are uniform, so every pixel of a level takes the same choice and one expected
    // colour covers the whole result.
    void SetCandidate(int i, Bgr coarse, Bgr fine) {
        Fill(in[i].GetLevel(1), coarse);
        Fill(in[i].GetLevel(0), fine);
    }
    // Only level 0 of the result is written; its level 1, filled by the test, serves as the
    // reference.
    void Run() { Access::UpdateLevel(remover, in[0], in[1], in[2], in[3], result, 0); }
};

// Blue at 241 is one above the 240 that still counts as unsaturated, so a candidate of this colour
// is never chosen.
const Bgr kSaturated{241, 10, 10};

}  // namespace

// Uniform candidates (coarse and fine colour each) under a uniform reference: every pixel of the
// updated level, which starts as 80, 90, 100, is the expected one.
TEST_F(LevelUpdate, ChoicesByDirectionAndLength) {
    const Bgr sat = kSaturated, black{0, 0, 0};
    struct Case { const char* what; Bgr reference, coarse[4], fine[4], expected; };
    const Case cases[] = {
        {"agreeing choices are copied; 240 is still unsaturated", {240, 240, 240},
         {{240, 240, 240}, sat, sat, sat}, {{10, 20, 30}, {99, 99, 99}, {99, 99, 99}, {99, 99, 99}}, {10, 20, 30}},
        {"every candidate above 240: from the neighbours", {240, 240, 240},
         {{10, 241, 10}, sat, sat, sat}, {{10, 20, 30}, {99, 99, 99}, {99, 99, 99}, {99, 99, 99}}, {80, 90, 100}},
        // Candidate 0 has the reference's direction, 1 its length: 41 * 210 / 71 = 121.27,
        // 20 * 210 / 71 = 59.15, 10 * 210 / 71 = 29.58.
        {"direction scaled to the length choice's sum", {200, 100, 0},
         {{20, 10, 0}, {100, 200, 0}, sat, sat}, {{41, 20, 10}, {70, 70, 70}, black, black}, {121, 59, 30}},
        {"a black direction pixel has no colour to scale: the length choice", {200, 100, 0},
         {{20, 10, 0}, {100, 200, 0}, sat, sat}, {black, {70, 70, 70}, black, black}, {70, 70, 70}},
        {"black reference: the shortest, closest to length 0", black,
         {{100, 100, 100}, {20, 10, 5}, {50, 50, 50}, sat}, {{1, 2, 3}, {4, 5, 6}, {7, 8, 9}, black}, {4, 5, 6}},
    };
    for (const Case& c : cases) {
        LevelFixture f;
        Fill(f.result.GetLevel(1), c.reference);
        // A known starting colour shows when the update falls back on the neighbours, since
        // uniform neighbours leave it unchanged.
        Fill(f.result.GetLevel(0), {80, 90, 100});
        for (int i = 0; i < 4; ++i) f.SetCandidate(i, c.coarse[i], c.fine[i]);
        f.Run();
        EXPECT_TRUE(SamePixels(f.result.GetLevel(0), Solid(8, 8, c.expected))) << c.what;
    }
}

TEST_F(LevelUpdate, BadLevelsAreRefused) {
    LevelFixture f;
    Fill(f.result.GetLevel(0), {33, 33, 33});
    // Each refused call must leave level 0 at 33; the last call passes one candidate of another
    // size.
    Access::UpdateLevel(f.remover, f.in[0], f.in[1], f.in[2], f.in[3], f.result, 1);  // no level 2
    Access::UpdateLevel(f.remover, f.in[0], f.in[1], f.in[2], f.in[3], f.result, -1);
    CPyramid small(2, 6, 6, 3);
    Access::UpdateLevel(f.remover, f.in[0], f.in[1], f.in[2], small, f.result, 0);
    EXPECT_TRUE(SamePixels(f.result.GetLevel(0), Solid(8, 8, {33, 33, 33})));
}

TEST_F(LevelUpdate, FullResolutionUpdateTakesDirectionAndLength) {
    const CImage top = Solid(5, 3, {20, 10, 0}), bottom = Solid(5, 3, {100, 200, 0});
    const CImage left = Solid(5, 3, kSaturated), right = Solid(5, 3, kSaturated);
    CImage coarse = Solid(3, 2, {200, 100, 0}), result(5, 3, 24);
    // Top has the reference's direction (20:10:0 against 200:100:0) and bottom its sum of 300, so
    // top is scaled by 300 / 30 to give 200, 100, 0 at the last pixel.
    Access::UpdateLevel2(remover, top, bottom, left, right, coarse, result);
    EXPECT_EQ(At(result, 4, 2), (Bgr{200, 100, 0}));

    Fill(coarse, {0, 0, 0});  // no direction: the length choice (top, the shortest) is copied
    Access::UpdateLevel2(remover, top, bottom, left, right, coarse, result);
    EXPECT_EQ(At(result, 4, 2), (Bgr{20, 10, 0}));

    const CImage sat = Solid(5, 3, kSaturated);
    Fill(result, {60, 70, 80});
    // With every candidate saturated, the result keeps its earlier colour.
    Access::UpdateLevel2(remover, sat, sat, sat, sat, coarse, result);
    ExpectPixels({{&result, 0, 0, {60, 70, 80}}, {&result, 4, 2, {60, 70, 80}}});

    CImage tooSmallCoarse = Solid(2, 2, {1, 1, 1}), wrongResult(4, 3, 24);
    // Neither a coarse image too small for the result nor a result of another width is written.
    Access::UpdateLevel2(remover, top, bottom, left, right, tooSmallCoarse, result);
    Access::UpdateLevel2(remover, top, bottom, left, right, coarse, wrongResult);
    ExpectPixels({{&result, 0, 0, {60, 70, 80}}, {&wrongResult, 0, 0, {0, 0, 0}}});
}

TEST_F(LevelUpdate, ColorMapTakesTheDarkestEarliestOnTies) {
    CImage top = Solid(4, 2, {50, 60, 70}), bottom = Solid(4, 2, {10, 80, 20});
    const CImage left = Solid(4, 2, {70, 0, 0}), right = Solid(4, 2, {90, 90, 90});
    CImage map(4, 2, 24);
    Access::ColorMapCreate(remover, top, top, top, top, map);
    EXPECT_EQ(At(map, 3, 1), (Bgr{50, 60, 70}));
    Access::ColorMapCreate(remover, top, bottom, left, right, map);
    // The darkest pixel is the one with the smallest largest channel: top 70, bottom 80, left 70,
    // right 90.
    EXPECT_EQ(At(map, 0, 0), (Bgr{50, 60, 70}));  // 70 ties with left's 70: top is earlier
    // Raising top's largest channel to 200 at one pixel makes left, at 70, the darkest there.
    Put(top, 2, 1, {200, 0, 0});
    Access::ColorMapCreate(remover, top, bottom, left, right, map);
    EXPECT_EQ(At(map, 2, 1), (Bgr{70, 0, 0}));
}

TEST_F(LevelUpdate, CleanMaskTopRemovesThinLinesOnly) {
    CImage mask(8, 8, 8);
    mask.GetPtrXY(2, 2)[0] = 255;  // isolated
    for (int y = 4; y <= 5; ++y)
        for (int x = 4; x <= 5; ++x) mask.GetPtrXY(x, y)[0] = 200;  // 2x2 block
    for (int x = 1; x <= 6; ++x) mask.GetPtrXY(x, 7)[0] = 9;  // last row is never touched
    // The isolated pixel is cleared, the 2x2 block survives and the last row stays as it was.
    Access::CleanMaskTop(remover, mask);
    ExpectBytes({{&mask, 2, 2, 0}, {&mask, 4, 4, 200}, {&mask, 5, 5, 200}, {&mask, 3, 7, 9}});

    CImage line(6, 3, 8);  // a one-pixel horizontal line goes row by row
    for (int x = 0; x < 6; ++x) line.GetPtrXY(x, 1)[0] = 255;
    Access::CleanMaskTop(remover, line);
    for (int x = 1; x < 5; ++x) EXPECT_EQ(line.GetPtrXY(x, 1)[0], 0) << x;

    CImage colour = Solid(4, 4, {255, 0, 0}), low(4, 2, 8);
    low.Set(255);
    // A 24-bit image and an image only two rows high both come back unchanged.
    Access::CleanMaskTop(remover, colour);
    Access::CleanMaskTop(remover, low);
    EXPECT_TRUE(At(colour, 1, 1) == (Bgr{255, 0, 0}) && low.GetPtrXY(1, 1)[0] == 255);
}

TEST_F(LevelUpdate, NeighbourAverageReadsLeftAndPreviousRow) {
    CImage img(4, 2, 24);
    // Row 0 (previous) and row 1 (current), channel 1.
    const int above[4] = {10, 20, 31, 40}, current[4] = {5, 6, 7, 8};
    for (int x = 0; x < 4; ++x) {
        img.GetPtrXY(x, 0)[1] = static_cast<unsigned char>(above[x]);
        img.GetPtrXY(x, 1)[1] = static_cast<unsigned char>(current[x]);
    }
    unsigned char* row = img.GetPtrXY(0, 1);
    const int span = img.GetSpan();
    // The result averages, in channel 1, the left neighbour and the three pixels above (left,
    // same, right), shifted right by 2: 97 >> 2 = 24.
    EXPECT_EQ(Access::AvarageNeighbours(remover, row, 6, 1, span), (6 + 20 + 31 + 40) >> 2);
    // The first pixel is its own left neighbour.
    EXPECT_EQ(Access::AvarageNeighbours(remover, row, 0, 1, span), (5 + 10 + 10 + 20) >> 2);
}
