#include <gtest/gtest.h>

#include <climits>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <random>

#include "common/TestImages.h"
#include "imagelib/CImage.h"

using namespace testing_images;

TEST(CImage, RowsAreBottomUpWithSpansPaddedToFourBytes) {
    struct Case { int w, bits, span; } cases[] = {{5, 8, 8}, {5, 24, 16}, {3, 16, 8}, {4, 24, 12}, {40000, 24, 120000}};
    for (const Case& c : cases) {
        CImage img(c.w, 3, c.bits);
        EXPECT_EQ(img.GetSpan(), c.span);
        EXPECT_EQ(img.GetSize(), static_cast<size_t>(c.span) * 3);
        EXPECT_EQ(img.GetPtrXY(0, 0), img.GetBits() + 2 * c.span);
        EXPECT_EQ(img.GetPtrXY(1, 2), img.GetBits() + c.bits / 8);
        EXPECT_EQ(img.GetPtrXY(0, 1) - img.GetPtrXY(0, 2), c.span);
    }
}

// Reallocating gives zero pixels of the new shape, or refuses (sizes whose bytes do not fit an
// int, or bits other than 8, 16 and 24) and leaves the image as it was.
TEST(CImage, ReallocatedPixelsAreZeroAndRefusalsKeepThePixels) {
    struct Case { int w, h, bits; bool accepted; } cases[] = {{9, 4, 8, true}, {4, 4, 32, false},
        {4, 9, 8, true} /* the same number of bytes, another shape */, {INT_MAX, 2, 8, false},
        {70000, 70000, 16, false}, {40000, 1, 24, true} /* large but addressable */};
    CImage img(7, 5, 24);
    for (size_t i = 0; i < img.GetSize(); ++i) ASSERT_EQ(img.GetBits()[i], 0);
    for (const Case& c : cases) {
        img.Set(77);
        const CImage before = img;
        ASSERT_EQ(img.Reallocate(c.w, c.h, c.bits), c.accepted) << c.w << "x" << c.h << "x" << c.bits;
        EXPECT_TRUE(SameBytes(img, c.accepted ? CImage(c.w, c.h, c.bits) : before)) << c.w << "x" << c.h;
    }
}

TEST(CImage, CopiesAreDeepAndMovesTransferThePixels) {
    CImage a = RandomImage(6, 4, 24, 1);
    CImage b(a);
    CImage c;
    c = a;
    a.Set(0);
    EXPECT_EQ(b.GetPtrXY(5, 3)[2], c.GetPtrXY(5, 3)[2]);
    EXPECT_FALSE(SamePixels(a, b));
    const unsigned char* pixels = b.GetBits();
    CImage d(std::move(b));
    EXPECT_EQ(d.GetBits(), pixels);
    EXPECT_TRUE(b.IsEmpty());
    EXPECT_TRUE(SamePixels(c, d));
    const CImage empty;
    d = empty;  // assigning an empty image empties the target
    EXPECT_TRUE(d.IsEmpty());
    EXPECT_EQ(d.GetWidth(), 0);
}

TEST(CImage, QuarterTurnsMovePixelsAndTurnBack) {
    for (int bits : {8, 16, 24}) {
        const CImage original = RandomImage(5, 3, bits, 2);
        const int bpp = bits / 8;
        CImage turned = original;
        turned.Rotate90ClockWise(3);
        ASSERT_EQ(turned.GetWidth(), 3);
        ASSERT_EQ(turned.GetHeight(), 5);
        for (int y = 0; y < 3; ++y)
            for (int x = 0; x < 5; ++x)
                ASSERT_EQ(std::memcmp(turned.GetPtrXY(y, 5 - 1 - x), original.GetPtrXY(x, y), bpp), 0);
        turned.Rotate90ClockWise(1);
        EXPECT_TRUE(SamePixels(turned, original)) << bits;
        turned.Rotate90ClockWise(2);
        turned.Rotate90ClockWise(-2);
        EXPECT_TRUE(SamePixels(turned, original)) << bits;
    }
}

TEST(CImage, RotateKeepsSizeAndFillsUncoveredCorners) {
    CImage img(21, 11, 8);
    img.Set(40);
    img.Rotate(45.0f, 255, 0.0f);
    EXPECT_EQ(img.GetWidth(), 21);
    EXPECT_EQ(img.GetPtrXY(0, 0)[0], 255);
    EXPECT_EQ(img.GetPtrXY(10, 5)[0], 40);
}

// Sizes, lines and angles at the edges of what the types hold.

namespace {

// The incremental walk the closed form replaces, in 64 bits; the oracle for lines whose
// endpoints are near enough for it to finish.
void WalkedLine(CImage& img, int64_t x0, int64_t y0, int64_t x1, int64_t y1, unsigned char v) {
    const int64_t dx = std::llabs(x1 - x0), sx = x0 < x1 ? 1 : -1;
    const int64_t dy = -std::llabs(y1 - y0), sy = y0 < y1 ? 1 : -1;
    int64_t err = dx + dy;
    for (;;) {
        if (x0 >= 0 && x0 < img.GetWidth() && y0 >= 0 && y0 < img.GetHeight())
            for (int b = 0; b < img.GetBitCount() / 8; ++b) img.GetPtrXY(int(x0), int(y0))[b] = v;
        if (x0 == x1 && y0 == y1) break;
        const int64_t e2 = 2 * err;
        if (e2 >= dy) err += dy, x0 += sx;
        if (e2 <= dx) err += dx, y0 += sy;
    }
}

}  // namespace

TEST(CImageLimits, SizesWhoseBytesDoNotFitAreRefused) {
    CImage wide(715827883, 1, 24);  // 3 * width overflows 32 bits
    EXPECT_TRUE(wide.IsEmpty());
    wide.Line(0, 0, 10, 0, 255);  // no pixels: nothing written
}

TEST(CImageLimits, LineMatchesTheWalkAndClipsFarEndpointsCheaply) {
    std::mt19937 rng(4);
    std::uniform_int_distribution<int> coordinate(-40, 60);
    for (int bits : {8, 16, 24}) {
        for (int i = 0; i < 3000; ++i) {
            const int x0 = coordinate(rng), y0 = coordinate(rng), x1 = coordinate(rng), y1 = coordinate(rng);
            CImage drawn(23, 17, bits), walked(23, 17, bits);
            drawn.Line(x0, y0, x1, y1, 200);
            WalkedLine(walked, x0, y0, x1, y1, 200);
            ASSERT_TRUE(SamePixels(drawn, walked)) << x0 << "," << y0 << " - " << x1 << "," << y1;
        }
    }
    // Endpoints whose differences overflow 32 bits; the walk in 64 bits would take 2^32 steps
    // for the first, so the oracle is the same line between nearer endpoints on the same ray.
    CImage far(30, 20, 8), near(30, 20, 8);
    far.Line(INT_MIN, 5, INT_MAX, 5, 1);
    near.Line(-100, 5, 100, 5, 1);
    EXPECT_TRUE(SamePixels(far, near));
    far.Line(INT_MIN, INT_MIN, INT_MAX, INT_MAX, 2);  // the diagonal through (0, 0)
    near.Line(-100, -100, 100, 100, 2);
    EXPECT_TRUE(SamePixels(far, near));
    CImage outside(30, 20, 24);
    outside.Line(INT_MAX, INT_MIN, INT_MAX, INT_MAX, 7);  // a column far to the right
    outside.Line(-1000000000, -5, 1000000000, -5, 7);     // a row above
    EXPECT_TRUE(SamePixels(outside, CImage(30, 20, 24)));
}

TEST(CImageLimits, RotateByNoOrANonFiniteAngleLeavesTheImage) {
    const CImage original = RandomImage(9, 7, 24, 2);
    for (float angle : {0.0f, std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(),
                        -std::numeric_limits<float>::infinity()}) {
        CImage img(original);
        img.Rotate(angle, 0, 0.0f);
        EXPECT_TRUE(SamePixels(img, original)) << angle;
    }
    CImage huge(original);
    huge.Rotate(3.0e38f, 0, 0.0f);  // finite: turned, with every sample inside the arithmetic
    EXPECT_EQ(huge.GetWidth(), 9);
}
