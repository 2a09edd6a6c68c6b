#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <functional>
#include <limits>
#include <vector>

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

CImage cappedCopy(const CImage& img) {
    CImage out(img);
    for (size_t i = 0; i < out.GetSize(); ++i) out.GetBits()[i] = std::min<unsigned char>(out.GetBits()[i], 254);
    return out;
}

const float kNoDistortion[5] = {0, 0, 0, 0, 0};

// Rows of one value each, 10·y + 3, so a blend of two rows never lands on a whole number.
CImage rowRamp(int width, int height, int bits) {
    CImage img(width, height, bits);
    for (int y = 0; y < height; ++y)
        for (int i = 0; i < width * bits / 8; ++i) img.GetPtrXY(0, y)[i] = static_cast<unsigned char>(10 * y + 3);
    return img;
}

// The image as it was before the final quarter turn (angle 0 leaves Rotate a no-op).
CImage beforeTurn(const CImage& dst) {
    CImage img(dst);
    img.Rotate90ClockWise(3);
    return img;
}

int at(const CImage& img, int x, int y) { return *img.GetPtrXY(x, y); }

// Every row holds the same profile.
CImage rowsOf(int width, int height, const std::function<int(int)>& profile) {
    CImage img(width, height, 8);
    testing_images::ForEachPixel(img, [&](int x, int, unsigned char* p) { *p = static_cast<unsigned char>(profile(x)); });
    return img;
}

// Rows 2 … H-3 must equal `painted`, the two rows at each end must keep `original`.
void expectPaintedRows(const CImage& img, const CImage& original, const std::function<int(int)>& painted) {
    const int H = img.GetHeight();
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < img.GetWidth(); ++x) {
            const int expected = (y >= 2 && y <= H - 3) ? painted(x) : *original.GetPtrXY(x, y);
            ASSERT_EQ(*img.GetPtrXY(x, y), expected) << x << "," << y;
        }
}

}  // namespace

TEST(WarpAffine, NearIdentityCopiesWithBytesCappedAt254) {
    CImage src = RandomImage(9, 7, 24, 1);
    src.GetPtrXY(4, 3)[1] = 255;
    const float identity[6] = {1, 0, 0, 0, 1, 0};
    const float smallShift[6] = {1, 0, 0.1f, 0, 1, 0};  // too small to resample: still a copy
    for (const float* m : {identity, smallShift}) {
        CImage dst(3, 3, 8);
        const SPoint shift(-2.0f, 0.5f);  // ignored by the shortcut
        EXPECT_TRUE(WarpAffine(m, src, dst, false, &shift, nullptr) && SamePixels(dst, cappedCopy(src)));
    }
}

TEST(WarpAffine, QuarterTurnWithFitSwapsSizeAndReportsOutputCorners) {
    const int W = 12, H = 7;
    const CImage src = RandomImage(W, H, 8, 1);
    const float m[6] = {0, 1, 0, -1, 0, 0};  // output (X, Y) reads source (Y, -X)
    CImage dst;
    CPoint corners[4];
    ASSERT_TRUE(WarpAffine(m, src, dst, true, nullptr, corners));
    EXPECT_EQ((std::array{dst.GetWidth(), dst.GetHeight(), dst.GetBitCount()}), (std::array{H, W, 8}));
    EXPECT_EQ(std::vector<CPoint>(corners, corners + 4),
              (std::vector<CPoint>{{H - 1, 0}, {H - 1, W - 1}, {0, W - 1}, {0, 0}}));
    // The step -1 becomes -65535 in 16.16, so samples drift by 1/65536 per pixel: within one level.
    for (int y = 0; y < W; ++y)
        for (int x = 0; x < H; ++x)
            EXPECT_NEAR(*dst.GetPtrXY(x, y), std::min<int>(*src.GetPtrXY(y, H - 1 - x), 254), 1) << x << "," << y;
}

TEST(WarpAffine, NegativeShiftMovesContentRightAndLeavesFirstColumnsUnwritten) {
    const CImage src = RandomImage(11, 5, 24, 3);
    // Half-pixel sampling: a2 = 0.25 plus the shift's fraction 0.25 (-2.75 rounds to -3).
    const float m[6] = {1, 0, 0.25f, 0, 1, 0};
    const SPoint shift(-2.75f, 0.0f);
    CImage dst(11, 5, 24);
    dst.Set(7);
    ASSERT_TRUE(WarpAffine(m, src, dst, false, &shift, nullptr));
    EXPECT_EQ(dst.GetWidth(), 11);  // fit false keeps dst's size
    for (int y = 0; y < 5; ++y) {
        for (int x = 0; x < 3; ++x)
            for (int c = 0; c < 3; ++c) EXPECT_EQ(dst.GetPtrXY(x, y)[c], 7);
        for (int x = 3; x < 11; ++x)
            for (int c = 0; c < 3; ++c) {
                // The last source row has no row below: its pixels are copied.
                const int left = src.GetPtrXY(x - 3, y)[c], right = src.GetPtrXY(x - 2, y)[c];
                const int expected = std::min(254, y == 4 ? left : (left + right) >> 1);
                EXPECT_EQ(dst.GetPtrXY(x, y)[c], expected) << x << "," << y;
            }
    }
}

TEST(WarpAffine, RefusesWhatCannotBeWarped) {
    const CImage src = RandomImage(8, 8, 24, 1);
    const float rotate[6] = {0.8f, -0.6f, 0, 0.6f, 0.8f, 0};

    const float singular[6] = {1, 1, 0, 1, 1, 0};
    CImage dst = RandomImage(4, 4, 24, 9);
    const CImage before(dst);
    EXPECT_FALSE(WarpAffine(singular, src, dst, true, nullptr, nullptr));
    EXPECT_TRUE(SamePixels(dst, before));

    // The depth is checked before the destination is fitted (refused without a trace line), and
    // the map before it is read.
    const CImage labels = RandomImage(10, 8, 16, 1);
    {
        imagelib::TraceCapture once;
        EXPECT_FALSE(WarpAffine(rotate, labels, dst, true, nullptr, nullptr));
        EXPECT_TRUE(once.Lines().empty());
    }
    EXPECT_FALSE(WarpAffine(nullptr, labels, dst, true, nullptr, nullptr));
    const float nan = std::numeric_limits<float>::quiet_NaN(), broken[6] = {nan, 1, 0, -1, nan, 0};
    EXPECT_FALSE(WarpAffine(broken, src, dst, true, nullptr, nullptr));
    EXPECT_TRUE(SamePixels(dst, before));

    // A destination of another depth would be written past its rows.
    CImage grey(8, 8, 8);
    EXPECT_FALSE(WarpAffine(rotate, src, grey, false, nullptr, nullptr));

    imagelib::TraceCapture trace;
    CImage small(8, 8, 24);
    const SPoint farLeft(-100.0f, 0.0f);
    EXPECT_FALSE(WarpAffine(rotate, src, small, false, &farLeft, nullptr));
    EXPECT_THAT(trace.Lines(), Contains(std::wstring(L"WarpAffine: out of range\n")));

    // A 2000-fold enlargement of 20 x 12 pixels would fit 38001 x 22001 (over 2^28 pixels).
    const CImage tiny = RandomImage(20, 12, 8, 1);
    const float enlarge[6] = {1.0f / 2000, 0, 0, 0, 1.0f / 2000, 0};
    CImage keep = RandomImage(4, 4, 8, 3);
    const CImage kept(keep);
    EXPECT_FALSE(WarpAffine(enlarge, tiny, keep, true, nullptr, nullptr));
    EXPECT_TRUE(SamePixels(keep, kept));
    EXPECT_THAT(trace.Lines(), Contains(std::wstring(L"WarpAffine: refused, fitted output too large\n")));
}

// The fast path (parallel rows, vector groups) against the plain definition, on odd and
// even sizes, maps reaching outside the source, shifts, and src passed as dst; with fit false
// the destination keeps its size.
TEST(WarpAffine, FastPathMatchesPlainDefinition) {
    struct Case { float m[6]; bool fit; SPoint shift; };
    const Case cases[] = {
        {{0.9994f, -0.0349f, 3.3f, 0.0349f, 0.9994f, -2.1f}, true, {0.3f, -0.4f}},
        {{0.7071f, 0.7071f, -5, -0.7071f, 0.7071f, 20}, false, {-2.6f, -1.2f}},
        {{1.37f, 0.02f, -0.5f, -0.03f, 0.61f, 1.5f}, true, {0, 0}},
        {{-1, 0, 40, 0, 1, 0.5f}, false, {0, 0}},
        {{30000, 0, 0, 0, 30000, 0}, false, {0, 0}},  // 16.16 positions wrap
    };
    testing_images::ForEachSimdTarget([&](int64_t) {
        for (int bits : {8, 24})
            for (int size : {37, 64})
                for (const Case& c : cases)
                    for (int threads : {1, 2}) {
                        imagelib::SetThreadLimit(threads);
                        const CImage src = RandomImage(size, size + 3, bits, static_cast<uint32_t>(size + bits));
                        CImage plain = RandomImage(size + 5, size - 4, bits, 5), fast(plain);
                        CPoint plainCorners[4], fastCorners[4];
                        const bool a = varnoth::geometry::WarpAffineWith(c.m, src, plain, c.fit, &c.shift, plainCorners,
                                                                         varnoth::geometry::Kernel::Plain);
                        const bool b = WarpAffine(c.m, src, fast, c.fit, &c.shift, fastCorners);
                        imagelib::SetThreadLimit(0);
                        ASSERT_EQ(a, b);
                        ASSERT_TRUE(SamePixels(plain, fast)) << bits << " bits, size " << size << ", map " << c.m[0];
                        ASSERT_TRUE(!c.fit || std::equal(plainCorners, plainCorners + 4, fastCorners));
                        if (!c.fit) {  // the destination keeps its own size, not the source's
                            EXPECT_EQ((std::array{fast.GetWidth(), fast.GetHeight()}), (std::array{size + 5, size - 4}));
                        }
                        CImage same(src), expected(src);
                        ASSERT_EQ(WarpAffine(c.m, src, expected, c.fit, &c.shift, nullptr),
                                  WarpAffine(c.m, same, same, c.fit, &c.shift, nullptr));
                        EXPECT_TRUE(SamePixels(same, expected)) << "src passed as dst";
                    }
    });
}

TEST(WarpRadial, ZeroCoefficientsCopyAndPositiveK1LeavesWhiteGapsKeepingTheCentre) {
    for (int bits : {8, 24}) {  // an even-sized image is copied as it is
        const CImage src = RandomImage(16, 10, bits, 1);
        CImage dst(16, 10, bits);
        EXPECT_TRUE(WarpRadial(kNoDistortion, src, dst) && SamePixels(dst, src)) << bits;
    }
    const CImage src = RandomImage(40, 30, 24, 2, 0, 249);  // no 255 in the source
    CImage dst(40, 30, 24);
    const float barrel[5] = {0.3f, 0, 0, 0, 0};
    ASSERT_TRUE(WarpRadial(barrel, src, dst));
    int white = 0;
    testing_images::ForEachPixel(dst, [&](int, int, unsigned char* p) { white += p[0] == 255; });
    EXPECT_GT(white, 0);
    for (int c = 0; c < 3; ++c) EXPECT_EQ(dst.GetPtrXY(20, 15)[c], src.GetPtrXY(20, 15)[c]);
}

TEST(WarpRadial, BothWarpsRefuseMismatchedImagesWithoutWriting) {
    imagelib::TraceCapture trace;
    const CImage src = RandomImage(8, 8, 8, 1), colour = RandomImage(8, 8, 24, 1);
    CImage dst = RandomImage(8, 9, 8, 3);
    const CImage before(dst);
    EXPECT_FALSE(WarpRadial(kNoDistortion, src, dst));
    EXPECT_TRUE(SamePixels(dst, before));
    CImage labels(8, 8, 16), labelsOut(8, 8, 16), grey(8, 8, 8), empty;
    EXPECT_FALSE(WarpRadial(kNoDistortion, labels, labelsOut));
    empty.Reallocate(0, 5, 24, 0);
    EXPECT_FALSE(WarpRadialAndScale(kNoDistortion, colour, grey));
    EXPECT_THAT(trace.Lines(), Contains(std::wstring(L"WarpRadialAndScale - wrong dimensions\n")));
    EXPECT_FALSE(WarpRadialAndScale(kNoDistortion, colour, empty));  // would divide by its width
}

TEST(WarpRadialAndScale, ZeroCoefficientsReproduceAllButTheLastColumnAndRow) {
    const CImage src = RandomImage(16, 8, 24, 1);
    CImage dst(16, 8, 24);
    ASSERT_TRUE(WarpRadialAndScale(kNoDistortion, src, dst));
    for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 16; ++x)
            for (int c = 0; c < 3; ++c) {
                const int expected = (x == 15 || y == 7) ? 255 : src.GetPtrXY(x, y)[c];
                ASSERT_EQ(dst.GetPtrXY(x, y)[c], expected) << x << "," << y;
            }
}

TEST(WarpRadialAndScale, TwiceTheSizeInterpolatesBetweenSourcePixels) {
    const CImage src = RandomImage(8, 4, 8, 1);
    CImage dst(16, 8, 8);
    ASSERT_TRUE(WarpRadialAndScale(kNoDistortion, src, dst));
    auto s = [&](int x, int y) { return static_cast<int>(*src.GetPtrXY(x, y)); };
    for (int y = 0; y < 3; ++y)
        for (int x = 0; x < 7; ++x) {
            EXPECT_EQ(*dst.GetPtrXY(2 * x, 2 * y), s(x, y));
            EXPECT_EQ(*dst.GetPtrXY(2 * x + 1, 2 * y), (s(x, y) + s(x + 1, y) + 1) >> 1);
            EXPECT_EQ(*dst.GetPtrXY(2 * x, 2 * y + 1), (s(x, y) + s(x, y + 1) + 1) >> 1);
        }
}

// Parallel rows with per-column tables against the plain definition, including
// coefficients whose 32-bit arithmetic wraps, and src passed as dst.
TEST(WarpRadialAndScale, FastPathMatchesPlainDefinition) {
    // The last coefficients' products overflow 32 bits.
    const float cases[][5] = {{0.08f, -0.02f, 0.004f, 0.02f, -0.03f}, {-0.3f, 0.1f, 0, -0.4f, 0.25f}, {60, -40, 25, 3, -2}};
    testing_images::ForEachSimdTarget([&](int64_t) {
        for (int bits : {8, 24})
            for (const auto& p : cases)
                for (int threads : {1, 2}) {
                    imagelib::SetThreadLimit(threads);
                    const CImage src = RandomImage(33, 21, bits, 6);
                    CImage plain(45, 30, bits), fast(45, 30, bits);
                    ASSERT_TRUE(varnoth::geometry::WarpRadialAndScaleWith(p, src, plain, varnoth::geometry::Kernel::Plain));
                    ASSERT_TRUE(WarpRadialAndScale(p, src, fast));
                    EXPECT_TRUE(SamePixels(plain, fast)) << bits << " bits, k1 " << p[0];
                    CImage same(src), expected(src.GetWidth(), src.GetHeight(), bits);
                    EXPECT_TRUE(WarpRadialAndScale(p, src, expected) && WarpRadialAndScale(p, same, same) &&
                                SamePixels(same, expected));
                    imagelib::SetThreadLimit(0);
                }
    });
}

TEST(DualCMOSFixAlongCurve, FlatSeamAtWholeRowOnlyTurnsTheImage) {
    const CImage src = RandomImage(15, 12, 24, 1);
    const float q[3] = {0, 0, 4};
    CImage dst;
    DualCMOSFixAlongCurve(src, dst, 0.0f, 0.0f, q, SPoint(0, 14));
    CImage expected(src);
    expected.Rotate90ClockWise(1);
    EXPECT_TRUE(SamePixels(dst, expected));
}

TEST(DualCMOSFixAlongCurve, FlatSeamAtFractionalRowBlendsTheRowsAbove) {
    const CImage src = rowRamp(6, 24, 8);
    const float q[3] = {0, 0, 8.25f};
    CImage dst;
    DualCMOSFixAlongCurve(src, dst, 0.0f, 0.0f, q, SPoint(0, 5));
    const CImage fixed = beforeTurn(dst);
    for (int x = 0; x < 6; ++x)  // rows above 8 read source position y + 0.25
        for (int y = 0; y < 24; ++y) EXPECT_EQ(at(fixed, x, y), 10 * y + 3 + (y < 8 ? 2 : 0)) << x << "," << y;
}

// A straight tilted seam (no band) starting exactly at H/2 counts as the upper half: the
// rows above it are resampled, those below kept. Starting just below H/2 flips the side.
TEST(DualCMOSFixAlongCurve, SeamStartingAtHalfHeightCorrectsTheUpperSide) {
    const CImage src = rowRamp(4, 24, 8);
    CImage dst;
    const float atHalf[3] = {0, 0.25f, 12};  // column 1: chord 12.25
    DualCMOSFixAlongCurve(src, dst, 0.0f, 0.0f, atHalf, SPoint(0, 3));
    CImage fixed = beforeTurn(dst);
    EXPECT_EQ((std::array{at(fixed, 1, 11), at(fixed, 1, 14)}), (std::array{10 * 11 + 3 + 2, 10 * 14 + 3}));

    const float belowHalf[3] = {0, 0.25f, 12.25f};  // column 0: chord 12.25
    DualCMOSFixAlongCurve(src, dst, 0.0f, 0.0f, belowHalf, SPoint(0, 3));
    fixed = beforeTurn(dst);
    EXPECT_EQ((std::array{at(fixed, 0, 11), at(fixed, 0, 13)}), (std::array{10 * 11 + 3, 10 * 13 + 3 + 2}));
}

TEST(DualCMOSFixAlongCurve, CurvedSeamMovesContentOntoTheChord) {
    // Seam through (0, 6), (10, 8.5), (20, 6): a bulge of 2.5 rows, band height 25.
    CImage src = rowRamp(21, 40, 8);
    const float q[3] = {-0.025f, 0.5f, 6};
    CImage dst;
    DualCMOSFixAlongCurve(src, dst, 0.0f, 0.0f, q, SPoint(0, 20));
    const CImage fixed = beforeTurn(dst);
    // End columns lie on the chord: untouched. In the middle the band ends (row 6 = chord)
    // reading 2.5 rows further down, and rows beyond the band keep the source.
    EXPECT_EQ((std::array{at(fixed, 0, 5), at(fixed, 10, 6), at(fixed, 10, 35)}),
              (std::array{at(src, 0, 5), 10 * 8 + 3 + 5, at(src, 10, 35)}));
}

TEST(DualCMOSFixAlongCurve, RefusesBadInputAndSurvivesWildSeams) {
    const CImage src = RandomImage(12, 10, 8, 1);
    CImage dst = RandomImage(3, 3, 8, 7);
    const CImage before(dst);
    const float q[3] = {0, 0, 4};
    DualCMOSFixAlongCurve(src, dst, 0.0f, 0.0f, q, SPoint(5, 5));  // x1 = x0
    DualCMOSFixAlongCurve(src, dst, 0.0f, 0.0f, q, SPoint(6, 2));  // x1 < x0
    DualCMOSFixAlongCurve(CImage(12, 10, 16), dst, 0.0f, 0.0f, q, SPoint(0, 11));
    const float nan = std::numeric_limits<float>::quiet_NaN(), notANumber[3] = {0, nan, 4};
    DualCMOSFixAlongCurve(src, dst, 0.0f, 0.0f, notANumber, SPoint(0, 11));
    for (float angle : {nan, std::numeric_limits<float>::infinity()}) {
        imagelib::TraceCapture capture;
        DualCMOSFixAlongCurve(src, dst, angle, 0.0f, q, SPoint(0, 11));
        EXPECT_EQ(capture.Lines().size(), 1u);
    }
    EXPECT_TRUE(SamePixels(dst, before));
    CImage none;
    DualCMOSFixAlongCurve(src, none, 0.0f, 0.0f, nullptr, SPoint(0, 11));
    EXPECT_TRUE(none.IsEmpty());

    // Seams far outside the image, steep or deep: nothing is read or written out of range.
    const float wild[][3] = {{3, -40, 5}, {0, 500, -900}, {-1e6f, 1e3f, 1e5f}, {0.5f, 0, -30}};
    for (const auto& w : wild) DualCMOSFixAlongCurve(src, dst, 10.0f, 0.0f, w, SPoint(-3, 40));
    EXPECT_EQ(dst.GetWidth(), 10);

    CImage empty, out;
    DualCMOSFixAlongCurve(empty, out, 5.0f, 0.0f, q, SPoint(0, 1));  // W = 0: only the rotation
    EXPECT_TRUE(out.IsEmpty());
}

TEST(DualCMOSFixAlongCurve, SourceMayBeTheDestination) {
    const CImage original = RandomImage(17, 30, 24, 8);
    const float q[3] = {0.01f, -0.1f, 9.3f};
    CImage expected;
    DualCMOSFixAlongCurve(original, expected, 2.0f, 0.0f, q, SPoint(0, 16));
    CImage img(original);
    DualCMOSFixAlongCurve(img, img, 2.0f, 0.0f, q, SPoint(0, 16));
    EXPECT_TRUE(SamePixels(img, expected));
}

// Rows 2 ... H-3 are painted 0, 100 or 200 between the derivative's peaks; the two rows at
// each end, and rows without edges above the threshold, keep their values.
TEST(HillsVallysThreshold, PaintsHillsAndValleysBetweenEdges) {
    using Profile = std::function<int(int)>;
    struct Case { int width, height, threshold; Profile source, painted; };
    const Profile bar = [](int x) { return x >= 10 && x < 20 ? 200 : 10; };
    const Case cases[] = {
        // A single rising step is also the last edge.
        {20, 8, 100, [](int x) { return x < 10 ? 0 : 200; }, [](int) { return 100; }},
        // The derivative peaks first at 9 (rising) and 19 (falling); equal neighbours are dropped.
        {30, 9, 100, bar, [](int x) { return x >= 9 && x < 19 ? 200 : 100; }},
        {30, 9, 1000, bar, bar},  // no strong edges
        // Period-4 stripes put an edge every second column, more than a third of the width:
        // rising at 2, falling at 3, then alternating every two columns up to rising 21.
        {24, 7, 100, [](int x) { return (x % 4) < 2 ? 0 : 255; },
         [](int x) { return x < 2 || x >= 21 ? 100 : x == 2 ? 200 : ((x - 3) / 2) % 2 == 0 ? 0 : 200; }},
    };
    for (const Case& c : cases) {
        const CImage original = rowsOf(c.width, c.height, c.source);
        CImage img(original);
        HillsVallysThreshold(img, c.threshold);
        expectPaintedRows(img, original, c.painted);
    }
}

TEST(HillsVallysThreshold, LeavesOtherDepthsAndTinyImagesUnchanged) {
    for (const auto& [w, h, bits] : {std::array{20, 10, 24}, {4, 20, 8}, {20, 4, 8}, {0, 0, 8}}) {
        const CImage image = RandomImage(w, h, bits, 1);
        CImage out(image);
        HillsVallysThreshold(out, bits == 24 ? 10 : 0);
        EXPECT_TRUE(SamePixels(out, image)) << w << "x" << h << "x" << bits;
    }
}
