// Pyramid states reached through ForceType that the normal sequence never produces.
#include <gtest/gtest.h>

#include "imagelib/Trace.h"
#include "pyramid/Pyramid.h"

TEST(HostilePyramid, LaplacianOfAPyramidWithoutLevelsIsRefused) {
    CPyramid empty;
    empty.ForceType(CPyramid::PyrGaussian);
    CPyramid copy;
    imagelib::TraceCapture capture;
    empty.MakeLaplacian(&copy);
    empty.MakeLaplacian();
    EXPECT_EQ(empty.GetStatus(), CPyramid::PyrGaussian);
    EXPECT_EQ(copy.GetLevelsNum(), 0);
    EXPECT_EQ(capture.Lines().size(), 2u);
    CPyramid zeroLevels(0, 8, 8, 3);  // levels allocated, none of them
    zeroLevels.ForceType(CPyramid::PyrGaussian);
    zeroLevels.MakeLaplacian(&copy);
    EXPECT_EQ(copy.GetLevelsNum(), 0);
}
