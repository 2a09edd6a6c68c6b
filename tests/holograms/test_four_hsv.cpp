#include <algorithm>
#include <array>
#include <cstdlib>
#include <random>
#include <utility>
#include <vector>

#include "holograms/fourshot/FourImageHsvInternal.h"
#include "holograms/four_shot_plain.h"
#include "holograms/hostile_rows.h"
#include "holograms/hsv_first_pass.h"
#include "holograms/test_support.h"

using namespace holo_test;

namespace {

// One pixel through the remover's in-place colour conversion.
Bgr Converted(Bgr in, void (*convert)(CHologramsRemove&, unsigned char*)) {
    CHologramsRemove r;
    unsigned char p[3];
    Bytes(in, p);
    convert(r, p);
    return {p[0], p[1], p[2]};
}

Bgr Hsv(Bgr rgb) { return Converted(rgb, HologramsRemoveTestAccess::Rgb2Hsv); }
Bgr Rgb(Bgr hsv) { return Converted(hsv, HologramsRemoveTestAccess::Hsv2Rgb); }  // b = H, g = S, r = V

TEST(FourImageHsv, ConversionOfGreyAndPrimaries) {
    // Grey, red, green and blue to HSV; back from HSV, where H = 255 is converted like H = 0:
    // R = V, G = B = V - chroma (200 - 100.39, rounded).
    struct Case { Bgr (*convert)(Bgr); Bgr in, out; };
    for (const Case& c : {Case{Hsv, {100, 100, 100}, {0, 0, 100}}, {Rgb, {0, 0, 100}, {100, 100, 100}},
                          {Hsv, {0, 0, 255}, {0, 255, 255}}, {Hsv, {0, 255, 0}, {85, 255, 255}},
                          {Hsv, {255, 0, 0}, {170, 255, 255}}, {Rgb, {255, 128, 200}, {100, 100, 200}},
                          {Rgb, {0, 128, 200}, {100, 100, 200}}})
        EXPECT_EQ(c.convert(c.in), c.out) << (c.convert == Hsv ? "to HSV " : "to RGB ") << c.in.b << "," << c.in.g << "," << c.in.r;
    // A magenta-ish colour: negative sector position wraps around.
    const Bgr back = Rgb(Hsv({200, 40, 220}));
    EXPECT_TRUE(std::abs(back.b - 200) <= 2 && std::abs(back.g - 40) <= 2 && std::abs(back.r - 220) <= 2);
}

TEST(FourImageHsv, SaturationBoundAndThresholds) {
    EXPECT_TRUE(varnoth::holograms::IsHsvSaturated(246));
    EXPECT_FALSE(varnoth::holograms::IsHsvSaturated(245));

    uint32_t hist[256] = {};
    hist[10] = 5;
    hist[3] = 10;
    // {pixels counted, threshold}; 0 pixels: a level of fewer than 7 pixels.
    for (auto [count, threshold] : {std::pair{0, 0}, {5, 10}, {6, 3}, {100, 0}})
        EXPECT_EQ(varnoth::holograms::SpreadThreshold(hist, count), threshold) << count;
}

TEST(FourImageHsv, CoarsestLevelAveragesTheLaterOfEqualCandidates) {
    const unsigned char c0[3] = {100, 10, 10}, c1[3] = {100, 20, 20}, c2[3] = {100, 30, 30}, c3[3] = {100, 41, 40};
    const unsigned char* lap[4] = {c0, c1, c2, c3};
    unsigned char out[3];
    varnoth::holograms::AverageOfTwoDarkest(lap, out);
    EXPECT_TRUE(out[1] == 35 && out[2] == 35);
    const unsigned char dark[3] = {50, 0, 0};
    const unsigned char* oneDark[4] = {c0, dark, c2, c3};
    varnoth::holograms::AverageOfTwoDarkest(oneDark, out);
    EXPECT_TRUE(out[0] == 75 && out[1] == 20);  // dark with c3, the later of the equal rest
}

TEST(FourImageHsv, DecisionsOfTheSecondPass) {
    const unsigned char lap0[3] = {1, 1, 1}, lap1[3] = {2, 2, 2}, lap2[3] = {3, 3, 3}, lap3[3] = {4, 4, 4};
    const unsigned char* lap[4] = {lap0, lap1, lap2, lap3};
    unsigned char out[3];
    // All four saturated: decided as if none were; equal grey candidates give their grey.
    const unsigned char grey[3] = {0, 0, 120};
    const unsigned char* greys[4] = {grey, grey, grey, grey};
    const bool all[4] = {true, true, true, true}, none[4] = {false, false, false, false};
    varnoth::holograms::DecidePixel(lap, greys, all, 0, 0, out);
    EXPECT_TRUE(out[0] == 120 && out[2] == 120);
    // Value spread dominates and exceeds its threshold: the darkest candidate's detail.
    const unsigned char v90[3] = {10, 50, 90}, v60[3] = {10, 52, 60}, v200[3] = {10, 51, 200}, v61[3] = {10, 50, 61};
    const unsigned char* values[4] = {v90, v60, v200, v61};
    varnoth::holograms::DecidePixel(lap, values, none, 0, 0, out);
    EXPECT_EQ(out[0], 2);
    // Both spreads within their thresholds: lowest S (candidate 0, 50) with H and V of the
    // darkest similar-S candidate, since that darkest V (60) is not above 127.
    varnoth::holograms::DecidePixel(lap, values, none, 255, 255, out);
    unsigned char expected[3] = {10, 50, 60};
    varnoth::holograms::HsvToRgb(expected);
    EXPECT_TRUE(std::equal(out, out + 3, expected));
}

// S and V of every green and red value for a spread of blue values, and of every pair of
// smallest and largest channel (the only inputs they depend on) with the largest in each channel
// in turn, in rows of odd length: four equal candidates have their own S as the lowest, and the
// decision rebuilds every pixel from its own H, S and V, so the hue is checked as well.
TEST(FourImageHsv, VectorConversionMatchesThePlainOne) {
    std::vector<unsigned char> rgb;
    const auto push = [&rgb](int b, int g, int r) {
        rgb.insert(rgb.end(), {static_cast<unsigned char>(b), static_cast<unsigned char>(g), static_cast<unsigned char>(r)});
    };
    for (int b : {0, 1, 2, 63, 64, 127, 128, 129, 191, 200, 240, 245, 246, 250, 254, 255})
        for (int g = 0; g < 256; ++g)
            for (int r = 0; r < 256; ++r) push(b, g, r);
    for (int lo = 0; lo < 256; ++lo)
        for (int hi = lo; hi < 256; ++hi) {
            const int channel = (lo + hi) % 3;
            push(channel == 0 ? hi : lo, channel == 1 ? hi : lo, channel == 2 ? hi : lo);
        }
    const int n = static_cast<int>(rgb.size() / 3) - 1;  // odd
    const std::vector<unsigned char> dark(n, 0);
    const unsigned char* const lap[4] = {rgb.data(), rgb.data(), rgb.data(), rgb.data()};
    const unsigned char* const bright[4] = {dark.data(), dark.data(), dark.data(), dark.data()};
    const four_shot_plain::HsvRows hsv(lap, n);
    std::vector<unsigned char> saturations(n), plainOut(3 * n);
    for (int x = 0; x < n; ++x) saturations[x] = hsv.bytes[0][3 * x + 1];
    varnoth::holograms::DecideRowPlain(lap, hsv.row, bright, 255, 255, plainOut.data(), 0, n);
    testing_images::ForEachSimdTarget([&](int64_t) {
        const holo_test::HsvFirstPass first(lap, bright, n, true);
        EXPECT_TRUE(std::equal(saturations.begin(), saturations.end(), first.choice.begin()));  // the lowest S plane
        std::vector<unsigned char> fastOut(3 * n, 0);
        varnoth::holograms::DecideByChoiceRowFast(lap, first.choice.data(), 255, 255, fastOut.data(), n);
        EXPECT_EQ(plainOut, fastOut);
        EXPECT_EQ(plainOut, first.Settled(255, 255));
    });
}

// The decision and the spreads, plain against fast, on hostile rows (saturation bounds
// 245/246): the plain rule reads the HSV triples of the detail, the fast one the detail and
// the saturation choice its first pass kept, or settles the row its first pass decided ahead
// (for thresholds that are not negative, as a level's never are).
// Returns how many pixels are rebuilt from HSV and how many copy the darkest detail, by the
// plain spreads.
std::array<int, 2> ExpectDecisionRowsMatch(int width, std::mt19937& rng, int ts, int tv) {
    const HostileRows rows(width, rng, {varnoth::holograms::kHsvSaturation});
    const four_shot_plain::HsvRows hsv(rows.detail, width);
    const unsigned char* const* hsvRows = hsv.row;
    const unsigned char* const* lapRows = rows.detail;
    const unsigned char* const* brightRows = rows.bright;
    std::vector<unsigned char> plain(3 * width), fast(3 * width, 7);
    varnoth::holograms::DecideRowPlain(lapRows, hsvRows, brightRows, ts, tv, plain.data(), 0, width);
    std::vector<std::vector<unsigned char>> spreads(3, std::vector<unsigned char>(width));
    varnoth::holograms::SpreadsRowPlain(hsvRows, brightRows, spreads[0].data(), spreads[1].data(), spreads[2].data(), 0, width);
    for (bool ahead : {false, true}) {
        const holo_test::HsvFirstPass first(lapRows, brightRows, width, ahead);
        for (int k = 0; k < 3; ++k) EXPECT_EQ(spreads[k], first.Spreads(k)) << width << " spreads " << k;
        varnoth::holograms::DecideByChoiceRowFast(lapRows, first.choice.data(), ts, tv, fast.data(), width);
        EXPECT_EQ(plain, fast) << width << " " << ts << " " << tv;
        EXPECT_EQ(first.open, first.OpenBits()) << width;
        if (ahead && ts >= 0 && tv >= 0) {
            EXPECT_EQ(plain, first.Settled(ts, tv)) << width << " " << ts << " " << tv;
        }
    }
    std::array<int, 2> cases{};
    for (int x = 0; x < width; ++x) {
        const int dS = spreads[0][x], dV = spreads[1][x];
        ++cases[(dS <= ts && dV <= tv) || 3 * dS > 2 * dV ? 0 : 1];
    }
    return cases;
}

TEST(FourImageHsv, VectorSpreadsAndDecisionMatchThePlainOnesForEveryTarget) {
    testing_images::ForEachSimdTarget([](int64_t target) {
        std::mt19937 rng(static_cast<uint32_t>(target));
        for (int width : {1, 3, 7, 8, 9, 15, 16, 17, 33, 64, 65, 127, 129})
            for (auto [ts, tv] : {std::pair{0, 0}, std::pair{6, 4}, std::pair{40, 255}, std::pair{300, -1}})
                ExpectDecisionRowsMatch(width, rng, ts, tv);
        for (int count : ExpectDecisionRowsMatch(2001, rng, 6, 4)) EXPECT_GT(count, 2001 / 20);
    });
}

}  // namespace
