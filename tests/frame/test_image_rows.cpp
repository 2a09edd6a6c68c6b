/*
 * Checks that ImageRows addresses rows and pixels exactly as CImage::GetPtrXY does at 8, 16 and 24
 * bits. It also checks the band planner. PlanBands splits a half-open row range [first, last) into
 * a BandPlan, and RunBands calls a callback with begin, end and band index for each band. Every
 * row must be covered exactly once, in bands that respect the limits, under thread limits of 1, 2
 * and 7. Ranges formed from extreme borders must yield no bands and no calls.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <climits>
#include <vector>

#include "frame/ImageRowsInternal.h"
#include "imagelib/Parallel.h"

TEST(ImageRows, AddressesRowsAndPixelsAsTheImageDoes) {
    for (int bits : {8, 16, 24}) {
        CImage image(7, 5, bits);
        const varnoth::ImageRows rows(image);
        for (int y = 0; y < 5; ++y) {
            EXPECT_TRUE(rows.Row(y) == image.GetPtrXY(0, y) && rows.At(6, y) == image.GetPtrXY(6, y) &&
                        rows.Bits() + rows.Offset(3, y) == image.GetPtrXY(3, y)) << bits << " bits, row " << y;
        }
        // The stride is the byte distance between consecutive row starts, padding included.
        EXPECT_EQ(rows.Row(1) - rows.Row(0), rows.Stride());
        // x equal to the width and y = -1 lie just outside the image.
        EXPECT_FALSE(rows.Inside(7, 0) || rows.Inside(0, -1));
    }
}

// Every row of the range runs once, in bands that respect the limits, at any thread count.
TEST(RowBands, EveryRowRunsOnceWithinTheLimits) {
    struct Case { int first, last; int64_t rowBytes; int maxBands, minRows; };
    // The cases are an empty range, a single row, a long range, 1-byte rows, a cap of 3 bands, a
    // 40-row minimum and rows of 2^40 bytes.
    const Case cases[] = {{0, 0, 100, 1 << 20, 1},     {0, 1, 1, 1 << 20, 1},     {5, 3508, 7440, 1 << 20, 1},
                          {3, 77, 1, 1 << 20, 1},      {0, 1000, 1 << 20, 3, 1}, {10, 500, 1 << 20, 1 << 20, 40},
                          {0, 50, int64_t{1} << 40, 1 << 20, 1}};
    for (int threads : {1, 2, 7}) {
        imagelib::SetThreadLimit(threads);
        for (const Case& c : cases) {
            const varnoth::BandPlan plan = varnoth::PlanBands(c.first, c.last, c.rowBytes, c.maxBands, c.minRows);
            // At most maxBands bands, and at most 8 per thread.
            EXPECT_LE(plan.bands, std::min(c.maxBands, 8 * threads));
            // Sized last + 1 so rows before first can be checked to stay at zero; the counters are
            // atomic because bands may run at the same time.
            std::vector<std::atomic<int>> hits(static_cast<size_t>(c.last + 1));
            std::atomic<int> shortBands{0};
            varnoth::RunBands(plan, [&](int begin, int end, int band) {
                EXPECT_LT(band, plan.bands);
                // A short band counts as a fault only when there are several bands; a single band
                // may be short, as in the one-row range {0, 1}.
                if (end - begin < c.minRows && plan.bands > 1) ++shortBands;
                for (int y = begin; y < end; ++y) ++hits[static_cast<size_t>(y)];
            });
            for (int y = 0; y <= c.last; ++y)
                ASSERT_EQ(hits[static_cast<size_t>(y)].load(), y >= c.first && y < c.last ? 1 : 0)
                    << "rows " << c.first << ".." << c.last << " at " << threads << " threads, row " << y;
            EXPECT_EQ(shortBands.load(), 0);
        }
    }
    // Sets the limit back to 0 so later tests do not inherit the limit of 7.
    imagelib::SetThreadLimit(0);
}

// A range the caller forms as [border, height - border) with a huge border is empty, without
// overflowing on the way.
TEST(RowBands, RangesFromExtremeBordersAreEmpty) {
    // last = 22 - 1777274614 = -1777274592 still fits in an int, so first > last and the range is
    // empty.
    const int border = 1777274614, height = 22;
    const varnoth::BandPlan plan = varnoth::PlanBands(border, height - border, 100);
    EXPECT_EQ(plan.bands, 0);
    int calls = 0;
    varnoth::RunBands(plan, [&](int, int, int) { ++calls; });
    // The widest reversed range, where last - first would overflow an int, must also run nothing.
    varnoth::ForEachRowBand(INT_MAX, INT_MIN, 1, [&](int, int) { ++calls; });
    EXPECT_EQ(calls, 0);
}
