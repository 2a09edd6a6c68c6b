#include <span>

#include "holograms/fourshot/FourImageStepsInternal.h"
#include "holograms/test_support.h"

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
