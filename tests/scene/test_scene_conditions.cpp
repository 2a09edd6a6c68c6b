// The scene generator: the default scene as it always was, and the capture conditions that
// can be switched on one by one.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <string>

#include <gtest/gtest.h>

#include "scene/Scene.h"
#include "scene/TwoShotScene.h"

namespace {

// FNV-1a over the pixel bytes (row padding left out) of every image of the scene.
uint64_t SceneChecksum(const scene::Scene& s) {
    uint64_t hash = 0xCBF29CE484222325ull;
    auto add = [&](const CImage& image) {
        if (image.IsEmpty()) return;
        const size_t rowBytes = static_cast<size_t>(image.GetWidth()) * (image.GetBitCount() / 8);
        for (int y = 0; y < image.GetHeight(); ++y)
            for (size_t i = 0; i < rowBytes; ++i) hash = (hash ^ image.GetPtrXY(0, y)[i]) * 0x100000001B3ull;
    };
    for (const CImage& shot : s.shots) add(shot);
    for (const CImage* image : {&s.truth, &s.glare, &s.document, &s.foil}) add(*image);
    return hash;
}

// Every option that existed before the capture conditions, but JPEG (the codec library's bytes
// are not ours to pin).
scene::SceneOptions OlderHardOptions(int w, int h, uint32_t seed) {
    scene::SceneOptions o{w, h, seed};
    o.overlapLobes = true;
    o.foilShots = 2;
    o.streaks = true;
    o.misalign = 2;
    o.noise = 2.0f;
    return o;
}

// Scenes made with the default options (and the older options) are what the tests and
// benchmarks of the glare removal were written against: they must not change by a byte.
TEST(SceneGenerator, EarlierScenesAreUnchanged) {
    struct Case {
        const char* what;
        scene::Scene s;
        uint64_t checksum;
    };
    const Case cases[] = {
        {"default 64x90 seed 1", scene::GenerateScene({64, 90, 1}), 0x44b837aa40be6271ull},
        {"default 101x77 seed 7", scene::GenerateScene({101, 77, 7}), 0xf907920a80cb1d37ull},
        {"two shots 90x64 seed 3", scene::GenerateTwoShotScene({90, 64, 3}), 0x7c4ca07b933f58c4ull},
        {"older options 80x96 seed 5", scene::GenerateScene(OlderHardOptions(80, 96, 5)), 0x481a60b876198775ull},
        {"older options, two shots 80x96 seed 6", scene::GenerateTwoShotScene(OlderHardOptions(80, 96, 6)), 0x8a065b9d18286713ull},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(SceneChecksum(c.s), c.checksum) << c.what;
    }
}

}  // namespace

namespace {

int MaxChannel(const unsigned char* p) { return std::max({p[0], p[1], p[2]}); }

// The card's edge, a hard step from the dark table to the bright card, lies in each shot where
// the recorded motion puts the frame's edge: for the left edge, in each row, the first pixel
// that shows the card is the first one right of the moved edge line (likewise the top edge in
// each column). A motion off by a few tenths of a pixel misplaces the step in that share of the
// rows; a turn off by a hundredth of a degree, at the ends of the edges.
TEST(SceneGenerator, MovedShotsShowTheCardWhereTheirMotionSays) {
    const int w = 240, h = 340;
    scene::SceneOptions moving = scene::WithCondition({w, h, 3}, scene::Condition::Moving);
    moving.moveShift = 4.5f;  // more than the 1 pixel of this small picture's scale: shifts of several pixels
    // Turns that move the edges' ends by a few pixels, so that the step falls at every phase of
    // the pixel grid along the edge and a motion off by a fraction of a pixel shows.
    moving.moveTurn = 1.5f;
    scene::SceneOptions misaligned = moving;
    misaligned.seed = 4;
    misaligned.misalign = 2;
    struct Case {
        const char* what;
        scene::Scene s;
        int shots;
    };
    const Case cases[] = {
        {"four shots", scene::GenerateScene(moving), 4},
        {"four shots, misaligned too", scene::GenerateScene(misaligned), 4},
        {"two shots, misaligned too", scene::GenerateTwoShotScene(misaligned), 2},
    };
    constexpr int kCardLevel = 85;  // table below 60 in every channel, card paper and print above 100
    for (const Case& c : cases) {
        const scene::Scene& s = c.s;
        int left = 0, top = 0;  // the frame's first card column and row
        while (!s.document.GetPtrXY(0, h / 2)[left]) ++left;
        while (!s.document.GetPtrXY(w / 2, top)[0]) ++top;
        for (int k = 0; k < c.shots; ++k) {
            const scene::Motion& m = s.motion[k];
            int lines = 0, exact = 0, worst = 0;
            auto check = [&](int observed, double predicted) {
                const int off = observed - static_cast<int>(std::ceil(predicted));
                ++lines;
                exact += off == 0;
                worst = std::max(worst, std::abs(off));
            };
            for (int y = h / 4; y < 3 * h / 4; ++y) {
                // The frame's left edge, the line x = left, crosses shot row y at
                const double frameY = (y - m.m[3] - m.m[4] * left) / m.m[5];
                const unsigned char* row = s.shots[k].GetPtrXY(0, y);
                int x = 0;
                while (x < w / 2 && MaxChannel(row + 3 * x) < kCardLevel) ++x;
                check(x, m.X(left, frameY));
            }
            for (int x = w / 4; x < 3 * w / 4; ++x) {
                const double frameX = (x - m.m[0] - m.m[2] * top) / m.m[1];
                int y = 0;
                while (y < h / 2 && MaxChannel(s.shots[k].GetPtrXY(x, y)) < kCardLevel) ++y;
                check(y, m.Y(frameX, top));
            }
            EXPECT_LE(worst, 1) << c.what << ", shot " << k;
            EXPECT_GE(exact, lines * 97 / 100) << c.what << ", shot " << k;
        }
        for (int k = 1; k < c.shots; ++k) EXPECT_NE(s.motion[k].m, scene::Motion{}.m) << c.what << ", shot " << k;
    }
}

}  // namespace
