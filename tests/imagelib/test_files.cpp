#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <utility>

#include "common/TempDir.h"
#include "common/TestImages.h"
#include "imagelib/CImage.h"
#include "imagelib/DumpPath.h"
#include "imagelib/FileBytes.h"
#include "imagelib/Parallel.h"
#include "imagelib/PngWriter.h"

namespace fs = std::filesystem;
using testing_images::ForEachPixel;
using testing_images::RandomImage;
using testing_images::SamePixels;

namespace {

class FileTest : public testing_images::TempDirTest {
protected:
    void TearDown() override {
        unsetenv("VARNOTH_DUMP_DIR");
        TempDirTest::TearDown();
    }
};
using PngWriterTest = FileTest;

CImage ReadBack(const std::string& path) {
    CImage back;
    std::string error;
    EXPECT_TRUE(back.ImportFile(path, &error)) << path << ": " << error;
    return back;
}

CImage RoundTrip(const CImage& img, const std::string& path) {
    EXPECT_TRUE(img.ExportFile(path)) << path;
    return ReadBack(path);
}

}  // namespace

TEST_F(FileTest, LosslessFormatsRoundTripOddWidths) {
    for (const char* ext : {".bmp", ".png", ".tif"})
        for (int bits : {8, 24}) {
            const CImage img = RandomImage(13, 7, bits, 3);
            EXPECT_TRUE(SamePixels(RoundTrip(img, Path(std::string("a") + std::to_string(bits) + ext)), img))
                << ext << " " << bits;
        }
}

TEST_F(FileTest, JpegRoundTripIsClose) {
    CImage img(32, 16, 24);
    img.Set(120);
    const CImage back = RoundTrip(img, Path("a.jpg"));
    ASSERT_EQ(back.GetBitCount(), 24);
    EXPECT_NEAR(back.GetPtrXY(5, 5)[1], 120, 3);
}

TEST_F(FileTest, BmpCarriesThePalette) {
    CImage grey(4, 2, 8);
    grey.GetPtrXY(1, 0)[0] = 254;
    EXPECT_EQ(RoundTrip(grey, Path("grey.bmp")).GetBitCount(), 8);  // the default ramp reads back as grey
    grey.SetPaletteColor(254, RGB(255, 0, 0));
    const CImage colour = RoundTrip(grey, Path("pal.bmp"));
    ASSERT_EQ(colour.GetBitCount(), 24);
    const unsigned char* red = colour.GetPtrXY(1, 0);
    EXPECT_EQ(red[0], 0);
    EXPECT_EQ(red[2], 255);
}

TEST_F(FileTest, ImportRefusesWhatItCannotRead) {
    CImage img(3, 3, 8);
    std::string error;
    EXPECT_FALSE(img.ImportFile(Path("missing.png"), &error));
    EXPECT_FALSE(error.empty());
    std::ofstream(Path("text.png")) << "not an image";
    EXPECT_FALSE(img.ImportFile(Path("text.png"), &error));
    EXPECT_EQ(img.GetWidth(), 3);  // unchanged on failure
    EXPECT_FALSE(img.ExportFile(Path("a.gif")));
    EXPECT_FALSE(fs::exists(Path("a.gif")));
    EXPECT_FALSE(img.ExportFile(Path("no-such-folder/a.png")));  // plain paths get no folders made

    // Files cut short are refused, whatever the format; whole, they read back in several bands
    // of rows, and the cut lies past the first.
    const CImage noise = RandomImage(40, 150, 24, 9);
    for (const char* name : {"cut.png", "cut.jpg", "cut.bmp", "cut.tif"}) {
        ASSERT_TRUE(noise.ExportFile(Path(name)));
        EXPECT_EQ(ReadBack(Path(name)).GetHeight(), 150) << name;
        fs::resize_file(Path(name), fs::file_size(Path(name)) / 2);
        EXPECT_FALSE(img.ImportFile(Path(name), &error)) << name;
        EXPECT_EQ(img.GetWidth(), 3) << name;
    }

    // Headers claiming 60000 x 60000 pixels, or a height of -2^31 (whose negation overflows an
    // int), are refused before anything is allocated.
    const struct {
        std::streamoff at;
        std::string bytes;
    } claims[] = {{18, std::string("\x60\xEA\0\0\x60\xEA\0\0", 8)}, {22, std::string("\0\0\0\x80", 4)}};
    for (const auto& claim : claims) {
        ASSERT_TRUE(img.ExportFile(Path("huge.bmp")));
        std::fstream(Path("huge.bmp"), std::ios::in | std::ios::out | std::ios::binary).seekp(claim.at) << claim.bytes;
        EXPECT_FALSE(img.ImportFile(Path("huge.bmp"), &error)) << claim.at;
        EXPECT_NE(error.find("size"), std::string::npos) << claim.at;
    }
}

TEST_F(FileTest, DumpPathsLandUnderTheDumpDirectoryOrNowhere) {
    unsetenv("VARNOTH_DUMP_DIR");
    EXPECT_FALSE(imagelib::DumpsEnabled());
    EXPECT_FALSE(imagelib::ResolveOutputPath(L"\\Results\\brightMap.bmp").has_value());
    EXPECT_EQ(*imagelib::ResolveOutputPath(L"/tmp/x.png"), "/tmp/x.png");

    setenv("VARNOTH_DUMP_DIR", dir.c_str(), 1);
    EXPECT_EQ(*imagelib::ResolveOutputPath(L"\\Results\\brightMap.bmp"), Path("results/brightMap.bmp"));
    EXPECT_EQ(*imagelib::ResolveOutputPath(L"c:\\ZentLogDir\\X.bmp"), Path("zentlogdir/X.bmp"));
    EXPECT_EQ(*imagelib::ResolveOutputPath(L"\\..\\..\\a.bmp"), Path("a.bmp"));

    CImage img(5, 5, 24);
    EXPECT_TRUE(img.ExportFile(L"c:\\ZentLogDir\\fusionLevel0.jpg"));
    EXPECT_TRUE(fs::exists(Path("zentlogdir/fusionLevel0.jpg")));
    unsetenv("VARNOTH_DUMP_DIR");
    EXPECT_FALSE(img.ExportFile(L"\\results\\groups.bmp"));
    EXPECT_FALSE(fs::exists(Path("results")));
}

// Every level, both writers, one band and many (bands are 128 rows; at level 1 the last two
// thirds are one, so 500 and 1201 rows give it one and three bands before it), odd widths and
// a single row: the same pixels read back; 16-bit grey reads back as its high bytes.
TEST_F(PngWriterTest, EveryLevelRoundTripsLosslessly) {
    const std::pair<int, int> sizes[] = {{13, 7}, {101, 300}, {7, 1}, {64, 257}, {31, 500}, {9, 1201}};
    for (int bits : {8, 24, 16})
        for (const auto& [width, height] : sizes)
            for (int level = 0; level <= 9; ++level) {
                const CImage img = RandomImage(width, height, bits, static_cast<unsigned>(level + width));
                CImage expected = bits == 16 ? CImage(width, height, 8) : img;
                if (bits == 16)  // little-endian samples: the high byte is the second
                    ForEachPixel(expected, [&](int x, int y, unsigned char* p) { p[0] = img.GetPtrXY(x, y)[1]; });
                const std::string path = Path("a.png");
                ASSERT_TRUE(imagelib::WritePngFile(img, path, level));
                EXPECT_TRUE(SamePixels(ReadBack(path), expected)) << bits << " " << width << "x" << height << " " << level;
            }
}

// The fast writer splits the work over the threads; the file must not depend on how many.
TEST_F(PngWriterTest, FastFilesDoNotDependOnTheThreadCount) {
    const CImage img = RandomImage(333, 700, 24, 9);
    imagelib::SetThreadLimit(1);
    ASSERT_TRUE(imagelib::WritePngFile(img, Path("one.png"), 1));
    imagelib::SetThreadLimit(0);
    ASSERT_TRUE(imagelib::WritePngFile(img, Path("all.png"), 1));
    EXPECT_EQ(testing_images::ReadBytes(Path("one.png")), testing_images::ReadBytes(Path("all.png")));
}

TEST_F(PngWriterTest, RefusalsWriteNothing) {
    const CImage img = RandomImage(9, 9, 24, 1);
    for (int level : {-1, 10}) EXPECT_FALSE(imagelib::WritePngFile(img, Path("l.png"), level)) << level;
    EXPECT_FALSE(fs::exists(Path("l.png")));
    EXPECT_FALSE(imagelib::WritePngFile(CImage(), Path("e.png"), 1));
    EXPECT_FALSE(imagelib::WritePngFile(RandomImage(4, 4, 32, 1), Path("d.png"), 1));
    EXPECT_FALSE(imagelib::WritePngFile(img, Path("no-such-folder/a.png"), 1));
    EXPECT_FALSE(imagelib::WritePngFile(img, Path("no-such-folder/a.png"), 6));
}
