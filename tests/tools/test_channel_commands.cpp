// varnoth ir and match-channels.
#include "common/TestImages.h"
#include "tools/ToolTestSupport.h"

namespace {

using ChannelCommands = ToolFixture;

TEST_F(ChannelCommands, IrAndMatchChannelsAnswer) {
    EXPECT_EQ(Geometry(RunForImage("ir a.png -o out.png")), "40x36x8");
    EXPECT_EQ(Geometry(RunForImage("ir --planes grey.png a.png grey.png -o out.png")), "40x36x8");
    EXPECT_EQ(Run("match-channels a.png"), 0) << errors;
    // A flat picture has no strokes.
    CImage flat(40, 36, 24);
    flat.Set(200);
    ASSERT_TRUE(flat.ExportFile(Path("flat.png")));
    ASSERT_EQ(Run("match-channels flat.png --json"), 0) << errors;
    EXPECT_EQ(output, "{\"segments\": []}\n");
}

TEST_F(ChannelCommands, MatchChannelsFindsAPlantedShift) {
    const CImage reference = testing_images::StrokePage(240, 200);
    ASSERT_TRUE(testing_images::Shifted(reference, 3, -2).ExportFile(Path("p0.png")));
    ASSERT_TRUE(reference.ExportFile(Path("p1.png")));
    ASSERT_TRUE(testing_images::Shifted(reference, -4, 1).ExportFile(Path("p2.png")));
    ASSERT_EQ(Run("match-channels --planes p0.png p1.png p2.png --json"), 0) << errors;
    EXPECT_NE(output.find("\"plane0\": {\"dx\": 3, \"dy\": -2}"), std::string::npos) << output;
    EXPECT_NE(output.find("\"plane2\": {\"dx\": -4, \"dy\": 1}"), std::string::npos) << output;
}

TEST_F(ChannelCommands, BadInputIsRefusedWithoutOutput) {
    WriteNoise("small.png", 20, 36, 8, 4);
    ExpectRefused("ir missing.png -o out.png", "missing.png");
    ExpectRefused("ir --planes grey.png grey.png small.png -o out.png", "small.png");
    ExpectRefused("ir -o out.png", "--planes");
    ExpectRefused("ir a.png -o out.txt", "out.txt", "out.txt");
    ExpectRefused("match-channels text.png", "text.png");
    ExpectRefused("match-channels --planes small.png grey.png grey.png", "grey.png");
}

}  // namespace
