// varnoth correlate and huffman.
#include "tools/ToolTestSupport.h"

namespace {

using CodingCommands = ToolFixture;

TEST_F(CodingCommands, CorrelateFindsAnImageInItself) {
    ASSERT_EQ(Run("correlate grey.png grey.png --point 20,18 --radius 2 --window 3"), 0) << errors;
    // Matching an image against itself must peak at zero offset.
    EXPECT_NE(output.find("best offset: (0,0) from the centre, displacement (0,0)"), std::string::npos) << output;
    // The search area partly beyond B: what was computed is said.
    ASSERT_EQ(Run("correlate a.png grey.png --point 5,18 --shift -2,0 --radius 4 --window 3"), 0) << errors;
    // Radius 4 gives a 9 x 9 area of 81 entries; 72 means nine entries, one line of that area,
    // fell outside B.
    EXPECT_NE(output.find("search area clipped by B: 72 of 81 entries computed"), std::string::npos) << output;
}

TEST_F(CodingCommands, HuffmanPrintsTheCodes) {
    // Counts 5, 5, 10 and 20 build code lengths 3, 3, 2 and 1: 15 + 15 + 20 + 20 = 70 bits, which
    // round up to 9 bytes, and 70 / 40 = 1.750.
    WriteText("hist.txt", "5 5\n10,20\n");
    ASSERT_EQ(Run("huffman --histogram hist.txt"), 0) << errors;
    // Symbol 3, the count of 20, gets the one-bit code 0.
    EXPECT_NE(output.find("       3           20       1  0\n"), std::string::npos) << output;
    EXPECT_NE(output.find("coded size: 70 bits (9 bytes), 1.750 bits per symbol"), std::string::npos) << output;
    // Two byte values, one bit each.
    CImage halves(8, 4, 8);
    for (int y = 0; y < 2; ++y) std::fill_n(halves.GetPtrXY(0, y), 8, 255);
    ASSERT_TRUE(halves.ExportFile(Path("halves.png")));
    ASSERT_EQ(Run("huffman --image halves.png"), 0) << errors;
    EXPECT_NE(output.find("symbols used: 2 of 256, occurrences: 32"), std::string::npos) << output;
    // 32 pixels of two symbols, one bit each.
    EXPECT_NE(output.find("coded size: 32 bits"), std::string::npos) << output;
}

TEST_F(CodingCommands, BadInputIsRefused) {
    ExpectRefused("correlate grey.png missing.png --point 20,18", "missing.png");
    ExpectRefused("correlate grey.png grey.png --point 20.5,18", "--point");
    ExpectRefused("correlate grey.png grey.png --point 2,2 --window 3", "does not fit in grey.png");
    WriteText("letters.txt", "1 2,x");
    ExpectRefused("huffman --histogram letters.txt", "letters.txt: 'x'");
    WriteText("empty.txt", "");
    ExpectRefused("huffman --histogram empty.txt", "empty.txt");
    ExpectRefused("huffman --histogram missing.txt", "missing.txt");
    ExpectRefused("huffman", "--image or --histogram");
    // The library's refusal reaches the user (the rule: tests/services).
    WriteText("huge.txt", "2147483647 5");
    // The two counts sum past 2147483647, the largest 32-bit int.
    ExpectRefused("huffman --histogram huge.txt", "the codes cannot be built");
}

}  // namespace
