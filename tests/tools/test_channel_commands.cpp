// varnoth ir and match-channels. The picture and the segments against the module's:
// python/tests/test_bindings.py.
#include "tools/ToolTestSupport.h"

namespace {

using ChannelCommands = ToolFixture;

TEST_F(ChannelCommands, IrAndMatchChannelsAnswer) {
    EXPECT_EQ(Geometry(RunForImage("ir a.png -o out.png")), "40x36x8");
    EXPECT_EQ(Geometry(RunForImage("ir --planes grey.png a.png grey.png -o out.png")), "40x36x8");
    // A flat picture has no strokes.
    CImage flat(40, 36, 24);
    flat.Set(200);
    ASSERT_TRUE(flat.ExportFile(Path("flat.png")));
    ASSERT_EQ(Run("match-channels flat.png --json"), 0) << errors;
    EXPECT_EQ(output, "{\"segments\": []}\n");
}

TEST_F(ChannelCommands, BadInputIsRefusedWithoutOutput) {
    WriteNoise("small.png", 20, 36, 8, 4);
    ExpectRefused("ir missing.png -o out.png", "missing.png");
    ExpectRefused("ir --planes grey.png grey.png small.png -o out.png", "small.png");
    ExpectRefused("ir -o out.png", "--planes");
    ExpectRefused("match-channels text.png", "text.png");
}

}  // namespace
