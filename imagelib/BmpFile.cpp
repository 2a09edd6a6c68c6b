// BMP files, in our own code: the format is the pixel layout itself (rows bottom-up, 4-byte
// aligned, colour as B, G, R).
#include <sys/types.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "imagelib/ImageFileInternal.h"

namespace imagelib::files {
namespace {

// Both writers store little-endian, low byte first, as every BMP header field is laid out.
void Put16(std::vector<unsigned char>& b, uint16_t v) { b.push_back(v & 0xFF); b.push_back(v >> 8); }
void Put32(std::vector<unsigned char>& b, uint32_t v) { for (int i = 0; i < 4; ++i) b.push_back((v >> (8 * i)) & 0xFF); }
// The top byte is widened to uint32_t before the shift so that a byte of 0x80 or more does not
// shift into an int's sign bit.
uint32_t Get32(const unsigned char* p) { return p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<uint32_t>(p[3]) << 24); }
uint16_t Get16(const unsigned char* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }

}  // namespace

// Only 8- and 24-bit images are written, and the pixel bytes go out exactly as CImage stores them,
// because its bottom-up rows with 4-byte spans already match the BMP layout.
bool WriteBmp(const CImage& img, const std::string& path) {
    if (img.GetBitCount() != 8 && img.GetBitCount() != 24) return false;
    // An 8-bit image carries a full 256-entry palette of 4 bytes each; for it the pixels start at
    // 14 + 40 + 1024 = 1078.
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
    // The two resolution fields, in pixels per metre.
    Put32(header, 2835);
    Put32(header, 2835);
    Put32(header, paletteBytes ? 256 : 0);
    Put32(header, 0);
    for (uint32_t i = 0; i < paletteBytes / 4; ++i) {
        const COLORREF c = img.GetPaletteColor(static_cast<int>(i));
        // COLORREF is 0x00BBGGRR, so the top shift gives blue, and each entry is stored B, G, R,
        // then a zero byte.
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

namespace {

// Reads `count` bytes at `offset`; false when the file holds fewer.
bool ReadAt(FILE* f, uint64_t offset, size_t count, unsigned char* into) {
    return fseeko(f, static_cast<off_t>(offset), SEEK_SET) == 0 && std::fread(into, 1, count, f) == count;
}

}  // namespace

// Only the header, the palette and the rows the header describes are read, so a file padded
// far beyond its pixels costs no more than they do.
bool ReadBmp(const std::string& path, CImage& out, std::string* error) {
    // The first 54 bytes are the 14-byte file header and the 40-byte info header whose fields are
    // read below.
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
    // Each file row is rounded up to a multiple of 4 bytes; for example, 5 pixels at 24 bits are
    // 15 bytes and are stored as 16.
    const size_t srcSpan = ((static_cast<size_t>(width) * bits / 8) + 3) & ~size_t(3);
    // The offset is checked first so that the subtraction cannot wrap below zero.
    if (offset > fileSize || fileSize - offset < srcSpan * height) return SetError(error, "truncated BMP file"), false;
    std::vector<unsigned char> pixels(srcSpan * height);
    if (!ReadAt(f.get(), offset, pixels.size(), pixels.data())) return SetError(error, "truncated BMP file"), false;

    std::vector<COLORREF> palette(256);
    bool grey = true;
    if (bits == 8) {
        uint32_t colours = Get32(&header[46]);
        // A declared count of 0, or more than 256, reads as the full 256 entries.
        if (colours == 0 || colours > 256) colours = 256;
        // The entries the file holds in full, as many as it declares.
        const uint64_t at = 14 + uint64_t{infoSize};
        // The palette follows the info header, so the count is also capped at the number of whole
        // 4-byte entries that lie before the end of the file.
        colours = static_cast<uint32_t>(std::min<uint64_t>(colours, at < fileSize ? (fileSize - at) / 4 : 0));
        std::vector<unsigned char> entries(4 * size_t{colours});
        if (!entries.empty() && !ReadAt(f.get(), at, entries.size(), entries.data()))
            return SetError(error, "truncated BMP file"), false;
        for (uint32_t i = 0; i < colours; ++i) {
            const unsigned char* p = &entries[4 * i];
            palette[i] = RGB(p[2], p[1], p[0]);
            // Entry i counts as grey only when its blue, green and red all equal i.
            if (p[0] != i || p[1] != i || p[2] != i) grey = false;
        }
    }
    // A grey 8-bit file keeps its indexes as grey pixels; any other palette is expanded to 24-bit
    // colour, and 32-bit rows lose their fourth byte.
    const int outBits = (bits == 8 && grey) ? 8 : 24;
    CImage img(width, height, outBits);
    for (int y = 0; y < height; ++y) {
        // A negative height marks a top-down file, so its file rows are read in order.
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
                // The first three bytes of each 24- or 32-bit pixel are already B, G, R.
                std::memcpy(dst + 3 * x, src + (bits / 8) * x, 3);
            }
        }
    }
    // `out` is replaced only here, so every earlier failure leaves it unchanged.
    out = std::move(img);
    return true;
}

}  // namespace imagelib::files
