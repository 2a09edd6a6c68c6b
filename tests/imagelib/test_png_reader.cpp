// PNG files as other programs write them: every row filter, grey and colour with or without
// alpha, and the layouts the whole-file reader leaves to libpng (16-bit, interlaced, palette).
// Each reads back as the pixels that were written; damaged chunks get libpng's verdict. Row
// unfiltering: rows filtered by the encoder's rule come back as they were, by the plain
// definition and by the vector form (a row alone and two rows together) on every SIMD target.
#include <gtest/gtest.h>
#include <png.h>
#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "common/SimdTargets.h"
#include "common/TempDir.h"
#include "common/TestImages.h"
#include "imagelib/CImage.h"
#include "imagelib/FileBytes.h"
#include "imagelib/PngUnfilterInternal.h"

using namespace testing_images;

namespace {

struct Layout {
    int colourType;  // PNG_COLOR_TYPE_*
    int depth = 8;
    bool interlaced = false;
};

// One stored row of `img` (8-bit grey or 24-bit) in `layout`: colour as R, G, B, alpha and the
// low bytes of 16-bit samples made up from the position, which the reader must drop.
Bytes StoredRow(const CImage& img, int y, const Layout& layout) {
    Bytes row;
    for (int x = 0; x < img.GetWidth(); ++x) {
        const unsigned char* p = img.GetPtrXY(x, y);
        Bytes samples = img.GetBitCount() == 8 ? Bytes{p[0]} : Bytes{p[2], p[1], p[0]};
        if (layout.colourType & PNG_COLOR_MASK_ALPHA) samples.push_back(static_cast<unsigned char>(x * 7 + y));
        for (unsigned char s : samples) {
            row.push_back(s);
            if (layout.depth == 16) row.push_back(static_cast<unsigned char>(x + 3 * y));
        }
    }
    return row;
}

void WriteWithLibpng(const std::string& path, const CImage& img, const Layout& layout, int filter) {
    FILE* f = std::fopen(path.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    png_init_io(png, f);
    png_set_IHDR(png, info, img.GetWidth(), img.GetHeight(), layout.depth, layout.colourType,
                 layout.interlaced ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                 PNG_FILTER_TYPE_DEFAULT);
    png_set_filter(png, 0, filter);
    png_write_info(png, info);
    for (int pass = png_set_interlace_handling(png); pass > 0; --pass)
        for (int y = 0; y < img.GetHeight(); ++y) png_write_row(png, StoredRow(img, y, layout).data());
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    std::fclose(f);
}

// Offset of the first chunk of `type` (its length field).
size_t FindChunk(const Bytes& file, const std::string& type) {
    for (size_t pos = 8; pos + 12 <= file.size();) {
        const uint32_t length = (uint32_t(file[pos]) << 24) | (file[pos + 1] << 16) | (file[pos + 2] << 8) | file[pos + 3];
        if (std::equal(type.begin(), type.end(), file.begin() + static_cast<long>(pos) + 4)) return pos;
        pos += 12 + length;
    }
    return file.size();
}

// libpng's own verdict on a file, through its simplified interface, and its pixels as B, G, R.
bool LibpngReads(const std::string& path, Bytes& bgr) {
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_file(&image, path.c_str())) return false;
    image.format = PNG_FORMAT_BGR;
    bgr.assign(PNG_IMAGE_SIZE(image), 0);
    const bool read = png_image_finish_read(&image, nullptr, bgr.data(), 0, nullptr) != 0;
    png_image_free(&image);
    return read;
}

// A colour PNG of identical rows of noise (so each row repeats the one 3 * width + 1 bytes
// before it) deflated at `level`, its zlib header then made to declare a window of
// 2^(8 + windowCode) bytes.
Bytes RepeatedRowsPng(int width, int height, int level, int windowCode) {
    const CImage noise = RandomImage(width, 1, 24, 9);
    Bytes raw;
    for (int y = 0; y < height; ++y) {
        raw.push_back(0);
        const Bytes row = StoredRow(noise, 0, {PNG_COLOR_TYPE_RGB});
        raw.insert(raw.end(), row.begin(), row.end());
    }
    uLongf size = compressBound(static_cast<uLong>(raw.size()));
    Bytes stream(size);
    EXPECT_EQ(compress2(stream.data(), &size, raw.data(), static_cast<uLong>(raw.size()), level), Z_OK);
    stream.resize(size);
    stream[0] = static_cast<unsigned char>((windowCode << 4) | 8);
    stream[1] &= 0xE0;  // the check bits make the first two bytes a multiple of 31
    stream[1] = static_cast<unsigned char>(stream[1] + (31 - (stream[0] * 256 + stream[1]) % 31) % 31);
    Bytes file = PngStart(width, height, PNG_COLOR_TYPE_RGB);
    for (const Bytes& chunk : {PngChunk("IDAT", stream), PngChunk("IEND", {})})
        file.insert(file.end(), chunk.begin(), chunk.end());
    return file;
}

// The predictor as the format states it: of left, above and upper left, the one nearest
// left + above - upper left, ties to left, then above. `won` notes which won, and whether by a tie.
int Paeth(int a, int b, int c, std::set<int>& won) {
    const int p = a + b - c, pa = std::abs(p - a), pb = std::abs(p - b), pc = std::abs(p - c);
    if (pa <= pb && pa <= pc) return won.insert(pa == pb ? 1 : pa == pc ? 2 : 0), a;
    if (pb <= pc) return won.insert(pb == pc ? 4 : 3), b;
    return won.insert(5), c;
}

// `row` filtered over `prior` (the unfiltered row above), as an encoder writes it.
Bytes Filtered(int filter, const Bytes& row, const Bytes& prior, size_t bpp, std::set<int>& won) {
    Bytes out(row.size());
    for (size_t i = 0; i < row.size(); ++i) {
        const int a = i >= bpp ? row[i - bpp] : 0, b = prior[i], c = i >= bpp ? prior[i - bpp] : 0;
        const int predictor[] = {0, a, b, (a + b) / 2, Paeth(a, b, c, won)};
        out[i] = static_cast<unsigned char>(row[i] - predictor[filter]);
    }
    return out;
}

class PngReaderTest : public TempDirTest {};

}  // namespace

TEST_F(PngReaderTest, EveryFilterAndLayoutReadsBackAsWritten) {
    const std::vector<Layout> layouts = {{PNG_COLOR_TYPE_GRAY}, {PNG_COLOR_TYPE_GRAY_ALPHA}, {PNG_COLOR_TYPE_RGB},
        {PNG_COLOR_TYPE_RGB_ALPHA}, {PNG_COLOR_TYPE_RGB, 16}, {PNG_COLOR_TYPE_GRAY, 16}, {PNG_COLOR_TYPE_RGB, 8, true}};
    // One filter for every row (adjacent rows undone together) or libpng's choice row by row (mostly one at a
    // time); each filter's bytes are checked below.
    const int filters[] = {PNG_FILTER_NONE, PNG_FILTER_UP, PNG_FILTER_AVG, PNG_FILTER_PAETH, PNG_ALL_FILTERS};
    for (const Layout& layout : layouts)
        for (int filter : filters)
            for (const auto& [width, height] : {std::pair{13, 7}, std::pair{1, 5}, std::pair{64, 1}}) {
                const int bits = layout.colourType & PNG_COLOR_MASK_COLOR ? 24 : 8;
                const CImage img = RandomImage(width, height, bits, static_cast<unsigned>(filter + width));
                WriteWithLibpng(Path("f.png"), img, layout, filter);
                CImage back;
                ASSERT_TRUE(back.ImportFile(Path("f.png"))) << layout.colourType << " " << filter;
                EXPECT_TRUE(SamePixels(back, img))
                    << "colour type " << layout.colourType << ", depth " << layout.depth << ", filter " << filter
                    << ", " << width << "x" << height;
            }
}

// One verdict per file, libpng's, whatever ancillary chunk (intact, damaged or large) stands
// before the image data: a damaged one sends the file to libpng, so the whole-file reader may
// accept only what libpng accepts. Damaged image data, an unknown critical chunk and a missing
// end (as libpng's full reading does) are refused; a suggested palette is read past.
TEST_F(PngReaderTest, EveryFileGetsTheVerdictLibpngGives) {
    WriteWithLibpng(Path("good.png"), RandomImage(21, 9, 24, 5), {PNG_COLOR_TYPE_RGB}, PNG_ALL_FILTERS);
    const Bytes good = ReadBytes(Path("good.png"));
    auto beforeData = [](Bytes file, const Bytes& chunk) {
        file.insert(file.begin() + static_cast<long>(FindChunk(file, "IDAT")), chunk.begin(), chunk.end());
        return file;
    };
    Bytes badData = good;
    badData[FindChunk(good, "IDAT") + 9] ^= 0x40;  // a byte of the compressed data, so its CRC no longer holds
    const Bytes bigText(size_t(2) << 20, 'x');
    const struct {
        const char* name;
        Bytes file;
        std::optional<bool> reads;  // none: whatever libpng says (its simplified reading needs no end chunk)
    } files[] = {
        {"libpng's file", good, true},
        {"damaged data", badData, false},
        {"unknown critical chunk", beforeData(good, PngChunk("ZZZZ", {1, 2, 3})), false},
        {"suggested palette", beforeData(good, PngChunk("PLTE", {1, 2, 3})), true},
        {"no end chunk", Bytes(good.begin(), good.end() - 12), false},
        {"256-byte window reached 301 bytes back", RepeatedRowsPng(100, 12, 9, 0), {}},
        {"256-byte window, stored", RepeatedRowsPng(100, 12, 0, 0), {}},
        {"4 KiB window", RepeatedRowsPng(100, 12, 9, 4), {}},
        {"32 KiB window", RepeatedRowsPng(100, 12, 9, 7), {}},
        {"window code beyond 32 KiB", RepeatedRowsPng(100, 12, 9, 8), {}},
        {"2 MiB text chunk", RepeatedRowsPng(100, 12, 9, 7), {}},
    };
    for (const auto& f : files) {
        const Bytes& text = std::string(f.name) == "2 MiB text chunk" ? bigText : Bytes{'a', 0, 'b'};
        for (const bool intact : {true, false}) {
            WriteBytes(Path("w.png"), beforeData(f.file, PngChunk("tEXt", text, intact)));
            Bytes expected;
            const bool libpngReads = LibpngReads(Path("w.png"), expected);
            const bool verdict = f.reads.value_or(libpngReads);
            CImage back;
            ASSERT_EQ(back.ImportFile(Path("w.png")), verdict) << f.name << (intact ? "" : ", damaged text");
            if (!verdict) continue;
            for (int y = 0; y < back.GetHeight(); ++y)
                ASSERT_TRUE(std::equal(expected.begin() + 3 * back.GetWidth() * y,
                                       expected.begin() + 3 * back.GetWidth() * (y + 1), back.GetPtrXY(0, y)))
                    << f.name << " row " << y;
        }
    }
}

// Filters 0 to 4 and an unknown one; 1 to 4 bytes a pixel; widths 1 to 33 pixels; the first row
// (zeros above) and one below it; bytes near both ends, so sums wrap round, drawn from few
// values, so the predictor's ties are common, and bytes of any value.
TEST(PngUnfilter, VectorFormMatchesTheDefinitionOnEveryTarget) {
    std::set<int> won;
    ForEachSimdTarget([&](int64_t) {
        std::mt19937 random(7);
        for (const Bytes& values : {Bytes{0, 1, 2, 3, 253, 254, 255}, Bytes{}})
            for (size_t bpp = 1; bpp <= 4; ++bpp)
                for (size_t width : {1, 2, 3, 5, 16, 33})
                    for (int filter = 0; filter <= 5; ++filter) {
                        Bytes zeros(width * bpp, 0), above(zeros.size()), row(zeros.size());
                        for (Bytes* r : {&above, &row})
                            for (auto& v : *r) v = values.empty() ? random() & 255 : values[random() % values.size()];
                        Bytes pair0 = filter < 5 ? Filtered(filter, above, zeros, bpp, won) : above;
                        Bytes pair1 = filter < 5 ? Filtered(filter, row, above, bpp, won) : row;
                        EXPECT_EQ(imagelib::UnfilterPngRowPairFast(filter, pair0.data(), pair1.data(), zeros.data(), row.size(), bpp), filter < 5);
                        SCOPED_TRACE(testing::Message() << "filter " << filter << ", bpp " << bpp << ", width " << width);
                        EXPECT_EQ(pair0, filter < 5 ? above : pair0);
                        EXPECT_EQ(pair1, filter < 5 ? row : pair1);
                        for (const auto& [original, prior] : {std::pair{&above, &zeros}, std::pair{&row, &above}}) {
                            Bytes plain = filter < 5 ? Filtered(filter, *original, *prior, bpp, won) : *original, fast = plain;
                            EXPECT_EQ(imagelib::UnfilterPngRowPlain(filter, plain.data(), prior->data(), plain.size(), bpp), filter < 5);
                            EXPECT_EQ(imagelib::UnfilterPngRowFast(filter, fast.data(), prior->data(), fast.size(), bpp), filter < 5);
                            EXPECT_EQ(plain, filter < 5 ? *original : plain);
                            EXPECT_EQ(fast, plain);
                        }
                    }
    });
    EXPECT_EQ(won, (std::set<int>{0, 1, 2, 3, 4, 5})) << "every predictor choice and tie reached";
}
