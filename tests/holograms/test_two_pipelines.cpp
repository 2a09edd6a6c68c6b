/*
 * Runs the three separation methods of CHologramsRemove, called through a table of member
 * pointers, on pairs of shots and checks the results. The cases are identical shots, shots of
 * mismatched size or depth, tiny shots, two objects on two threads, and a generated two-shot
 * scene. In that scene, every method must leave less glare than either shot had. The tests check
 * pixels, the remover's public fields, and captured trace lines.
 */
#include <algorithm>
#include <array>
#include <string>
#include <thread>
#include <utility>

#include "imagelib/Trace.h"
#include "scene/TwoShotScene.h"
#include "holograms/test_support.h"

using namespace holo_test;
using TwoPipelines = holo_test::WithRemover;

namespace {

using Separation = void (CHologramsRemove::*)(CImage&, CImage&, CImage&, int, int);
// Indexed by method number minus one: method 1 is HologramsSeperation, 2 is HologramsSeperation2,
// 3 is HologramsSeperation3, and the loops below depend on this order.
const Separation kSeparations[3] = {&CHologramsRemove::HologramsSeperation, &CHologramsRemove::HologramsSeperation2,
                                    &CHologramsRemove::HologramsSeperation3};

}  // namespace

TEST_F(TwoPipelines, IdenticalShotsHaveNoGlareAndTakeImageTwo) {
    CImage image = RandomImage(150, 150, 24, 5, 90, 140), copy = image, unused;
    imagelib::TraceCapture trace;
    remover.HologramsSeperation(image, copy, unused, 0, 150);
    EXPECT_TRUE(SamePixels(image, copy));
    // The three values go into one array comparison so that a failure prints all of them together.
    EXPECT_EQ((std::array{remover.m_avDifVal, remover.m_avDelta, int{remover.m_holoPixels.GetSize()}}), (std::array{128, 0, 0}));
    ASSERT_FALSE(trace.Lines().empty());
    // The last trace line must show both pixel counts at 0 with the same two values; on failure it
    // is narrowed to std::string so it can be streamed.
    const std::wstring& last = trace.Lines().back();
    EXPECT_NE(last.find(L"[img1Pixels=      0 - img2Pixels=      0] [m_avDifVal=128 - m_avDelta=   0]"),
              std::wstring::npos) << std::string(last.begin(), last.end());
}

TEST_F(TwoPipelines, PyramidChoiceOfIdenticalShotsIsTheReconstruction) {
    CImage image = RandomImage(97, 83, 24, 6), copy = image, unused;
    remover.HologramsSeperation2(image, copy, unused, 0, 0);
    // Image two is collapsed by OwnCollapse before comparing, so image one must hold that collapse
    // rather than a plain copy.
    EXPECT_TRUE(SamePixels(image, OwnCollapse(copy)));
}

TEST_F(TwoPipelines, GrowingWithoutDocumentRowsCopiesImageTwo) {
    CImage image1 = RandomImage(90, 90, 24, 7), image2 = RandomImage(90, 90, 24, 8), unused;
    const CImage before = image2;
    remover.HologramsSeperation3(image1, image2, unused, 30, 70);  // 70 - 30 <= 40: no seeds
    // Both shots must equal image two's original pixels, and the seed list must stay empty.
    EXPECT_TRUE(SamePixels(image2, before) && SamePixels(image1, before) && remover.m_seedList.GetSize() == 0);
}

TEST_F(TwoPipelines, MismatchedShotsAreRefused) {
    // b has one row more than a, and grey has 8 bits, so each call below meets either a size
    // mismatch or a depth mismatch.
    CImage a = Solid(60, 60, {1, 2, 3}), b = Solid(60, 61, {1, 2, 3}), grey(60, 60, 8), unused;
    const CImage before = a;
    // Every method gets the mismatched pair; method 1 also gets the grey pair passed as both
    // shots.
    for (Separation separate : kSeparations) (remover.*separate)(a, b, unused, 0, 60);
    remover.HologramsSeperation(grey, grey, unused, 0, 60);
    EXPECT_TRUE(SamePixels(a, before) && b.GetHeight() == 61);
}

// Two objects on two threads at once: results equal those of one thread at a time.
TEST_F(TwoPipelines, ObjectsOnTwoThreadsAreIndependent) {
    const scene::Scene s = scene::GenerateTwoShotScene({240, 340, 3});
    CImage expected1 = s.shots[0], expected2 = s.shots[1], unused;
    CHologramsRemove reference;
    // The expected result comes from one object on this thread, before either worker thread
    // starts.
    reference.HologramsSeperation(expected1, expected2, unused, 0, 340);
    CImage a1 = s.shots[0], a2 = s.shots[1], b1 = s.shots[0], b2 = s.shots[1], u1, u2;
    // Each thread builds its own CHologramsRemove and writes only its own images, captured by
    // reference; both joins come before the checks so the writes are complete.
    std::thread first([&] { CHologramsRemove r; r.HologramsSeperation(a1, a2, u1, 0, 340); });
    std::thread second([&] { CHologramsRemove r; r.HologramsSeperation(b1, b2, u2, 0, 340); });
    first.join();
    second.join();
    EXPECT_TRUE(SamePixels(a1, expected1) && SamePixels(b1, expected1));
}

TEST_F(TwoPipelines, EveryPipelineLeavesLessGlareThanEitherShot) {
    const scene::Scene s = scene::GenerateTwoShotScene({480, 680, 2});
    const double shot1 = scene::GlareShare(s, s.shots[0]), shot2 = scene::GlareShare(s, s.shots[1]);
    // Stops the test if either shot's glare share is 0.2 or less.
    ASSERT_TRUE(shot1 > 0.2 && shot2 > 0.2);
    for (int method = 1; method <= 3; ++method) {
        // A fresh object per method, so fields set by one method's call cannot affect the next.
        CHologramsRemove fresh;
        CImage image1 = s.shots[0], image2 = s.shots[1], unused;
        (fresh.*kSeparations[method - 1])(image1, image2, unused, 0, 680);
        const double share = scene::GlareShare(s, image1);
        // Printed for inspection only; the psnr is not asserted.
        std::printf("method %d: glare share %.3f (shots %.3f, %.3f), psnr %.2f\n", method, share, shot1, shot2,
                    scene::Evaluate(s, image1).psnr);
        EXPECT_LT(share, std::min(shot1, shot2)) << method;
    }
}

// Shots too small for the windows and borders of the pipelines pass through without harm; the
// pyramid choice refuses them (64 rows or columns are too few for its levels), leaving both.
TEST_F(TwoPipelines, TinyShotsAreHandled) {
    // The sizes run from 1x1 up to shapes with exactly 64 rows or 64 columns, in both
    // orientations.
    for (const auto& [w, h] : {std::pair{1, 1}, {2, 3}, {5, 5}, {17, 9}, {70, 40}, {64, 100}, {100, 64}})
        for (int method = 1; method <= 3; ++method) {
            CHologramsRemove fresh;
            CImage a = RandomImage(w, h, 24, 40), b = RandomImage(w, h, 24, 41), unused;
            const CImage beforeA = a, beforeB = b;
            const bool growing = method == 3;  // its rows may lie anywhere
            imagelib::TraceCapture trace;
            (fresh.*kSeparations[method - 1])(a, b, unused, growing ? -100 : 0, growing ? 1000 : h);
            EXPECT_TRUE(a.GetWidth() == w && a.GetHeight() == h) << w << "x" << h << ", method " << method;
            // Only method 2 must leave both shots unchanged and emit exactly one trace line; the
            // other methods are checked only for keeping the size.
            EXPECT_TRUE(method != 2 || (SamePixels(a, beforeA) && SamePixels(b, beforeB) && trace.Lines().size() == 1u))
                << w << "x" << h;
        }
}
