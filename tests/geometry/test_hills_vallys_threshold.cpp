#include <gtest/gtest.h>

#include <array>
#include <functional>

#include "geometry/Geometry.h"
#include "common/TestImages.h"

using testing_images::RandomImage;
using testing_images::SamePixels;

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
