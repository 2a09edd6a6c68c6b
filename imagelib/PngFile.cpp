// PNG files through libpng: writing at levels 2 to 9 with its adaptive row filters, and reading
// every file the whole-file reader (PngReader.cpp) leaves to it, under our memory limits.
#include <png.h>

#include <algorithm>
#include <csetjmp>
#include <cstdlib>
#include <string>
#include <vector>

#include "imagelib/ImageFileInternal.h"
#include "imagelib/PngReaderInternal.h"
#include "imagelib/PngWriter.h"
#include "imagelib/PngWriterInternal.h"

namespace imagelib::files {
namespace {

// libpng's own handlers print to standard error; a library must not, so errors only jump back
// (the reader reports its own reason) and warnings are dropped.
void PngSilentError(png_structp png, png_const_charp) { png_longjmp(png, 1); }
void PngSilentWarning(png_structp, png_const_charp) {}

// libpng with its adaptive row filters: the smaller files of levels 2 to 9.
bool WritePngAdaptive(const CImage& img, const std::string& path, int level) {
    const int bits = img.GetBitCount();
    FilePtr f = OpenFile(path, "wb");
    if (!f) return false;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, PngSilentError, PngSilentWarning);
    png_infop info = png ? png_create_info_struct(png) : nullptr;
    if (!info) {
        png_destroy_write_struct(&png, nullptr);
        return false;
    }
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        return false;
    }
    png_init_io(png, f.get());
    const int colourType = bits == 24 ? PNG_COLOR_TYPE_RGB : PNG_COLOR_TYPE_GRAY;
    png_set_IHDR(png, info, img.GetWidth(), img.GetHeight(), bits == 16 ? 16 : 8, colourType, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_set_compression_level(png, level);
    png_write_info(png, info);
    if (bits == 24) png_set_bgr(png);
    if (bits == 16) png_set_swap(png);  // our 16-bit values are little-endian
    for (int y = 0; y < img.GetHeight(); ++y) png_write_row(png, const_cast<png_bytep>(img.GetPtrXY(0, y)));
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    return true;
}

}  // namespace

bool WritePng(const CImage& img, const std::string& path, int level) {
    if (level < 0 || level > 9) return false;
    if (level <= 1) return imagelib::WritePngBands(img, path, level);
    return WritePngAdaptive(img, path, level);
}

namespace {

// Deflate emits at most 258 bytes for a 2-bit code, so no zlib stream expands by more than
// 1032 to 1: pixel data beyond that multiple of the file's size cannot be in the file.
constexpr uint64_t kDeflateMaxRatio = 1032;

// Beside the pixels, libpng needs two rows of at most 65535 pixels of 8 bytes (16-bit colour
// with alpha, 512 KiB each), zlib's 32 KiB window and a few small tables: 1 MiB holds every
// allocation it makes for an acceptable image, apart from a chunk read whole.
constexpr png_alloc_size_t kPngWorkingBytes = png_alloc_size_t(1) << 20;
constexpr png_uint_32 kPngKeptChunks = 32;

// libpng allocates a chunk's whole claimed length before reading it (and clears it), so a few
// bytes claiming a 2 GB text chunk cost 2 GB. No allocation may exceed twice what the file
// holds (a suggested palette's entries take 10 bytes for its 6 in the file; every other chunk
// is copied at most once) plus the working memory. A larger request can only come from a chunk
// longer than the file, which libpng would refuse once it reached the end: the file is refused
// at once, rather than returning no memory, after which libpng would skip the chunk's header
// and read on inside its data.
struct PngAllocationCap {
    png_alloc_size_t largest;
};

png_voidp PngCappedMalloc(png_structp png, png_alloc_size_t size) {
    const auto* cap = static_cast<const PngAllocationCap*>(png_get_mem_ptr(png));
    if (size > cap->largest) png_error(png, "a chunk claims more than the file holds");
    return std::malloc(size);
}

void PngFree(png_structp, png_voidp p) { std::free(p); }

}  // namespace

bool ReadPng(const std::string& path, CImage& out, std::string* error, FileReadBuffers* kept) {
    if (imagelib::ReadCommonPng(path, out, SizeAcceptable, kDeflateMaxRatio, kept)) return true;
    FilePtr f = OpenFile(path, "rb");
    if (!f) return SetError(error, "cannot open file"), false;
    const uint64_t fileSize = FileSize(path);
    PngAllocationCap cap{2 * static_cast<png_alloc_size_t>(std::min<uint64_t>(fileSize, uint64_t(1) << 40)) +
                         kPngWorkingBytes};
    png_structp png = png_create_read_struct_2(PNG_LIBPNG_VER_STRING, nullptr, PngSilentError, PngSilentWarning, &cap,
                                               PngCappedMalloc, PngFree);
    png_infop info = png ? png_create_info_struct(png) : nullptr;
    if (!info) {
        png_destroy_read_struct(&png, nullptr, nullptr);
        return SetError(error, "out of memory"), false;
    }
    // The sides we accept; a compressed chunk (a profile, text) may not inflate beyond the
    // working memory, and at most 32 text, suggested-palette or unknown chunks are kept (libpng
    // keeps 1000 by default: a 1 MB file of small chunks each inflating to 1 MiB would cost a GB).
    png_set_user_limits(png, imagelib::kMaxFileSide, imagelib::kMaxFileSide);
    png_set_chunk_malloc_max(png, kPngWorkingBytes);
    png_set_chunk_cache_max(png, kPngKeptChunks);
    // Everything with a destructor lives from before the jump point, so a jump back skips none.
    CImage img;
    std::vector<png_bytep> rows;
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_read_struct(&png, &info, nullptr);
        return SetError(error, "corrupt or unsupported PNG file"), false;
    }
    png_init_io(png, f.get());
    png_read_info(png, info);
    const uint64_t storedBytes = uint64_t(png_get_rowbytes(png, info)) * png_get_image_height(png, info);
    if (storedBytes > kDeflateMaxRatio * fileSize) {
        png_destroy_read_struct(&png, &info, nullptr);
        return SetError(error, "truncated PNG file: its size cannot hold the pixels its header claims"), false;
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
    const png_uint_32 w = png_get_image_width(png, info), h = png_get_image_height(png, info);
    if (!SizeAcceptable(w, h) || (channels != 1 && channels != 3)) {
        png_destroy_read_struct(&png, &info, nullptr);
        return SetError(error, "unsupported PNG layout"), false;
    }
    img.Reallocate(static_cast<int>(w), static_cast<int>(h), channels * 8);
    rows.resize(h);
    for (png_uint_32 y = 0; y < h; ++y) rows[y] = img.GetPtrXY(0, static_cast<int>(y));
    png_read_image(png, rows.data());
    png_read_end(png, nullptr);
    png_destroy_read_struct(&png, &info, nullptr);
    out = std::move(img);
    return true;
}

}  // namespace imagelib::files

bool imagelib::WritePngFile(const CImage& image, const std::string& path, int compressionLevel) {
    return files::WritePng(image, path, compressionLevel);
}

