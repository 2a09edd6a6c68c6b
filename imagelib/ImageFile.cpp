// File formats of the image library: BMP (own code: it is the pixel layout itself), PNG,
// JPEG and TIFF through libpng, libjpeg-turbo and libtiff.
#include <fcntl.h>
#include <png.h>
#include <sys/types.h>
#include <tiffio.h>
#include <unistd.h>

#include <cstdio>
// jpeglib.h needs FILE and size_t declared first.
#include <jpeglib.h>
#include <jerror.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <csetjmp>
#include <csignal>
#include <cstdarg>
#include <cstring>
#include <filesystem>
#include <functional>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "imagelib/CImage.h"
#include "imagelib/DumpPath.h"
#include "imagelib/PngReaderInternal.h"
#include "imagelib/PngWriter.h"
#include "imagelib/PngWriterInternal.h"
#include "imagelib/SaveFile.h"

namespace {

using FilePtr = std::unique_ptr<FILE, int (*)(FILE*)>;

FilePtr OpenFile(const std::string& path, const char* mode) { return FilePtr(std::fopen(path.c_str(), mode), &std::fclose); }

std::string Extension(const std::string& path) {
    const size_t dot = path.find_last_of('.');
    const size_t slash = path.find_last_of('/');
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return "";
    std::string ext = path.substr(dot + 1);
    for (char& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return ext;
}

void SetError(std::string* error, const std::string& text) {
    if (error != nullptr) *error = text;
}

// The C libraries take a path as a C string, which a NUL byte would cut short.
bool HasNul(const std::string& path) { return path.find('\0') != std::string::npos; }

// A file header may claim any size; see imagelib::kMaxFilePixels.
bool SizeAcceptable(uint64_t width, uint64_t height) { return imagelib::FileSizeAcceptable(width, height); }

// Decoded rows kept in bands allocated as the data arrives, so memory follows what the file
// really holds rather than what its header claims. The image is built at the end, each band
// freed once copied, so a large valid file costs about one image plus one band.
class RowBands {
public:
    // Starts over for rows of `width` pixels at `bits` per pixel.
    void Start(int width, int bits) {
        m_width = width;
        m_bits = bits;
        m_rowBytes = static_cast<size_t>(width) * (bits / 8);
        m_rows = 0;
        m_bands.clear();
    }

    // Room for the next `count` rows (top-down), each m_rowBytes long and adjacent.
    unsigned char* Append(int count) {
        m_bands.push_back({std::make_unique<unsigned char[]>(m_rowBytes * static_cast<size_t>(count)), count});
        m_rows += count;
        return m_bands.back().data.get();
    }
    size_t RowBytes() const { return m_rowBytes; }

    CImage Finish() {
        CImage img(m_width, m_rows, m_bits);
        int y = 0;
        for (Band& band : m_bands) {
            for (int r = 0; r < band.rows; ++r, ++y)
                std::memcpy(img.GetPtrXY(0, y), band.data.get() + m_rowBytes * static_cast<size_t>(r), m_rowBytes);
            band.data.reset();
        }
        return img;
    }

private:
    struct Band {
        std::unique_ptr<unsigned char[]> data;
        int rows;
    };
    int m_width = 0, m_bits = 8;
    size_t m_rowBytes = 0;
    int m_rows = 0;
    std::vector<Band> m_bands;
};

// Kept out of line: inlined into a reader with a jump point its locals draw -Wclobbered.
[[gnu::noinline]] uint64_t FileSize(const std::string& path) {
    std::error_code ec;
    const uintmax_t size = std::filesystem::file_size(path, ec);
    return ec ? 0 : static_cast<uint64_t>(size);
}

// ---- BMP ----------------------------------------------------------------------------

void Put16(std::vector<unsigned char>& b, uint16_t v) { b.push_back(v & 0xFF); b.push_back(v >> 8); }
void Put32(std::vector<unsigned char>& b, uint32_t v) { for (int i = 0; i < 4; ++i) b.push_back((v >> (8 * i)) & 0xFF); }
uint32_t Get32(const unsigned char* p) { return p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<uint32_t>(p[3]) << 24); }
uint16_t Get16(const unsigned char* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }

bool WriteBmp(const CImage& img, const std::string& path) {
    if (img.GetBitCount() != 8 && img.GetBitCount() != 24) return false;
    const uint32_t paletteBytes = img.GetBitCount() == 8 ? 1024 : 0;
    const uint32_t offset = 14 + 40 + paletteBytes;
    std::vector<unsigned char> header;
    header.push_back('B');
    header.push_back('M');
    Put32(header, offset + static_cast<uint32_t>(img.GetSize()));
    Put32(header, 0);
    Put32(header, offset);
    Put32(header, 40);
    Put32(header, static_cast<uint32_t>(img.GetWidth()));
    Put32(header, static_cast<uint32_t>(img.GetHeight()));  // positive: bottom-up, as stored
    Put16(header, 1);
    Put16(header, static_cast<uint16_t>(img.GetBitCount()));
    Put32(header, 0);
    Put32(header, static_cast<uint32_t>(img.GetSize()));
    Put32(header, 2835);
    Put32(header, 2835);
    Put32(header, paletteBytes ? 256 : 0);
    Put32(header, 0);
    for (uint32_t i = 0; i < paletteBytes / 4; ++i) {
        const COLORREF c = img.GetPaletteColor(static_cast<int>(i));
        header.push_back((c >> 16) & 0xFF);  // B
        header.push_back((c >> 8) & 0xFF);   // G
        header.push_back(c & 0xFF);          // R
        header.push_back(0);
    }
    FilePtr f = OpenFile(path, "wb");
    if (!f) return false;
    if (std::fwrite(header.data(), 1, header.size(), f.get()) != header.size()) return false;
    return std::fwrite(img.GetBits(), 1, img.GetSize(), f.get()) == img.GetSize();
}

// Reads `count` bytes at `offset`; false when the file holds fewer.
bool ReadAt(FILE* f, uint64_t offset, size_t count, unsigned char* into) {
    return fseeko(f, static_cast<off_t>(offset), SEEK_SET) == 0 && std::fread(into, 1, count, f) == count;
}

// Only the header, the palette and the rows the header describes are read, so a file padded
// far beyond its pixels costs no more than they do.
bool ReadBmp(const std::string& path, CImage& out, std::string* error) {
    FilePtr f = OpenFile(path, "rb");
    const uint64_t fileSize = FileSize(path);
    unsigned char header[54];
    if (!f || fileSize < sizeof header || !ReadAt(f.get(), 0, sizeof header, header) || header[0] != 'B' ||
        header[1] != 'M')
        return SetError(error, "not a BMP file"), false;
    const uint32_t offset = Get32(&header[10]), infoSize = Get32(&header[14]);
    const int32_t width = static_cast<int32_t>(Get32(&header[18]));
    const int32_t rawHeight = static_cast<int32_t>(Get32(&header[22]));
    const int bits = Get16(&header[28]);
    const uint32_t compression = Get32(&header[30]);
    if (compression != 0) return SetError(error, "compressed BMP files are not supported"), false;
    if (bits != 8 && bits != 24 && bits != 32) return SetError(error, "BMP depth " + std::to_string(bits) + " is not supported"), false;
    // In 64 bits: the negation of a height of -2^31 does not fit in an int.
    const int64_t height64 = rawHeight < 0 ? -int64_t(rawHeight) : int64_t(rawHeight);
    if (width <= 0 || !SizeAcceptable(static_cast<uint64_t>(width), static_cast<uint64_t>(height64)))
        return SetError(error, "BMP size out of range"), false;
    const int height = static_cast<int>(height64);
    const size_t srcSpan = ((static_cast<size_t>(width) * bits / 8) + 3) & ~size_t(3);
    if (offset > fileSize || fileSize - offset < srcSpan * height) return SetError(error, "truncated BMP file"), false;
    std::vector<unsigned char> pixels(srcSpan * height);
    if (!ReadAt(f.get(), offset, pixels.size(), pixels.data())) return SetError(error, "truncated BMP file"), false;

    std::vector<COLORREF> palette(256);
    bool grey = true;
    if (bits == 8) {
        uint32_t colours = Get32(&header[46]);
        if (colours == 0 || colours > 256) colours = 256;
        // The entries the file holds in full, as many as it declares.
        const uint64_t at = 14 + uint64_t{infoSize};
        colours = static_cast<uint32_t>(std::min<uint64_t>(colours, at < fileSize ? (fileSize - at) / 4 : 0));
        std::vector<unsigned char> entries(4 * size_t{colours});
        if (!entries.empty() && !ReadAt(f.get(), at, entries.size(), entries.data()))
            return SetError(error, "truncated BMP file"), false;
        for (uint32_t i = 0; i < colours; ++i) {
            const unsigned char* p = &entries[4 * i];
            palette[i] = RGB(p[2], p[1], p[0]);
            if (p[0] != i || p[1] != i || p[2] != i) grey = false;
        }
    }
    const int outBits = (bits == 8 && grey) ? 8 : 24;
    CImage img(width, height, outBits);
    for (int y = 0; y < height; ++y) {
        const int fileRow = rawHeight < 0 ? y : height - 1 - y;  // file rows bottom-up unless height < 0
        const unsigned char* src = &pixels[srcSpan * fileRow];
        unsigned char* dst = img.GetPtrXY(0, y);
        for (int x = 0; x < width; ++x) {
            if (outBits == 8) {
                dst[x] = src[x];
            } else if (bits == 8) {
                const COLORREF c = palette[src[x]];
                dst[3 * x] = (c >> 16) & 0xFF;
                dst[3 * x + 1] = (c >> 8) & 0xFF;
                dst[3 * x + 2] = c & 0xFF;
            } else {
                std::memcpy(dst + 3 * x, src + (bits / 8) * x, 3);
            }
        }
    }
    out = std::move(img);
    return true;
}

// ---- PNG ----------------------------------------------------------------------------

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

bool WritePng(const CImage& img, const std::string& path, int level) {
    if (level < 0 || level > 9) return false;
    if (level <= 1) return imagelib::WritePngBands(img, path, level);
    return WritePngAdaptive(img, path, level);
}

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

bool ReadPng(const std::string& path, CImage& out, std::string* error) {
    if (imagelib::ReadCommonPng(path, out, SizeAcceptable, kDeflateMaxRatio)) return true;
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

// ---- JPEG ---------------------------------------------------------------------------

struct JpegError {
    jpeg_error_mgr mgr;
    std::jmp_buf jump;
    bool truncated = false;
};

void JpegErrorExit(j_common_ptr cinfo) { std::longjmp(reinterpret_cast<JpegError*>(cinfo->err)->jump, 1); }

// The decoder only warns when the data ends early and fills the rest with grey; a cut file is
// refused instead of handing back an invented lower part.
void JpegMessage(j_common_ptr cinfo, int level) {
    if (level < 0 && cinfo->err->msg_code == JWRN_JPEG_EOF) reinterpret_cast<JpegError*>(cinfo->err)->truncated = true;
}

bool WriteJpeg(const CImage& img, const std::string& path) {
    if (img.GetBitCount() != 8 && img.GetBitCount() != 24) return false;
    FilePtr f = OpenFile(path, "wb");
    if (!f) return false;
    jpeg_compress_struct cinfo;
    JpegError err;
    cinfo.err = jpeg_std_error(&err.mgr);
    err.mgr.error_exit = JpegErrorExit;
    std::vector<unsigned char> rgb(static_cast<size_t>(img.GetWidth()) * 3);
    if (setjmp(err.jump)) {
        jpeg_destroy_compress(&cinfo);
        return false;
    }
    jpeg_create_compress(&cinfo);
    jpeg_stdio_dest(&cinfo, f.get());
    cinfo.image_width = static_cast<JDIMENSION>(img.GetWidth());
    cinfo.image_height = static_cast<JDIMENSION>(img.GetHeight());
    cinfo.input_components = img.GetBitCount() / 8;
    cinfo.in_color_space = img.GetBitCount() == 24 ? JCS_RGB : JCS_GRAYSCALE;
    jpeg_set_defaults(&cinfo);
    jpeg_set_quality(&cinfo, 92, TRUE);
    jpeg_start_compress(&cinfo, TRUE);
    for (int y = 0; y < img.GetHeight(); ++y) {
        const unsigned char* row = img.GetPtrXY(0, y);
        JSAMPROW sample = const_cast<JSAMPROW>(row);
        if (img.GetBitCount() == 24) {
            for (int x = 0; x < img.GetWidth(); ++x) {
                rgb[3 * x] = row[3 * x + 2];
                rgb[3 * x + 1] = row[3 * x + 1];
                rgb[3 * x + 2] = row[3 * x];
            }
            sample = rgb.data();
        }
        jpeg_write_scanlines(&cinfo, &sample, 1);
    }
    jpeg_finish_compress(&cinfo);
    jpeg_destroy_compress(&cinfo);
    return true;
}

// Rows per band: 64 rows of a 65535-pixel colour row are 12 MB, and a band is a few MCU rows.
constexpr JDIMENSION kJpegBandRows = 64;
constexpr uint64_t kJpegMemoryFloor = uint64_t(64) << 20;

bool ReadJpeg(const std::string& path, CImage& out, std::string* error) {
    FilePtr f = OpenFile(path, "rb");
    if (!f) return SetError(error, "cannot open file"), false;
    const uint64_t fileSize = FileSize(path);
    jpeg_decompress_struct cinfo;
    JpegError err;
    cinfo.err = jpeg_std_error(&err.mgr);
    err.mgr.error_exit = JpegErrorExit;
    err.mgr.emit_message = JpegMessage;
    RowBands bands;  // before the jump point, so a jump back skips no destructor
    if (setjmp(err.jump)) {
        jpeg_destroy_decompress(&cinfo);
        return SetError(error, "corrupt or unsupported JPEG file"), false;
    }
    jpeg_create_decompress(&cinfo);
    // A progressive file is decoded into whole-image coefficient arrays (128 bytes a block, per
    // component) that libjpeg clears before reading a scan; the first scan spends at least a bit
    // on every block, so a complete file holds at least a bit for each 1024 bytes of them. Twice
    // that bound, or 64 MiB, is all a file can back; beyond it libjpeg stops with an error.
    const uint64_t backed = std::min<uint64_t>(fileSize, uint64_t(1) << 40) * 2048;
    cinfo.mem->max_memory_to_use = static_cast<long>(std::max(kJpegMemoryFloor, backed));
    jpeg_stdio_src(&cinfo, f.get());
    jpeg_read_header(&cinfo, TRUE);
    if (cinfo.jpeg_color_space == JCS_CMYK || cinfo.jpeg_color_space == JCS_YCCK) {
        jpeg_destroy_decompress(&cinfo);
        return SetError(error, "CMYK JPEG files are not supported"), false;
    }
    const bool grey = cinfo.num_components == 1;
    cinfo.out_color_space = grey ? JCS_GRAYSCALE : JCS_EXT_BGR;
    jpeg_start_decompress(&cinfo);
    if (!SizeAcceptable(cinfo.output_width, cinfo.output_height)) {
        jpeg_destroy_decompress(&cinfo);
        return SetError(error, "JPEG size out of range"), false;
    }
    // Rows go into bands as they are decoded, and the first sign of a cut file stops the
    // reading: a small file claiming a large image costs no more than it holds.
    bands.Start(static_cast<int>(cinfo.output_width), grey ? 8 : 24);
    while (cinfo.output_scanline < cinfo.output_height && !err.truncated) {
        const int count = static_cast<int>(std::min<JDIMENSION>(kJpegBandRows, cinfo.output_height - cinfo.output_scanline));
        unsigned char* band = bands.Append(count);
        for (int r = 0; r < count && !err.truncated; ++r) {
            JSAMPROW row = band + bands.RowBytes() * static_cast<size_t>(r);
            jpeg_read_scanlines(&cinfo, &row, 1);
        }
    }
    if (err.truncated) {
        jpeg_destroy_decompress(&cinfo);
        return SetError(error, "the JPEG file is cut short"), false;
    }
    jpeg_finish_decompress(&cinfo);
    jpeg_destroy_decompress(&cinfo);
    if (err.truncated) return SetError(error, "the JPEG file is cut short"), false;
    out = bands.Finish();
    return true;
}

// ---- TIFF ---------------------------------------------------------------------------

// libtiff reports through handlers that print to standard error unless a file brings its own.
// Each file opened here carries handlers that keep the first error for the reader's reason and
// drop warnings; nothing process-wide is changed, so threads reading files at once do not race.
struct TiffMessages {
    std::string firstError;
};

int TiffErrorToString(TIFF*, void* user, const char*, const char* format, va_list args) {
    auto* messages = static_cast<TiffMessages*>(user);
    if (messages != nullptr && messages->firstError.empty()) {
        char text[256];
        std::vsnprintf(text, sizeof text, format, args);
        messages->firstError = text;
    }
    return 1;  // handled: the global handler stays silent
}

int TiffDropWarning(TIFF*, void*, const char*, const char*, va_list) { return 1; }

// libtiff allocates (and clears) a whole strip before decoding any of it, so one strip claimed
// by a few bytes could cost gigabytes. No codec libtiff reads for us expands more than about
// 4096 to 1 on real images (LZW at most ~3600, Deflate 1032, PackBits 64, JPEG a few hundred),
// and 16 MiB covers any 1-bit fax strip of an acceptable image: a larger single allocation
// cannot be backed by the file's data.
constexpr tmsize_t kTiffAllocationFloor = tmsize_t(16) << 20;
constexpr uint64_t kTiffMaxExpansion = 4096;

TIFF* OpenTiff(const std::string& path, const char* mode, TiffMessages* messages) {
    TIFFOpenOptions* options = TIFFOpenOptionsAlloc();
    if (options == nullptr) return nullptr;
    TIFFOpenOptionsSetErrorHandlerExtR(options, TiffErrorToString, messages);
    TIFFOpenOptionsSetWarningHandlerExtR(options, TiffDropWarning, messages);
    if (mode[0] == 'r') {
        const uint64_t backed = std::min<uint64_t>(FileSize(path), uint64_t(1) << 40) * kTiffMaxExpansion;
        TIFFOpenOptionsSetMaxSingleMemAlloc(options, std::max<tmsize_t>(kTiffAllocationFloor, static_cast<tmsize_t>(backed)));
    }
    TIFF* tif = TIFFOpenExt(path.c_str(), mode, options);
    TIFFOpenOptionsFree(options);
    return tif;
}

bool WriteTiff(const CImage& img, const std::string& path) {
    TiffMessages messages;
    TIFF* tif = OpenTiff(path, "w", &messages);
    if (tif == nullptr) return false;
    const int bits = img.GetBitCount();
    const int samples = bits == 24 ? 3 : 1;
    TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, static_cast<uint32_t>(img.GetWidth()));
    TIFFSetField(tif, TIFFTAG_IMAGELENGTH, static_cast<uint32_t>(img.GetHeight()));
    TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, samples);
    TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, bits == 16 ? 16 : 8);
    TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, samples == 3 ? PHOTOMETRIC_RGB : PHOTOMETRIC_MINISBLACK);
    TIFFSetField(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    TIFFSetField(tif, TIFFTAG_COMPRESSION, COMPRESSION_LZW);
    TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, 64);
    std::vector<unsigned char> row(static_cast<size_t>(img.GetSpan()));
    bool ok = true;
    for (int y = 0; y < img.GetHeight() && ok; ++y) {
        std::memcpy(row.data(), img.GetPtrXY(0, y), row.size());
        if (samples == 3)
            for (int x = 0; x < img.GetWidth(); ++x) std::swap(row[3 * x], row[3 * x + 2]);
        ok = TIFFWriteScanline(tif, row.data(), static_cast<uint32_t>(y), 0) >= 0;
    }
    TIFFClose(tif);
    return ok;
}

// Grey rows one scanline at a time; false at the first row libtiff cannot deliver.
bool ReadTiffGreyRows(TIFF* tif, uint32_t h, RowBands& bands) {
    constexpr uint32_t kBandRows = 64;  // as for JPEG: a few MB per band at the widest
    for (uint32_t first = 0; first < h; first += kBandRows) {
        const uint32_t rows = std::min(kBandRows, h - first);
        unsigned char* band = bands.Append(static_cast<int>(rows));
        for (uint32_t r = 0; r < rows; ++r)
            if (TIFFReadScanline(tif, band + bands.RowBytes() * r, first + r, 0) < 0) return false;
    }
    return true;
}

struct RowRange {
    uint32_t first, rows;
};

// The bands the RGBA path reads: one per strip or tile row, a large strip split into bands that
// grow fourfold from 64 rows. libtiff decodes a strip from its start up to the last row asked
// for, so the split costs at most a third more decoding, while a strip whose data fails early
// is refused before memory for all of its claimed rows is taken.
std::vector<RowRange> TiffBands(TIFF* tif, uint32_t h) {
    constexpr uint32_t kFirstBandRows = 64;
    uint32_t unitRows = h;
    if (TIFFIsTiled(tif)) TIFFGetField(tif, TIFFTAG_TILELENGTH, &unitRows);
    else TIFFGetFieldDefaulted(tif, TIFFTAG_ROWSPERSTRIP, &unitRows);
    unitRows = std::clamp<uint32_t>(unitRows, 1, h);
    const bool splitUnits = !TIFFIsTiled(tif);  // a tile is always read whole
    std::vector<RowRange> bands;
    for (uint32_t unit = 0; unit < h; unit += std::min(unitRows, h - unit)) {
        const uint32_t unitEnd = unit + std::min(unitRows, h - unit);
        uint32_t size = splitUnits ? kFirstBandRows : unitRows;
        for (uint32_t first = unit; first < unitEnd;) {
            const uint32_t rows = std::min(size, unitEnd - first);
            bands.push_back({first, rows});
            first += rows;
            size = size > UINT32_MAX / 4 ? UINT32_MAX : size * 4;
        }
    }
    return bands;
}

// Any other layout through libtiff's RGBA conversion, band by band with errors stopping the
// reading: an image is never allocated ahead of data that fails to decode. A file stored
// bottom-up is read from its last band back, so rows still arrive top-down.
bool ReadTiffRgbaRows(TIFF* tif, uint32_t w, uint32_t h, RowBands& bands) {
    char message[1024] = "";
    TIFFRGBAImage rgba;
    if (!TIFFRGBAImageOK(tif, message) || !TIFFRGBAImageBegin(&rgba, tif, 1, message)) return false;
    rgba.req_orientation = ORIENTATION_TOPLEFT;
    const bool bottomUp = rgba.orientation == ORIENTATION_BOTLEFT || rgba.orientation == ORIENTATION_BOTRIGHT ||
                          rgba.orientation == ORIENTATION_LEFTBOT || rgba.orientation == ORIENTATION_RIGHTBOT;
    std::vector<RowRange> ranges = TiffBands(tif, h);
    if (bottomUp) std::reverse(ranges.begin(), ranges.end());
    std::unique_ptr<uint32_t[]> raster;
    size_t rasterPixels = 0;
    bool ok = true;
    for (const RowRange& range : ranges) {
        const size_t pixels = static_cast<size_t>(w) * range.rows;
        if (pixels > rasterPixels) {
            raster = std::make_unique_for_overwrite<uint32_t[]>(pixels);  // every pixel is written
            rasterPixels = pixels;
        }
        rgba.row_offset = static_cast<int>(range.first);
        rgba.col_offset = 0;
        ok = TIFFRGBAImageGet(&rgba, raster.get(), w, range.rows) != 0;
        if (!ok) break;
        unsigned char* band = bands.Append(static_cast<int>(range.rows));
        for (uint32_t y = 0; y < range.rows; ++y) {
            unsigned char* dst = band + bands.RowBytes() * y;
            const uint32_t* src = raster.get() + static_cast<size_t>(y) * w;
            for (uint32_t x = 0; x < w; ++x) {
                dst[3 * x] = static_cast<unsigned char>(TIFFGetB(src[x]));
                dst[3 * x + 1] = static_cast<unsigned char>(TIFFGetG(src[x]));
                dst[3 * x + 2] = static_cast<unsigned char>(TIFFGetR(src[x]));
            }
        }
    }
    TIFFRGBAImageEnd(&rgba);
    return ok;
}

bool ReadTiff(const std::string& path, CImage& out, std::string* error) {
    TiffMessages messages;
    TIFF* tif = OpenTiff(path, "r", &messages);
    if (tif == nullptr) return SetError(error, "cannot read TIFF file"), false;
    uint32_t w = 0, h = 0;
    uint16_t bps = 0, spp = 0, photometric = 0;
    TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &w);
    TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &h);
    TIFFGetFieldDefaulted(tif, TIFFTAG_BITSPERSAMPLE, &bps);
    TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLESPERPIXEL, &spp);
    TIFFGetFieldDefaulted(tif, TIFFTAG_PHOTOMETRIC, &photometric);
    if (!SizeAcceptable(w, h)) {
        TIFFClose(tif);
        return SetError(error, "TIFF size out of range"), false;
    }
    RowBands bands;
    bool ok;
    if (spp == 1 && bps == 8 && photometric == PHOTOMETRIC_MINISBLACK && !TIFFIsTiled(tif)) {
        bands.Start(static_cast<int>(w), 8);
        ok = ReadTiffGreyRows(tif, h, bands);
    } else {
        bands.Start(static_cast<int>(w), 24);
        ok = ReadTiffRgbaRows(tif, w, h, bands);
    }
    TIFFClose(tif);
    if (!ok) return SetError(error, "corrupt or unsupported TIFF file"), false;
    out = bands.Finish();
    return true;
}

// `ext` lower case, without the dot.
bool WriteFormat(const CImage& img, const std::string& path, const std::string& ext, int pngLevel) {
    if (ext == "bmp") return WriteBmp(img, path);
    if (ext == "png") return WritePng(img, path, pngLevel);
    if (ext == "jpg" || ext == "jpeg") return WriteJpeg(img, path);
    if (ext == "tif" || ext == "tiff") return WriteTiff(img, path);
    return false;
}

bool WriteByExtension(const CImage& img, const std::string& path) {
    return WriteFormat(img, path, Extension(path), imagelib::kPngFastLevel);
}

// ---- Saving whole files ---------------------------------------------------------------

constexpr const char* kCannotWrite = "cannot write this image in that format or place";
constexpr const char* kCannotWriteFile = "cannot write the file there";
constexpr const char* kTemporaryMark = ".tmp";

std::string HostName() {
    char name[256] = "";
    if (gethostname(name, sizeof name - 1) != 0 || name[0] == '\0') return "localhost";
    return name;
}

// ".STEM.tmpPID-N@HOST.EXT": unique per process and call (threads save at once), and telling
// which process on which machine writes it.
std::string TemporaryName(const std::filesystem::path& target) {
    static std::atomic<unsigned> counter{0};
    // Built by appending: GCC 12 warns falsely (-Wrestrict) on chained operator+ of strings.
    std::string name = ".";
    name += target.stem().string();
    name += kTemporaryMark;
    name += std::to_string(getpid());
    name += "-";
    name += std::to_string(counter++);
    name += "@";
    name += HostName();
    name += target.extension().string();
    return name;
}

std::string ErrnoReason() { return std::string("cannot write: ") + std::strerror(errno); }

std::string RenameIntoPlace(const std::filesystem::path& temp, const std::filesystem::path& target) {
    std::error_code ec, cleanup;  // the rename's reason is the one to report
    std::filesystem::rename(temp, target, ec);
    if (!ec) return "";
    std::filesystem::remove(temp, cleanup);
    return "cannot write: " + ec.message();
}

// The complete unnamed file behind `procPath` gets the target's name: linked there directly when
// the name is free, else linked under a temporary name and renamed over the old file.
std::string LinkIntoPlace(const std::string& procPath, const std::filesystem::path& target) {
    if (linkat(AT_FDCWD, procPath.c_str(), AT_FDCWD, target.c_str(), AT_SYMLINK_FOLLOW) == 0) return "";
    if (errno != EEXIST) return ErrnoReason();
    const std::filesystem::path temp = target.parent_path() / TemporaryName(target);
    if (linkat(AT_FDCWD, procPath.c_str(), AT_FDCWD, temp.c_str(), AT_SYMLINK_FOLLOW) != 0) return ErrnoReason();
    return RenameIntoPlace(temp, target);
}

// The process `pid` is gone (not merely someone else's: that would give EPERM).
bool ProcessGone(long pid) { return pid > 0 && pid <= INT32_MAX && kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH; }

// The writing process of a temporary file name of this machine, or 0.
long TemporaryFileWriter(const std::string& name, const std::string& host) {
    const size_t dot = name.rfind('.');
    const size_t mark = name.rfind(kTemporaryMark, dot);
    if (name.size() < 2 || name[0] != '.' || dot == std::string::npos || mark == std::string::npos || mark == 0)
        return 0;
    const std::string tail = name.substr(mark + 4, dot - mark - 4);  // PID-N@HOST
    const size_t dash = tail.find('-'), at = tail.find('@');
    if (dash == std::string::npos || at == std::string::npos || dash == 0 || at < dash + 2 || tail.substr(at + 1) != host)
        return 0;
    for (size_t i = 0; i < at; ++i)
        if (i != dash && (tail[i] < '0' || tail[i] > '9')) return 0;
    return dash > 9 ? 0 : std::stol(tail.substr(0, dash));
}

}  // namespace

std::string imagelib::SaveFileAtomically(const CImage& image, const std::string& path, int pngLevel) {
    const std::string ext = Extension(path);
    if (ext.empty()) return "no file extension (use .png, .jpg, .bmp or .tif)";
    if (image.IsEmpty()) return kCannotWrite;
    const std::string reason =
        SaveAtomically(path, [&](const std::string& at) { return WriteFormat(image, at, ext, pngLevel); });
    return reason == kCannotWriteFile ? kCannotWrite : reason;
}

std::string imagelib::SaveAtomically(const std::string& path, const std::function<bool(const std::string&)>& write) {
    namespace fs = std::filesystem;
    if (path.empty()) return "no file name";
    if (HasNul(path)) return "the path contains a NUL byte";
    try {
        const fs::path target(path);
        const fs::path folder = target.parent_path().empty() ? fs::path(".") : target.parent_path();
        const int fd = open(folder.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0666);
        if (fd >= 0) {
            // The writers open files by name; the unnamed one has a name under /proc.
            const std::string procPath = "/proc/self/fd/" + std::to_string(fd);
            std::string reason = "no /proc";
            if (access(procPath.c_str(), W_OK) == 0)
                reason = write(procPath) ? LinkIntoPlace(procPath, target) : kCannotWriteFile;
            close(fd);  // an unnamed file not linked is freed here
            if (reason != "no /proc") return reason;
        }
        const fs::path temp = folder / TemporaryName(target);
        if (!write(temp.string())) {
            std::error_code ec;
            fs::remove(temp, ec);
            return kCannotWriteFile;
        }
        return RenameIntoPlace(temp, target);
    } catch (const std::exception& e) {
        return e.what();
    }
}

int imagelib::RemoveStaleTemporaryFiles(const std::string& folder) {
    namespace fs = std::filesystem;
    const std::string host = HostName();
    int removed = 0;
    std::error_code ec;
    for (fs::directory_iterator entry(folder, ec), end; !ec && entry != end; entry.increment(ec)) {
        const long writer = TemporaryFileWriter(entry->path().filename().string(), host);
        std::error_code ignored;
        if (writer != 0 && ProcessGone(writer) && fs::remove(entry->path(), ignored)) ++removed;
    }
    return removed;
}

bool imagelib::WritePngFile(const CImage& image, const std::string& path, int compressionLevel) {
    return WritePng(image, path, compressionLevel);
}

bool CImage::ExportFile(const wchar_t* path) const {
    if (path == nullptr) return false;
    const std::optional<std::string> target = imagelib::ResolveOutputPath(path);
    if (!target) return false;  // a debug dump with no dump directory: nothing to do
    if (imagelib::IsDumpPath(path)) {
        // Dumps name fixed folders ("results", "zentlogdir") that a fresh dump directory lacks.
        std::error_code ec;
        const std::filesystem::path parent = std::filesystem::path(*target).parent_path();
        if (!parent.empty()) std::filesystem::create_directories(parent, ec);
    }
    return ExportFile(*target);
}

bool CImage::ExportFile(const std::string& path) const {
    if (m_pixels == nullptr || path.empty() || HasNul(path)) return false;
    try {
        std::error_code ec;
        const bool ok = WriteByExtension(*this, path);
        if (!ok) std::filesystem::remove(path, ec);
        return ok;
    } catch (...) {
        return false;
    }
}

bool CImage::ImportFile(const std::string& path, std::string* error) {
    try {
        if (HasNul(path)) return SetError(error, "the path contains a NUL byte"), false;
        std::error_code ec;
        if (!std::filesystem::is_regular_file(path, ec)) return SetError(error, "no such file"), false;
        FilePtr f = OpenFile(path, "rb");
        unsigned char magic[4] = {0, 0, 0, 0};
        if (!f || std::fread(magic, 1, 4, f.get()) < 2) return SetError(error, "cannot read file"), false;
        f.reset();
        CImage img;
        bool ok;
        if (magic[0] == 'B' && magic[1] == 'M') {
            ok = ReadBmp(path, img, error);
        } else if (magic[0] == 0x89 && magic[1] == 'P') {
            ok = ReadPng(path, img, error);
        } else if (magic[0] == 0xFF && magic[1] == 0xD8) {
            ok = ReadJpeg(path, img, error);
        } else if ((magic[0] == 'I' && magic[1] == 'I') || (magic[0] == 'M' && magic[1] == 'M')) {
            ok = ReadTiff(path, img, error);
        } else {
            return SetError(error, "unsupported file format (expected PNG, JPEG, BMP or TIFF)"), false;
        }
        if (ok) *this = std::move(img);
        return ok;
    } catch (const std::exception& e) {
        return SetError(error, e.what()), false;
    }
}
