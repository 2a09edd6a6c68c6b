// Refusals of the geometry entry points leave the caller's destination as it was.
#include <gtest/gtest.h>

#include <limits>

#include "geometry/Geometry.h"
#include "common/TestImages.h"
#include "imagelib/Trace.h"

using testing_images::RandomImage;
using testing_images::SamePixels;

// The 16-bit source is refused even though fit asks for a resized destination, so the 3x2
// destination keeps its size and pixels, with exactly one trace line.
TEST(HostileGeometry, WarpAffineChecksTheDepthBeforeFittingTheDestination) {
    const CImage labels = RandomImage(10, 8, 16, 1);
    const float turn[6] = {0, 1, 0, -1, 0, 0};
    CImage dst = RandomImage(3, 2, 8, 1);
    const CImage before = dst;
    imagelib::TraceCapture capture;
    EXPECT_FALSE(WarpAffine(turn, labels, dst, true, nullptr, nullptr));
    EXPECT_TRUE(SamePixels(dst, before));
    EXPECT_EQ(capture.Lines().size(), 1u);
    // A null map is refused as well.
    EXPECT_FALSE(WarpAffine(nullptr, labels, dst, true, nullptr, nullptr));
    const float nan = std::numeric_limits<float>::quiet_NaN();
    // The source here is 8-bit, so the NaN entries in the map are what cause the refusal.
    const float broken[6] = {nan, 1, 0, -1, nan, 0};
    EXPECT_FALSE(WarpAffine(broken, RandomImage(10, 8, 8, 1), dst, true, nullptr, nullptr));
    EXPECT_TRUE(SamePixels(dst, before));
}

TEST(HostileGeometry, SeamFixRefusesNonFiniteAnglesLeavingTheDestination) {
    const CImage src = RandomImage(16, 20, 24, 1);
    const float q[3] = {0.0f, 0.1f, 5.0f};
    // Each non-finite angle must trace one line and leave a fresh 4x4 destination unchanged.
    for (float angle : {std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity()}) {
        CImage dst = RandomImage(4, 4, 8, 3);
        const CImage before = dst;
        imagelib::TraceCapture capture;
        DualCMOSFixAlongCurve(src, dst, angle, 0.0f, q, SPoint(0, 14));
        EXPECT_TRUE(SamePixels(dst, before));
        EXPECT_EQ(capture.Lines().size(), 1u);
    }
    // With a null curve, an empty destination must stay empty.
    CImage dst;
    DualCMOSFixAlongCurve(src, dst, 0.0f, 0.0f, nullptr, SPoint(0, 14));
    EXPECT_TRUE(dst.IsEmpty());
}
