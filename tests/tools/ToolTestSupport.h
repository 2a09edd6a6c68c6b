#pragma once
// Runs the varnoth tool against files in a fresh temporary directory and checks its answers.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "common/TempDir.h"
#include "common/TestImages.h"
#include "imagelib/CImage.h"

// Every test starts with a.png and b.png (40 x 36 colour noise), grey.png (40 x 36 grey noise)
// and text.png (not a picture).
class ToolFixture : public testing_images::TempDirTest {
protected:
    void SetUp() override {
        TempDirTest::SetUp();
        WriteNoise("a.png", 40, 36, 24, 1);
        WriteNoise("b.png", 40, 36, 24, 2);
        WriteNoise("grey.png", 40, 36, 8, 3);
        WriteText("text.png", "not a picture");
    }

    // No command may leave its temporary file behind, whether it succeeded or not.
    void TearDown() override {
        for (const auto& entry : std::filesystem::recursive_directory_iterator(dir))
            EXPECT_EQ(entry.path().filename().string().find(".tmp"), std::string::npos) << entry.path();
        TempDirTest::TearDown();
    }

    // Runs the tool with `args` (file names given relative to the temporary directory are
    // used as they stand: the tool runs there); returns its exit code, standard output in
    // `output` and standard error in `errors`.
    int Run(const std::string& args) {
        const std::string cmd = "cd '" + dir.string() + "' && " + VARNOTH_TOOL_PATH + " " + args +
                                " >.stdout 2>.stderr";
        const int status = std::system(cmd.c_str());
        output = TakeText(".stdout"), errors = TakeText(".stderr");
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

    // Bad input: exit code 2, one line on standard error that names `what`, and no `output`.
    void ExpectRefused(const std::string& args, const std::string& what, const std::string& outputFile = "out.png") {
        SCOPED_TRACE(args);
        EXPECT_EQ(Run(args), 2);
        EXPECT_EQ(std::count(errors.begin(), errors.end(), '\n'), 1) << errors;
        EXPECT_NE(errors.find(what), std::string::npos) << errors;
        EXPECT_FALSE(std::filesystem::exists(Path(outputFile))) << outputFile;
    }

    // Runs a command that must succeed silently and loads the image it wrote.
    CImage RunForImage(const std::string& args, const std::string& outputFile = "out.png") {
        SCOPED_TRACE(args);
        EXPECT_EQ(Run(args), 0) << errors;
        EXPECT_EQ(errors, "");
        CImage image;
        EXPECT_TRUE(image.ImportFile(Path(outputFile))) << outputFile;
        std::filesystem::remove(Path(outputFile));
        return image;
    }

    // A textured picture written as `name`.
    void WriteNoise(const std::string& name, int width, int height, int bits, uint32_t seed) {
        ASSERT_TRUE(testing_images::RandomImage(width, height, bits, seed).ExportFile(Path(name)));
    }

    void WriteText(const std::string& name, const std::string& text) { std::ofstream(Path(name)) << text; }

    std::string output, errors;

private:
    // The file's text; the file is removed.
    std::string TakeText(const std::string& name) const {
        std::ifstream in(Path(name));
        std::string text(std::istreambuf_iterator<char>(in), {});
        std::filesystem::remove(Path(name));
        return text;
    }
};

// Width, height and depth of an image, for one-line comparisons.
inline std::string Geometry(const CImage& image) {
    return std::to_string(image.GetWidth()) + "x" + std::to_string(image.GetHeight()) + "x" +
           std::to_string(image.GetBitCount());
}
