#include <array>
#include <span>
#include <vector>

#include "holograms/four_shot_plain.h"
#include "holograms/fourshot/FourImageStepsInternal.h"
#include "holograms/test_support.h"
#include "imagelib/Trace.h"

using namespace holo_test;

namespace {

struct Stats {
    uint8_t b[9] = {0, 255, 0, 255, 0, 0, 0, 255, 0};  // the reset of step 0
    varnoth::holograms::StepPixel st{b[0], b[1], b[2], b[3], b[4], b[5], b[6], b[7], b[8]};
};

// The four candidates folded in step order with brightness bright[i] and peak peak[i], then decided.
Bgr FoldAndDecide(const Bgr d[4], const int bright[4], const int peak[4]) {
    Stats s;
    for (int i = 0; i < 4; ++i) varnoth::holograms::FoldCandidate(s.st, i, bright[i], peak[i]);
    return ApplyPixelRule(d, [&](const unsigned char* const detail[4], unsigned char* out) {
        varnoth::holograms::DecideStepPixel(s.st, detail, out);
    });
}

TEST(FourImageSteps, SaturationIsCountedOncePerCandidate) {
    Stats s;
    varnoth::holograms::FoldCandidate(s.st, 0, 240, 130);
    varnoth::holograms::FoldCandidate(s.st, 1, 239, 128);
    varnoth::holograms::FoldCandidate(s.st, 1, 239, 128);  // repeated step: nothing counted twice
    EXPECT_EQ(s.b[0], 0x11);
    varnoth::holograms::FoldCandidate(s.st, 2, 250, 140);
    varnoth::holograms::FoldCandidate(s.st, 3, 255, 120);
    EXPECT_EQ(s.b[0], 0xD3);
}

// Three or four saturated copy the unsaturated or the least bright candidate; peaks within 7
// copy the one farther from 127 (the smallest on a tie); the rest is synthesised from the least
// bright (P) and second (Q) candidates, in the colour of the most neutral.
TEST(FourImageSteps, PixelDecisionCases) {
    struct Case { const char* what; Bgr d[4]; int bright[4], peak[4]; Bgr expected; };
    const Bgr grey4[4] = {{1, 1, 1}, {2, 2, 2}, {3, 3, 3}, {4, 4, 4}};
    const Case cases[] = {
        {"three saturated", {grey4[0], grey4[1], grey4[2], grey4[3]}, {240, 239, 250, 255}, {130, 128, 140, 120}, grey4[1]},
        {"four saturated", {grey4[0], grey4[1], grey4[2], grey4[3]}, {250, 249, 248, 247}, {128, 128, 128, 128}, grey4[3]},
        // 140 - 127 = 13 is not <= 127 - 134
        {"narrow", {{140, 140, 140}, {134, 134, 134}, {136, 136, 136}, {137, 137, 137}}, {100, 101, 102, 103},
         {140, 134, 136, 137}, {140, 140, 140}},
        {"narrow, tied", {{127, 127, 127}, {130, 130, 130}, {124, 124, 124}, {125, 125, 125}}, {100, 101, 102, 103},
         {127, 130, 124, 125}, {124, 124, 124}},
        // P = 1, Q = 0; v = 128 > 127 and 134 - 128 < 7: v = 134, colour of candidate 1.
        {"synthesised", {{64, 96, 134}, {64, 96, 128}, {10, 50, 150}, {0, 0, 0}}, {60, 50, 200, 210},
         {134, 128, 150, 0}, {67, 100, 134}},
        {"colour candidate without detail", {}, {245, 10, 20, 30}, {200, 0, 0, 0}, {0, 0, 0}},
    };
    for (const Case& c : cases) EXPECT_EQ(FoldAndDecide(c.d, c.bright, c.peak), c.expected) << c.what;
}

// Steps out of order (before any step 0, skipping steps, step 4) or of another size are ignored
// and leave the result alone; repeated steps do not fold their image again (bright shots with
// saturated patches at other places: a second fold would count their saturation twice). Either
// way the result is that of the four steps given once.
TEST(FourImageSteps, OutOfOrderMismatchedAndRepeatedStepsAreIgnored) {
    CImage shots[4];
    for (int i = 0; i < 4; ++i) {
        shots[i] = RandomImage(97, 80, 24, 40 + i, 150, 255);
        for (int y = 10 * i; y < 10 * i + 30; ++y)
            for (int x = 15 * i; x < 15 * i + 40; ++x) Put(shots[i], x, y, {250, 252, 255});
    }
    CHologramsRemove once, r;
    CImage expected, result = Solid(2, 2, {7, 7, 7});
    for (uint16_t step = 0; step < 4; ++step) once.HologramsRemove4ImgInSteps(shots[step], step, expected);
    for (uint16_t step : {3, 1, 4, 0, 3}) r.HologramsRemove4ImgInSteps(shots[step % 4], step, result);  // 3 skips 1, 2
    r.HologramsRemove4ImgInSteps(RandomImage(96, 80, 24, 3), 1, result);
    r.HologramsRemove4ImgInSteps(shots[2], 2, result);  // still waiting for step 1
    EXPECT_EQ(result.GetWidth(), 2);
    for (uint16_t step : {1, 1, 2, 2, 3}) r.HologramsRemove4ImgInSteps(shots[step], step, result);
    ASSERT_TRUE(SamePixels(result, expected));
    for (int again = 0; again < 2; ++again) {
        r.HologramsRemove4ImgInSteps(shots[3], 3, result);
        EXPECT_TRUE(SamePixels(result, expected)) << again;
    }
}


// An image handed over to a step that is refused (out of order, of another size or depth,
// repeated, step 4) is left as it was. One taken is left holding an image of its size whose
// pixels no later step reads: junk written into each changes neither that composition nor
// the next, and step 3 composed into the image it is handed (the result image itself) gives
// the bytes of the lent shots.
TEST(FourImageSteps, HandedOverImagesAreLeftAloneWhenRefusedAndFreeToReuseWhenTaken) {
    CImage shots[4];
    for (int i = 0; i < 4; ++i) shots[i] = RandomImage(97, 80, 24, 60 + i, 30, 255);
    CHologramsRemove lent, handed;
    CImage expected;
    for (uint16_t step = 0; step < 4; ++step) lent.HologramsRemove4ImgInSteps(shots[step], step, expected);

    struct Refused { const char* what; uint16_t step; CImage image; };
    const Refused before[] = {{"step 1 before step 0", 1, shots[1]}, {"step 4", 4, shots[0]}};
    const Refused after0[] = {{"step 2 after step 0", 2, shots[2]}, {"another size", 1, RandomImage(96, 80, 24, 9)},
                              {"another depth", 1, RandomImage(97, 80, 8, 9)}};
    const Refused after2[] = {{"step 2 repeated", 2, shots[2]}};
    CImage result;
    auto expectRefused = [&](const Refused& r) {
        CImage image = r.image;
        handed.HologramsRemove4ImgInSteps(std::move(image), r.step, result);
        EXPECT_TRUE(SameBytes(image, r.image)) << r.what;
    };
    for (int composition = 0; composition < 2; ++composition) {
        for (const Refused& r : before) expectRefused(r);
        for (uint16_t step = 0; step < 3; ++step) {
            CImage shot = shots[step];
            handed.HologramsRemove4ImgInSteps(std::move(shot), step, result);
            EXPECT_EQ(shot.GetWidth(), 97) << step;
            Fill(shot, {1, 2, 3});
            const std::span<const Refused> refused = step == 0   ? std::span<const Refused>(after0)
                                                     : step == 2 ? std::span<const Refused>(after2)
                                                                 : std::span<const Refused>();
            for (const Refused& r : refused) expectRefused(r);
        }
        CImage shot = shots[3];
        handed.HologramsRemove4ImgInSteps(std::move(shot), 3, shot);
        EXPECT_TRUE(SameBytes(shot, expected)) << composition;
        EXPECT_TRUE(result.IsEmpty());
    }
}

}  // namespace

namespace {

struct ShotSet {
    const char* what;
    std::array<CImage, 4> shots;
};

std::array<CImage, 4> RandomShots(int width, int height, uint32_t seed, int low = 0, int high = 255) {
    std::array<CImage, 4> shots;
    for (uint32_t i = 0; i < 4; ++i) shots[i] = RandomImage(width, height, 24, seed + i, low, high);
    return shots;
}

// One paper for all four shots, each with a white disc of its own; the discs overlap, so that
// one to four candidates are saturated, and elsewhere the shots are alike (ties, peaks alike).
std::array<CImage, 4> SaturatedDiscs() {
    const CImage paper = RandomImage(141, 150, 24, 5, 60, 200);
    std::array<CImage, 4> shots;
    for (int i = 0; i < 4; ++i) {
        shots[i] = paper;
        for (int y = 0; y < 150; ++y)
            for (int x = 0; x < 141; ++x) {
                const int dx = x - 50 - 12 * (i % 2), dy = y - 55 - 12 * (i / 2);
                if (dx * dx + dy * dy < 1200) Put(shots[i], x, y, {255, 255, 255});
            }
    }
    return shots;
}

// Between them the sets reach every case of the stepwise decision.
std::vector<ShotSet> StepScenes() {
    const scene::Scene card = scene::GenerateScene({157, 203, 8});
    return {
        {"glaring card of odd size", {card.shots[0], card.shots[1], card.shots[2], card.shots[3]}},
        {"saturated discs on one paper", SaturatedDiscs()},
        // Gaussian pixels about the saturation bound 240, many of them equally bright.
        {"noise about the saturation bound", RandomShots(97, 80, 20, 236, 244)},
        {"the smallest the steps take", RandomShots(65, 65, 30)},
        {"levels that round down", RandomShots(66, 131, 40)},
    };
}

const CImage* const* Pointers(const std::array<CImage, 4>& shots, std::array<const CImage*, 4>& out) {
    for (int i = 0; i < 4; ++i) out[i] = &shots[i];
    return out.data();
}

void RunSteps(CHologramsRemove& remover, const std::array<CImage, 4>& shots, CImage& result) {
    for (uint16_t step = 0; step < 4; ++step) remover.HologramsRemove4ImgInSteps(shots[step], step, result);
}

void RunAtOnce(CHologramsRemove& remover, const std::array<CImage, 4>& shots, CImage& result) {
    remover.HologramsRemove4ImgStepsAtOnce(shots[0], shots[1], shots[2], shots[3], result);
}

}  // namespace

// A refused step 0 (another depth, too small) ends the composition before it: its steps 1 to 3
// are refused too, and step 3 with a shot of the earlier size hands back nothing, where it
// used to take itself for a repeated step 3 and give the earlier set's result.
TEST(FourImageSteps, ARefusedStepZeroEndsTheCompositionBeforeIt) {
    const std::array<CImage, 4> shots = RandomShots(97, 80, 70);
    const CImage refused[] = {RandomImage(97, 80, 8, 1), RandomImage(64, 64, 24, 1)};
    CHologramsRemove r;
    for (const CImage& first : refused) {
        CImage result;
        RunSteps(r, shots, result);
        ASSERT_FALSE(result.IsEmpty());
        CImage after;
        r.HologramsRemove4ImgInSteps(first, 0, after);
        for (uint16_t step = 1; step < 4; ++step) r.HologramsRemove4ImgInSteps(shots[step], step, after);
        EXPECT_TRUE(after.IsEmpty()) << first.GetWidth() << " x " << first.GetHeight();
    }
}

// The whole-set entry gives the bytes of steps 0 to 3 on every set, on every SIMD target, with
// one remover for all sets (its pyramids kept across sizes) and a result of junk to begin with.
TEST(FourImageStepsAtOnce, GivesTheBytesOfStepsZeroToThree) {
    const std::vector<ShotSet> sets = StepScenes();
    std::vector<CImage> expected;
    four_shot_plain::StepCases cases;
    for (const ShotSet& set : sets) {
        CHologramsRemove stepwise;
        RunSteps(stepwise, set.shots, expected.emplace_back());
        std::array<const CImage*, 4> shots;
        four_shot_plain::Steps(Pointers(set.shots, shots), cases);
    }
    for (int count : {cases.fourSaturated, cases.threeSaturated, cases.peaksAlike, cases.synthesised,
                      cases.brightnessTies})
        EXPECT_GT(count, 0);
    testing_images::ForEachSimdTarget([&](int64_t) {
        CHologramsRemove remover;
        CImage result = RandomImage(30, 20, 24, 1);
        for (size_t k = 0; k < sets.size(); ++k) {
            RunAtOnce(remover, sets[k].shots, result);
            EXPECT_TRUE(SameBytes(result, expected[k])) << sets[k].what;
        }
    });
}

// A set the steps refuse (a shot of another depth, empty, of another size, or all too small for
// seven levels) is refused by the whole-set entry too: the result is left as it was and the
// reason traced, once. The remover composes the next set as a fresh one would.
TEST(FourImageStepsAtOnce, RefusesWhatTheStepsRefuse) {
    const std::array<CImage, 4> good = RandomShots(97, 80, 50);
    struct Bad { const char* what; int shot; CImage image; };  // shot -1: all four
    const Bad bad[] = {
        {"8-bit left", 2, RandomImage(97, 80, 8, 1)},
        {"32-bit top", 0, RandomImage(97, 80, 32, 1)},
        {"empty right", 3, CImage()},
        {"narrower bottom", 1, RandomImage(96, 80, 24, 1)},
        {"shorter right", 3, RandomImage(97, 79, 24, 1)},
        {"all 64 x 64, too small", -1, RandomImage(64, 64, 24, 1)},
    };
    CImage expected;
    CHologramsRemove fresh, atOnce;
    RunSteps(fresh, good, expected);
    const CImage before = Solid(3, 3, {7, 7, 7});
    for (const Bad& b : bad) {
        std::array<CImage, 4> shots = good;
        for (int i = 0; i < 4; ++i)
            if (b.shot == i || b.shot < 0) shots[i] = b.image;
        CImage stepsResult = before, atOnceResult = before;
        CHologramsRemove stepwise;
        imagelib::TraceCapture stepsTrace;
        RunSteps(stepwise, shots, stepsResult);
        EXPECT_TRUE(SameBytes(stepsResult, before) && !stepsTrace.Lines().empty()) << b.what;
        imagelib::TraceCapture atOnceTrace;
        RunAtOnce(atOnce, shots, atOnceResult);
        EXPECT_TRUE(SameBytes(atOnceResult, before)) << b.what;
        EXPECT_EQ(atOnceTrace.Lines().size(), 1u) << b.what;
        RunAtOnce(atOnce, good, atOnceResult);
        EXPECT_TRUE(SameBytes(atOnceResult, expected)) << b.what;
    }
}

// The whole-set entry called in the middle of a stepwise removal, with a set of another size,
// leaves that removal as it was: it goes on to its own result (handed-over shots included), a
// repeated step 3 gives that result again, a step out of order is still refused, and a later
// step 0 starts afresh.
TEST(FourImageStepsAtOnce, LeavesAStepwiseRemovalAsItWas) {
    const std::array<CImage, 4> a = RandomShots(97, 80, 60, 30, 255), b = SaturatedDiscs();
    CImage expectedA, expectedB;
    CHologramsRemove once;
    RunSteps(once, a, expectedA);
    RunSteps(once, b, expectedB);

    CHologramsRemove r;
    CImage result, between;
    auto atOnceGivesB = [&](const char* when) {
        RunAtOnce(r, b, between);
        EXPECT_TRUE(SameBytes(between, expectedB)) << when;
    };
    r.HologramsRemove4ImgInSteps(a[0], 0, result);
    atOnceGivesB("after step 0");
    CImage handed = a[1];
    r.HologramsRemove4ImgInSteps(std::move(handed), 1, result);
    atOnceGivesB("after step 1");
    r.HologramsRemove4ImgInSteps(a[2], 2, result);
    r.HologramsRemove4ImgInSteps(a[3], 3, result);
    EXPECT_TRUE(SameBytes(result, expectedA));
    atOnceGivesB("after step 3");
    r.HologramsRemove4ImgInSteps(a[3], 3, result);
    EXPECT_TRUE(SameBytes(result, expectedA)) << "step 3 repeated";
    r.HologramsRemove4ImgInSteps(b[1], 1, result);
    EXPECT_TRUE(SameBytes(result, expectedA)) << "step 1 out of order";
    RunSteps(r, b, result);
    EXPECT_TRUE(SameBytes(result, expectedB)) << "a fresh stepwise removal";
}
