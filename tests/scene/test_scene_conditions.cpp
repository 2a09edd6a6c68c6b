// The scene generator: the default scene as it always was, and the capture conditions that
// can be switched on one by one.
#include <cstdint>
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
