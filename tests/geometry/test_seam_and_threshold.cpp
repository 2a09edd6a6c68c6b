#include <gtest/gtest.h>

#include <array>
#include <functional>
#include <limits>

#include "geometry/Geometry.h"
#include "common/TestImages.h"
#include "imagelib/Trace.h"

using testing_images::RandomImage;
using testing_images::SamePixels;

namespace {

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

}  // namespace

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

namespace {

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
