#include <algorithm>
#include <array>
#include <random>
#include <vector>

#include "holograms/fourshot/FourImagePyramidInternal.h"
#include "holograms/hostile_rows.h"
#include "holograms/test_support.h"

using namespace holo_test;
using FourImagePyramid = holo_test::WithRemover;

namespace {

Bgr Composed(const Bgr d[4], const int bright[4]) {
    return ApplyPixelRule(d, [&](const unsigned char* const detail[4], unsigned char* out) {
        varnoth::holograms::ComposePixel(detail, bright, out);
    });
}

// Three or four saturated candidates (brightness 240 and up) copy the lone unsaturated one or
// the least bright (the earlier of equals); peaks spread by less than 7 copy the largest; the
// rest is synthesised from the least bright candidate's peak P (raised to a peak Q within 7
// above it when P is above 127) in the colour of the most neutral candidate.
TEST_F(FourImagePyramid, PixelRuleCases) {
    struct Case { const char* what; Bgr d[4]; int bright[4]; Bgr expected; };
    const Case cases[] = {
        {"three saturated", {{20, 100, 130}, {64, 96, 128}, {30, 90, 140}, {10, 50, 150}}, {240, 250, 245, 239}, {10, 50, 150}},
        {"four saturated", {{20, 100, 130}, {64, 96, 128}, {30, 90, 140}, {10, 50, 150}}, {250, 245, 241, 245}, {30, 90, 140}},
        {"four saturated, tied", {{20, 100, 130}, {64, 96, 128}, {30, 90, 140}, {10, 50, 150}}, {245, 250, 245, 250}, {20, 100, 130}},
        {"239 is not saturated", {{20, 100, 130}, {64, 96, 128}, {30, 90, 140}, {10, 50, 150}}, {239, 250, 245, 239}, {20, 100, 130}},
        {"spread 6", {{20, 100, 128}, {64, 96, 130}, {30, 90, 134}, {10, 50, 129}}, {100, 50, 60, 200}, {30, 90, 134}},
        {"spread 7", {{10, 50, 130}, {64, 96, 128}, {30, 90, 135}, {10, 50, 129}}, {100, 50, 60, 200}, {64, 96, 128}},
        {"spread 22", {{20, 100, 130}, {64, 96, 128}, {30, 90, 140}, {10, 50, 150}}, {100, 50, 60, 200}, {64, 96, 128}},
        {"Q within 7", {{20, 100, 130}, {64, 96, 128}, {30, 90, 133}, {10, 50, 150}}, {100, 50, 60, 200}, {66, 99, 133}},
        {"no colour without a zero channel: grey", {{0, 100, 130}, {0, 96, 128}, {0, 90, 140}, {0, 50, 150}},
         {100, 50, 60, 200}, {128, 128, 128}},
    };
    for (const Case& c : cases) EXPECT_EQ(Composed(c.d, c.bright), c.expected) << c.what;
}

TEST_F(FourImagePyramid, CoarsestLevelComparesTopAndBottomOnly) {
    const unsigned char top[6] = {90, 90, 90, 50, 50, 50}, bottom[6] = {80, 80, 80, 50, 50, 50};
    const unsigned char dark[6] = {0, 0, 0, 0, 0, 0};
    const unsigned char* lap[4] = {top, bottom, dark, dark};
    unsigned char out[6];
    varnoth::holograms::DarkerOfFirstTwoRow(lap, out, 2);
    EXPECT_TRUE(out[0] == 80 && out[3] == 50);  // bottom darker; a tie takes top
}

TEST_F(FourImagePyramid, Variant3BrightnessBoundAndAllSaturatedTakesTop) {
    const unsigned char lap0[3] = {100, 100, 100}, lap1[3] = {90, 90, 90}, lap2[3] = {80, 80, 80}, lap3[3] = {70, 70, 70};
    const unsigned char* lap[4] = {lap0, lap1, lap2, lap3};
    const unsigned char b249[1] = {249}, b250[1] = {250};
    const unsigned char* bright[4] = {b250, b250, b249, b250};
    unsigned char out[3];
    varnoth::holograms::FlattestUnsaturatedRowPlain(lap, bright, out, 0, 1);
    EXPECT_EQ(out[0], 80);
    const unsigned char* allBright[4] = {b250, b250, b250, b250};
    varnoth::holograms::FlattestUnsaturatedRowPlain(lap, allBright, out, 0, 1);
    EXPECT_EQ(out[0], 100);
}

TEST_F(FourImagePyramid, MismatchedOrTinyInputsLeaveTheResultAlone) {
    const CImage a = Solid(70, 70, {1, 2, 3}), narrow = Solid(69, 70, {1, 2, 3});
    CImage grey(70, 70, 8), tiny = Solid(64, 70, {1, 2, 3}), result = Solid(3, 3, {9, 9, 9});
    remover.HologramsRemove4Img(a, a, narrow, a, result);
    remover.HologramsRemove4Img(a, grey, a, a, result);
    remover.HologramsRemove4Img3(tiny, tiny, tiny, tiny, result);
    remover.HologramsRemove4Img3(a, a, a, narrow, result);
    EXPECT_TRUE(result.GetWidth() == 3 && At(result, 1, 1) == (Bgr{9, 9, 9}));
    remover.HologramsRemove4Img(a, a, a, a, result);  // 70 x 70 is enough for seven levels
    EXPECT_EQ(result.GetWidth(), 70);
}

// How many pixels of the rows fall into each case of the rule: copies of the darkest
// saturated, of the lone unsaturated, of the largest alike peak, and syntheses.
std::array<int, 4> CaseCounts(const HostileRows& rows, int width) {
    std::array<int, 4> counts{};
    for (int x = 0; x < width; ++x) {
        int saturated = 0, largest = 0, smallest = 255;
        for (int i = 0; i < 4; ++i) {
            saturated += rows.bright[i][x] >= varnoth::holograms::kSaturatedBrightness;
            const int peak = varnoth::holograms::MaxChannel(rows.detail[i] + 3 * x);
            largest = std::max(largest, peak);
            smallest = std::min(smallest, peak);
        }
        if (saturated == 4) ++counts[0];
        else if (saturated == 3) ++counts[1];
        else if (saturated == 0 && largest - smallest < varnoth::holograms::kPeakSpread) ++counts[2];
        else ++counts[3];
    }
    return counts;
}

void ExpectVectorRowsMatchPlain(uint32_t seed) {
    std::mt19937 rng(seed);
    for (int width : {1, 2, 15, 16, 17, 31, 32, 33, 63, 64, 65, 127, 128, 129, 1001}) {
        const HostileRows rows(width, rng, {varnoth::holograms::kSaturatedBrightness, varnoth::holograms::kBrightLimit3});
        std::vector<unsigned char> plain(3 * width), fast(3 * width, 7);
        varnoth::holograms::ComposeRowPlain(rows.detail, rows.bright, plain.data(), 0, width);
        varnoth::holograms::ComposeRowFast(rows.detail, rows.bright, fast.data(), width);
        EXPECT_EQ(plain, fast) << "compose, width " << width;
        varnoth::holograms::FlattestUnsaturatedRowPlain(rows.detail, rows.bright, plain.data(), 0, width);
        varnoth::holograms::FlattestUnsaturatedRowFast(rows.detail, rows.bright, fast.data(), width);
        EXPECT_EQ(plain, fast) << "flattest, width " << width;
        varnoth::holograms::BrightnessRowPlain(rows.gauss[0], plain.data(), 0, width);
        varnoth::holograms::BrightnessRowFast(rows.gauss[0], fast.data(), width);
        EXPECT_EQ(plain, fast) << "brightness, width " << width;
        if (width == 1001) {
            for (int count : CaseCounts(rows, width)) EXPECT_GT(count, width / 20);
        }
    }
}

// Every case of both row rules, in large shares, on every vector target of this machine.
TEST_F(FourImagePyramid, VectorRowRulesMatchOnHostilePixelsForEveryTarget) {
    testing_images::ForEachSimdTarget(
        [](int64_t target) { ExpectVectorRowsMatchPlain(static_cast<uint32_t>(target)); });
}

// The stored candidate pyramids (the path taken when the finest level cannot be composed
// from the shots) are each shot's own Laplacian pyramid, with its Gaussian brightness.
TEST_F(FourImagePyramid, CandidatePyramidsAreTheShotsOwn) {
    const scene::Scene s = scene::GenerateScene({131, 97, 12});
    const auto shots = ShotsOf(s);
    varnoth::holograms::CandidatePyramids built;
    varnoth::holograms::BuildCandidatePyramids(shots.data(), built);
    for (int i = 0; i < 4; ++i) {
        CPyramid gauss, lap(varnoth::holograms::kLevels, *shots[i]);
        lap.MakeLaplacian(&gauss);
        for (int k = 0; k < varnoth::holograms::kLevels; ++k) {
            EXPECT_TRUE(SamePixels(built.Detail(i, k), lap.GetLevel(k))) << i << " " << k;
            const CImage& level = gauss.GetLevel(k);
            std::vector<unsigned char> bright(level.GetWidth());
            for (int y = 0; y < level.GetHeight(); y += 7) {
                varnoth::holograms::BrightnessRowPlain(level.GetPtrXY(0, y), bright.data(), 0, level.GetWidth());
                EXPECT_TRUE(std::equal(bright.begin(), bright.end(), built.brightness[i][k].GetPtrXY(0, y)));
            }
        }
    }
}

}  // namespace
