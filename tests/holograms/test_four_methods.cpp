// The four-shot methods whole: against their plain spellings (four_shot_plain.h) and on a
// generated card.

#include <algorithm>
#include <vector>

#include "holograms/four_shot_plain.h"
#include "holograms/test_support.h"

using namespace holo_test;

namespace {

using Shots = const CImage* const[4];

struct Method {
    const char* name;
    CImage (*plain)(Shots shots);
    void (*run)(CHologramsRemove& remover, Shots shots, CImage& result);
};

const Method kMethods[] = {
    {"flattest", four_shot_plain::Flattest,
     [](CHologramsRemove& r, Shots s, CImage& result) { r.HologramsRemove4Img3(*s[0], *s[1], *s[2], *s[3], result); }},
    {"hsv", four_shot_plain::Hsv,
     [](CHologramsRemove& r, Shots s, CImage& result) { r.HologramsRemove4Img4(*s[0], *s[1], *s[2], *s[3], result); }},
    {"steps, step 3 given twice", four_shot_plain::Steps,
     [](CHologramsRemove& r, Shots s, CImage& result) {
         for (uint16_t step : {0, 1, 2, 3, 3}) r.HologramsRemove4ImgInSteps(*s[step], step, result);
     }},
    // Each shot read into the image the step before gave back, as the tool's batch does; the
    // repeated step 3 composes into its own image.
    {"steps, shots handed over", four_shot_plain::Steps,
     [](CHologramsRemove& r, Shots s, CImage& result) {
         CImage shot;
         for (uint16_t step : {0, 1, 2, 3}) {
             shot = *s[step];
             r.HologramsRemove4ImgInSteps(std::move(shot), step, result);
         }
         CImage again = *s[3];
         r.HologramsRemove4ImgInSteps(std::move(again), 3, again);
         ASSERT_TRUE(SameBytes(again, result));
     }},
    {"steps at once", four_shot_plain::Steps,
     [](CHologramsRemove& r, Shots s, CImage& result) {
         r.HologramsRemove4ImgStepsAtOnce(*s[0], *s[1], *s[2], *s[3], result);
     }},
    {"pyramid",
     [](Shots s) {
         const CImage* const candidates[4] = {s[0], s[1], s[3], s[2]};  // top, bottom, right, left
         return four_shot_plain::Pyramid(candidates);
     },
     [](CHologramsRemove& r, Shots s, CImage& result) {  // the result image is one of the shots
         CImage left = *s[2];
         r.HologramsRemove4Img(*s[0], *s[1], left, *s[3], left);
         result = left;
     }},
};

// Glaring cards of odd and even sizes, shots with saturated discs (three and four saturated
// where they overlap), black and neutral grey patches (no hue), and one texture at four
// exposures: there the value spread outweighs the saturation spread almost everywhere, so
// HSV's decisions wait for the thresholds at most pixels, more than its first pass can list,
// and the rows that do not fit are decided in the second pass.
std::vector<scene::Scene> WholeMethodScenes() {
    std::vector<scene::Scene> scenes = {scene::GenerateScene({157, 203, 8}), scene::GenerateScene({160, 210, 9})};
    scene::Scene& discs = scenes.emplace_back(scene::GenerateScene({141, 150, 10}));
    for (int i = 0; i < 4; ++i)
        for (int y = 0; y < 150; ++y)
            for (int x = 0; x < 141; ++x) {
                const int dx = x - 40 - 15 * i, dy = y - 50 - 10 * i;
                if (dx * dx + dy * dy < 900) Put(discs.shots[i], x, y, {255, 255, 255});
                if (x > 100 && y > 100 && y < 120) Put(discs.shots[i], x, y, {0, 0, 0});
                if (x > 100 && y >= 120) Put(discs.shots[i], x, y, {128, 128, 128});
            }
    scene::Scene& exposures = scenes.emplace_back(scene::GenerateScene({131, 97, 12}));
    const CImage texture = RandomImage(131, 97, 24, 12);
    for (int i = 0; i < 4; ++i)
        for (int y = 0; y < 97; ++y)
            for (int x = 0; x < 131; ++x) {
                const int c = At(texture, x, y).b * (55 + 15 * i) / 100;
                Put(exposures.shots[i], x, y, {c, c * 9 / 10, c * 8 / 10});
            }
    return scenes;
}

}  // namespace

// Every method on every page, on every SIMD target, at one thread and at two, with one remover
// (pyramids kept between methods and pages of other sizes) and one result image, of the first
// page's size with every byte, row padding included, junk to begin with: the bytes of the plain
// spelling.
TEST(FourShotMethods, EachMatchesItsPlainSpelling) {
    const std::vector<scene::Scene> pages = WholeMethodScenes();
    std::vector<std::vector<CImage>> expected(pages.size());
    for (size_t k = 0; k < pages.size(); ++k)
        for (const Method& m : kMethods) expected[k].push_back(m.plain(ShotsOf(pages[k]).data()));
    testing_images::ForEachSimdTarget([&](int64_t) {
        for (int threads : {1, 2}) {
            imagelib::SetThreadLimit(threads);
            CHologramsRemove remover;
            CImage result = RandomImage(pages[0].shots[0].GetWidth(), pages[0].shots[0].GetHeight(), 24, 1);
            for (size_t k = 0; k < pages.size(); ++k)
                for (size_t m = 0; m < std::size(kMethods); ++m) {
                    kMethods[m].run(remover, ShotsOf(pages[k]).data(), result);
                    EXPECT_TRUE(SameBytes(result, expected[k][m]))
                        << kMethods[m].name << ", page " << k << ", threads " << threads;
                }
        }
    });
    imagelib::SetThreadLimit(0);
}

// Identical shots (odd-sized noise, and a card with saturated glare) come back as their own
// collapse from the methods that compose Laplacian detail.
TEST(FourShotMethods, IdenticalShotsGiveTheirOwnCollapse) {
    const scene::Scene card = scene::GenerateScene({160, 226, 11});
    for (const CImage& img : {RandomImage(70, 67, 24, 5), card.shots[0]}) {
        const CImage* const shots[4] = {&img, &img, &img, &img};
        const CImage expected = OwnCollapse(img);
        for (const Method& m : {kMethods[0], kMethods[2], kMethods[3], kMethods[4]}) {
            CHologramsRemove remover;
            CImage result;
            m.run(remover, shots, result);
            EXPECT_TRUE(SamePixels(result, expected)) << m.name;
        }
    }
}

// Less than a quarter of the glare of the least glaring shot is left.
TEST(FourShotMethods, GlareLargelyGoneOnAGeneratedCard) {
    const scene::Scene s = scene::GenerateScene({310, 438, 3});
    double leastGlare = 1.0;
    for (const CImage& shot : s.shots) leastGlare = std::min(leastGlare, scene::GlareShare(s, shot));
    for (const Method& m : kMethods) {
        CHologramsRemove remover;
        CImage result;
        m.run(remover, ShotsOf(s).data(), result);
        EXPECT_LT(scene::GlareShare(s, result), leastGlare / 4) << m.name;
    }
}
