#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "common/SimdTargets.h"
#include "common/TestImages.h"
#include "holograms/RobustComposite.h"
#include "holograms/robust/RobustCompositeInternal.h"
#include "holograms/robust/RobustRegistration.h"
#include "imagelib/Parallel.h"
#include "scene/Anchors.h"
#include "scene/Measures.h"
#include "scene/Scene.h"
#include "scene/TwoShotScene.h"

using testing_images::ForEachPixel;
using testing_images::SamePixels;

namespace {

namespace holo = varnoth::holograms;
using holo::robust::Motion;

CImage Filled(int w, int h, unsigned char value) { return testing_images::Filled(w, h, 24, value); }

// Grey paper (170, tinted 6 levels a channel) with dark strokes one or two pixels wide in both
// directions, some reaching the page's edges so that a shift shows in every row and column; lit
// by a gain ramp from `lightLeft` to `lightRight` across the page.
CImage StrokePage(int w, int h, float lightLeft = 1.0f, float lightRight = 1.0f) {
    CImage page(w, h, 24);
    ForEachPixel(page, [&](int x, int y, unsigned char* p) {
        const bool stroke = (x % 11 < 2 && y % 29 < 22) || (y % 9 == 0 && (x + y) % 37 < 28) || (x + 2 * y) % 53 == 0;
        const float light = lightLeft + (lightRight - lightLeft) * x / w;
        for (int c = 0; c < 3; ++c) p[c] = static_cast<unsigned char>(((stroke ? 35.0f : 170.0f) + 6 * c) * light + 0.5f);
    });
    return page;
}

// Pixels whose blue is at least `from` made white, as a sensor clips bright paper.
void ClipToWhite(CImage& image, int from) {
    ForEachPixel(image, [&](int, int, unsigned char* p) { if (p[0] >= from) std::fill_n(p, 3, 255); });
}

CImage Moved(const CImage& image, int dx, int dy) {
    CImage moved = image;
    scene::Move(moved, dx, dy);
    return moved;
}

// A bright round reflection added to the page around (cx, cy).
void AddGlare(CImage& image, int cx, int cy, int radius, int amount) {
    ForEachPixel(image, [&](int x, int y, unsigned char* p) {
        if ((x - cx) * (x - cx) + (y - cy) * (y - cy) >= radius * radius) return;
        for (int c = 0; c < 3; ++c) p[c] = static_cast<unsigned char>(std::min(255, p[c] + amount));
    });
}

// A bright round lobe added to every channel around (cx, cy): `peak` levels at its centre, falling
// off as a Gaussian of the given width, as a flash's reflection does.
void AddLobe(CImage& image, double cx, double cy, double width, double peak) {
    ForEachPixel(image, [&](int x, int y, unsigned char* p) {
        const double d2 = ((x - cx) * (x - cx) + (y - cy) * (y - cy)) / (width * width);
        for (int c = 0; c < 3; ++c) p[c] = static_cast<unsigned char>(std::min(255.0, p[c] + peak * std::exp(-d2) + 0.5));
    });
}

// Row buffers of `count` shots `width` pixels wide (with white rows when asked), wired into
// `row`; the test fills them with its cases, and the plain and the vector rule on them must give
// the same bytes, clip flags and shot counts.
struct RowBuffers {
    std::vector<unsigned char> shots[holo::kMaxShots];
    std::vector<float> gains[holo::kMaxShots][3], white[holo::kMaxShots];
    holo::ComposeRow row;
    int width;

    RowBuffers(int count, int width, bool withWhite) : width(width) {
        row.count = count;
        for (int k = 0; k < count; ++k) {
            shots[k].resize(3 * width);
            row.shot[k] = shots[k].data();
            for (int c = 0; c < 3; ++c) gains[k][c].resize(width), row.invGain[k][c] = gains[k][c].data();
            if (withWhite) white[k].resize(width), row.white[k] = white[k].data();
        }
    }

    void ExpectRulesAgree(const std::string& context) {
        std::vector<unsigned char> out[2][3];  // plain, fast: bytes, clip flags, shot counts
        for (int rule = 0; rule < 2; ++rule) {
            out[rule][0].resize(3 * width), out[rule][1].resize(width), out[rule][2].resize(width);
            row.out = out[rule][0].data(), row.clipped = out[rule][1].data(), row.used = out[rule][2].data();
            rule == 0 ? holo::ComposeRowPlain(row, 0, width) : holo::ComposeRowFast(row, width);
        }
        for (int k = 0; k < 3; ++k) EXPECT_EQ(out[0][k], out[1][k]) << context << ", output " << k;
    }
};

CImage WhiteButACorner(int w, int h) {
    CImage page = Filled(w, h, 255);
    ForEachPixel(page, [](int x, int y, unsigned char* p) { if (x < 10 && y < 10) std::fill_n(p, 3, 120); });
    return page;
}

// Print that the scene generator does not draw: random strokes of random width and darkness,
// rendered where a card moved by `motion` puts them (shot pixel p shows the page at the motion's
// inverse of p), so the motion is known exactly. Paper 190, lit evenly.
CImage RenderedStrokes(int w, int h, const Motion& motion, uint32_t seed) {
    const auto& m = motion.m;
    const double det = m[1] * m[5] - m[2] * m[4];
    auto toPage = [&](double x, double y, double& px, double& py) {
        const double dx = x - m[0], dy = y - m[3];
        px = (m[5] * dx - m[2] * dy) / det;
        py = (-m[4] * dx + m[1] * dy) / det;
    };
    std::vector<float> ink(static_cast<size_t>(w) * h, 0.0f);
    std::mt19937 bits(seed);
    auto uniform = [&](double lo, double hi) { return lo + (hi - lo) * (bits() / 4294967296.0); };
    const int strokes = w * h / 150;
    for (int s = 0; s < strokes; ++s) {
        const double x0 = uniform(0, w), y0 = uniform(0, h), angle = uniform(0, 6.2832), length = uniform(3, 14);
        const double x1 = x0 + length * std::cos(angle), y1 = y0 + length * std::sin(angle);
        const double sigma = uniform(0.6, 1.4), darkness = uniform(0.5, 0.9);
        // The stroke's box in the shot: the motion moves a point by far less than 8 pixels here.
        const int left = std::max(0, static_cast<int>(std::min(x0, x1)) - 16), right = std::min(w, static_cast<int>(std::max(x0, x1)) + 16);
        const int top = std::max(0, static_cast<int>(std::min(y0, y1)) - 16), bottom = std::min(h, static_cast<int>(std::max(y0, y1)) + 16);
        for (int y = top; y < bottom; ++y)
            for (int x = left; x < right; ++x) {
                double px, py;
                toPage(x, y, px, py);
                const double t = std::clamp(((px - x0) * (x1 - x0) + (py - y0) * (y1 - y0)) / (length * length), 0.0, 1.0);
                const double ex = px - x0 - t * (x1 - x0), ey = py - y0 - t * (y1 - y0);
                float& cover = ink[static_cast<size_t>(y) * w + x];
                cover = std::max(cover, static_cast<float>(darkness * std::exp(-(ex * ex + ey * ey) / (2 * sigma * sigma))));
            }
    }
    CImage page(w, h, 24);
    ForEachPixel(page, [&](int x, int y, unsigned char* p) {
        for (int c = 0; c < 3; ++c) p[c] = static_cast<unsigned char>(190.0f - 160.0f * ink[static_cast<size_t>(y) * w + x] + 4 * c);
    });
    return page;
}

Motion MotionOf(double dx, double dy, double degrees, int w, int h) {
    const double a = degrees * 3.14159265358979 / 180.0, cx = 0.5 * (w - 1), cy = 0.5 * (h - 1);
    Motion motion;
    motion.m = {cx + dx - std::cos(a) * cx + std::sin(a) * cy, std::cos(a), -std::sin(a),
                cy + dy - std::sin(a) * cx - std::cos(a) * cy, std::sin(a), std::cos(a)};
    return motion;
}

// Largest distance between where two motions put the page's corners.
double CornerError(const Motion& a, const Motion& b, int w, int h) {
    double worst = 0.0;
    for (double x : {0.0, w - 1.0})
        for (double y : {0.0, h - 1.0}) worst = std::max(worst, std::hypot(a.X(x, y) - b.X(x, y), a.Y(x, y) - b.Y(x, y)));
    return worst;
}

// How many pixels of a w x h page `counted(x, y)` holds for.
template <class Test>
int CountWhere(int w, int h, Test counted) {
    int n = 0;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) n += counted(x, y) ? 1 : 0;
    return n;
}

// Mean and largest channel difference over columns [x0, x1) of rows [y0, y1).
struct Difference { double mean; int worst; };
Difference Compare(const CImage& a, const CImage& b, int x0, int y0, int x1, int y1) {
    double sum = 0.0;
    int worst = 0;
    for (int y = y0; y < y1; ++y)
        for (int x = 3 * x0; x < 3 * x1; ++x) {
            const int d = std::abs(a.GetPtrXY(0, y)[x] - b.GetPtrXY(0, y)[x]);
            sum += d, worst = std::max(worst, d);
        }
    return {sum / (3.0 * (x1 - x0) * (y1 - y0)), worst};
}

// The page composed from the four shots and from the first two of them.
struct Composed {
    CImage four, two;
    Composed(const CImage& a, const CImage& b, const CImage& c, const CImage& d) {
        EXPECT_TRUE(ComposeGlareFreeFour(a, b, c, d, four));
        EXPECT_TRUE(ComposeGlareFreeTwo(a, b, two));
    }
};

}  // namespace

TEST(RobustComposite, RefusesBadShotsAndLeavesTheResult) {
    const CImage good = Filled(40, 40, 100), grey(40, 40, 8), other = Filled(41, 40, 100), tiny = Filled(15, 40, 100);
    CImage result = Filled(5, 5, 7);
    const CImage before = result;
    EXPECT_FALSE(ComposeGlareFreeFour(good, good, grey, good, result));
    EXPECT_FALSE(ComposeGlareFreeFour(good, good, good, other, result));
    EXPECT_FALSE(ComposeGlareFreeFour(tiny, tiny, tiny, tiny, result));
    EXPECT_FALSE(ComposeGlareFreeTwo(good, CImage(), result));
    EXPECT_FALSE(ComposeGlareFreeTwo(other, good, result));
    EXPECT_TRUE(SamePixels(result, before));
    EXPECT_TRUE(ComposeGlareFreeTwo(good, good, result) && SamePixels(result, good));
    const CImage smallest = Filled(16, 16, 90);
    EXPECT_TRUE(ComposeGlareFreeFour(smallest, smallest, smallest, smallest, result) && SamePixels(result, smallest));
}

// Each condition of real captures alone, on a small card: robust keeps its lead over the
// yardsticks anyone could compute (the per-channel median of four shots, the minimum of two) and
// leaves no glare that a shot saw clean; on the hard card, with every condition at once, it
// still leads the median.
TEST(RobustComposite, GeneratedScenesLoseTheirGlare) {
    std::vector<std::pair<std::string, scene::SceneOptions>> cards;  // each condition, then all at once
    for (scene::Condition c : {scene::Condition::Exposure, scene::Condition::FlashColours, scene::Condition::Moving,
                               scene::Condition::Lobes})
        cards.emplace_back("condition " + std::to_string(static_cast<int>(c)), scene::WithCondition({300, 424, 5}, c));
    cards.emplace_back("hard", scene::HardOptions(240, 340, 4));
    for (const auto& [name, options] : cards) {
        const scene::Scene four = scene::GenerateScene(options);
        const CImage* shots[4] = {&four.shots[0], &four.shots[1], &four.shots[2], &four.shots[3]};
        CImage result;
        ASSERT_TRUE(ComposeGlareFreeFour(*shots[0], *shots[1], *shots[2], *shots[3], result)) << name;
        EXPECT_LE(scene::RecoverableGlareShare(four, result, 4), 0.005) << name;
        EXPECT_GT(scene::FittedPsnr(four, result), scene::FittedPsnr(four, scene::PerChannelMedian(shots, 4)) + 1.0) << name;
        if (name == "hard") continue;
        const scene::Scene two = scene::GenerateTwoShotScene(options);
        const CImage* pair[2] = {&two.shots[0], &two.shots[1]};
        ASSERT_TRUE(ComposeGlareFreeTwo(two.shots[0], two.shots[1], result)) << name;
        EXPECT_LE(scene::RecoverableGlareShare(two, result, 2), 0.01) << name;
        EXPECT_GT(scene::FittedPsnr(two, result), scene::FittedPsnr(two, scene::PerChannelMinimum(pair, 2)) + 1.0) << name;
    }
}

TEST(RobustComposite, ResultsDoNotDependOnTheThreadCount) {
    const scene::Scene s = scene::GenerateScene(scene::HardOptions(160, 230, 5));
    CImage four[2], two[2];  // at one thread, then at all of them
    for (int run : {0, 1}) {
        imagelib::SetThreadLimit(run == 0 ? 1 : 0);
        ASSERT_TRUE(ComposeGlareFreeFour(s.shots[0], s.shots[1], s.shots[2], s.shots[3], four[run]));
        ASSERT_TRUE(ComposeGlareFreeTwo(s.shots[scene::LightLeft], s.shots[scene::LightRight], two[run]));
    }
    EXPECT_TRUE(SamePixels(four[0], four[1]) && SamePixels(two[0], two[1]));
}

// Whatever image the caller passes for the result, the same bytes come back, row padding
// included: a fresh one, one of the page's size holding junk (composed into in place), one of
// another size, and one of the shots themselves (which must not be written while read).
TEST(RobustComposite, ResultImagesOfEveryKindGiveTheSameBytes) {
    const scene::Scene s = scene::GenerateScene(scene::HardOptions(161, 120, 6));  // rows end in padding
    CImage expected;
    ASSERT_TRUE(ComposeGlareFreeFour(s.shots[0], s.shots[1], s.shots[2], s.shots[3], expected));
    const std::pair<const char*, CImage> results[] = {
        {"junk of the page's size", testing_images::RandomImage(161, 120, 24, 7)},
        {"another size", testing_images::RandomImage(40, 30, 24, 8)},
        {"an 8-bit image", testing_images::RandomImage(161, 120, 8, 9)},
    };
    for (const auto& [name, given] : results) {
        CImage result = given;
        ASSERT_TRUE(ComposeGlareFreeFour(s.shots[0], s.shots[1], s.shots[2], s.shots[3], result)) << name;
        EXPECT_TRUE(testing_images::SameBytes(result, expected)) << name;
    }
    CImage shots[4] = {s.shots[0], s.shots[1], s.shots[2], s.shots[3]};
    ASSERT_TRUE(ComposeGlareFreeFour(shots[0], shots[1], shots[2], shots[3], shots[2]));
    EXPECT_TRUE(testing_images::SameBytes(shots[2], expected)) << "a shot";
}

// Random rows with clipped values (in one shot or all), shots far above the darkest (glare),
// shots within the tolerance and exact ties, every shot count and widths around the vector
// lengths; and two shots with white rows: white above and below a shot's excess, white so large
// that the page would go below black, a tint, and a shot darker than the other by exactly the
// limit that makes it stand alone (at the least noise tolerance, 4 levels, a shot of 50 beside
// one of 60 with gains 1: (4 + 0.02 * 50) * 2 = 10, which rounds to no other float).
TEST(RobustComposite, VectorRowsEqualThePlainRule) {
    using holo::kMaxShots;
    std::mt19937 rng(11);
    auto uniform = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
    testing_images::ForEachSimdTarget([&](int64_t) {
        for (int count = 2; count <= kMaxShots + 1; ++count) {
            const bool white = count > kMaxShots;  // last, two shots with white rows
            const int shots = white ? 2 : count;
            for (int width : {1, 5, 8, 16, 17, 33, 40, 67, 70}) {
                RowBuffers b(shots, width, white);
                b.row.noiseTolerance = width % 2 ? holo::kLeastNoiseTolerance
                                                 : std::uniform_real_distribution<float>(holo::kLeastNoiseTolerance, holo::kMostNoiseTolerance)(rng);
                for (int k = 0; k < shots; ++k)
                    for (int c = 0; c < 3; ++c)
                        for (float& g : b.gains[k][c]) g = std::uniform_real_distribution<float>(0.5f, 2.0f)(rng);
                for (int x = 0; x < width; ++x) {
                    // 0 random, 1 one clipped, 2 all clipped, 3 ties, 4 one glaring, 5 huge white, 6 tinted,
                    // 7 darker by the limit; no pixel of the right half is clipped in every shot, so that
                    // whole vectors go without that case too.
                    const int kind = x % 8 == 2 && x >= width / 2 ? 0 : x % 8, base = uniform(10, 200);
                    for (int k = 0; k < shots; ++k) {
                        for (int c = 0; c < 3; ++c) {
                            int v = kind == 0 ? uniform(0, 255) : kind == 2 ? uniform(248, 255) : base;
                            if (kind == 1 && k == x / 8 % 2) v = uniform(250, 255);
                            if (kind == 4 && k == shots - 1) v = std::min(255, base + 30 + 15 * (x / 8 % 2));
                            if (kind == 6 && k == 0 && c == 2) v = std::min(255, base + 60);
                            if (kind == 7) v = k == 0 ? 50 : 60;
                            b.shots[k][3 * x + c] = static_cast<unsigned char>(v);
                            if (kind == 3 || kind == 7) b.gains[k][c][x] = 1.0f;
                        }
                        if (white) b.white[k][x] = kind == 5 ? 400.0f : kind == 3 ? 0.0f : static_cast<float>(uniform(0, 80));
                    }
                }
                b.ExpectRulesAgree((white ? "white, width " : std::to_string(shots) + " shots, width ") + std::to_string(width));
            }
        }
    });
}

// The light measurement's sampling of a block row, vectors against the plain rule on every
// target: every shot count, segments around the vector length, and pixels clipped in no, some
// or every shot (a quarter of each shot's pixels have one channel at the clip level or above;
// the others reach one below it).
TEST(RobustComposite, VectorBlockSamplingEqualsThePlainRule) {
    std::mt19937 rng(12);
    auto uniform = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
    testing_images::ForEachSimdTarget([&](int64_t) {
        for (int count = 2; count <= holo::kMaxShots; ++count)
            for (int pixels : {1, 2, 15, 16, 17, 31, 33, 62, 77}) {
                // Rows that end with the block, or go on past it with pixels that must not count.
                const int readable = pixels + (pixels % 2 ? 0 : 16);
                std::vector<unsigned char> rows[holo::kMaxShots];
                const unsigned char* starts[holo::kMaxShots];
                for (int k = 0; k < count; ++k) {
                    rows[k].resize(3 * static_cast<size_t>(readable));
                    for (unsigned char& v : rows[k]) v = static_cast<unsigned char>(uniform(0, holo::kSaturated - 1));
                    for (int x = 0; x < readable; ++x)
                        if (uniform(0, 3) == 0) rows[k][3 * x + uniform(0, 2)] = uniform(0, 1) ? 255 : holo::kSaturated;
                    starts[k] = rows[k].data();
                }
                holo::BlockRowCounts plain, fast;
                holo::CountBlockRowPlain(starts, count, pixels, plain);
                holo::CountBlockRowFast(starts, count, pixels, readable, fast);
                const std::string context = std::to_string(count) + " shots, " + std::to_string(pixels) + " pixels";
                EXPECT_EQ(plain.total, fast.total) << context;
                EXPECT_EQ(plain.samples, fast.samples) << context;
                EXPECT_EQ(plain.partlyClipped, fast.partlyClipped) << context;
                for (int k = 0; k < count; ++k)
                    for (int c = 0; c < 3; ++c) EXPECT_EQ(plain.sum[k][c], fast.sum[k][c]) << context;
            }
    });
}

// Shots moved by up to three pixels each way: once registered, every shot shows the page, so
// the result is the page wherever no shot had to repeat its edge. The levelling is fitted on
// blocks that include the repeated edges and may move a level or two; a wrong shift would
// leave strokes a hundred levels off. Shifts up and down only repeat no column, so the row ends
// (composed apart from the middle, whose vectors leave a tail at an odd width) must match
// the page as well as the middle.
TEST(RobustComposite, ShiftsEveryWayGiveThePage) {
    const CImage page = StrokePage(150, 130);
    for (auto [dx, dy] : {std::pair{3, -3}, {-3, 2}, {-2, 3}, {1, 0}, {0, -1}, {-3, -3}}) {
        const Composed r(page, Moved(page, dx, dy), Moved(page, -dy, dx), Moved(page, dy, -dx));
        for (const CImage* result : {&r.four, &r.two})
            EXPECT_LE(Compare(*result, page, 3, 3, 147, 127).worst, 3) << dx << ", " << dy;
    }
    const CImage narrow = StrokePage(61, 90);  // an odd width
    const Composed r(narrow, Moved(narrow, 0, 2), Moved(narrow, 0, -3), Moved(narrow, 0, 1));
    for (const CImage* result : {&r.four, &r.two}) EXPECT_LE(Compare(*result, narrow, 0, 3, 61, 87).worst, 1);
}

// Images a scanner meets, each as four and as two identical shots: the shots come back, whatever
// clips. White that clips in every shot is content (paper exposed to clip, a photograph's
// highlight, a white rim), not glare, and a page with nothing unclipped stays white.
TEST(RobustComposite, IdenticalShotsComeBackUnchanged) {
    struct Case { const char* name; CImage image; };
    const CImage noise = testing_images::RandomImage(97, 83, 24, 7);
    CImage photo(131, 117, 24);  // smooth shading, a clipped highlight and its white rim
    ForEachPixel(photo, [](int x, int y, unsigned char* p) {
        const double d = std::hypot(x - 60.0, y - 50.0);
        const int shade = static_cast<int>(90 + 150 * std::exp(-d * d / 900.0) + 0.3 * x);
        for (int c = 0; c < 3; ++c) p[c] = static_cast<unsigned char>(std::min(255, shade + 10 * c));
        if (d > 35 && d < 38) std::fill_n(p, 3, 255);
    });
    CImage clippedPaper = StrokePage(150, 130);
    ClipToWhite(clippedPaper, 101);
    CImage ramps(261, 113, 24);  // smooth ramps, where a shift and a change of light look alike, and sharp wraps
    ForEachPixel(ramps, [](int x, int y, unsigned char* p) {
        p[0] = static_cast<unsigned char>((x + y) % 256), p[1] = static_cast<unsigned char>(y * 255 / 113);
        p[2] = static_cast<unsigned char>(x * 255 / 261);
    });
    const Case cases[] = {{"noise", noise}, {"ramps", ramps}, {"photograph", photo}, {"page of clipped paper", clippedPaper},
                          {"white page", Filled(64, 48, 255)}, {"white page but for one grey corner", WhiteButACorner(64, 48)}};
    for (const Case& c : cases) {
        const Composed r(c.image, c.image, c.image, c.image);
        for (const CImage* result : {&r.four, &r.two})
            EXPECT_LE(Compare(*result, c.image, 0, 0, c.image.GetWidth(), c.image.GetHeight()).worst, 2) << c.name;
    }
}

// Paper clipped in every shot, print under four lights of different strength: the print is
// levelled from the blocks where it shows, and the paper stays white instead of being filled grey
// from the print around it.
TEST(RobustComposite, PaperClippedEverywhereKeepsItsText) {
    const int w = 200, h = 160;
    const float lights[4] = {1.0f, 1.25f, 0.8f, 1.1f};
    CImage shots[4];
    for (int k = 0; k < 4; ++k) {
        shots[k] = StrokePage(w, h, 1.6f * lights[k], 1.6f * lights[k]);  // paper 272 and more: clipped
        ClipToWhite(shots[k], 250);
    }
    const Composed r(shots[0], shots[1], shots[2], shots[3]);
    for (const CImage* result : {&r.four, &r.two}) {
        const auto paper = [&](int x, int y) { return shots[0].GetPtrXY(x, y)[1] == 255; };
        const auto value = [&](int x, int y) { return result->GetPtrXY(x, y)[1]; };
        EXPECT_EQ(CountWhere(w, h, [&](int x, int y) { return paper(x, y) && value(x, y) < 250; }), 0) << "paper greyed";
        EXPECT_EQ(CountWhere(w, h, [&](int x, int y) { return !paper(x, y) && value(x, y) > 120; }), 0) << "strokes lost";
    }
}

// The smallest shots, moved: one sampled row for the registration, rows barely wider than the
// two ends together.
TEST(RobustComposite, SmallestShotsMoved) {
    const CImage page = StrokePage(16, 16);
    const Composed r(page, Moved(page, 2, -1), Moved(page, -1, 0), Moved(page, 0, -1));
    EXPECT_TRUE(r.four.GetWidth() == 16 && r.two.GetHeight() == 16);
}

// One shot reflects white over a tinted patch of the other, with the tinted shot the darker
// one in every channel: the white is taken out of the reflecting shot, which then shows the
// page, instead of the tint being taken as the darker and so cleaner value.
TEST(RobustComposite, WhiteReflectionDoesNotHandTheWinToATint) {
    const int w = 640, h = 480;
    CImage tinted = Filled(w, h, 150), reflecting = tinted;
    // A white lobe (peak 70 levels) in the reflecting shot, small beside the page so that the
    // illumination fit does not take it for light; a red tint of 40 levels at its centre.
    AddLobe(reflecting, 400, 240, 60, 70);
    for (int y = 228; y < 252; ++y)
        for (int x = 388; x < 412; ++x) tinted.GetPtrXY(x, y)[2] = 190;
    CImage result;
    ASSERT_TRUE(ComposeGlareFreeTwo(tinted, reflecting, result));
    int worst = 0;
    for (int y = 228; y < 252; ++y)
        for (int x = 388; x < 412; ++x) {
            const unsigned char* p = result.GetPtrXY(x, y);
            worst = std::max(worst, std::max({p[0], p[1], p[2]}) - std::min({p[0], p[1], p[2]}));
        }
    EXPECT_LE(worst, 8);
}

// A generated two-shot card: foil colour and glare stay within bounds that the composition
// without the white measurement missed (foil left 1.2 % on this card; 0.8 % with it).
TEST(RobustComposite, TwoShotCardsKeepLittleFoilAndGlare) {
    const scene::Scene plain = scene::GenerateTwoShotScene({310, 440, 3});
    CImage result;
    ASSERT_TRUE(ComposeGlareFreeTwo(plain.shots[0], plain.shots[1], result));
    EXPECT_TRUE(scene::RecoverableFoilShare(plain, result, 2) <= 0.01 && scene::RecoverableGlareShare(plain, result, 2) <= 0.002);
}

// Two overlapping round lobes on an even page, each clipping at its core: where only the first
// shot clips, the second is used alone and carries the flank of its own lobe. That flank cannot
// be measured there; the lobe fitted where it shows is taken out (the second shot alone is
// 36 levels above the page there on average).
TEST(RobustComposite, HiddenLobeIsTakenOutWhereTheOtherShotClips) {
    const int w = 640, h = 480;
    CImage first = Filled(w, h, 150), second = first;
    AddLobe(first, 300, 240, 50, 200);
    AddLobe(second, 360, 240, 50, 200);
    CImage result;
    ASSERT_TRUE(ComposeGlareFreeTwo(first, second, result));
    double error = 0.0;
    int count = 0;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            if (first.GetPtrXY(x, y)[1] >= 250 && second.GetPtrXY(x, y)[1] < 250) {
                error += std::abs(result.GetPtrXY(x, y)[1] - 150);
                ++count;
            }
    ASSERT_GT(count, 1000);
    EXPECT_LE(error / count, 15.0);
}

// A card moved by sub-pixel shifts and turned (up to 1 % of the width and half a degree): the
// motion is recovered to a tenth of a pixel everywhere on the page, also with a glare lobe
// clipping across print in the moved shot.
TEST(RobustComposite, SubPixelMotionsAreRecovered) {
    const int w = 480, h = 360;
    const CImage first = RenderedStrokes(w, h, {}, 3);
    const double motions[][3] = {{0.37, -0.21, 0.0}, {2.6, -1.7, 0.0}, {-4.8, 3.3, 0.15}, {4.8, 1.2, -0.5}, {-1.3, -4.1, 0.5}};
    for (const auto& m : motions) {
        const Motion truth = MotionOf(m[0], m[1], m[2], w, h);
        CImage moved = RenderedStrokes(w, h, truth, 3);
        const Motion found = holo::robust::EstimateMotion(first, moved);
        EXPECT_LE(CornerError(found, truth, w, h), 0.1) << m[0] << ", " << m[1] << ", " << m[2] << " degrees";
        AddGlare(moved, 300, 120, 60, 150);
        const Motion underGlare = holo::robust::EstimateMotion(first, moved);
        EXPECT_LE(CornerError(underGlare, truth, w, h), 0.1) << "with glare, " << m[0] << ", " << m[1];
    }
}

// Four shots of a card that moved and turned between flashes, each with glare elsewhere: the
// result is the card in the first shot's frame, without glare and without doubled strokes.
TEST(RobustComposite, GlareIsRemovedAfterAMove) {
    const int w = 400, h = 300;
    const CImage truth = RenderedStrokes(w, h, {}, 5);
    CImage shots[4] = {truth, RenderedStrokes(w, h, MotionOf(2.4, -1.3, 0.15, w, h), 5),
                       RenderedStrokes(w, h, MotionOf(-3.7, 0.6, -0.1, w, h), 5),
                       RenderedStrokes(w, h, MotionOf(0.8, 4.2, 0.05, w, h), 5)};
    const int glare[4][2] = {{100, 80}, {300, 80}, {100, 220}, {300, 220}};
    for (int k = 0; k < 4; ++k) AddGlare(shots[k], glare[k][0], glare[k][1], 45, 120);
    const Composed r(shots[0], shots[1], shots[2], shots[3]);
    // Away from the edges that a move repeats; the mean error shows doubled strokes, the worst
    // one glare left behind.
    for (const CImage* result : {&r.four, &r.two}) {
        const Difference d = Compare(*result, truth, 8, 8, w - 8, h - 8);
        EXPECT_TRUE(d.mean <= 2.0 && d.worst <= 40) << d.mean << ", worst " << d.worst;
    }
}

// The report beside the page: glare in every shot at one place is that place, reported as lost
// and as a reason to scan again; clean shots are ok; a planted move and turn are what the report
// gives; the report never changes the page.
TEST(RobustComposite, CaptureReportTellsWhatWasLost) {
    const int w = 400, h = 300;
    const CImage page = RenderedStrokes(w, h, {}, 9);
    CImage lit[4] = {page, page, page, page};
    const double lobeX[4] = {100, 300, 100, 300};
    for (int k = 0; k < 4; ++k) {
        AddLobe(lit[k], lobeX[k], 60.0 + 40 * k, 25.0, 90.0);  // each shot's own lobe, unclipped
        AddLobe(lit[k], 200.0, 160.0, 22.0, 400.0);            // and one in every shot, clipped
    }
    const auto clipped = [](const CImage& shot, int x, int y) { return *std::max_element(shot.GetPtrXY(x, y), shot.GetPtrXY(x, y) + 3) >= 250; };
    const int planted = CountWhere(w, h, [&](int x, int y) {  // pixels clipped in every shot
        return std::all_of(lit, lit + 4, [&](const CImage& shot) { return clipped(shot, x, y); });
    });
    CaptureReport four, two, clean;
    four.wantMasks = true;
    CImage result, plain;
    ASSERT_TRUE(ComposeGlareFreeFour(lit[0], lit[1], lit[2], lit[3], result, four) &&
                ComposeGlareFreeFour(lit[0], lit[1], lit[2], lit[3], plain));
    EXPECT_TRUE(SamePixels(result, plain));
    ASSERT_TRUE(ComposeGlareFreeTwo(lit[0], lit[1], result, two));
    for (const CaptureReport* r : {&four, &two}) {
        EXPECT_EQ(r->verdict, CaptureVerdict::Rescan);
        EXPECT_NEAR(static_cast<double>(r->largestUnrecoverable.area), planted, 0.1 * planted);
        EXPECT_NEAR(r->largestUnrecoverable.x + 0.5 * r->largestUnrecoverable.width, 200.0, 2.0);
        EXPECT_GT(r->glareShare, r->unrecoverableShare);
    }
    ASSERT_EQ(four.unrecoverableMask.GetWidth(), w);
    EXPECT_EQ(CountWhere(w, h, [&](int x, int y) { return four.unrecoverableMask.GetPtrXY(x, y)[0] == 255; }),
              four.largestUnrecoverable.area);

    const CImage moved = RenderedStrokes(w, h, MotionOf(2.4, -1.3, 0.3, w, h), 9);
    ASSERT_TRUE(ComposeGlareFreeTwo(page, moved, result, clean));
    EXPECT_TRUE(clean.verdict == CaptureVerdict::Ok && clean.unrecoverableShare == 0.0 && clean.unrecoverableMask.IsEmpty());
    EXPECT_NEAR(clean.shot[1].shiftX, 2.4, 0.1);
    EXPECT_NEAR(clean.shot[1].shiftY, -1.3, 0.1);
    EXPECT_NEAR(clean.shot[1].turnDegrees, 0.3, 0.02);
}

// The resampling of a moved shot, inside and at every edge (motions that reach past the page,
// far past it, and none), is its plain per-pixel rule.
TEST(RobustComposite, ResamplingFollowsThePlainRule) {
    const CImage shot = RenderedStrokes(67, 45, {}, 2);
    const Motion motions[] = {{}, MotionOf(0.4, -0.7, 0.6, 67, 45), MotionOf(-3.5, 2.25, -0.5, 67, 45), MotionOf(1e4, -1e4, 0.0, 67, 45)};
    for (const auto& motion : motions) {
        CImage fast;
        holo::robust::ResampleShot(shot, motion, fast);
        const int differing = CountWhere(67, 45, [&](int x, int y) {
            unsigned char plain[3];
            holo::robust::ResamplePixelPlain(shot, motion, x, y, plain);
            return !std::equal(plain, plain + 3, fast.GetPtrXY(x, y));
        });
        EXPECT_EQ(differing, 0) << motion.m[0] << ", " << motion.m[3];
    }
    CImage same;
    holo::robust::ResampleShot(shot, {}, same);
    EXPECT_TRUE(SamePixels(same, shot));
}
