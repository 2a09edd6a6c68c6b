// Files the reader did not write: headers claiming more than the file holds, cut strips,
// odd storage orders. Each is refused quickly, with memory in proportion to the file. Memory is
// measured as the peak resident size, and as the largest single allocation requested while a
// file is read, so an allocation that is made but never touched (which the resident size does
// not show) counts.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <tiffio.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "common/TempDir.h"
#include "common/TestImages.h"
#include "imagelib/CImage.h"
#include "imagelib/FileBytes.h"

namespace {

std::atomic<size_t> g_largestRequest{0};

void NoteRequest(size_t size) {
    size_t seen = g_largestRequest.load(std::memory_order_relaxed);
    while (size > seen && !g_largestRequest.compare_exchange_weak(seen, size, std::memory_order_relaxed)) {
    }
}

}  // namespace

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
// The sanitizer owns malloc; it reports each allocation that succeeds to a hook (declared here:
// GCC installs no header for it).
extern "C" int __sanitizer_install_malloc_and_free_hooks(void (*malloc_hook)(const volatile void*, size_t),
                                                         void (*free_hook)(const volatile void*));
namespace {
void SanitizerMallocHook(const volatile void*, size_t size) { NoteRequest(size); }
void SanitizerFreeHook(const volatile void*) {}
const int g_hooksInstalled = __sanitizer_install_malloc_and_free_hooks(SanitizerMallocHook, SanitizerFreeHook);
}  // namespace
#else
// Every request of the process, libpng's and operator new's included, passes through here on
// its way to the C library's allocator, which also frees it.
extern "C" {
void* __libc_malloc(size_t size);
void* __libc_calloc(size_t count, size_t size);
void* __libc_realloc(void* p, size_t size);

void* malloc(size_t size) noexcept {
    NoteRequest(size);
    return __libc_malloc(size);
}
void* calloc(size_t count, size_t size) noexcept {
    NoteRequest(count * size);
    return __libc_calloc(count, size);
}
void* realloc(void* p, size_t size) noexcept {
    NoteRequest(size);
    return __libc_realloc(p, size);
}
}
#endif

namespace {

namespace fs = std::filesystem;
using testing_images::Bytes;
using testing_images::RandomImage;

class HostileFileTest : public testing_images::TempDirTest {
protected:
    // Reads `name` and returns the largest single allocation requested meanwhile.
    size_t LargestRequestReading(const std::string& name, bool expectRead) {
        CImage img;
        std::string error;
        g_largestRequest = 0;
        const bool read = img.ImportFile(Path(name), &error);
        const size_t largest = g_largestRequest.load();
        EXPECT_EQ(read, expectRead) << name << ": " << error;
        EXPECT_EQ(img.IsEmpty(), !expectRead) << name;
        return largest;
    }
};

long PeakKilobytes() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

void PutLittleEndian(Bytes& b, uint32_t v, int bytes) {
    for (int i = 0; i < bytes; ++i) b.push_back((v >> (8 * i)) & 0xFF);
}

// A little-endian grey TIFF of one strip (photometric 0, so it goes through the RGBA path)
// whose strip holds `data`.
Bytes OneStripTiff(uint32_t w, uint32_t h, uint16_t compression, const Bytes& data) {
    struct Entry { uint16_t tag, type; uint32_t value; };
    const uint32_t dataOffset = 8;
    const Entry entries[] = {{256, 4, w},           {257, 4, h},  {258, 3, 8}, {259, 3, compression}, {262, 3, 0},
                             {273, 4, dataOffset}, {277, 3, 1}, {278, 4, h}, {279, 4, static_cast<uint32_t>(data.size())}};
    Bytes b = {'I', 'I', 42, 0};
    PutLittleEndian(b, dataOffset + static_cast<uint32_t>(data.size()), 4);
    b.insert(b.end(), data.begin(), data.end());
    PutLittleEndian(b, static_cast<uint32_t>(std::size(entries)), 2);
    for (const Entry& e : entries) {
        PutLittleEndian(b, e.tag, 2);
        PutLittleEndian(b, e.type, 2);
        PutLittleEndian(b, 1, 4);
        PutLittleEndian(b, e.value, 4);  // a short value, left-justified in the field, then zeros
    }
    PutLittleEndian(b, 0, 4);
    return b;
}

}  // namespace

// 8 MiB: ten times what any of these files' pixels and the readers' working buffers need, and
// a hundredth of what each file claims.
constexpr size_t kBudget = size_t(8) << 20;

TEST_F(HostileFileTest, PngClaimsCostNoMoreThanTheFileBacks) {
    // A 44-byte file whose text chunk claims 2^31 - 1 bytes.
    Bytes text = testing_images::PngStart(16, 16, 2);
    testing_images::PutBigEndian(text, 0x7FFFFFFFu);
    text.insert(text.end(), {'t', 'E', 'X', 't', 'a', 'b', 'c'});
    ASSERT_EQ(text.size(), 44u);
    testing_images::WriteBytes(Path("text.png"), text);
    // The first 69 bytes of a real file (into its image data), its header patched to claim
    // 16384 x 16384 pixels (768 MB).
    ASSERT_TRUE(testing_images::RandomImage(8, 8, 24, 3).ExportFile(Path("small.png")));
    Bytes claim = testing_images::ReadBytes(Path("small.png"));
    claim.resize(69);
    const Bytes header = testing_images::PngStart(16384, 16384, 2);
    std::copy(header.begin(), header.end(), claim.begin());
    testing_images::WriteBytes(Path("claim.png"), claim);
    for (const char* name : {"text.png", "claim.png"}) EXPECT_LT(LargestRequestReading(name, false), kBudget) << name;
}

TEST_F(HostileFileTest, BmpIsReadAsFarAsItsHeaderSays) {
    const CImage small = testing_images::RandomImage(16, 16, 24, 4);
    ASSERT_TRUE(small.ExportFile(Path("padded.bmp")));
    fs::resize_file(Path("padded.bmp"), uintmax_t(256) << 20);  // a sparse tail of 256 MiB
    EXPECT_LT(LargestRequestReading("padded.bmp", true), kBudget);
    CImage back;
    ASSERT_TRUE(back.ImportFile(Path("padded.bmp")));
    EXPECT_TRUE(testing_images::SamePixels(back, small));
}

TEST_F(HostileFileTest, SmallTiffClaimingAHugeImageIsRefusedWithoutItsMemory) {
    testing_images::WriteBytes(Path("huge.tif"), OneStripTiff(8451, 20738, 5, Bytes(120, 0xA5)));  // LZW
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
    testing_images::WriteBytes(Path("short.tif"), OneStripTiff(16, 16, 1, Bytes(10, 7)));
    CImage img;
    std::string error;
    EXPECT_FALSE(img.ImportFile(Path("short.tif"), &error));
    EXPECT_TRUE(img.IsEmpty());
    // The same file with its full strip reads back (MINISWHITE: 255 - stored value).
    testing_images::WriteBytes(Path("full.tif"), OneStripTiff(16, 16, 1, Bytes(256, 7)));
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
    CImage source = RandomImage(kW, kH, 24, 11);  // its bytes are stored as they are, B as R
    for (const Layout& layout : layouts) {
        const std::string path = Path("layout.tif");
        TIFF* tif = TIFFOpen(path.c_str(), "w");
        ASSERT_NE(tif, nullptr);
        const std::pair<int, int> fields[] = {{TIFFTAG_IMAGEWIDTH, kW}, {TIFFTAG_IMAGELENGTH, kH},
            {TIFFTAG_SAMPLESPERPIXEL, 3}, {TIFFTAG_BITSPERSAMPLE, 8}, {TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB},
            {TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG}, {TIFFTAG_COMPRESSION, COMPRESSION_LZW},
            {TIFFTAG_ORIENTATION, layout.orientation}};
        for (const auto& [tag, value] : fields) TIFFSetField(tif, tag, value);
        if (layout.tile != 0) {
            TIFFSetField(tif, TIFFTAG_TILEWIDTH, layout.tile);
            TIFFSetField(tif, TIFFTAG_TILELENGTH, layout.tile);
            Bytes tile(layout.tile * layout.tile * 3);
            for (int ty = 0; ty < kH; ty += int(layout.tile))
                for (int tx = 0; tx < kW; tx += int(layout.tile)) {
                    std::fill(tile.begin(), tile.end(), 0);
                    for (int y = ty; y < std::min(ty + int(layout.tile), kH); ++y)
                        for (int x = tx; x < std::min(tx + int(layout.tile), kW); ++x)
                            std::copy_n(source.GetPtrXY(x, y), 3, &tile[((y - ty) * layout.tile + x - tx) * 3]);
                    ASSERT_GE(TIFFWriteTile(tif, tile.data(), tx, ty, 0, 0), 0);
                }
        } else {
            TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, layout.rowsPerStrip);
            for (int y = 0; y < kH; ++y) ASSERT_GE(TIFFWriteScanline(tif, source.GetPtrXY(0, y), y, 0), 0);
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
