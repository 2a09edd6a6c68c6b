// Our PNG reader against libpng: the bytes choose a layout (grey, grey + alpha, colour, colour
// + alpha, palette; 8 or 16 bits; interlaced or not), a row filter, a size and pixels; libpng
// writes the file, then the bytes mutate it (every chunk's CRC made right again, so the changes
// reach the decoding) and may add a text chunk. Reading must give libpng's verdict on the file,
// whichever reader of ours takes it (the whole-file reader or our libpng path with its limits),
// so no ancillary chunk can change it; when both read the file, every pixel agrees.
#include <png.h>
#include <unistd.h>
#include <zlib.h>

#include <csetjmp>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "imagelib/CImage.h"

namespace {

using Bytes = std::vector<unsigned char>;

class Input {
public:
    Input(const uint8_t* data, size_t size) : m_data(data), m_size(size) {}
    uint8_t Byte() { return m_at < m_size ? m_data[m_at++] : 0; }
    uint32_t Word() { return (uint32_t(Byte()) << 24) | (uint32_t(Byte()) << 16) | (Byte() << 8) | Byte(); }
    int Below(int n) { return n <= 1 ? 0 : Byte() % n; }

private:
    const uint8_t* m_data;
    size_t m_size, m_at = 0;
};

void Append(png_structp png, png_bytep data, size_t length) {
    auto* out = static_cast<Bytes*>(png_get_io_ptr(png));
    out->insert(out->end(), data, data + length);
}
void Flush(png_structp) {}
void Fail(png_structp png, png_const_charp) { png_longjmp(png, 1); }
void Quiet(png_structp, png_const_charp) {}

// A file libpng writes from the bytes' choices.
Bytes WriteFile(Input& in) {
    static const int kColourTypes[] = {PNG_COLOR_TYPE_GRAY, PNG_COLOR_TYPE_GRAY_ALPHA, PNG_COLOR_TYPE_RGB,
                                       PNG_COLOR_TYPE_RGB_ALPHA, PNG_COLOR_TYPE_PALETTE};
    static const int kFilters[] = {PNG_FILTER_NONE, PNG_FILTER_SUB, PNG_FILTER_UP, PNG_FILTER_AVG, PNG_FILTER_PAETH,
                                   PNG_ALL_FILTERS};
    const int colourType = kColourTypes[in.Below(5)];
    const int depth = colourType != PNG_COLOR_TYPE_PALETTE && in.Below(4) == 0 ? 16 : 8;
    const bool interlaced = in.Below(4) == 0;
    const int filter = kFilters[in.Below(6)];
    const png_uint_32 width = 1 + in.Below(40), height = 1 + in.Below(40);
    const int channels = colourType == PNG_COLOR_TYPE_GRAY_ALPHA ? 2
                         : colourType == PNG_COLOR_TYPE_RGB       ? 3
                         : colourType == PNG_COLOR_TYPE_RGB_ALPHA ? 4
                                                                  : 1;
    const size_t rowBytes = size_t(width) * channels * depth / 8;
    // Pixels: flat, noise or a ramp, so that every filter has runs and changes to work on.
    const uint8_t mode = in.Byte() % 3, a = in.Byte();
    uint32_t state = in.Word();
    std::vector<Bytes> rows(height, Bytes(rowBytes));
    for (png_uint_32 y = 0; y < height; ++y)
        for (size_t i = 0; i < rowBytes; ++i) {
            state = state * 1664525u + 1013904223u;
            rows[y][i] = mode == 0 ? a : mode == 1 ? static_cast<unsigned char>(state >> 24)
                                                   : static_cast<unsigned char>(a + i + 3 * y);
            if (colourType == PNG_COLOR_TYPE_PALETTE) rows[y][i] %= 16;
        }
    Bytes file;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, Fail, Quiet);
    png_infop info = png_create_info_struct(png);
    std::vector<png_bytep> pointers;
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        return {};
    }
    png_set_write_fn(png, &file, Append, Flush);
    png_set_IHDR(png, info, width, height, depth, colourType, interlaced ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_color palette[16];
    for (int i = 0; i < 16; ++i) palette[i] = {static_cast<png_byte>(17 * i), static_cast<png_byte>(255 - 9 * i), a};
    if (colourType == PNG_COLOR_TYPE_PALETTE) png_set_PLTE(png, info, palette, 16);
    png_set_filter(png, 0, filter);
    png_set_compression_level(png, in.Below(10));
    png_write_info(png, info);
    for (Bytes& row : rows) pointers.push_back(row.data());
    png_write_image(png, pointers.data());
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    return file;
}

uint32_t BigEndian(const unsigned char* p) { return (uint32_t(p[0]) << 24) | (p[1] << 16) | (p[2] << 8) | p[3]; }

// Recomputes the CRC of every whole chunk, so that a changed byte reaches the decoding.
void MendCrcs(Bytes& file) {
    for (size_t pos = 8; pos + 12 <= file.size();) {
        const uint32_t length = BigEndian(&file[pos]);
        if (length > file.size() - pos - 12) return;
        const uint32_t crc = static_cast<uint32_t>(crc32(0, &file[pos + 4], length + 4));
        for (int i = 0; i < 4; ++i) file[pos + 8 + length + i] = static_cast<unsigned char>(crc >> (24 - 8 * i));
        pos += 12 + length;
    }
}

// The offset of the chunk after IHDR, where an ancillary chunk may go; 0 when there is none.
size_t AfterHeader(const Bytes& file) {
    return file.size() >= 33 && BigEndian(&file[8]) == 13 && std::memcmp(&file[12], "IHDR", 4) == 0 ? 33 : 0;
}

void Mutate(Bytes& file, Input& in) {
    for (int n = in.Below(6); n > 0 && !file.empty(); --n) {
        const size_t at = in.Word() % file.size();
        switch (in.Below(4)) {
            case 0: file[at] = in.Byte(); break;
            case 1: file[at] ^= static_cast<unsigned char>(1u << in.Below(8)); break;
            case 2: file.erase(file.begin() + static_cast<long>(at)); break;
            default: file.insert(file.begin() + static_cast<long>(at), in.Byte()); break;
        }
    }
    MendCrcs(file);
    const size_t after = AfterHeader(file);
    if (after != 0 && in.Below(3) == 0) {  // a text chunk, intact or not
        Bytes chunk = {0, 0, 0, 3, 't', 'E', 'X', 't', 'k', 0, 'v', 0, 0, 0, 0};
        const uint32_t crc = static_cast<uint32_t>(crc32(0, &chunk[4], 7)) ^ (in.Below(2) == 0 ? 1u : 0u);
        for (int i = 0; i < 4; ++i) chunk[11 + i] = static_cast<unsigned char>(crc >> (24 - 8 * i));
        file.insert(file.begin() + static_cast<long>(after), chunk.begin(), chunk.end());
    }
}

struct Source {
    const Bytes* file;
    size_t at;
};

void ReadFromMemory(png_structp png, png_bytep out, size_t length) {
    auto* source = static_cast<Source*>(png_get_io_ptr(png));
    if (length > source->file->size() - source->at) png_error(png, "end of file");
    std::memcpy(out, source->file->data() + source->at, length);
    source->at += length;
}

// libpng's own reading, with libpng's default limits, in our layout: 8-bit grey or B, G, R rows
// top-down (alpha dropped, 16-bit samples cut to their high byte, palettes expanded).
bool LibpngRead(const Bytes& file, int& bits, png_uint_32& width, png_uint_32& height, Bytes& pixels) {
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, Fail, Quiet);
    png_infop info = png_create_info_struct(png);
    Source source{&file, 0};
    std::vector<png_bytep> rows;
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_read_struct(&png, &info, nullptr);
        return false;
    }
    png_set_read_fn(png, &source, ReadFromMemory);
    png_read_info(png, info);
    // The limits our reader documents: 65535 pixels a side, 2^28 pixels, and no more stored
    // bytes than deflate's largest ratio (1032:1) lets the file hold.
    const uint64_t stored = uint64_t(png_get_rowbytes(png, info)) * png_get_image_height(png, info);
    if (!imagelib::FileSizeAcceptable(png_get_image_width(png, info), png_get_image_height(png, info)) ||
        stored > 1032 * uint64_t(file.size())) {
        png_destroy_read_struct(&png, &info, nullptr);
        return false;
    }
    const int colourType = png_get_color_type(png, info);
    png_set_strip_16(png);
    png_set_packing(png);
    png_set_strip_alpha(png);
    if (colourType == PNG_COLOR_TYPE_PALETTE) png_set_palette_to_rgb(png);
    if (colourType == PNG_COLOR_TYPE_GRAY && png_get_bit_depth(png, info) < 8) png_set_expand_gray_1_2_4_to_8(png);
    png_set_bgr(png);
    png_set_interlace_handling(png);
    png_read_update_info(png, info);
    const int channels = png_get_channels(png, info);
    width = png_get_image_width(png, info);
    height = png_get_image_height(png, info);
    if (channels != 1 && channels != 3) {
        png_destroy_read_struct(&png, &info, nullptr);
        return false;  // not a layout we read
    }
    bits = channels * 8;
    pixels.assign(size_t(width) * height * channels, 0);
    for (png_uint_32 y = 0; y < height; ++y) rows.push_back(pixels.data() + size_t(y) * width * channels);
    png_read_image(png, rows.data());
    png_read_end(png, nullptr);
    png_destroy_read_struct(&png, &info, nullptr);
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    Input in(data, size);
    Bytes file = WriteFile(in);
    if (file.empty()) return 0;
    Mutate(file, in);

    static const std::string path = "/tmp/fuzz_png-" + std::to_string(getpid()) + ".png";
    FILE* f = std::fopen(path.c_str(), "wb");
    if (f == nullptr) return 0;
    std::fwrite(file.data(), 1, file.size(), f);
    std::fclose(f);
    CImage ours;
    const bool oursRead = ours.ImportFile(path);
    std::remove(path.c_str());

    int bits = 0;
    png_uint_32 width = 0, height = 0;
    Bytes pixels;
    const bool libpngRead = LibpngRead(file, bits, width, height, pixels);
    // The CRCs hold (so the fuzz build's skipped CRC check changes nothing): the verdicts must
    // agree whichever reader of ours took the file.
    if (oursRead != libpngRead) __builtin_trap();
    if (!oursRead) return 0;
    if (ours.GetBitCount() != bits || ours.GetWidth() != static_cast<int>(width) ||
        ours.GetHeight() != static_cast<int>(height))
        __builtin_trap();
    const size_t rowBytes = size_t(width) * (bits / 8);
    for (png_uint_32 y = 0; y < height; ++y)
        if (std::memcmp(ours.GetPtrXY(0, static_cast<int>(y)), pixels.data() + y * rowBytes, rowBytes) != 0)
            __builtin_trap();
    return 0;
}
