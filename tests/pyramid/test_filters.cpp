#include <gtest/gtest.h>

#include <array>
#include <vector>

#include "frame/ArithmeticInternal.h"
#include "imagelib/Parallel.h"
#include "pyramid/FiltersInternal.h"
#include "pyramid/Pyramid.h"
#include "common/SimdTargets.h"
#include "common/TestImages.h"

#ifdef VARNOTH_HAVE_OPENCV
#include <opencv2/imgproc.hpp>
#endif

using testing_images::RandomImage;
using testing_images::SameBytes;

namespace {

// Sets the bytes of image row y (GetPtrXY order) to `values`, repeated for every channel.
void FillRowPixels(CImage& image, int y, const std::vector<int>& values) {
    const int ch = image.GetBitCount() / 8;
    uint8_t* row = image.GetPtrXY(0, y);
    for (int v : values) row = std::fill_n(row, ch, static_cast<uint8_t>(v));
}

// A pyramid whose work buffer fits images up to 512 x 512 x 3.
CPyramid& Filters() {
    static CPyramid pyramid(1, 512, 512, 3);
    return pyramid;
}

// Identical rows make the vertical pass a plain scale by 16 (reduce) or 8 (expand), so each
// output shows its horizontal formula with the final truncating shift.
TEST(PyramidFilters, WorkedRows) {
    struct Case { bool reduce; int bits; std::vector<int> source, sums; };
    const int p0 = 16, p1 = 80, p2 = 200;
    const Case cases[] = {
        // The first is 17: truncated, not rounded.
        {true, 8, {10, 20, 30, 40, 50}, {16 * (6 * 10 + 8 * 20 + 2 * 30), 16 * (10 + 80 + 180 + 160 + 50), 16 * (6 * 50 + 8 * 40 + 2 * 30)}},
        // Output 1 sits on source pixel 2, output 2 on source pixel 5.
        {true, 24, {0, 0, 255, 0, 0, 0}, {16 * 2 * 255, 16 * 6 * 255, 0}},
        {false, 8, {p0, p1, p2}, {6 * p0 + 2 * p1, 4 * (p0 + p1), p0 + 6 * p1 + p2, 4 * (p1 + p2), 4 * (p2 + p1)}},
        {false, 8, {p0, p1, p2}, {6 * p0 + 2 * p1, 4 * (p0 + p1), p0 + 6 * p1 + p2, 4 * (p1 + p2), 6 * p2 + 2 * p1, 4 * (p2 + p1)}},
    };
    for (const Case& c : cases) {
        const int w = static_cast<int>(c.source.size()), dw = static_cast<int>(c.sums.size()), ch = c.bits / 8;
        CImage src(w, 5, c.bits), dst(dw, c.reduce ? 3 : 9, c.bits);
        for (int y = 0; y < 5; ++y) FillRowPixels(src, y, c.source);
        c.reduce ? Filters().Reduce(src, dst) : Filters().Expand(src, dst);
        for (int x = 0; x < dw * ch; ++x)
            EXPECT_EQ(dst.GetPtrXY(0, 1)[x], c.sums[x / ch] >> (c.reduce ? 8 : 3)) << w << " -> " << dw << " byte " << x;
    }
}

// Reduce takes rows in memory order and Expand through GetPtrXY, so their border rules sit at
// opposite ends of the image.
TEST(PyramidFilters, BorderRowsFollowRowAddressing) {
    CImage src(3, 6, 8), reduced(3 - 1, 3, 8);
    for (int m = 0; m < 6; ++m) std::fill_n(src.GetBits() + m * src.GetSpan(), 3, m == 2 ? 255 : 0);
    Filters().Reduce(src, reduced);
    const int span = reduced.GetSpan();
    // Memory row 1 sits on memory row 2, memory row 2 on memory row 5.
    EXPECT_EQ((std::array{int{reduced.GetBits()[0]}, int{reduced.GetBits()[span]}, int{reduced.GetBits()[2 * span]}}),
              (std::array{(16 * 2 * 255) >> 8, (16 * 6 * 255) >> 8, 0}));

    const int r[3] = {40, 100, 220};
    CImage coarse(3, 3, 8), fine(6, 6, 8);
    for (int y = 0; y < 3; ++y) FillRowPixels(coarse, y, {r[y], r[y], r[y]});
    Filters().Expand(coarse, fine);
    const int expected[6] = {6 * r[0] + 2 * r[1], 4 * (r[0] + r[1]), r[0] + 6 * r[1] + r[2], 4 * (r[1] + r[2]),
                             4 * (r[1] + r[2]), 6 * r[2] + 2 * r[1]};
    for (int y = 0; y < 6; ++y) EXPECT_EQ(fine.GetPtrXY(3, y)[0], expected[y] >> 3) << y;
}

TEST(PyramidFilters, Impulses) {
    CImage src(9, 9, 8), dst(5, 5, 8);
    src.GetBits()[1 * src.GetSpan() + 1] = 255;
    Filters().Reduce(src, dst);
    EXPECT_EQ(dst.GetBits()[0], 63);  // mirrored borders weigh the second pixel 8

    src.Set(0);
    src.GetPtrXY(4, 4)[0] = 255;
    Filters().Reduce(src, dst);
    int peak = 0;
    for (size_t i = 0; i < dst.GetSize(); ++i) peak = std::max<int>(peak, dst.GetBits()[i]);
    EXPECT_EQ(peak, 35);
}

TEST(PyramidFilters, RefuseWhatTheyCannotFilter) {
    struct Case { int sw, sh, sbits, dw, dh, dbits; bool reduce; };
    const Case cases[] = {
        {2, 5, 8, 2, 3, 8, true},     // source narrower than 3
        {9, 9, 8, 4, 5, 8, true},     // destination not the next level
        {9, 9, 8, 5, 5, 24, true},    // depths differ
        {9, 9, 16, 5, 5, 16, true},   // label images
        {1, 4, 8, 1, 6, 8, false},    // expand source narrower than 2
        {5, 5, 8, 10, 8, 8, false},   // destination not the finer level
    };
    for (const Case& c : cases) {
        CImage src = RandomImage(c.sw, c.sh, c.sbits, 1), dst = RandomImage(c.dw, c.dh, c.dbits, 2);
        const CImage before = dst;
        c.reduce ? Filters().Reduce(src, dst) : Filters().Expand(src, dst);
        EXPECT_TRUE(SameBytes(dst, before)) << c.sw << "x" << c.sh << " -> " << c.dw << "x" << c.dh;
    }
    // No work buffer, or one too small for the images.
    CPyramid empty, tiny(1, 4, 4, 1);
    CImage src = RandomImage(40, 40, 8, 3), dst = RandomImage(21, 21, 8, 4);
    const CImage before = dst;
    empty.Reduce(src, dst);
    tiny.Reduce(src, dst);
    EXPECT_TRUE(SameBytes(dst, before));
    CImage self = RandomImage(4, 4, 8, 5);
    tiny.Expand(self, self);  // 4 -> 4 is not a level step, and a filter never works in place
}

void ExpectFastMatchesPlain(uint32_t seed) {
    const int widths[] = {3, 4, 5, 6, 7, 8, 9, 15, 16, 17, 31, 32, 33, 63, 64, 65, 66, 100, 129, 255, 256, 300};
    const int heights[] = {3, 4, 5, 8, 11, 37, 64, 101};
    std::vector<int16_t> work(512 * 512 * 3);
    for (int bits : {8, 24})
        for (int w : widths)
            for (int h : heights) {
                const int dw = CPyramid::NextLevelSize(w), dh = CPyramid::NextLevelSize(h);
                const CImage big = RandomImage(w, h, bits, ++seed), small = RandomImage(dw, dh, bits, ++seed);
                CImage plain = RandomImage(dw, dh, bits, ++seed), fast = plain;
                varnoth::pyramid::ReducePlain(big, plain, work.data());
                varnoth::pyramid::ReduceFast(big, fast, work.data(), work.size());
                ASSERT_TRUE(SameBytes(plain, fast)) << "reduce " << w << "x" << h << " bits " << bits;

                plain = RandomImage(w, h, bits, ++seed);
                fast = plain;
                varnoth::pyramid::ExpandPlain(small, plain, work.data());
                varnoth::pyramid::ExpandFast(small, fast, work.data(), work.size());
                ASSERT_TRUE(SameBytes(plain, fast)) << "expand " << dw << "x" << dh << " bits " << bits;

                // Expand fused with the detail arithmetic of the Laplacian build and collapse.
                for (bool add : {false, true}) {
                    CImage target = RandomImage(w, h, bits, ++seed), expanded(w, h, bits), combined = target;
                    varnoth::pyramid::ExpandPlain(small, expanded, work.data());
                    auto bytes = add ? varnoth::AddBytesPlain : varnoth::SubtractBytesPlain;
                    bytes(target.GetBits(), expanded.GetBits(), target.GetBits(), target.GetSize());
                    ASSERT_TRUE(varnoth::pyramid::ExpandCombineFast(small, combined, add, work.data(), work.size()));
                    ASSERT_TRUE(SameBytes(target, combined)) << "combine " << w << "x" << h << " bits " << bits;
                }
            }
    // A 2-pixel source expands into 2, 3 or 4 pixels.
    for (int d : {2, 3, 4}) {
        const CImage small = RandomImage(2, 2, 24, ++seed);
        CImage plain = RandomImage(d, d, 24, ++seed), fast = plain;
        varnoth::pyramid::ExpandPlain(small, plain, work.data());
        varnoth::pyramid::ExpandFast(small, fast, work.data(), work.size());
        ASSERT_TRUE(SameBytes(plain, fast)) << "expand 2 -> " << d;
    }
}

// The fast filters against the plain definition, byte for byte over the whole buffers (random
// row padding included), on every vector target this machine runs and at 1 and 2 threads.
TEST(PyramidFilters, FastMatchesPlain) {
    imagelib::SetThreadLimit(1);
    testing_images::ForEachSimdTarget(
        [](int64_t target) { ExpectFastMatchesPlain(static_cast<uint32_t>(target)); });
    imagelib::SetThreadLimit(2);
    ExpectFastMatchesPlain(99);
    imagelib::SetThreadLimit(0);
}

#ifdef VARNOTH_HAVE_OPENCV
// The reference library rounds where ours truncates: interior pixels differ by at most 1.
TEST(PyramidFilters, ReduceAgreesWithOpenCvInside) {
    for (int bits : {8, 24}) {
        const int ch = bits / 8;
        CImage src = RandomImage(97, 64, bits, 11), dst(49, 32, bits);
        Filters().Reduce(src, dst);
        cv::Mat in(64, 97, ch == 1 ? CV_8UC1 : CV_8UC3, src.GetBits(), src.GetSpan());
        cv::Mat out;
        cv::pyrDown(in, out, cv::Size(49, 32));
        for (int m = 2; m < 30; ++m)
            for (int e = 2 * ch; e < 47 * ch; ++e)
                ASSERT_NEAR(dst.GetBits()[m * dst.GetSpan() + e], out.ptr<uint8_t>(m)[e], 1) << m << "," << e;
    }
}
#endif

}  // namespace
