// JPEG files through libjpeg-turbo.
#include <cstdio>
// jpeglib.h needs FILE and size_t declared first.
#include <jpeglib.h>
#include <jerror.h>

#include <algorithm>
#include <csetjmp>
#include <string>
#include <vector>

#include "imagelib/ImageFileInternal.h"

namespace imagelib::files {
namespace {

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

}  // namespace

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

namespace {

// Rows per band: 64 rows of a 65535-pixel colour row are 12 MB, and a band is a few MCU rows.
constexpr JDIMENSION kJpegBandRows = 64;
constexpr uint64_t kJpegMemoryFloor = uint64_t(64) << 20;

}  // namespace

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

}  // namespace imagelib::files
