// The PNG reader for the common file: read whole, its image data inflated in one libdeflate
// call, which on a scanned A4 page (11 MB of deflate data for 26 MB of rows) took about a
// third of the time of zlib's streaming inflate behind libpng (65 against 220 ms). Row filters
// are undone by PngUnfilter.cpp. Anything outside the common case goes back to libpng unread, so what
// libpng reads or refuses stays exactly as it was.
#include <libdeflate.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

#include "imagelib/PngReaderInternal.h"
#include "imagelib/PngUnfilterInternal.h"

namespace {

constexpr unsigned char kSignature[8] = {137, 80, 78, 71, 13, 10, 26, 10};
constexpr size_t kChunkOverhead = 12;  // length, type, CRC
// The first byte of a zlib stream: method 8 (deflate), window 2^(7 + 8) bytes.
constexpr unsigned char kDeflateFullWindow = 0x78;
// A file is read whole only up to this size (the largest image we decode, 2^28 pixels, deflates
// to well under it unless stored); beyond it libpng's streaming costs less memory.
constexpr uint64_t kLargestWholeFile = uint64_t(1) << 28;

uint32_t BigEndian32(const unsigned char* p) {
    return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | uint32_t(p[3]);
}

// The whole file into `bytes` (its capacity kept from an earlier file); empty when unreadable.
void ReadWholeFile(const std::string& path, std::vector<unsigned char>& bytes) {
    bytes.clear();
    std::unique_ptr<FILE, int (*)(FILE*)> f(std::fopen(path.c_str(), "rb"), &std::fclose);
    if (!f || std::fseek(f.get(), 0, SEEK_END) != 0) return;
    const long size = std::ftell(f.get());
    if (size <= 0 || static_cast<uint64_t>(size) > kLargestWholeFile || std::fseek(f.get(), 0, SEEK_SET) != 0) return;
    bytes.resize(static_cast<size_t>(size));
    if (std::fread(bytes.data(), 1, bytes.size(), f.get()) != bytes.size()) bytes.clear();
}

struct Header {
    uint32_t width = 0, height = 0;
    int storedChannels = 0;  // 1 grey, 2 grey + alpha, 3 colour, 4 colour + alpha
};

// IHDR of an 8-bit, non-interlaced grey or colour image (alpha or not).
bool ReadHeader(const unsigned char* data, uint32_t length, Header& header) {
    if (length != 13) return false;
    header.width = BigEndian32(data);
    header.height = BigEndian32(data + 4);
    const int depth = data[8], colourType = data[9];
    const bool plain = depth == 8 && data[10] == 0 && data[11] == 0 && data[12] == 0;
    switch (colourType) {
        case 0: header.storedChannels = 1; break;
        case 4: header.storedChannels = 2; break;
        case 2: header.storedChannels = 3; break;
        case 6: header.storedChannels = 4; break;
        default: return false;  // palette images are libpng's
    }
    return plain;
}

bool IsLetter(unsigned char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

// Walks the chunks, checks every CRC and gathers the IDAT payloads at the front of `file`.
// False at anything libpng would warn about or refuse: a chunk before IHDR, a bad CRC or name,
// an unknown critical chunk, a palette where none belongs, IDAT chunks apart, no IEND.
bool GatherImageData(std::vector<unsigned char>& file, Header& header, size_t& dataBytes) {
    if (file.size() < sizeof kSignature || std::memcmp(file.data(), kSignature, sizeof kSignature) != 0)
        return false;
    dataBytes = 0;
    bool headerSeen = false, dataSeen = false, dataEnded = false, paletteSeen = false;
    for (size_t pos = sizeof kSignature; file.size() - pos >= kChunkOverhead;) {
        unsigned char* chunk = file.data() + pos;
        const uint32_t length = BigEndian32(chunk);
        if (length > 0x7FFFFFFFu || length > file.size() - pos - kChunkOverhead) return false;
        const unsigned char* type = chunk + 4;
        if (!IsLetter(type[0]) || !IsLetter(type[1]) || !IsLetter(type[2]) || !IsLetter(type[3])) return false;
#ifndef FUZZING_BUILD_MODE_UNSAFE_FOR_PRODUCTION  // fuzzing skips it, so mutated files reach the decoding
        if (libdeflate_crc32(0, type, length + 4) != BigEndian32(chunk + 8 + length)) return false;
#endif
        const bool critical = (type[0] & 0x20) == 0;
        const bool isData = std::memcmp(type, "IDAT", 4) == 0;
        if (!headerSeen) {
            if (std::memcmp(type, "IHDR", 4) != 0 || !ReadHeader(chunk + 8, length, header)) return false;
            headerSeen = true;
        } else if (isData) {
            if (dataEnded) return false;
            std::memmove(file.data() + dataBytes, chunk + 8, length);  // only bytes already walked are overwritten
            dataBytes += length;
            dataSeen = true;
        } else if (std::memcmp(type, "IEND", 4) == 0) {
            return dataSeen && length == 0;
        } else if (std::memcmp(type, "PLTE", 4) == 0) {
            // A suggested palette of a colour image, once and before the data; grey images have none.
            const bool fits = header.storedChannels >= 3 && !paletteSeen && !dataSeen && length % 3 == 0 &&
                              length >= 3 && length <= 768;
            if (!fits) return false;
            paletteSeen = true;
        } else if (critical) {
            return false;
        }
        if (dataSeen && !isData) dataEnded = true;
        pos += kChunkOverhead + length;
    }
    return false;  // no IEND
}

// Our pixels from one unfiltered row: colour as B, G, R; alpha dropped.
void StoreRow(const unsigned char* row, int storedChannels, uint32_t width, unsigned char* out) {
    if (storedChannels == 1) {
        std::memcpy(out, row, width);
        return;
    }
    if (storedChannels == 2) {
        for (uint32_t x = 0; x < width; ++x) out[x] = row[2 * x];
        return;
    }
    for (uint32_t x = 0; x < width; ++x, row += storedChannels, out += 3) {
        out[0] = row[2];
        out[1] = row[1];
        out[2] = row[0];
    }
}

}  // namespace

namespace imagelib {

bool ReadCommonPng(const std::string& path, CImage& out, bool (*acceptable)(uint64_t, uint64_t),
                   uint64_t maxExpansion, FileReadBuffers* kept) {
    FileReadBuffers own;
    FileReadBuffers& buffers = kept != nullptr ? *kept : own;
    std::vector<unsigned char>& file = buffers.file;
    ReadWholeFile(path, file);
    Header header;
    size_t dataBytes = 0;
    if (!GatherImageData(file, header, dataBytes)) return false;
    if (!acceptable(header.width, header.height)) return false;
    // Only streams that declare deflate's full 32 KiB window: one declaring less may reach
    // further back than it says, which zlib (behind libpng) refuses and libdeflate does not
    // check. Such streams (libpng writes them for images of under 16 KiB) are libpng's to judge.
    if (dataBytes < 2 || file[0] != kDeflateFullWindow) return false;
    const size_t rowBytes = size_t(header.width) * header.storedChannels;
    if (uint64_t(rowBytes) * header.height > maxExpansion * file.size()) return false;

    const size_t rawBytes = (rowBytes + 1) * header.height;  // each row led by its filter byte
    if (buffers.rowsCapacity < rawBytes) {
        buffers.rows = std::make_unique_for_overwrite<unsigned char[]>(rawBytes);
        buffers.rowsCapacity = rawBytes;
    }
    unsigned char* const raw = buffers.rows.get();
    libdeflate_decompressor* inflater = libdeflate_alloc_decompressor();
    if (inflater == nullptr) return false;
    size_t used = 0, produced = 0;
    const libdeflate_result result =
        libdeflate_zlib_decompress_ex(inflater, file.data(), dataBytes, raw, rawBytes, &used, &produced);
    libdeflate_free_decompressor(inflater);
    // Data that ends early, runs on, or trails the stream is libpng's to judge.
    if (result != LIBDEFLATE_SUCCESS || used != dataBytes || produced != rawBytes) return false;

    // Rows are unfiltered and stored while they are in cache, two at once where adjacent rows share
    // a filter; `out` is set only once all are, unless its buffers are kept (then it is written
    // in place, its pixels reused when the geometry is the same).
    const int bits = header.storedChannels <= 2 ? 8 : 24;
    CImage fresh;
    CImage& img = kept != nullptr ? out : fresh;
    img.Reallocate(static_cast<int>(header.width), static_cast<int>(header.height), bits);
    const std::vector<unsigned char> zeros(rowBytes, 0);
    const unsigned char* prior = zeros.data();
    const size_t bpp = static_cast<size_t>(header.storedChannels);
    for (uint32_t y = 0; y < header.height;) {
        unsigned char* row = raw + y * (rowBytes + 1);
        unsigned char* below = row + rowBytes + 1;
        const uint32_t rows = y + 1 < header.height && below[0] == row[0] ? 2 : 1;
        const bool unfiltered = rows == 2 ? UnfilterPngRowPairFast(row[0], row + 1, below + 1, prior, rowBytes, bpp)
                                          : UnfilterPngRowFast(row[0], row + 1, prior, rowBytes, bpp);
        if (!unfiltered) return false;
        for (uint32_t r = 0; r < rows; ++r) {
            prior = row + 1 + r * (rowBytes + 1);
            StoreRow(prior, header.storedChannels, header.width, img.GetPtrXY(0, static_cast<int>(y + r)));
        }
        y += rows;
    }
    if (kept == nullptr) out = std::move(fresh);
    return true;
}

}  // namespace imagelib
