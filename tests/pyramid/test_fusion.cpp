/*
 * Tests CFusion, which takes a set number of same-sized images at offsets, merges their detail
 * levels into one result pyramid and collapses it in Fuse. The expected levels are built by hand
 * with the Laplacian helper and compared with the merged levels, which CFusionProbe reads before
 * the collapse. The cases cover refused images and counts, blend maps, the fallback detail rule,
 * stitching at offsets, negation and the per-pixel spread rule. Fused images come out one higher
 * per level above the finest, so several expectations add `levels - 1`.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <cstring>

#include "pyramid/Fusion.h"
#include "common/TestImages.h"

using testing_images::RandomImage;
using testing_images::Filled;
using testing_images::SamePixels;

// Gives the tests the result pyramid behind CFusion's m_pResult pointer, so merged levels can be
// checked before Fuse collapses them.
class CFusionProbe {
public:
    static CPyramid& Result(CFusion& f) { return *f.m_pResult; }
};

namespace {

// Builds `levels` Gaussian levels of the image and turns them into detail levels, the form the
// fusion merges.
CPyramid Laplacian(const CImage& image, int levels) {
    CPyramid p(levels, image);
    p.MakeLaplacian();
    return p;
}

}  // namespace

TEST(Fusion, IdenticalImagesGiveTheirOwnReconstruction) {
    const CImage image = RandomImage(70, 50, 8, 1);
    CFusion f(4, 2);  // when it is ready: RefusalsAndLifecycle
    EXPECT_TRUE(f.AddImage(image, CPoint()) && f.AddImage(image, CPoint()));
    CPyramid own = Laplacian(image, 4);
    own.ReconstructGaussian();
    // Both inputs have the same detail everywhere, so every merge rule picks the same bytes, and
    // the fused image must equal the image's own collapse, one added per level included.
    EXPECT_TRUE(SamePixels(f.Fuse(), own.GetLevel(0)));
}

TEST(Fusion, RefusalsAndLifecycle) {
    CFusion f(6, 2);
    // With 6 levels the side must exceed 64; 65 passes and 64 is refused.
    EXPECT_FALSE(f.AddImage(RandomImage(64, 64, 8, 2)));  // not larger than 2^6
    EXPECT_TRUE(f.AddImage(RandomImage(65, 65, 8, 3)));
    // The first image fixes the size and depth: a 66-pixel width or a 24-bit image is refused
    // afterwards.
    EXPECT_FALSE(f.AddImage(RandomImage(66, 65, 8, 4)));
    EXPECT_FALSE(f.AddImage(RandomImage(65, 65, 24, 4)));
    EXPECT_TRUE(!f.IsFuseReady() && f.Fuse().IsEmpty());
    // The second image of two completes the set; only then does Fuse return a non-empty result.
    EXPECT_TRUE(f.AddImage(RandomImage(65, 65, 8, 5)) && f.IsFuseReady() && f.Fuse().GetWidth() == 65);

    CFusion never;
    EXPECT_TRUE(!never.IsFuseReady() && never.Fuse().IsEmpty());
    EXPECT_FALSE(never.AddImage(RandomImage(65, 65, 8, 6)));
    // Each pair of level count and image count is refused, and such an object neither accepts
    // images, negates nor becomes ready.
    for (auto [levels, images] : {std::pair{0, 2}, {31, 2}, {5, 3}, {5, 1}}) {
        CFusion bad(levels, images);
        EXPECT_FALSE(bad.AddImage(RandomImage(65, 65, 8, 7))) << levels << " " << images;
        EXPECT_FALSE(bad.NegateImage(RandomImage(120, 120, 8, 7)) || bad.IsFuseReady()) << levels << " " << images;
    }
}

TEST(Fusion, BlendMaps) {
    const int levels = 3;
    const CImage a = RandomImage(40, 30, 24, 8), b = RandomImage(40, 30, 24, 9);
    for (int value : {0, 255}) {
        CFusion f(levels, 2);
        // A map of 0 keeps image a and 255 keeps image b on every level.
        f.SetMap(Filled(40, 30, 8, static_cast<uint8_t>(value)));
        f.AddImage(a);
        f.AddImage(b);
        CPyramid expected = Laplacian(value == 0 ? a : b, levels);
        for (int k = 0; k < levels; ++k) {
            CImage& level = expected.GetLevel(k);
            // The expected level is the chosen image's detail scaled by 255/256 and truncated: a
            // detail byte of 128 gives 32640 >> 8 = 127.
            for (size_t i = 0; i < level.GetSize(); ++i) level.GetBits()[i] = (level.GetBits()[i] * 255) >> 8;
            EXPECT_TRUE(SamePixels(CFusionProbe::Result(f).GetLevel(k), level)) << value << " level " << k;
        }
    }
}

// Flat images: every detail byte is 128, so only the coarsest rule shapes the result.
TEST(Fusion, MapOfWrongSizeOrLevelCountFallsBackToDetailRule) {
    const int levels = 3;
    const CImage dark = Filled(40, 30, 8, 100), bright = Filled(40, 30, 8, 200);
    CFusion plain(levels, 2);
    plain.AddImage(dark);
    plain.AddImage(bright);
    // Flat details tie, so the coarsest level takes the mean (100 + 200) / 2 = 150, and the
    // collapse over 3 levels adds 2, giving 152.
    EXPECT_EQ(plain.Fuse().GetPtrXY(20, 15)[0], 150 + levels - 1);  // coarsest: the mean

    // One map is a pixel too wide; the other was set under 4 levels before Init changed the count
    // to 3. Both are expected to be ignored.
    CFusion wrongSize(levels, 2), wrongCount(levels + 1, 2);
    wrongSize.SetMap(Filled(41, 30, 8, 0));
    wrongCount.SetMap(Filled(40, 30, 8, 0));
    wrongCount.Init(levels, 2);
    for (CFusion* f : {&wrongSize, &wrongCount}) {
        f->AddImage(dark);
        f->AddImage(bright);
        // Coarsest by the detail measure, in place in raster order: the first inner pixel ties
        // and takes B, which makes its right neighbour's measure on A win; the ring keeps A.
        const CImage& coarsest = CFusionProbe::Result(*f).GetLevel(levels - 1);
        // Row 1 alternates B, A, B as each decision feeds its right neighbour's measure; pixel (0,
        // 3) lies on the ring and keeps A.
        for (auto [x, y, v] : {std::array{1, 1, 200}, {2, 1, 100}, {3, 1, 200}, {0, 3, 100}})
            EXPECT_EQ(coarsest.GetPtrXY(x, y)[0], v) << x << "," << y;
    }
}

TEST(Fusion, StitchesFourImagesWithOffsets) {
    const int w = 301, h = 40, levels = 2;
    CPyramid p[4];  // each image's own detail levels
    CFusion f(levels, 4);
    for (int i = 0; i < 4; ++i) {
        const CImage image = RandomImage(w, h, 24, 20 + i);
        // Image 1 sits at x offset 0 and the others at 150; the result is twice an image wide.
        EXPECT_TRUE(f.AddImage(image, i == 1 ? CPoint(0, 150) : CPoint(150, 150)));
        p[i] = Laplacian(image, levels);
    }
    const CImage& r = CFusionProbe::Result(f).GetLevel(0);
    ASSERT_EQ(r.GetWidth(), 2 * w);
    for (int y : {0, h / 2 - 1, h / 2, h - 1}) {
        // Rows in the upper half take images 3 and 1, rows in the lower half images 2 and 0.
        const CImage& left = y < h / 2 ? p[3].GetLevel(0) : p[2].GetLevel(0);
        const CImage& right = y < h / 2 ? p[1].GetLevel(0) : p[0].GetLevel(0);
        EXPECT_EQ(std::memcmp(r.GetPtrXY(w - 151, y), left.GetPtrXY(0, y), 151 * 3), 0) << y;
        // The byte just left of the 151-pixel run holds 255 in its third channel, not image data.
        EXPECT_EQ(r.GetPtrXY(w - 152, y)[2], 255);
        const int rightStart = y < h / 2 ? 0 : 150;  // image 1 from pixel 0, image 0 from 150
        // The right half starts at x = w: image 1 from its pixel 0, image 0 from its pixel 150.
        EXPECT_EQ(std::memcmp(r.GetPtrXY(w, y), right.GetPtrXY(rightStart, y), (w - rightStart) * 3), 0) << y;
        EXPECT_TRUE(rightStart == 0 || r.GetPtrXY(2 * w - 150, y)[0] == 255) << y;
    }
    // Level 1 is 2 * 151 - 1 wide: image 1's run from pixel 0 is cut to the room left.
    const CImage& r1 = CFusionProbe::Result(f).GetLevel(1);
    // Level 1 of each 301-wide image is 151 wide; the room right of x = 151 is only 150 pixels.
    ASSERT_EQ(r1.GetWidth(), 301);
    EXPECT_EQ(std::memcmp(r1.GetPtrXY(151, 0), p[1].GetLevel(1).GetPtrXY(0, 0), 150 * 3), 0);
    EXPECT_EQ(f.Fuse().GetWidth(), 2 * w);
}

TEST(Fusion, ASurplusImageIsStitchedAtTheCallersOffsets) {
    const int w = 131, h = 40, levels = 3;
    CImage images[4];
    CFusion f(levels, 4);
    const CPoint offsets[4] = {{40, 150}, {0, 150}, {40, 148}, {30, 152}};
    for (int i = 0; i < 4; ++i) {
        images[i] = RandomImage(w, h, 24, 60 + i);
        ASSERT_TRUE(f.AddImage(images[i], offsets[i]));
    }
    // Kept by value so later calls cannot change the reference result.
    const CImage first = f.Fuse();
    for (int again = 0; again < 2; ++again) {
        // With four images already added, another AddImage takes the last slot, so repeating image
        // 3 at its own offset must leave the fused image unchanged.
        ASSERT_TRUE(f.AddImage(images[3], offsets[3]));  // replaces the last image with itself
        EXPECT_TRUE(SamePixels(f.Fuse(), first)) << again;
    }
}

TEST(Fusion, NegationThresholds) {
    const int levels = 3;
    const CImage image = RandomImage(101, 101, 24, 30);
    CFusion f(levels, 2);
    // A 100-pixel width beside a 101-pixel height is expected to be refused.
    EXPECT_FALSE(f.NegateImage(RandomImage(100, 101, 24, 31)));
    CFusion tooManyLevels(7, 2);
    EXPECT_FALSE(tooManyLevels.NegateImage(image));
    // Negating the same image twice must give the same levels as negating it once.
    ASSERT_TRUE(f.NegateImage(image) && f.NegateImage(image));
    CPyramid original = Laplacian(image, levels);
    const CPyramid& negated = CFusionProbe::Result(f);
    EXPECT_EQ(negated.GetLevel(levels - 1).GetBits()[0], 0);
    for (int k = 0; k < levels - 1; ++k) {
        const CImage& a = negated.GetLevel(k);
        testing_images::ForEachPixel(original.GetLevel(k), [&](int x, int y, unsigned char* pb) {
            const int peak = std::max({pb[0], pb[1], pb[2]});
            const bool ring = x == 0 || y == 0 || x == a.GetWidth() - 1 || y == a.GetHeight() - 1;
            // Inner pixels whose largest channel lies within 3 of 127, or 20 or more away, become
            // 127 in every channel. For example, a peak of 125 or 150 becomes 127, while 140 is
            // kept; the outer ring is always kept.
            const bool flat = ring ? false : (std::abs(peak - 127) <= 3 || std::abs(peak - 127) >= 20);
            for (int c = 0; c < 3; ++c) ASSERT_EQ(a.GetPtrXY(x, y)[c], flat ? 127 : pb[c]) << k << " " << x << "," << y;
        });
    }
}

// A 24-bit row 17 pixels wide ends in one padding byte; the spread rule must not treat the
// padding and the next row's first two bytes as a pixel.
TEST(Fusion, WholePixelsOnlyAtOddWidths) {
    // Each row holds 51 pixel bytes; byte 51 is the padding the test sets in b.
    CImage a(17, 5, 24), b = Filled(17, 5, 24, 0);
    testing_images::ForEachPixel(a, [](int, int, unsigned char* p) { p[0] = 50, p[1] = 200, p[2] = 50; });  // spread 150: A wins
    for (int y = 0; y < 5; ++y) b.GetPtrXY(0, y)[51] = 255;  // B's padding would make the straddling "pixel" win
    CFusion f(1, 2);
    f.AddImage(a);
    f.AddImage(b);
    EXPECT_TRUE(SamePixels(f.Fuse(), a));
}

TEST(Fusion, KeepsTheSharpHalfOfEach) {
    const int w = 128, h = 96, levels = 4;
    CImage sharp(w, h, 8), blurred(w, h, 8);
    // Checkerboard of 3 x 3 squares at 80 and 170; the blurred copy is the 5 x 5 mean with edges
    // clamped.
    testing_images::ForEachPixel(sharp, [](int x, int y, unsigned char* p) { *p = ((x / 3 + y / 3) % 2) ? 170 : 80; });
    testing_images::ForEachPixel(blurred, [&](int x, int y, unsigned char* p) {
        int sum = 0;
        for (int dy = -2; dy <= 2; ++dy)
            for (int dx = -2; dx <= 2; ++dx) sum += sharp.GetPtrXY(std::clamp(x + dx, 0, w - 1), std::clamp(y + dy, 0, h - 1))[0];
        *p = static_cast<unsigned char>(sum / 25);
    });
    CImage a = blurred, b = blurred;
    for (int y = 0; y < h; ++y) {
        // a holds the sharp left half and b the sharp right half; the fusion should keep each
        // sharp half.
        std::memcpy(a.GetPtrXY(0, y), sharp.GetPtrXY(0, y), w / 2);
        std::memcpy(b.GetPtrXY(w / 2, y), sharp.GetPtrXY(w / 2, y), w / 2);
    }
    CFusion f(levels, 2);
    f.AddImage(a), f.AddImage(b);
    const CImage& result = f.Fuse();
    for (int half = 0; half < 2; ++half) {
        long fusedError = 0, blurError = 0;
        for (int y = 8; y < h - 8; ++y)
            for (int x = half * w / 2 + 8; x < (half + 1) * w / 2 - 8; ++x) {
                // Subtracting levels - 1 = 3 removes the one the collapse adds per level before
                // comparing with the sharp image.
                fusedError += std::abs(result.GetPtrXY(x, y)[0] - (levels - 1) - sharp.GetPtrXY(x, y)[0]);
                blurError += std::abs(blurred.GetPtrXY(x, y)[0] - sharp.GetPtrXY(x, y)[0]);
            }
        // Inside each half, with an 8-pixel margin, the fused error must be under a fifth of the
        // blurred image's error.
        EXPECT_LT(fusedError * 5, blurError) << "half " << half;
    }
}
