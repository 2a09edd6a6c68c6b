// Hostile files and arguments through the tool: each gives exactly one line on standard error,
// naming the real reason, with no line from the image libraries before it.
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "imagelib/CImage.h"
#include "tools/ToolTestSupport.h"

namespace fs = std::filesystem;

namespace {

// Each test gets a flat 9 x 7 colour image of level 100, saved as both PNG and TIFF.
class HostileToolTest : public ToolFixture {
protected:
    void SetUp() override {
        ToolFixture::SetUp();
        CImage a(9, 7, 24);
        a.Set(100);
        ASSERT_TRUE(a.ExportFile(Path("a.png")));
        ASSERT_TRUE(a.ExportFile(Path("a.tif")));
    }
    // Truncates the file to its first keep bytes.
    void Cut(const std::string& name, uintmax_t keep) { fs::resize_file(Path(name), keep); }
};

}  // namespace

TEST_F(HostileToolTest, WritingOverADirectoryNamesTheRealReason) {
    fs::create_directories(Path("taken.png"));
    EXPECT_EQ(Run("add a.png a.png -o taken.png"), 2);
    EXPECT_EQ(std::count(errors.begin(), errors.end(), '\n'), 1) << errors;
    // The line must not carry the text of a zero error code.
    EXPECT_EQ(errors.find("Success"), std::string::npos) << errors;
    EXPECT_NE(errors.find("directory"), std::string::npos) << errors;
    // The directory in the way is left untouched.
    EXPECT_TRUE(fs::is_directory(Path("taken.png")));
}

TEST_F(HostileToolTest, CorruptFilesGiveOnlyTheToolsLine) {
    // Cut inside the pixel data, where libpng and libtiff report their own errors.
    fs::copy_file(Path("a.png"), Path("cut.png"));
    // Dropping the last 20 bytes leaves the PNG signature and header intact, so the pixel decoder
    // is the one that fails.
    Cut("cut.png", fs::file_size(Path("cut.png")) - 20);
    fs::copy_file(Path("a.tif"), Path("cut.tif"));
    Cut("cut.tif", 40);
    for (const char* name : {"cut.png", "cut.tif"}) {
        SCOPED_TRACE(name);
        // Each cut file must give exit code 2 and a single line that starts with the tool's prefix
        // and names the file.
        EXPECT_EQ(Run(std::string("huffman --image ") + name), 2);
        EXPECT_EQ(std::count(errors.begin(), errors.end(), '\n'), 1) << errors;
        EXPECT_EQ(errors.rfind("varnoth: error: ", 0), 0u) << errors;
        EXPECT_NE(errors.find(name), std::string::npos) << errors;
    }
}

TEST_F(HostileToolTest, ArgumentErrorsTakeOneLine) {
    ExpectRefused("add a.png", "varnoth: error:");
    // An unknown subcommand, a negative thread count and a missing operand each take one line;
    // --help still exits 0 and names the tool.
    ExpectRefused("frobnicate", "subcommand");
    ExpectRefused("--threads -3 add a.png a.png -o out.png", "threads");
    EXPECT_TRUE(Run("--help") == 0 && output.find("varnoth") != std::string::npos) << output;
}

TEST_F(HostileToolTest, ArithmeticNamesBadInputs) {
    ASSERT_TRUE(CImage(4, 4, 24).ExportFile(Path("small.png")));
    ExpectRefused("add text.png a.png -o out.png", "unsupported file format");
    ExpectRefused("insert a.png small.png -o out.png", "does not fit into small.png");
    // The third argument names out.gif as the file that must not appear.
    ExpectRefused("add a.png a.png -o out.gif", "out.gif", "out.gif");
}
