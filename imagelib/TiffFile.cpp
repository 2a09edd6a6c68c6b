// TIFF files through libtiff: written with LZW compression, read in bands as the data arrives.
#include <tiffio.h>

#include <algorithm>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "imagelib/ImageFileInternal.h"

namespace imagelib::files {
namespace {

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

}  // namespace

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

namespace {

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

}  // namespace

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

}  // namespace imagelib::files
