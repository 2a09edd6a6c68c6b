/*
 * Writes images with imagelib::WritePngFile and reads them back with CImage::ImportFile to check
 * the pixels, that 16-bit grey keeps its high bytes, that the output does not depend on the thread
 * count, and which inputs are refused. Each test works in a per-process temporary folder that
 * SetUp creates and TearDown deletes.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <utility>

#include "common/TestImages.h"
#include "imagelib/CImage.h"
#include "imagelib/Parallel.h"
#include "imagelib/PngWriter.h"

namespace fs = std::filesystem;
using testing_images::RandomImage;
using testing_images::SamePixels;

namespace {

class PngWriterTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The process id in the name keeps test runs that happen at the same time from sharing a
        // folder.
        dir = fs::temp_directory_path() / ("varnoth-png-" + std::to_string(::getpid()));
        fs::create_directories(dir);
    }
    void TearDown() override { fs::remove_all(dir); }
    std::string Path(const std::string& name) const { return (dir / name).string(); }
    fs::path dir;
};

CImage ReadBack(const std::string& path) {
    CImage back;
    std::string error;
    // On failure the path and the reader's error are reported; the possibly empty image is still
    // returned.
    EXPECT_TRUE(back.ImportFile(path, &error)) << path << ": " << error;
    return back;
}

}  // namespace

// Every level, both writers, one band and many (bands are 128 rows), odd widths and a
// single row: libpng reads back the same pixels.
TEST_F(PngWriterTest, EveryLevelRoundTripsLosslessly) {
    // Heights 300 and 257 span three 128-row bands, and 257 leaves a last band of one row.
    for (int bits : {8, 24})
        for (const auto& [width, height] : {std::pair{13, 7}, std::pair{101, 300}, std::pair{7, 1}, std::pair{64, 257}})
            for (int level = 0; level <= 9; ++level) {
                const CImage img = RandomImage(width, height, bits, static_cast<unsigned>(level + width));
                const std::string path = Path("a.png");
                ASSERT_TRUE(imagelib::WritePngFile(img, path, level));
                EXPECT_TRUE(SamePixels(ReadBack(path), img)) << bits << " " << width << "x" << height << " " << level;
            }
}

TEST_F(PngWriterTest, SixteenBitGreyKeepsItsHighBytes) {
    CImage img(5, 200, 16);
    for (int y = 0; y < 200; ++y)
        for (int x = 0; x < 5; ++x) {
            unsigned char* p = img.GetPtrXY(x, y);
            p[0] = static_cast<unsigned char>(x * 40 + y);  // little-endian low byte
            p[1] = static_cast<unsigned char>(y + x);
        }
    for (int level : {1, 6}) {
        ASSERT_TRUE(imagelib::WritePngFile(img, Path("g.png"), level));
        const CImage back = ReadBack(Path("g.png"));
        ASSERT_EQ(back.GetBitCount(), 8);
        // At x = 3, y = 150 the high byte is 153; the low byte would be (120 + 150) mod 256 = 14,
        // so a reader that kept the low byte would fail here.
        EXPECT_EQ(back.GetPtrXY(3, 150)[0], 153) << level;  // the high byte, y + x
    }
}

// The fast writer splits the work over the threads; the file must not depend on how many.
TEST_F(PngWriterTest, FastFilesDoNotDependOnTheThreadCount) {
    const CImage img = RandomImage(333, 700, 24, 9);
    // A limit of 1 forces a single thread; 0 restores the default, so the two files differ only in
    // how many threads wrote them.
    imagelib::SetThreadLimit(1);
    ASSERT_TRUE(imagelib::WritePngFile(img, Path("one.png"), 1));
    imagelib::SetThreadLimit(0);
    ASSERT_TRUE(imagelib::WritePngFile(img, Path("all.png"), 1));
    std::ifstream a(Path("one.png"), std::ios::binary), b(Path("all.png"), std::ios::binary);
    const std::string one((std::istreambuf_iterator<char>(a)), {}), all((std::istreambuf_iterator<char>(b)), {});
    EXPECT_EQ(one, all);
}

TEST_F(PngWriterTest, RefusalsWriteNothing) {
    const CImage img = RandomImage(9, 9, 24, 1);
    // Levels outside 0 to 9 are refused before any file is created.
    EXPECT_FALSE(imagelib::WritePngFile(img, Path("l.png"), -1));
    EXPECT_FALSE(imagelib::WritePngFile(img, Path("l.png"), 10));
    EXPECT_FALSE(fs::exists(Path("l.png")));
    // An empty image and a 32-bit image are refused.
    EXPECT_FALSE(imagelib::WritePngFile(CImage(), Path("e.png"), 1));
    EXPECT_FALSE(imagelib::WritePngFile(RandomImage(4, 4, 32, 1), Path("d.png"), 1));
    // A missing folder must fail at level 1, as in the thread-count test, and at level 6.
    EXPECT_FALSE(imagelib::WritePngFile(img, Path("no-such-folder/a.png"), 1));
    EXPECT_FALSE(imagelib::WritePngFile(img, Path("no-such-folder/a.png"), 6));
}
