#include <algorithm>
#include <array>
#include <random>
#include <utility>
#include <vector>

#include "holograms/four_shot_plain.h"
#include "holograms/fourshot/FourImageBrightnessMapInternal.h"
#include "holograms/test_support.h"

using namespace holo_test;
using FourImageBrightnessMap = holo_test::WithRemover;

namespace {

bool SameRow(const CImage& a, int ya, const CImage& b, int yb) {
    return std::equal(a.GetPtrXY(0, ya), a.GetPtrXY(0, ya) + 3 * a.GetWidth(), b.GetPtrXY(0, yb));
}

CImage Darkened(CImage img) {  // keeps every byte below the saturation bound
    for (size_t i = 0; i < img.GetSize(); ++i) img.GetBits()[i] = static_cast<unsigned char>(img.GetBits()[i] * 3 / 4);
    return img;
}

TEST_F(FourImageBrightnessMap, BorderRowsComeFromBottomThenTop) {
    for (int h : {9, 4, 3, 2, 1}) {
        const CImage t = RandomImage(7, h, 24, 1), b = RandomImage(7, h, 24, 2);
        const CImage l = RandomImage(7, h, 24, 3), r = RandomImage(7, h, 24, 4);
        CImage result;
        remover.HologramsRemove4Img2(t, b, l, r, result);
        ASSERT_EQ(result.GetHeight(), h);
        EXPECT_TRUE(h < 4 || (SameRow(result, 0, b, 0) && SameRow(result, 1, b, 1))) << h;
        EXPECT_TRUE(SameRow(result, h - 1, t, h - 1) && (h < 2 || SameRow(result, h - 2, t, h - 2))) << h;
    }
}

// The rebuilt pixel and its saturation flags, the three rows of candidates alike (no
// differences): every candidate above 240 gives the mean of the result's left and upper
// pixels; 240 is not saturated, and one unsaturated candidate is copied; otherwise the
// candidate of the proportions closest to that mean, the greyest beside grey neighbours.
TEST_F(FourImageBrightnessMap, SaturationFlagsAndClosestProportions) {
    const unsigned char sat[3] = {241, 0, 0}, bound[3] = {240, 240, 240}, black[3] = {0, 0, 0};
    const unsigned char red[3] = {10, 10, 200}, grey[3] = {100, 100, 110}, blue[3] = {200, 10, 10};
    const unsigned char left[3] = {10, 20, 31}, above[3] = {30, 41, 60}, greyLeft[3] = {90, 90, 90};
    const unsigned char greyAbove[3] = {110, 110, 110};
    struct Case { const char* what; const unsigned char* at[4]; const unsigned char *left, *above; std::array<int, 4> flagsAndPixel; };
    const Case cases[] = {
        {"all saturated", {sat, sat, sat, sat}, left, above, {0xF0, 20, 30, 45}},
        {"one unsaturated", {sat, bound, sat, sat}, left, above, {0xD0, 240, 240, 240}},
        {"none saturated", {bound, bound, bound, bound}, left, above, {0, 240, 240, 240}},
        {"greyest", {red, blue, grey, black}, greyLeft, greyAbove, {0, 100, 100, 110}},
    };
    for (const Case& c : cases) {
        unsigned char out[3], flags = 1;
        varnoth::holograms::RebuildPixel(c.at, c.at, c.at, c.left, c.above, out, &flags);
        EXPECT_EQ((std::array{int{flags}, int{out[0]}, int{out[1]}, int{out[2]}}), c.flagsAndPixel) << c.what;
    }
    float p[3] = {1, 1, 1};  // black has no proportions
    varnoth::holograms::Proportions(black, p);
    EXPECT_EQ(p[0] + p[1] + p[2], 0.0f);
}

TEST_F(FourImageBrightnessMap, NarrowOrMismatchedInputsAreRefusedAndIdenticalOnesComeBack) {
    const CImage narrow = RandomImage(1, 8, 24, 1), a = RandomImage(8, 8, 24, 1), b = RandomImage(8, 9, 24, 1);
    CImage result = Solid(2, 2, {5, 5, 5});
    remover.HologramsRemove4Img2(narrow, narrow, narrow, narrow, result);
    remover.HologramsRemove4Img2(a, a, b, a, result);
    EXPECT_EQ(result.GetWidth(), 2);

    // Two and three columns are only edge pairs, taken from one of the (identical) shots, which
    // may saturate; wider identical shots come back where nothing saturates.
    for (const CImage& same : {RandomImage(3, 9, 24, 2), Darkened(RandomImage(11, 10, 24, 9))}) {
        remover.HologramsRemove4Img2(same, same, same, same, result);
        EXPECT_TRUE(SamePixels(result, same)) << same.GetWidth();
    }
}

// Four shots in blocks of 5 x 3 pixels of one kind each: plain noise around a smooth ramp,
// all four saturated (the rebuilt value carried along a run and into the next row), some
// saturated, equal shots or shots of equal proportions (ties), black, and values near 0 and
// 240, whose differences clamp the rebuilt channels.
std::vector<CImage> MixedShots(int w, int h, unsigned seed) {
    std::vector<CImage> shots(4, CImage(w, h, 24));
    std::mt19937 rng(seed);
    const auto draw = [&rng](int n) { return static_cast<int>(rng() % static_cast<unsigned>(n)); };
    std::vector<int> kinds(static_cast<size_t>((w / 5 + 1) * (h / 3 + 1)));
    for (int& k : kinds) k = draw(6);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const int kind = kinds[static_cast<size_t>(y / 3 * (w / 5 + 1) + x / 5)];
            const unsigned char* first = shots[0].GetPtrXY(x, y);
            for (int i = 0; i < 4; ++i) {
                unsigned char* p = shots[i].GetPtrXY(x, y);
                for (int c = 0; c < 3; ++c) {
                    const int ramp = (x * 7 + y * 5 + c * 40) % 200 + 20;
                    p[c] = static_cast<unsigned char>(kind == 4 ? draw(2) * 225 + draw(16)
                                                                : std::clamp(ramp + draw(51) - 25, 0, 240));
                }
                if (kind == 1 || (kind == 2 && draw(2) == 0)) p[draw(3)] = static_cast<unsigned char>(241 + draw(15));
                if (kind == 3 && i > 0)
                    for (int c = 0; c < 3; ++c) p[c] = static_cast<unsigned char>(i == 3 ? first[c] * 2 : first[c]);
                if (kind == 3 && i == 0)
                    for (int c = 0; c < 3; ++c) p[c] = static_cast<unsigned char>(p[c] / 4 * 2);  // shot 3 doubles it
                if (kind == 5 && draw(2) == 0) p[0] = p[1] = p[2] = 0;
            }
        }
    return shots;
}

// Whatever image the caller passes for the result, the same bytes come back, row padding
// included: one of the page's size holding junk (composed into in place), one of another size
// or depth, and one of the shots themselves (which must not be written while read).
TEST_F(FourImageBrightnessMap, ResultImagesOfEveryKindGiveTheSameBytes) {
    std::vector<CImage> shots = MixedShots(301, 40, 5);  // rows end in padding
    CImage expected;
    remover.HologramsRemove4Img2(shots[0], shots[1], shots[2], shots[3], expected);
    const std::pair<const char*, CImage> given[] = {
        {"junk of the page's size", RandomImage(301, 40, 24, 6)},
        {"another size", RandomImage(30, 20, 24, 7)},
        {"an 8-bit image", RandomImage(301, 40, 8, 8)},
    };
    for (const auto& [name, image] : given) {
        CImage result = image;
        remover.HologramsRemove4Img2(shots[0], shots[1], shots[2], shots[3], result);
        EXPECT_TRUE(SameBytes(result, expected)) << name;
    }
    remover.HologramsRemove4Img2(shots[0], shots[1], shots[2], shots[3], shots[1]);
    EXPECT_TRUE(SameBytes(shots[1], expected)) << "a shot";
}

TEST_F(FourImageBrightnessMap, FastPassMatchesThePlainRasterPass) {
    int rebuiltRuns = 0;
    for (int w : {2, 3, 4, 5, 6, 7, 18, 19, 301, 302, 2085})
        for (int h : {1, 2, 3, 4, 5, 6, 40}) {
            const std::vector<CImage> shots = MixedShots(w, h, static_cast<unsigned>(w * 100 + h));
            const CImage* const in[4] = {&shots[0], &shots[1], &shots[2], &shots[3]};
            CImage plainMap;
            const CImage plain = four_shot_plain::BrightnessMap(in, plainMap);
            for (int y = 2; y < h - 2; ++y)  // two rebuilt pixels side by side
                for (int x = 3; x < w - 2; ++x) {
                    int copies = 0;
                    for (int i = 0; i < 4; ++i)
                        copies +=
                            At(plain, x, y) == At(shots[i], x, y) || At(plain, x - 1, y) == At(shots[i], x - 1, y);
                    rebuiltRuns += copies == 0;
                }
            testing_images::ForEachSimdTarget([&](int64_t) {
                for (int threads : {1, 2}) {
                    imagelib::SetThreadLimit(threads);
                    CImage fast(w, h, 24), fastMap(w, h, 8);
                    varnoth::holograms::ComposeBrightnessMapFast(in, fast, fastMap);
                    EXPECT_TRUE(SameBytes(plain, fast)) << w << "x" << h << " threads " << threads;
                    EXPECT_TRUE(SameBytes(plainMap, fastMap)) << w << "x" << h << " threads " << threads;
                }
                imagelib::SetThreadLimit(0);
            });
        }
    EXPECT_GT(rebuiltRuns, 20);  // the inputs reach the carried rebuilt value
}

}  // namespace
