// varnoth holo4, holo2, edges and demo. Each method's bytes and the edge maps: python/tests/
// test_bindings.py (the tool's files against the module's results); the argument rules:
// tests/services.
#include "common/TestImages.h"
#include "tools/ToolTestSupport.h"

using testing_images::SamePixels;

namespace {

class HologramCommands : public ToolFixture {
protected:
    void SetUp() override {
        ToolFixture::SetUp();
        for (int k = 0; k < 4; ++k) WriteNoise("shot" + std::to_string(k) + ".png", 66, 65, 24, k + 1);
        WriteNoise("tiny.png", 15, 36, 24, 8);
    }
};

// Grey shots are widened to colour; both edge masks are written.
TEST_F(HologramCommands, EdgesTakeGreyShotsAndWriteBothMasks) {
    EXPECT_EQ(Geometry(RunForImage("edges grey.png b.png --direction v -o out.png")), "40x36x24");
    ASSERT_EQ(Run("edges a.png b.png --threshold 5 -o out.png --second second.png"), 0) << errors;
    EXPECT_TRUE(std::filesystem::exists(Path("out.png")) && std::filesystem::exists(Path("second.png")));
}

// One refusal of each kind: a file, the library's reasons, arguments the tool parses and checks.
TEST_F(HologramCommands, BadInputIsRefusedWithoutOutput) {
    ExpectRefused("holo4 shot0.png shot1.png missing.png shot3.png -o out.png", "missing.png");
    ExpectRefused("holo4 a.png a.png a.png a.png -o out.png", "too small");
    ExpectRefused("holo2 a.png b.png --method pyramid -o out.png", "too small for 7 pyramid levels");
    ExpectRefused("holo2 a.png b.png --rows 5 -o out.png", "--rows");
    ExpectRefused("holo2 a.png b.png --rows 5:200 -o out.png", "--rows");
    ExpectRefused("holo2 tiny.png tiny.png -o out.png", "16 x 16");
    ExpectRefused("edges a.png b.png --border 18 -o out.png", "--border");
}

TEST_F(HologramCommands, DemoWritesItsPicturesAndRefusesABadSize) {
    ASSERT_EQ(Run("demo --size 96x128 --out pictures"), 0) << errors;
    for (const char* name : {"shot_top.png", "truth.png", "result_pyramid.png", "montage.png", "montage_two.png"})
        EXPECT_TRUE(std::filesystem::exists(dir / "pictures" / name)) << name;
    CImage truth;
    ASSERT_TRUE(truth.ImportFile(Path("pictures/truth.png")));
    EXPECT_EQ(Geometry(truth), "96x128x24");
    ExpectRefused("demo --size 96 --out refused", "--size", "refused");
    ExpectRefused("demo --size 64x128 --out refused", "--size", "refused");
}

// A second output that cannot be written takes the first with it; a demo directory that is a
// file is bad input.
TEST_F(HologramCommands, UnwritableOutputs) {
    ExpectRefused("edges a.png b.png -o out.png --second text.png/second.png", "text.png/second.png");
    ExpectRefused("demo --size 96x128 --out text.png", "text.png", "text.png/truth.png");
}

// --compression changes the file, never the pixels; the shots are read side by side, and of
// several bad ones the first named is reported.
TEST_F(HologramCommands, CompressionLevelsKeepThePixels) {
    const CImage fast = RunForImage("holo4 shot0.png shot1.png shot2.png shot3.png -o out.png");
    ASSERT_EQ(Geometry(fast), "66x65x24");
    EXPECT_TRUE(SamePixels(RunForImage("holo4 shot0.png shot1.png shot2.png shot3.png --compression 9 -o out.png"),
                           fast));
    ExpectRefused("holo4 shot0.png shot1.png shot2.png shot3.png --compression 10 -o out.png", "--compression");
    ExpectRefused("holo2 a.png b.png --compression -1 -o out.png", "--compression");
    ExpectRefused("holo4 shot0.png missing.png text.png shot3.png -o out.png", "missing.png");
}

}  // namespace
