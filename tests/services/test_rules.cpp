// The operation layer's argument rules and refusals, once for both front ends (each message as the
// tool or the module spells its arguments), and the glare method tables.
#include <gtest/gtest.h>

#include <cfloat>
#include <climits>
#include <cmath>
#include <functional>
#include <string>

#include "common/TestImages.h"
#include "services/CodeWords.h"
#include "services/Correlation.h"
#include "services/Files.h"
#include "services/FusionRules.h"
#include "services/GlareMethods.h"
#include "services/HologramRules.h"
#include "services/ImageOperations.h"
#include "services/WarpRules.h"

namespace {

using testing_images::RandomImage;
// Front picks how a refusal spells the arguments it names: kTool gives the tool's options ("--rows
// must ...") and kPy the module's keywords ("rows must ..."), as the paired cases below show.
constexpr Front kTool = Front::Tool, kPy = Front::Python;
// The names handed over with images; a refusal about one image begins with its name, as the "a:"
// and "map:" messages below show.
const std::string kA = "a", kB = "b", kMap = "map";

// 40 x 36 colour noise, the size of the front ends' test images.
CImage Noise(int seed = 1, int width = 40, int height = 36, int bits = 24) {
    // The same seed, size and depth always give the same picture, so a later test can compare an
    // image against a fresh Noise(3) to show it was left unchanged.
    return RandomImage(width, height, bits, seed);
}

// Each case pairs part of the expected message with a call that must throw Refusal. Matching is by
// substring, so a fragment needs only the distinctive part of the message.
TEST(ServiceRules, BadArgumentsAreRefusedWithTheirMessage) {
    // small is half as wide (20 x 36) for the size mismatches, and grey is the 8-bit image the
    // Correlate cases use.
    CImage a = Noise(1), b = Noise(2), grey = Noise(3, 40, 36, 8), small = Noise(4, 20, 36);
    const NamedImage map{small, kMap};
    // Calls that use the local images capture them by reference ([&]); the others need nothing but
    // constants.
    const struct {
        std::string message;
        std::function<void()> call;
    } cases[] = {
        {"unknown --method 'best' (use pyramid|", [] { RequireFourImageMethod("best", kTool); }},
        {"unknown --four-method 'x'", [] { RequireFourImageMethod("x", kTool, "four_method"); }},
        {"report=True needs method='robust' (got 'steps': it keeps no record",
         [] { RequireReportingMethod(*FindFourImageMethod("steps"), "report=True needs", kPy); }},
        {"--report and --mask need --method robust (got 'detect'",
         [] { RequireReportingMethod(*FindTwoImageMethod("detect"), "--report and --mask need", kTool); }},
        {"the shots must be at least 16 x 16 pixels (got 15 x 36)", [] { RequireTwoShotSize(15, 36); }},
        {"--rows must satisfy 0 <= top < bottom <= 36 (got 5:200)", [] { RequireRows(5, 200, 36, kTool); }},
        {"rows must satisfy 0 <= top < bottom <= 40 (got -1:20)", [] { RequireRows(-1, 20, 40, kPy); }},
        {"--direction must be 'h', 'v' or 'both' (got 'x')", [] { RequireEdgeOptions({10, 6, "x"}, kTool); }},
        {"border must be at least 6, the reach", [] { RequireEdgeOptions({10, 5, "h"}, kPy); }},
        {"--threshold must be 0 to 255", [] { RequireEdgeOptions({256, 6, "v"}, kTool); }},
        {"--border leaves nothing of the shots", [&] { MapEdges(a, b, {10, 18, "both"}, kTool); }},
        {"border leaves nothing of the shots", [&] { MapEdges(a, b, {10, 1500000000, "both"}, kPy); }},
        {"--levels must be 1 to 30 (got 31)", [] { RequireFusionLevels(31, kTool); }},
        {"--map and --negate cannot be combined", [] { RequireMapOrNegate(true, true, kTool); }},
        {"a: 40 x 36 is too small for 6 levels (needs more than 64 pixels both ways)",
         [&] { FuseTwo({a, kA}, {b, kB}, nullptr, 6, false); }},
        {"both ways and at least 101 x 101)", [&] { FuseTwo({a, kA}, {b, kB}, nullptr, 3, true); }},
        {"map: the map is 20 x 36, the images 40 x 36", [&] { FuseTwo({a, kA}, {b, kB}, &map, 3, false); }},
        {"map: 20 x 36 is too small for 5 levels", [&] { StitchFour({map, map, map, map}, {}, 5); }},
        {"--offsets must be whole numbers from -1000000 to 1000000",
         [] { RequireStitchOffsets({NAN, 0, 0, 0, 0, 0, 0, 0}, kTool); }},
        {"offsets must be whole numbers", [] { RequireStitchOffsets({0, 0, 0, 0, 0, 0, 1e300, 0}, kPy); }},
        {"--centre must hold finite numbers within float range", [] { RequireFloats({1e39, 0}, "centre", kTool); }},
        {"--scale must be two whole sizes from 1 to 65535", [] { RequireWarpScale(0, 5, kTool); }},
        {"--scale: the output would be about 60000 x 60000 pixels (at most 65535 a side, 268435456 in all)",
         [] { RequireWarpScale(60000, 60000, kTool); }},
        {"--matrix with --fit: the output would be",
         [&] { RequireFittedWarpSize({0.001f, 0, 0, 0, 0.001f, 0}, a, "--matrix with --fit"); }},
        {"--columns needs x0 < x1", [] { RequireSeamColumns(39, 0, kTool); }},
        {"columns needs x0 < x1", [] { RequireSeamColumns(0, 2e7, kPy); }},
        {"angle must be a finite number", [] { RequireFiniteAngle(INFINITY, kPy); }},
        {"--radius must be 0 to 100", [&] { Correlate(grey, kA, grey, {20, 18}, {}, 101, 7, kTool); }},
        {"window must be 0 to 1000", [&] { Correlate(grey, kA, grey, {20, 18}, {}, 10, 1001, kPy); }},
        {"point + shift must stay within 32-bit integers",
         [&] { Correlate(grey, kA, grey, {INT_MAX, 18}, {1, 0}, 2, 3, kPy); }},
        {"the window of half-size 3 around point + shift = (2,2) does not fit in a (40x36)",
         [&] { Correlate(grey, kA, grey, {2, 2}, {}, 2, 3, kPy); }},
        {"the codes cannot be built: the code tree would be deeper than 31 levels",
         [] { BuildHuffmanTable({INT_MAX, 5}); }},
        {"a: does not fit into small at that position", [&] { InsertInto({a, kA}, small, "small", {}, nullptr); }},
        {"missing.png: ", [] { LoadImageFile("missing.png"); }},
        {"'cut\\0tail.png': not a file name", [&] { SaveImageFile(a, std::string("cut\0tail.png", 12)); }},
        {"no/such/folder/x.png: ", [&] { SaveImageFile(a, "no/such/folder/x.png"); }},
    };
    // SCOPED_TRACE labels any failure with the case's message. A call that returns normally fails
    // as "accepted", and a Refusal whose text lacks the fragment fails with its full text shown.
    // Any other exception type is not caught here.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.message);
        try {
            c.call();
            ADD_FAILURE() << "accepted";
        } catch (const Refusal& refusal) {
            EXPECT_NE(std::string(refusal.what()).find(c.message), std::string::npos) << refusal.what();
        }
    }
}

// The tables name each method once, and each four-shot method composes its own result.
TEST(GlareMethods, EveryMethodIsFoundByItsNameAndComposesItsOwnResult) {
    // Find returns the address of a table entry. If two entries shared a name, the later one would
    // get back the earlier one's address and fail, so this checks that each name appears once.
    for (const FourImageMethod& m : FourImageMethods()) EXPECT_EQ(FindFourImageMethod(m.name), &m);
    for (const TwoImageMethod& m : TwoImageMethods()) EXPECT_EQ(FindTwoImageMethod(m.name), &m);
    // Four distinct 66 x 65 shots, a size every method composes here, unlike the 5 x 5 sets
    // refused further down.
    CImage shots[4];
    for (int k = 0; k < 4; ++k) shots[k] = Noise(k + 1, 66, 65);
    const CImage* const order[4] = {&shots[0], &shots[1], &shots[2], &shots[3]};
    std::vector<CImage> results;
    for (const FourImageMethod& m : FourImageMethods()) {
        CImage result;
        // An empty string means the method composed; any other text is its refusal. ASSERT stops
        // the test so no empty result gets compared.
        ASSERT_EQ(RunFourImageMethod(m, order, result), "") << m.name;
        // Each result is checked against every earlier one, so two methods giving identical pixels
        // fail under the later method's name.
        for (const CImage& other : results) EXPECT_FALSE(testing_images::SamePixels(result, other)) << m.name;
        results.push_back(result);
    }
}

// A set the steps method refuses, after a set it composed with the same remover, is refused for
// the reason of the first shot refused, whether the shots are lent or handed over one a step
// (not for a later step's being out of order, nor a size left from the set before).
TEST(GlareMethods, StepsRefuseASetForItsFirstRefusedShot) {
    // The steps method must be in the table, or this dereference fails before any case runs.
    const FourImageMethod& steps = *FindFourImageMethod("steps");
    // otherShot -1 leaves every shot the same size; otherwise the shot at that index gets width
    // otherWidth. In the second case shot 2 is 65 wide among 66 x 65 shots, so the reason names
    // the 65x65 step image.
    struct Case { const char* what; int width, height, otherShot, otherWidth; const char* reason; };
    const Case cases[] = {
        {"too small", 5, 5, -1, 0, "5x5 is too small for 7 pyramid levels"},
        {"a narrower left shot", 66, 65, 2, 65, "the step image is 65x65"},
    };
    for (const Case& c : cases) {
        // page is a valid 66 x 65 set composed first, so each remover holds state from a
        // successful set. kept holds the buffers that the handed-over path reuses.
        CImage page[4], shots[4], kept[4];
        for (int k = 0; k < 4; ++k) {
            page[k] = Noise(k + 1, 66, 65);
            shots[k] = Noise(k + 5, k == c.otherShot ? c.otherWidth : c.width, c.height);
        }
        const CImage* const pageOrder[4] = {&page[0], &page[1], &page[2], &page[3]};
        const CImage* const order[4] = {&shots[0], &shots[1], &shots[2], &shots[3]};
        const ShotReader read = [&](int i, CImage& shot) { shot = shots[i]; };
        CHologramsRemove lentRemover, handedRemover;
        CImage lentResult, handedResult;
        // These two runs only prime the removers, one through lent shots and one through shots
        // read on demand. Both must succeed.
        ASSERT_EQ(RunFourImageMethod(steps, pageOrder, lentResult, nullptr, &lentRemover), "");
        ASSERT_EQ(RunFourImageMethodOnShotsRead(
                      steps, [&](int i, CImage& shot) { shot = page[i]; }, kept, handedResult, nullptr,
                      &handedRemover),
                  "");
        // The results are cleared so that the IsEmpty check below shows the refused runs wrote
        // nothing, rather than an image left over from the priming runs.
        lentResult = CImage(), handedResult = CImage();
        // The same remover is reused, so the refusal must come from this set's own first bad shot
        // and not from a size remembered from page.
        const std::string lent = RunFourImageMethod(steps, order, lentResult, nullptr, &lentRemover);
        const std::string handed = RunFourImageMethodOnShotsRead(steps, read, kept, handedResult, nullptr, &handedRemover);
        EXPECT_NE(lent.find(c.reason), std::string::npos) << c.what << ": " << lent;
        EXPECT_NE(handed.find(c.reason), std::string::npos) << c.what << ": " << handed;
        EXPECT_TRUE(lentResult.IsEmpty() && handedResult.IsEmpty()) << c.what;
    }
}

// Shots read on demand and handed over compose what the same shots lent do, for every method,
// with the read buffers and the remover kept from one set to the next (as a batch job keeps
// them) and for shots too small to compose (the same refusal); each shot is read once, in order.
TEST(GlareMethods, ShotsReadAndHandedOverComposeAsShotsLent) {
    // The third set is too small to compose, so both paths must return the same refusal and leave
    // their results equally empty.
    struct Set { const char* what; int width, height, seed; };
    const Set sets[] = {{"a page", 66, 65, 10}, {"another page", 66, 65, 20}, {"too small", 5, 5, 30}};
    for (const FourImageMethod& m : FourImageMethods()) {
        // kept, handedResult and remover live across all three sets of one method, as a batch job
        // would keep them. lentRemover does the same for the lent path.
        CImage kept[4], handedResult;
        CHologramsRemove remover, lentRemover;
        for (const Set& set : sets) {
            CImage shots[4];
            for (int k = 0; k < 4; ++k) shots[k] = Noise(set.seed + k, set.width, set.height);
            const CImage* const order[4] = {&shots[0], &shots[1], &shots[2], &shots[3]};
            CImage lentResult;
            const std::string lentRefusal = RunFourImageMethod(m, order, lentResult, nullptr, &lentRemover);
            std::vector<int> reads;
            // The reader records each index it is asked for, so the order and count of reads can
            // be checked afterwards.
            const ShotReader read = [&](int i, CImage& shot) {
                reads.push_back(i);
                shot = shots[i];
            };
            // This is reset each set so the byte comparison reflects this set's output alone.
            handedResult = CImage();
            EXPECT_EQ(RunFourImageMethodOnShotsRead(m, read, kept, handedResult, nullptr, &remover), lentRefusal)
                << m.name << ", " << set.what;
            EXPECT_TRUE(testing_images::SameBytes(handedResult, lentResult)) << m.name << ", " << set.what;
            // Exactly one read per shot, in the order 0 to 3, whether the set composes or is
            // refused.
            EXPECT_EQ(reads, (std::vector<int>{0, 1, 2, 3})) << m.name << ", " << set.what;
        }
    }
}

// A refused two-shot call reports the library's reason; identical shots through the robust
// methods come back as they are, which is a result, not a refusal.
TEST(GlareMethods, OnlyAnUntouchedOutputIsARefusal) {
    // At 40 x 36 the pyramid method refuses the pair, and the library's reason contains "too
    // small".
    CImage first = Noise(1), second = Noise(2);
    EXPECT_NE(RunTwoImageMethod(*FindTwoImageMethod("pyramid"), first, second, 0, 36).find("too small"),
              std::string::npos);
    // copy starts as a copy of same, so the robust method gets two identical shots.
    CImage same = Noise(3), copy = same, composed;
    EXPECT_EQ(RunTwoImageMethod(*FindTwoImageMethod("robust"), same, copy, 0, 36), "");
    // Comparing with a fresh Noise(3) shows that the identical pair came back unchanged yet
    // counted as a result, with no refusal.
    EXPECT_TRUE(testing_images::SamePixels(same, Noise(3)));
    const CImage* const four[4] = {&copy, &copy, &copy, &copy};
    // Four pointers to one shot compose to that same shot.
    EXPECT_EQ(RunFourImageMethod(*FindFourImageMethod("robust"), four, composed), "");
    EXPECT_TRUE(testing_images::SamePixels(composed, copy));
    // Passing a report to a method other than robust is refused, and the message contains "only
    // robust".
    CaptureReport report;
    EXPECT_NE(RunTwoImageMethod(*FindTwoImageMethod("votes"), first, second, 0, 36, &report).find("only robust"),
              std::string::npos);
}

}  // namespace
