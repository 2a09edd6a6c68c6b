#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <vector>

#include "common/SimdTargets.h"
#include "common/TestImages.h"
#include "frame/ArithmeticInternal.h"
#include "frame/ImageArithmetic.h"

using testing_images::RandomImage;

TEST(ImageArithmetic, AddIsAsymmetricAroundTheMiddle) {
    // {byte of both inputs, add or subtract, expected byte}
    for (auto [value, add, expected] : {std::array{128, 1, 129}, {128, 0, 128}, {10, 1, 0}, {250, 1, 255}}) {
        const CImage a = testing_images::Filled(5, 3, 24, static_cast<uint8_t>(value));
        CImage out;
        add ? ImageAdd(a, a, out) : ImageSubtract(a, a, out);
        ASSERT_EQ(out.GetWidth(), 5);
        EXPECT_EQ(out.GetPtrXY(4, 2)[2], expected) << value << (add ? " + " : " - ") << value;
    }
}

namespace {

// Both kernels on the first n bytes of a and b; the byte after them must stay untouched.
void ExpectKernelsMatch(const uint8_t* a, const uint8_t* b, size_t n) {
    std::vector<uint8_t> plain(n + 1), fast(n + 1);
    varnoth::AddBytesPlain(a, b, plain.data(), n);
    varnoth::AddBytesFast(a, b, fast.data(), n);
    EXPECT_EQ(plain, fast) << n;
    varnoth::SubtractBytesPlain(a, b, plain.data(), n);
    varnoth::SubtractBytesFast(a, b, fast.data(), n);
    EXPECT_EQ(plain, fast) << n;
}

void ExpectVectorKernelsMatchPlain() {
    for (size_t n : {0u, 1u, 15u, 16u, 17u, 63u, 64u, 65u, 1001u}) {
        const CImage a = RandomImage(static_cast<int>(n) + 1, 1, 8, 11), b = RandomImage(static_cast<int>(n) + 1, 1, 8, 12);
        ExpectKernelsMatch(a.GetBits(), b.GetBits(), n);
    }
    std::vector<uint8_t> a(65536), b(65536);  // every pair of bytes
    for (int i = 0; i < 65536; ++i) a[i] = i & 255, b[i] = i >> 8;
    ExpectKernelsMatch(a.data(), b.data(), a.size());
}

}  // namespace

TEST(ImageArithmetic, VectorKernelsMatchThePlainOnesByteForByte) {
    testing_images::ForEachSimdTarget([](int64_t) { ExpectVectorKernelsMatchPlain(); });
}

TEST(ImageArithmetic, MismatchedInputsAreRefusedAndOutIsResized) {
    const CImage a = RandomImage(7, 5, 24, 1), narrow = RandomImage(6, 5, 24, 2), grey = RandomImage(7, 5, 8, 3);
    CImage out(2, 2, 8);
    out.Set(9);
    ImageAdd(a, narrow, out);
    ImageSubtract(a, grey, out);
    EXPECT_TRUE(out.GetWidth() == 2 && out.GetPtrXY(0, 0)[0] == 9);
    ImageSubtract(a, a, out);
    EXPECT_EQ((std::array{out.GetWidth(), out.GetBitCount(), int{out.GetPtrXY(6, 4)[2]}}), (std::array{7, 24, 128}));
}

TEST(ImageStretch, MapsTheCentralWindowRange) {
    CImage img(8, 8, 8);
    img.Set(100);
    CImage flat = img;
    ImageStretch(flat);
    EXPECT_EQ(flat.GetPtrXY(0, 0)[0], 100);  // flat window: untouched

    img.GetPtrXY(3, 3)[0] = 50;   // window minimum
    img.GetPtrXY(4, 4)[0] = 150;  // window maximum
    img.GetPtrXY(0, 0)[0] = 200;  // outside the window, above the maximum
    img.GetPtrXY(7, 7)[0] = 20;   // outside, below the minimum
    ImageStretch(img);
    // The rest: (100 - 50) * 256 / 100.
    for (auto [x, y, v] : {std::array{4, 4, 255}, {3, 3, 0}, {0, 0, 255}, {7, 7, 0}, {1, 1, 128}})
        EXPECT_EQ(img.GetPtrXY(x, y)[0], v) << x << "," << y;

    CImage padded(2, 2, 8);  // the window takes in the row padding (0) as well
    padded.GetPtrXY(0, 0)[0] = 7;
    ImageStretch(padded);
    EXPECT_EQ(padded.GetPtrXY(0, 0)[0], 255);
}

TEST(InsertImage, StaysOnePixelInsideAndHonoursTheMask) {
    CImage src(3, 2, 24), dst(4, 3, 24);
    src.Set(200);
    CImage same(4, 3, 24);
    EXPECT_FALSE(InsertImage(same, dst, CPoint(0, 0)));
    EXPECT_FALSE(InsertImage(src, dst, CPoint(1, 0)));  // touches the right edge
    EXPECT_FALSE(InsertImage(src, dst, CPoint(-1, 0)));
    EXPECT_TRUE(InsertImage(src, dst, CPoint(0, 0)) && dst.GetPtrXY(2, 1)[2] == 200 && dst.GetPtrXY(3, 1)[0] == 0);

    CImage mask(3, 2, 24), dst2(4, 3, 24);
    mask.GetPtrXY(1, 0)[1] = 1;  // keep one byte of dst
    src.Set(50);
    EXPECT_FALSE(InsertImage(src, dst2, CPoint(0, 1), &mask));  // touches the bottom edge
    EXPECT_TRUE(InsertImage(src, dst2, CPoint(0, 0), &mask) && dst2.GetPtrXY(1, 0)[0] == 50 && dst2.GetPtrXY(1, 0)[1] == 0);
    CImage wrongMask(3, 2, 8);
    EXPECT_FALSE(InsertImage(src, dst2, CPoint(0, 0), &wrongMask));
    CImage grey(3, 2, 8);
    EXPECT_FALSE(InsertImage(grey, dst2, CPoint(0, 0)));
    // Positions so large that width + x would wrap past INT_MAX are refused, not written.
    EXPECT_FALSE(InsertImage(src, dst2, CPoint(INT32_MAX, 0)) || InsertImage(src, dst2, CPoint(0, INT32_MAX - 1)));
}
