/*
 * Tests CPyramid: how level sizes follow from the image, the refusals of Init and SetImage, and
 * the state machine that moves from PyrNone to PyrGaussian to PyrLaplacian and back through
 * ReconstructGaussian. Calls made out of order, or repeated, are expected to leave the levels
 * untouched. It also covers InsertPyramid, which halves positions per level, and copies that share
 * nothing with their source. The last test covers the trace line that RequireReducible writes.
 */
#include <gtest/gtest.h>

#include <array>
#include <cstdint>

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "common/TestImages.h"
#include "imagelib/Trace.h"
#include "pyramid/Pyramid.h"
#include "pyramid/PyramidLevelsInternal.h"

using testing_images::RandomImage;
using testing_images::SameBytes;

namespace {

// Calls the given CImage getter through a member-function pointer on each level in order.
std::vector<int> LevelSizes(const CPyramid& p, int (CImage::*size)() const) {
    std::vector<int> sizes;
    for (int k = 0; k < p.GetLevelsNum(); ++k) sizes.push_back((p.GetLevel(k).*size)());
    return sizes;
}

bool SameLevels(const CPyramid& a, const CPyramid& b) {
    bool same = a.GetLevelsNum() == b.GetLevelsNum();
    // Level counts are compared first; the loop stops at the first level whose bytes differ.
    for (int k = 0; same && k < a.GetLevelsNum(); ++k) same = SameBytes(a.GetLevel(k), b.GetLevel(k));
    return same;
}

}  // namespace

TEST(Pyramid, LevelSizes) {
    const CPyramid page(7, 2480, 3508, 1);
    // Each level is half the one above, rounded up: 877 gives 439, 155 gives 78.
    EXPECT_EQ(LevelSizes(page, &CImage::GetWidth), (std::vector<int>{2480, 1240, 620, 310, 155, 78, 39}));
    EXPECT_EQ(LevelSizes(page, &CImage::GetHeight), (std::vector<int>{3508, 1754, 877, 439, 220, 110, 55}));

    CPyramid narrow(8, RandomImage(101, 40, 24, 1));
    // A 4-pixel side halves to 2, and a 2-pixel side stays 2, so the last two levels are both 2
    // wide.
    EXPECT_EQ(LevelSizes(narrow, &CImage::GetWidth), (std::vector<int>{101, 51, 26, 13, 7, 4, 2, 2}));
    EXPECT_EQ(narrow.GetLevel(7).GetBitCount(), 24);
    narrow.MakeLaplacian();  // the 2-pixel levels are out of the reduce's range: skipped, not overrun
    narrow.ReconstructGaussian();
    EXPECT_EQ(narrow.GetStatus(), CPyramid::PyrGaussian);

    CPyramid p(5, 64, 48, 1);
    // Init with the same image size but a new level count replaces the 5 levels by 3.
    p.Init(64, 48, 1, 3);
    EXPECT_EQ(LevelSizes(p, &CImage::GetWidth), (std::vector<int>{64, 32, 16}));
    p.Init(64, 48, 1, 6);
    // Rounding up turns 3 into 2 at the sixth level.
    EXPECT_EQ(LevelSizes(p, &CImage::GetHeight), (std::vector<int>{48, 24, 12, 6, 3, 2}));
    EXPECT_EQ(p.GetLevel(5).GetBitCount(), 8);
}

TEST(Pyramid, InitKeepsPixelsWhenNothingChanges) {
    CPyramid p(3, RandomImage(40, 30, 8, 2));
    const CImage level1 = p.GetLevel(1);
    // Same geometry: level bytes are kept, but the status returns to PyrNone.
    p.Init(40, 30, 1, 3);
    EXPECT_TRUE(SameBytes(p.GetLevel(1), level1) && p.GetStatus() == CPyramid::PyrNone);
}

TEST(Pyramid, SetImageRefusesOtherDepthOrSize) {
    CPyramid p(3, RandomImage(40, 30, 24, 3));
    p.MakeGaussian();
    const CImage level0 = p.GetLevel(0);
    // Each image differs in depth, width or height from the 40x30 24-bit levels.
    for (auto [w, h, bits] : {std::array{40, 30, 8}, {41, 30, 24}, {40, 29, 24}})
        EXPECT_FALSE(p.SetImage(RandomImage(w, h, bits, 4))) << w << "x" << h << "x" << bits;
    // A refused SetImage leaves both the status and level 0 as they were.
    EXPECT_TRUE(p.GetStatus() == CPyramid::PyrGaussian && SameBytes(p.GetLevel(0), level0));
    EXPECT_FALSE(CPyramid().SetImage(level0));

    const CImage next = RandomImage(40, 30, 24, 5);
    EXPECT_TRUE(p.SetImage(next) && p.GetStatus() == CPyramid::PyrNone && SameBytes(p.GetLevel(0), next));
}

TEST(Pyramid, OperationsOutOfStateDoNothing) {
    CPyramid sized(4, 50, 50, 1);  // no image: neither build runs (a wrong Gaussian one would let the Laplacian run)
    sized.MakeGaussian();
    sized.MakeLaplacian();
    EXPECT_EQ(sized.GetStatus(), CPyramid::PyrNone);

    CPyramid p(4, RandomImage(50, 50, 24, 6));
    // The unary plus turns each captureless lambda into a plain function pointer, so both entries
    // share one type.
    for (auto repeated : {+[](CPyramid& q) { q.MakeLaplacian(); }, +[](CPyramid& q) { q.ReconstructGaussian(); }}) {
        repeated(p);
        const CPyramid once = p;
        // A second MakeLaplacian, or a second ReconstructGaussian, must not change any level.
        repeated(p);
        EXPECT_TRUE(SameLevels(p, once));
    }

    const CImage image = RandomImage(30, 20, 8, 7);
    // With one level there is no detail level, so the round trip returns the image byte for byte,
    // with nothing added.
    CPyramid single(1, image);
    single.MakeGaussian();
    EXPECT_EQ(single.GetStatus(), CPyramid::PyrGaussian);
    single.MakeLaplacian();
    EXPECT_EQ(single.GetStatus(), CPyramid::PyrLaplacian);
    single.ReconstructGaussian();
    EXPECT_EQ(single.GetStatus(), CPyramid::PyrGaussian);
    EXPECT_TRUE(SameBytes(single.GetLevel(0), image));

    // A state reached through ForceType that the normal sequence never produces.
    CPyramid empty;
    empty.ForceType(CPyramid::PyrGaussian);
    CPyramid copy;
    imagelib::TraceCapture capture;
    empty.MakeLaplacian(&copy);
    empty.MakeLaplacian();
    // Both refused calls leave the status at PyrGaussian and the copy empty, and each writes one
    // trace line.
    EXPECT_TRUE(empty.GetStatus() == CPyramid::PyrGaussian && copy.GetLevelsNum() == 0 && capture.Lines().size() == 2u);
    CPyramid zeroLevels(0, 8, 8, 3);  // levels allocated, none of them
    zeroLevels.ForceType(CPyramid::PyrGaussian);
    zeroLevels.MakeLaplacian(&copy);
    EXPECT_EQ(copy.GetLevelsNum(), 0);
}

// Detail levels carry 128 as zero while the collapse takes away 127: every level adds one.
TEST(Pyramid, ReconstructionAddsOnePerLevel) {
    for (int bits : {8, 24}) {
        const int levels = 5;
        const CImage image = RandomImage(71, 52, bits, 8, 100, 150);
        CPyramid p(levels, image), gaussian;
        // The Gaussian levels go to `gaussian`, which keeps the status PyrNone while holding the
        // image as level 0.
        p.MakeLaplacian(&gaussian);
        EXPECT_TRUE(gaussian.GetStatus() == CPyramid::PyrNone && SameBytes(gaussian.GetLevel(0), image));
        p.ReconstructGaussian();
        testing_images::ForEachPixel(p.GetLevel(0), [&](int x, int y, uint8_t* pixel) {
            // Five levels add 4 to every channel of the image.
            for (int c = 0; c < bits / 8; ++c) ASSERT_EQ(pixel[c], image.GetPtrXY(x, y)[c] + levels - 1) << x << "," << y;
        });
        // The Gaussian copy holds what MakeGaussian gives.
        CPyramid again(levels, image);
        again.MakeGaussian();
        for (int k = 1; k < levels; ++k) EXPECT_TRUE(SameBytes(gaussian.GetLevel(k), again.GetLevel(k)));
    }
}

TEST(Pyramid, InsertPyramidHalvesThePosition) {
    CPyramid target(3, 64, 48, 1), same(3, 64, 48, 1), src(3, 20, 16, 1);
    for (int k = 0; k < 3; ++k) src.GetLevel(k).Set(static_cast<uint8_t>(10 + k));
    const CPyramid untouched = target;
    // A source as large as the target is refused, as is a negative x.
    EXPECT_FALSE(target.InsertPyramid(same, 0, 0));
    EXPECT_FALSE(target.InsertPyramid(src, -1, 0));
    // A position near the largest int must not wrap round into one that fits: refused, and no
    // level of the target written (under UBSan the wrap itself is a finding).
    for (const auto& [x, y] : {std::pair{INT32_MAX - 5, 0}, std::pair{0, INT32_MAX - 5}, std::pair{INT32_MAX, INT32_MAX}}) {
        EXPECT_FALSE(target.InsertPyramid(src, x, y)) << x << "," << y;
        for (int k = 0; k < 3; ++k) EXPECT_TRUE(SameBytes(target.GetLevel(k), untouched.GetLevel(k))) << "level " << k;
    }
    // A source with 2 levels against the target's 3 is refused, and so is a mask with too few
    // levels.
    EXPECT_FALSE(target.InsertPyramid(CPyramid(2, 20, 16, 1), 5, 3));
    CPyramid shortMask(2, 20, 16, 1);
    EXPECT_FALSE(target.InsertPyramid(src, 5, 3, &shortMask));

    ASSERT_TRUE(target.InsertPyramid(src, 5, 3));
    // Each probe is {level, x, y, value}: offset (5, 3) becomes (2, 1) on level 1 and (1, 0) on
    // level 2, halved and truncated; each source level k holds 10 + k.
    const int probes[][4] = {{0, 5, 3, 10}, {0, 4, 3, 0}, {1, 2, 1, 11}, {1, 1, 1, 0}, {1, 2, 0, 0}, {2, 1, 0, 12}, {2, 0, 0, 0}};
    for (auto [k, x, y, v] : probes) EXPECT_EQ(target.GetLevel(k).GetPtrXY(x, y)[0], v) << k << ": " << x << "," << y;

    CPyramid mask(3, 20, 16, 1), masked(3, 64, 48, 1);
    for (int k = 0; k < 3; ++k) mask.GetLevel(k).GetPtrXY(0, 0)[0] = 1;
    ASSERT_TRUE(masked.InsertPyramid(src, 5, 3, &mask));
    // A non-zero mask byte at the source's (0, 0) keeps that target pixel at 0, while its
    // neighbour gets the source's 10.
    EXPECT_TRUE(masked.GetLevel(0).GetPtrXY(5, 3)[0] == 0 && masked.GetLevel(0).GetPtrXY(6, 3)[0] == 10);
}

TEST(Pyramid, CopiesAreIndependent) {
    const CImage image = RandomImage(60, 45, 24, 9);
    auto source = std::make_unique<CPyramid>(4, image);
    source->MakeLaplacian();
    CPyramid copy(*source), assigned;
    assigned = *source;
    // With the source gone, both copies must still hold their own levels.
    source.reset();
    EXPECT_EQ(copy.GetStatus(), CPyramid::PyrLaplacian);
    copy.ReconstructGaussian();
    assigned.GetLevel(1).Set(0);
    assigned.ReconstructGaussian();
    CPyramid fresh(4, image);
    fresh.MakeLaplacian();
    fresh.ReconstructGaussian();
    EXPECT_TRUE(SameBytes(copy.GetLevel(0), fresh.GetLevel(0)));
    // Zeroing a detail level of the assigned copy changes its collapse, and the other copy does
    // not see it.
    EXPECT_FALSE(SameBytes(assigned.GetLevel(0), fresh.GetLevel(0)));

    CPyramid empty;
    copy = empty;
    // Assigning a default pyramid drops every level but leaves the channel count at 3.
    EXPECT_TRUE(copy.GetLevelsNum() == 0 && copy.GetChannels() == 3);
}

TEST(Pyramid, RefusesUnusableGeometry) {
    CPyramid p;
    p.Init(0, 10, 1, 3);
    p.Init(10, 10, 2, 3);
    p.Init(10, 10, 1, -1);
    p.Init(CImage(10, 10, 16), 3);
    // A zero width, 2 channels, -1 levels and a 16-bit image are all refused, leaving no levels.
    EXPECT_EQ(p.GetLevelsNum(), 0);
    CPyramid own(3, RandomImage(30, 30, 8, 10));
    // The 15x15 source is level 1 of the pyramid being re-initialised, and the result must still
    // take its size.
    own.Init(own.GetLevel(1), 2);  // an image of its own, freed by the level-count change
    EXPECT_TRUE(own.GetLevel(0).GetWidth() == 15 && own.GetLevelsNum() == 2);
}

// Seven levels need 65 pixels a side: 64 halves to 2 before the last reduction.
TEST(RequireReducible, PassesSilentlyOrNamesTheSizeAndLevels) {
    struct Case {
        int width, height, levels;
        const wchar_t* line;  // null: accepted
    };
    const Case cases[] = {
        {65, 65, 7, nullptr},
        {64, 65, 7, L"Op: refused, 64x65 is too small for 7 pyramid levels\n"},
        {65, 64, 7, L"Op: refused, 65x64 is too small for 7 pyramid levels\n"},
        {1, 1, 1, nullptr},
    };
    for (const Case& c : cases) {
        imagelib::TraceCapture capture;
        // The image is 24-bit; only its width, height and the level count are varied.
        const bool accepted = varnoth::pyramid::RequireReducible(L"Op", CImage(c.width, c.height, 24), c.levels);
        EXPECT_EQ(accepted, c.line == nullptr) << c.width << "x" << c.height;
        const std::vector<std::wstring> expected =
            c.line ? std::vector<std::wstring>{c.line} : std::vector<std::wstring>{};
        // An accepted size writes no trace line; a refused one writes exactly one, naming the
        // caller, the size and the level count.
        EXPECT_EQ(capture.Lines(), expected) << c.width << "x" << c.height;
    }
}
