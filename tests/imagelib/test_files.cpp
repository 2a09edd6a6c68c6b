// Reading and writing image files, and files the reader did not write: headers claiming more
// than the file holds, cut strips, odd storage orders. Each of those is refused quickly, with
// memory in proportion to the file. Memory is measured as the peak resident size, and as the
// largest single allocation requested while a file is read, so an allocation that is made but
// never touched (which the resident size does not show) counts.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <tiffio.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "common/TempDir.h"
#include "common/TestImages.h"
#include "imagelib/CImage.h"
#include "imagelib/DumpPath.h"
#include "imagelib/FileBytes.h"
#include "imagelib/Parallel.h"
#include "imagelib/PngWriter.h"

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

namespace fs = std::filesystem;
using namespace testing_images;

namespace {

class FileTest : public TempDirTest {
protected:
    void TearDown() override {
        unsetenv("VARNOTH_DUMP_DIR");
        TempDirTest::TearDown();
    }
};
using PngWriterTest = FileTest;
using HostileFileTest = FileTest;
using FileMemoryTest = FileTest;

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

// Reads `path` into an image that holds pixels, expects a refusal that leaves them, and
// returns the reason given.
std::string Refusal(const std::string& path) {
    CImage img(3, 3, 8);
    std::string error;
    EXPECT_FALSE(img.ImportFile(path, &error)) << path;
    EXPECT_EQ(img.GetWidth(), 3) << path;
    EXPECT_FALSE(error.empty()) << path;
    return error;
}

// The largest single allocation requested while `work` runs.
template <class Work>
size_t LargestRequestDuring(const Work& work) {
    g_largestRequest = 0;
    work();
    return g_largestRequest.load();
}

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
    Refusal(Path("missing.png"));
    std::ofstream(Path("text.png")) << "not an image";
    Refusal(Path("text.png"));
    const CImage img(3, 3, 8);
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
        Refusal(Path(name));
    }

    // Headers claiming 60000 x 60000 pixels, or a height of -2^31 (whose negation overflows an
    // int), are refused before anything is allocated.
    const std::pair<std::streamoff, std::string> claims[] = {  // (offset, bytes written there)
        {18, std::string("\x60\xEA\0\0\x60\xEA\0\0", 8)}, {22, std::string("\0\0\0\x80", 4)}};
    for (const auto& [at, bytes] : claims) {
        ASSERT_TRUE(img.ExportFile(Path("huge.bmp")));
        std::fstream(Path("huge.bmp"), std::ios::in | std::ios::out | std::ios::binary).seekp(at) << bytes;
        EXPECT_NE(Refusal(Path("huge.bmp")).find("size"), std::string::npos) << at;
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
    EXPECT_EQ(ReadBytes(Path("one.png")), ReadBytes(Path("all.png")));
}

TEST_F(PngWriterTest, RefusalsWriteNothing) {
    const CImage img = RandomImage(9, 9, 24, 1);
    for (int level : {-1, 10}) EXPECT_FALSE(imagelib::WritePngFile(img, Path("l.png"), level)) << level;
    EXPECT_FALSE(fs::exists(Path("l.png")));
    EXPECT_FALSE(imagelib::WritePngFile(CImage(), Path("e.png"), 1));
    EXPECT_FALSE(imagelib::WritePngFile(RandomImage(4, 4, 32, 1), Path("d.png"), 1));
    for (int level : {1, 6}) EXPECT_FALSE(imagelib::WritePngFile(img, Path("no-such-folder/a.png"), level)) << level;
}

// 8 MiB: ten times what any of these files' pixels and the readers' working buffers need, and
// a hundredth of what each file claims.
constexpr size_t kBudget = size_t(8) << 20;

TEST_F(FileMemoryTest, PngClaimsCostNoMoreThanTheFileBacks) {
    // A 44-byte file whose text chunk claims 2^31 - 1 bytes.
    Bytes text = PngStart(16, 16, 2);
    PutBigEndian(text, 0x7FFFFFFFu);
    text.insert(text.end(), {'t', 'E', 'X', 't', 'a', 'b', 'c'});
    ASSERT_EQ(text.size(), 44u);
    WriteBytes(Path("text.png"), text);
    // The first 69 bytes of a real file (into its image data), its header patched to claim
    // 16384 x 16384 pixels (768 MB).
    ASSERT_TRUE(RandomImage(8, 8, 24, 3).ExportFile(Path("small.png")));
    Bytes claim = ReadBytes(Path("small.png"));
    claim.resize(69);
    const Bytes header = PngStart(16384, 16384, 2);
    std::copy(header.begin(), header.end(), claim.begin());
    WriteBytes(Path("claim.png"), claim);
    for (const char* name : {"text.png", "claim.png"})
        EXPECT_LT(LargestRequestDuring([&] { Refusal(Path(name)); }), kBudget) << name;
}

TEST_F(FileMemoryTest, BmpIsReadAsFarAsItsHeaderSays) {
    const CImage small = RandomImage(16, 16, 24, 4);
    ASSERT_TRUE(small.ExportFile(Path("padded.bmp")));
    fs::resize_file(Path("padded.bmp"), uintmax_t(256) << 20);  // a sparse tail of 256 MiB
    CImage back;
    EXPECT_LT(LargestRequestDuring([&] { back = ReadBack(Path("padded.bmp")); }), kBudget);
    EXPECT_TRUE(SamePixels(back, small));
}

TEST_F(HostileFileTest, SmallTiffClaimingAHugeImageIsRefusedWithoutItsMemory) {
    WriteBytes(Path("huge.tif"), OneStripTiff(8451, 20738, 5, Bytes(120, 0xA5)));  // LZW
    ASSERT_LT(fs::file_size(Path("huge.tif")), 300u);
    const long before = PeakKilobytes();
    Refusal(Path("huge.tif"));
    // Whole-image buffers would be a 700 MB raster and a 175 MB strip, cleared before decoding.
    EXPECT_LT(PeakKilobytes() - before, 64 * 1024);
}

TEST_F(HostileFileTest, TiffWithAShortStripIsRefusedNotReturnedEmpty) {
    WriteBytes(Path("short.tif"), OneStripTiff(16, 16, 1, Bytes(10, 7)));
    Refusal(Path("short.tif"));
    // The same file with its full strip reads back (MINISWHITE: 255 - stored value).
    WriteBytes(Path("full.tif"), OneStripTiff(16, 16, 1, Bytes(256, 7)));
    const CImage full = ReadBack(Path("full.tif"));
    EXPECT_EQ(full.GetHeight(), 16);
    EXPECT_EQ(full.GetPtrXY(15, 15)[1], 248);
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
        CImage expected(kW, kH, 24);
        ForEachPixel(expected, [&](int x, int y, unsigned char* bgr) {
            const uint32_t p = whole[y * kW + x];
            bgr[0] = TIFFGetB(p);
            bgr[1] = TIFFGetG(p);
            bgr[2] = TIFFGetR(p);
        });
        EXPECT_TRUE(SamePixels(ReadBack(path), expected)) << layout.rowsPerStrip << "/" << layout.tile;
    }
}

TEST_F(HostileFileTest, PathsWithANulByteAreRefusedNotCut) {
    const CImage img = RandomImage(4, 4, 24, 1);
    ASSERT_TRUE(img.ExportFile(Path("cut.png")));
    const std::string cut = Path("cut.png") + std::string(1, '\0') + "tail.png";
    const std::string error = Refusal(cut);
    EXPECT_NE(error.find("NUL"), std::string::npos) << error;
    fs::remove(Path("cut.png"));
    EXPECT_FALSE(img.ExportFile(cut));
    EXPECT_FALSE(fs::exists(Path("cut.png")));
}
