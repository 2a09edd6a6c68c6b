/*
 * Checks WarpRadial and WarpRadialAndScale against results worked out by hand. With zero
 * coefficients the images are copied; a positive first coefficient leaves white gaps but keeps the
 * centre; doubling the size interpolates between source pixels. Bad inputs are refused without
 * writing. The fast path must match the Plain kernel on every SIMD target, at one or two threads,
 * and when the source is also the destination.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "geometry/Geometry.h"
#include "geometry/GeometryInternal.h"
#include "common/TestImages.h"
#include "imagelib/Trace.h"
#include "imagelib/Parallel.h"
#include "common/SimdTargets.h"

using testing_images::RandomImage;
using testing_images::SamePixels;
using testing::Contains;

namespace {
// Five zero coefficients are the neutral input. The failure messages below call the first one k1.
const float kNoDistortion[5] = {0, 0, 0, 0, 0};
}

TEST(WarpRadial, ZeroCoefficientsCopyAnEvenSizedImage) {
    for (int bits : {8, 24}) {
        const CImage src = RandomImage(16, 10, bits, 1);
        CImage dst(16, 10, bits);
        // The && joins the returned flag and the pixel comparison into one expectation, so a
        // refused call also fails the test.
        EXPECT_TRUE(WarpRadial(kNoDistortion, src, dst) && SamePixels(dst, src)) << bits;
    }
}

TEST(WarpRadial, PositiveK1LeavesWhiteGapsAndKeepsTheCentre) {
    // The source values stay within 0 to 249, so any 255 in the destination can only be fill,
    // never copied content.
    const CImage src = RandomImage(40, 30, 24, 2, 0, 249);  // no 255 in the source
    CImage dst(40, 30, 24);
    const float barrel[5] = {0.3f, 0, 0, 0, 0};
    ASSERT_TRUE(WarpRadial(barrel, src, dst));
    int white = 0;
    testing_images::ForEachPixel(dst, [&](int, int, unsigned char* p) { white += p[0] == 255; });
    EXPECT_GT(white, 0);
    // Pixel (20, 15) is the centre of the 40×30 image, where the radius is zero and the barrel
    // term has nothing to move.
    for (int c = 0; c < 3; ++c) EXPECT_EQ(dst.GetPtrXY(20, 15)[c], src.GetPtrXY(20, 15)[c]);
}

TEST(WarpRadial, RefusesMismatchedImagesWithoutWriting) {
    const CImage src = RandomImage(8, 8, 8, 1);
    CImage dst = RandomImage(8, 9, 8, 3);
    const CImage before(dst);
    // The heights differ by one row. A refusal must leave the destination identical to its earlier
    // copy.
    EXPECT_TRUE(!WarpRadial(kNoDistortion, src, dst) && SamePixels(dst, before));
    CImage labels(8, 8, 16), labelsOut(8, 8, 16);
    // Sizes match here, but 16-bit images are still refused.
    EXPECT_FALSE(WarpRadial(kNoDistortion, labels, labelsOut));
}

TEST(WarpRadialAndScale, ZeroCoefficientsReproduceAllButTheLastColumnAndRow) {
    const CImage src = RandomImage(16, 8, 24, 1);
    CImage dst(16, 8, 24);
    ASSERT_TRUE(WarpRadialAndScale(kNoDistortion, src, dst));
    for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 16; ++x)
            for (int c = 0; c < 3; ++c) {
                // With no distortion, the last column (x = 15) and the last row (y = 7) come out
                // white (255); every other pixel equals the source.
                const int expected = (x == 15 || y == 7) ? 255 : src.GetPtrXY(x, y)[c];
                ASSERT_EQ(dst.GetPtrXY(x, y)[c], expected) << x << "," << y;
            }
}

TEST(WarpRadialAndScale, TwiceTheSizeInterpolatesBetweenSourcePixels) {
    const CImage src = RandomImage(8, 4, 8, 1);
    CImage dst(16, 8, 8);
    ASSERT_TRUE(WarpRadialAndScale(kNoDistortion, src, dst));
    auto s = [&](int x, int y) { return static_cast<int>(*src.GetPtrXY(x, y)); };
    // The loops stop at x = 6 and y = 2, so the neighbours x + 1 and y + 1 stay inside the 8×4
    // source.
    for (int y = 0; y < 3; ++y)
        for (int x = 0; x < 7; ++x) {
            EXPECT_EQ(*dst.GetPtrXY(2 * x, 2 * y), s(x, y));
            // Odd destination columns average two neighbours and round up. For example, 10 and 13
            // give (23 + 1) >> 1 = 12.
            EXPECT_EQ(*dst.GetPtrXY(2 * x + 1, 2 * y), (s(x, y) + s(x + 1, y) + 1) >> 1);
            EXPECT_EQ(*dst.GetPtrXY(2 * x, 2 * y + 1), (s(x, y) + s(x, y + 1) + 1) >> 1);
        }
}

TEST(WarpRadialAndScale, RefusesWrongDepthOrEmptyDestination) {
    imagelib::TraceCapture trace;
    const CImage src = RandomImage(8, 8, 24, 1);
    CImage grey(8, 8, 8), empty;
    // Zero width with height 5 and 24 bits, so only the width makes this destination unusable.
    empty.Reallocate(0, 5, 24, 0);
    EXPECT_FALSE(WarpRadialAndScale(kNoDistortion, src, grey));
    // A depth mismatch (8-bit destination for a 24-bit source) is traced with this "wrong
    // dimensions" line.
    EXPECT_THAT(trace.Lines(), Contains(std::wstring(L"WarpRadialAndScale - wrong dimensions\n")));
    EXPECT_FALSE(WarpRadialAndScale(kNoDistortion, src, empty));  // would divide by its width
}

// Parallel rows with per-column tables against the plain definition, including
// coefficients whose 32-bit arithmetic wraps, and src passed as dst.
TEST(WarpRadialAndScale, FastPathMatchesPlainDefinition) {
    // The last coefficients' products overflow 32 bits.
    const float cases[][5] = {{0.08f, -0.02f, 0.004f, 0.02f, -0.03f}, {-0.3f, 0.1f, 0, -0.4f, 0.25f}, {60, -40, 25, 3, -2}};
    // The lambda runs once per SIMD target. Each run tries every combination of depth, coefficient
    // set and thread count.
    testing_images::ForEachSimdTarget([&](int64_t) {
        for (int bits : {8, 24})
            for (const auto& p : cases)
                for (int threads : {1, 2}) {
                    imagelib::SetThreadLimit(threads);
                    const CImage src = RandomImage(33, 21, bits, 6);
                    // A 33×21 source goes to a 45×30 destination, so scaling runs alongside the
                    // warp.
                    CImage plain(45, 30, bits), fast(45, 30, bits);
                    ASSERT_TRUE(varnoth::geometry::WarpRadialAndScaleWith(p, src, plain, varnoth::geometry::Kernel::Plain));
                    ASSERT_TRUE(WarpRadialAndScale(p, src, fast));
                    EXPECT_TRUE(SamePixels(plain, fast)) << bits << " bits, k1 " << p[0];
                    // The in-place call uses `same` as both source and destination, and must equal
                    // a separate result of the source's own size.
                    CImage same(src), expected(src.GetWidth(), src.GetHeight(), bits);
                    EXPECT_TRUE(WarpRadialAndScale(p, src, expected) && WarpRadialAndScale(p, same, same) &&
                                SamePixels(same, expected));
                    // The thread limit is set back to 0 before the next combination.
                    imagelib::SetThreadLimit(0);
                }
    });
}
