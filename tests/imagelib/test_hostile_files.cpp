// Files the reader did not write: headers claiming more than the file holds, cut strips,
// odd storage orders. Each is refused quickly, with memory in proportion to the file.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <tiffio.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <vector>

#include "common/TempDir.h"
#include "common/TestImages.h"
#include "imagelib/CImage.h"

namespace fs = std::filesystem;
using testing_images::RandomImage;

namespace {

class HostileFileTest : public testing_images::TempDirTest {
protected:
    void Write(const std::string& name, const std::vector<unsigned char>& bytes) const {
        std::ofstream(Path(name), std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    }
};

long PeakKilobytes() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

void Put16(std::vector<unsigned char>& b, uint16_t v) {
    b.push_back(v & 0xFF);
    b.push_back(v >> 8);
}
void Put32(std::vector<unsigned char>& b, uint32_t v) {
    for (int i = 0; i < 4; ++i) b.push_back((v >> (8 * i)) & 0xFF);
}

// A little-endian grey TIFF of one strip (photometric 0, so it goes through the RGBA path)
// whose strip holds `data`.
std::vector<unsigned char> OneStripTiff(uint32_t w, uint32_t h, uint16_t compression, const std::vector<unsigned char>& data) {
    struct Entry { uint16_t tag, type; uint32_t value; };
    const uint32_t dataOffset = 8;
    const Entry entries[] = {{256, 4, w},           {257, 4, h},  {258, 3, 8}, {259, 3, compression}, {262, 3, 0},
                             {273, 4, dataOffset}, {277, 3, 1}, {278, 4, h}, {279, 4, static_cast<uint32_t>(data.size())}};
    std::vector<unsigned char> b = {'I', 'I', 42, 0};
    Put32(b, dataOffset + static_cast<uint32_t>(data.size()));
    b.insert(b.end(), data.begin(), data.end());
    Put16(b, static_cast<uint16_t>(std::size(entries)));
    for (const Entry& e : entries) {
        Put16(b, e.tag);
        Put16(b, e.type);
        Put32(b, 1);
        if (e.type == 3) {
            Put16(b, static_cast<uint16_t>(e.value));
            Put16(b, 0);
        } else {
            Put32(b, e.value);
        }
    }
    Put32(b, 0);
    return b;
}

}  // namespace

TEST_F(HostileFileTest, SmallTiffClaimingAHugeImageIsRefusedWithoutItsMemory) {
    const std::vector<unsigned char> garbage(120, 0xA5);
    Write("huge.tif", OneStripTiff(8451, 20738, 5, garbage));  // LZW
    ASSERT_LT(fs::file_size(Path("huge.tif")), 300u);
    const long before = PeakKilobytes();
    CImage img(4, 4, 8);
    std::string error;
    EXPECT_FALSE(img.ImportFile(Path("huge.tif"), &error));
    EXPECT_EQ(img.GetWidth(), 4);
    EXPECT_FALSE(error.empty());
    // Whole-image buffers would be a 700 MB raster and a 175 MB strip, cleared before decoding.
    EXPECT_LT(PeakKilobytes() - before, 64 * 1024);
}

TEST_F(HostileFileTest, TiffWithAShortStripIsRefusedNotReturnedEmpty) {
    Write("short.tif", OneStripTiff(16, 16, 1, std::vector<unsigned char>(10, 7)));
    CImage img;
    std::string error;
    EXPECT_FALSE(img.ImportFile(Path("short.tif"), &error));
    EXPECT_TRUE(img.IsEmpty());
    // The same file with its full strip reads back (MINISWHITE: 255 - stored value).
    Write("full.tif", OneStripTiff(16, 16, 1, std::vector<unsigned char>(256, 7)));
    ASSERT_TRUE(img.ImportFile(Path("full.tif"), &error)) << error;
    EXPECT_EQ(img.GetHeight(), 16);
    EXPECT_EQ(img.GetPtrXY(15, 15)[1], 248);
}

// The banded reader against libtiff's whole-image conversion, over strips of several heights,
// tiles and both vertical storage orders.
TEST_F(HostileFileTest, BandedTiffReadingMatchesTheWholeImageConversion) {
    struct Layout { uint32_t rowsPerStrip, tile; uint16_t orientation; };
    // 400 rows: a single strip is read in growing bands of 64, 256 and 80 rows.
    constexpr int kW = 37, kH = 400;
    const Layout layouts[] = {{1, 0, ORIENTATION_TOPLEFT},  {7, 0, ORIENTATION_TOPLEFT}, {1000, 0, ORIENTATION_TOPLEFT}, {300, 0, ORIENTATION_BOTLEFT},
                              {7, 0, ORIENTATION_BOTLEFT},  {16, 0, ORIENTATION_BOTRIGHT}, {0, 16, ORIENTATION_TOPLEFT},
                              {0, 16, ORIENTATION_BOTLEFT}, {0, 64, ORIENTATION_TOPLEFT}};
    const CImage source = RandomImage(kW, kH, 24, 11);
    for (const Layout& layout : layouts) {
        const std::string path = Path("layout.tif");
        TIFF* tif = TIFFOpen(path.c_str(), "w");
        ASSERT_NE(tif, nullptr);
        TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, kW);
        TIFFSetField(tif, TIFFTAG_IMAGELENGTH, kH);
        TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, 3);
        TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 8);
        TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB);
        TIFFSetField(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
        TIFFSetField(tif, TIFFTAG_COMPRESSION, COMPRESSION_LZW);
        TIFFSetField(tif, TIFFTAG_ORIENTATION, layout.orientation);
        std::vector<unsigned char> rgb(kW * kH * 3);
        for (int y = 0; y < kH; ++y)
            for (int x = 0; x < kW * 3; ++x) rgb[y * kW * 3 + x] = source.GetPtrXY(0, y)[x];
        if (layout.tile != 0) {
            TIFFSetField(tif, TIFFTAG_TILEWIDTH, layout.tile);
            TIFFSetField(tif, TIFFTAG_TILELENGTH, layout.tile);
            std::vector<unsigned char> tile(layout.tile * layout.tile * 3);
            for (int ty = 0; ty < kH; ty += int(layout.tile))
                for (int tx = 0; tx < kW; tx += int(layout.tile)) {
                    std::fill(tile.begin(), tile.end(), 0);
                    for (int y = ty; y < std::min(ty + int(layout.tile), kH); ++y)
                        for (int x = tx; x < std::min(tx + int(layout.tile), kW); ++x)
                            for (int c = 0; c < 3; ++c) tile[((y - ty) * layout.tile + x - tx) * 3 + c] = rgb[(y * kW + x) * 3 + c];
                    ASSERT_GE(TIFFWriteTile(tif, tile.data(), tx, ty, 0, 0), 0);
                }
        } else {
            TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, layout.rowsPerStrip);
            for (int y = 0; y < kH; ++y) ASSERT_GE(TIFFWriteScanline(tif, &rgb[y * kW * 3], y, 0), 0);
        }
        TIFFClose(tif);

        tif = TIFFOpen(path.c_str(), "r");
        std::vector<uint32_t> whole(kW * kH);
        ASSERT_TRUE(TIFFReadRGBAImageOriented(tif, kW, kH, whole.data(), ORIENTATION_TOPLEFT, 1));
        TIFFClose(tif);
        CImage read;
        std::string error;
        ASSERT_TRUE(read.ImportFile(path, &error)) << error;
        ASSERT_EQ(read.GetHeight(), kH);
        for (int y = 0; y < kH; ++y)
            for (int x = 0; x < kW; ++x) {
                const uint32_t p = whole[y * kW + x];
                const unsigned char* got = read.GetPtrXY(x, y);
                ASSERT_EQ(got[0], TIFFGetB(p)) << layout.rowsPerStrip << "/" << layout.tile << " at " << x << "," << y;
                ASSERT_EQ(got[1], TIFFGetG(p));
                ASSERT_EQ(got[2], TIFFGetR(p));
            }
    }
}

TEST_F(HostileFileTest, PathsWithANulByteAreRefusedNotCut) {
    const CImage img = RandomImage(4, 4, 24, 1);
    ASSERT_TRUE(img.ExportFile(Path("cut.png")));
    const std::string cut = Path("cut.png") + std::string(1, '\0') + "tail.png";
    CImage read;
    std::string error;
    EXPECT_FALSE(read.ImportFile(cut, &error));
    EXPECT_NE(error.find("NUL"), std::string::npos) << error;
    fs::remove(Path("cut.png"));
    EXPECT_FALSE(img.ExportFile(cut));
    EXPECT_FALSE(fs::exists(Path("cut.png")));
}
