// The scene generator: the default scene as it always was, and the capture conditions that
// can be switched on one by one.
#include <algorithm>
#include <cmath>
#include <cstdint>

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
    o.overlapLobes = o.streaks = true;
    o.foilShots = o.misalign = 2;
    o.noise = 2.0f;
    return o;
}

// Scenes made with the default options (and the older options) are what the tests and
// benchmarks of the glare removal were written against: they must not change by a byte.
TEST(SceneGenerator, EarlierScenesAreUnchanged) {
    struct Case { const char* what; scene::Scene s; uint64_t checksum; };
    const Case cases[] = {
        {"default 64x90 seed 1", scene::GenerateScene({64, 90, 1}), 0x44b837aa40be6271ull},
        {"default 101x77 seed 7", scene::GenerateScene({101, 77, 7}), 0xf907920a80cb1d37ull},
        {"two shots 90x64 seed 3", scene::GenerateTwoShotScene({90, 64, 3}), 0x7c4ca07b933f58c4ull},
        {"older options 80x96 seed 5", scene::GenerateScene(OlderHardOptions(80, 96, 5)), 0x481a60b876198775ull},
        {"older options, two shots 80x96 seed 6", scene::GenerateTwoShotScene(OlderHardOptions(80, 96, 6)),
         0x8a065b9d18286713ull},
    };
    for (const Case& c : cases) EXPECT_EQ(SceneChecksum(c.s), c.checksum) << c.what;
}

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
    struct Case { const char* what; scene::Scene s; int shots; };
    const Case cases[] = {{"four shots", scene::GenerateScene(moving), 4},
                          {"four shots, misaligned too", scene::GenerateScene(misaligned), 4},
                          {"two shots, misaligned too", scene::GenerateTwoShotScene(misaligned), 2}};
    // The card's edge, where a pixel is half table (below 60 in every channel) and half card (above
    // 100): a moving card's shots take each pixel's light over its area (3 x 3 points), so the
    // edge lies between pixel centres, at the frame's boundary (the first card pixel's centre, the
    // first point on the card) carried by the motion, within the third of a pixel that the
    // points resolve.
    constexpr double kHalfWay = 85.0;  // between the table and the card, to find the edge first
    for (const Case& c : cases) {
        const scene::Scene& s = c.s;
        int left = 0, top = 0;  // the frame's first card column and row
        while (!s.document.GetPtrXY(0, h / 2)[left]) ++left;
        while (!s.document.GetPtrXY(w / 2, top)[0]) ++top;
        for (int k = 0; k < c.shots; ++k) {
            const scene::Motion& m = s.motion[k];
            int lines = 0, close = 0;
            double worst = 0.0;
            // Where `value(i)` crosses half-way between the table's level (three samples before
            // the first one above kHalfWay) and the card's (two after it), between samples.
            auto crossing = [&](auto value, int limit) {
                int i = 3;
                while (i < limit && value(i) < kHalfWay) ++i;
                const double middle = 0.5 * (value(i - 3) + value(i + 2));
                int j = i - 2;
                while (j < i + 1 && value(j) < middle) ++j;
                const double before = value(j - 1), after = value(j);
                return j - 1 + (middle - before) / std::max(after - before, 1.0);
            };
            auto check = [&](double observed, double predicted) {
                ++lines;
                close += std::fabs(observed - predicted) <= 0.35 ? 1 : 0;
                worst = std::max(worst, std::fabs(observed - predicted));
            };
            for (int y = h / 4; y < 3 * h / 4; ++y) {
                // The frame's left boundary, the line x = left - 0.5, crosses shot row y at
                const double frameY = (y - m.m[3] - m.m[4] * left) / m.m[5];
                const unsigned char* row = s.shots[k].GetPtrXY(0, y);
                check(crossing([&](int x) { return static_cast<double>(MaxChannel(row + 3 * x)); }, w / 2),
                      m.X(left, frameY));
            }
            for (int x = w / 4; x < 3 * w / 4; ++x) {
                const double frameX = (x - m.m[0] - m.m[2] * top) / m.m[1];
                check(crossing([&](int y) { return static_cast<double>(MaxChannel(s.shots[k].GetPtrXY(x, y))); }, h / 2),
                      m.Y(frameX, top));
            }
            EXPECT_LE(worst, 0.6) << c.what << ", shot " << k;
            EXPECT_GE(close, lines * 97 / 100) << c.what << ", shot " << k;
        }
        for (int k = 1; k < c.shots; ++k) EXPECT_NE(s.motion[k].m, scene::Motion{}.m) << c.what << ", shot " << k;
    }
}

// Share of the document's pixels where `holds(x, y)`.
template <class Holds>
double DocumentShare(const scene::Scene& s, Holds holds) {
    long pixels = 0, held = 0;
    for (int y = 0; y < s.document.GetHeight(); ++y)
        for (int x = 0; x < s.document.GetWidth(); ++x) {
            if (!s.document.GetPtrXY(0, y)[x]) continue;
            ++pixels;
            held += holds(x, y);
        }
    return pixels ? static_cast<double>(held) / pixels : 0.0;
}

// Paper exposed to clip is white (255 in every channel) in every shot, flashes of different
// colours and the hard scenes' noise included, and white in the truth: more than half of the
// card, the rest being print, the photo and the security lines. Dark print stays dark. At the
// usual exposure nothing clips outside the glare.
TEST(SceneGenerator, ExposureClipsThePaperInEveryShot) {
    scene::SceneOptions clipped = scene::WithCondition({200, 280, 5}, scene::Condition::Exposure);
    scene::SceneOptions clippedNoisy = scene::WithCondition(clipped, scene::Condition::FlashColours);
    clippedNoisy.seed = 6;
    clippedNoisy.noise = 2.0f;
    struct Case {
        const char* what;
        scene::SceneOptions options;
        double least, most;  // bounds of the share of white pixels
    };
    const Case cases[] = {{"usual exposure", {200, 280, 5}, 0.0, 0.0}, {"exposed to clip", clipped, 0.5, 1.0},
                          {"exposed to clip, flash colours, noise", clippedNoisy, 0.5, 1.0}};
    for (const Case& c : cases) {
        const scene::Scene s = scene::GenerateScene(c.options);
        auto white = [](const unsigned char* p) { return std::min({p[0], p[1], p[2]}) == 255; };
        const double truthWhite = DocumentShare(s, [&](int x, int y) { return scene::IsWhite(s.truth.GetPtrXY(x, y)); });
        EXPECT_TRUE(truthWhite >= c.least && truthWhite <= c.most) << c.what << ": " << truthWhite;
        for (int k = 0; k < 4; ++k) {
            const double shotWhite = DocumentShare(s, [&](int x, int y) {
                return !(s.glare.GetPtrXY(0, y)[x] >> k & 1) && white(s.shots[k].GetPtrXY(x, y));
            });
            EXPECT_TRUE(shotWhite >= c.least && shotWhite <= c.most) << c.what << ", shot " << k << ": " << shotWhite;
            // Print (dark in the truth, no glare): readable, far from white.
            const double printLost = DocumentShare(s, [&](int x, int y) {
                return MaxChannel(s.truth.GetPtrXY(x, y)) < 90 && !(s.glare.GetPtrXY(0, y)[x] >> k & 1) &&
                       MaxChannel(s.shots[k].GetPtrXY(x, y)) >= 230;
            });
            EXPECT_EQ(printLost, 0.0) << c.what << ", shot " << k;
        }
    }
}

// Each flash has its own colour, and so has its glare: on the flank of a lobe, where nothing
// clips, a shot with coloured flashes is the shot with white flashes times the flash's colour,
// as on the paper. The colours differ between flashes by several per cent.
TEST(SceneGenerator, FlashColoursTintTheDiffuseLightAndTheGlare) {
    const scene::SceneOptions white{240, 320, 8};
    const scene::Scene plain = scene::GenerateScene(white);
    const scene::Scene tinted = scene::GenerateScene(scene::WithCondition(white, scene::Condition::FlashColours));
    double colour[4][3];  // each flash's colour as the paper shows it
    for (int k = 0; k < 4; ++k) {
        for (bool glare : {false, true}) {
            double sumPlain[3] = {0, 0, 0}, sumTinted[3] = {0, 0, 0};
            long n = 0;
            for (int y = 0; y < 320; ++y)
                for (int x = 0; x < 240; ++x) {
                    const unsigned char* p = plain.shots[k].GetPtrXY(x, y);
                    const unsigned char* t = tinted.shots[k].GetPtrXY(x, y);
                    const bool glares = plain.glare.GetPtrXY(0, y)[x] >> k & 1;
                    if (!plain.document.GetPtrXY(0, y)[x] || plain.foil.GetPtrXY(0, y)[x] || glares != glare ||
                        MaxChannel(p) >= 235 || MaxChannel(t) >= 235 || MaxChannel(p) < 100)
                        continue;
                    ++n;
                    for (int c = 0; c < 3; ++c) sumPlain[c] += p[c], sumTinted[c] += t[c];
                }
            ASSERT_GT(n, 200) << "shot " << k << (glare ? ", glare" : ", paper");
            for (int c = 0; c < 3; ++c) {
                const double gain = sumTinted[c] / sumPlain[c];
                EXPECT_NEAR(gain, 1.0, 0.065) << "shot " << k << " channel " << c;
                if (!glare) colour[k][c] = gain;
                else EXPECT_NEAR(gain, colour[k][c], 0.01) << "shot " << k << " channel " << c << ": glare";
            }
        }
    }
    double spread = 0.0;  // the largest difference of a channel between two flashes
    for (int c = 0; c < 3; ++c)
        for (int a = 0; a < 4; ++a)
            for (int b = 0; b < 4; ++b) spread = std::max(spread, colour[a][c] - colour[b][c]);
    EXPECT_GE(spread, 0.03);
}

// Shaped lobes overlap in pairs: in the two-shot scene a lobe core's worth of the card clips
// in both shots, hundreds of pixels more than with the round lobes (where only the foil's
// brightest shine clips in both); those pixels are marked glaring in both (but for a rim where
// bright paper and a glare tail too faint to count clip together).
TEST(SceneGenerator, ShapedLobesClipSomePixelsInBothShotsOfAPair) {
    for (uint32_t seed : {1u, 2u, 3u}) {
        const scene::SceneOptions round{240, 340, seed};
        double both[2] = {0.0, 0.0}, marked = 0.0;  // round, shaped
        for (bool shaped : {false, true}) {
            const scene::Scene s =
                scene::GenerateTwoShotScene(shaped ? scene::WithCondition(round, scene::Condition::Lobes) : round);
            // Clipped: green at full scale (the glare's weakest channel but blue).
            auto clipsInBoth = [&](int x, int y) {
                return std::min(s.shots[0].GetPtrXY(x, y)[1], s.shots[1].GetPtrXY(x, y)[1]) == 255;
            };
            both[shaped] = DocumentShare(s, clipsInBoth);
            if (shaped)
                marked = DocumentShare(s, [&](int x, int y) {
                    return clipsInBoth(x, y) && s.glare.GetPtrXY(0, y)[x] == 3;
                });
        }
        EXPECT_GT(both[1], both[0] + 0.002) << "seed " << seed;
        EXPECT_GE(marked, 0.95 * both[1]) << "seed " << seed;
    }
}

}  // namespace
