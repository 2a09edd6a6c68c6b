// The fast PNG writer: rows filtered by their upper neighbour, bands of rows deflated side by
// side as the parts of one zlib stream (each band ends on a byte boundary with a sync flush,
// the last one finishes the stream), chunks written by hand. libpng cannot split one image's
// compression over threads, and its adaptive filter choice is the larger part of its time.
// At level 1 the last two thirds of the rows are one band deflated by libdeflate, while the
// workers deflate the first third's bands with zlib: on our A4 pages libdeflate took about half
// zlib's time (a scan: 131 against 266 ms on one core), its files between a third smaller and
// 6 % larger, but it can only finish a stream, never end a part of one, so it takes the
// stream's end. Two thirds balance its speed against zlib's on a second core; the split is
// fixed, so the file does not depend on the thread count.
#include <libdeflate.h>
#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

#include "imagelib/Parallel.h"
#include "imagelib/PngWriterInternal.h"

namespace imagelib {
namespace {

// 128 rows of an A4 page at 300 dpi are about 1 MB: each band's fresh 32 KB window costs
// nothing measurable, and a page gives 28 bands to share among the workers.
constexpr int kBandRows = 128;
// zlib takes at most 2^32 - 1 bytes per call; feed it in pieces well below that.
constexpr size_t kZlibPiece = size_t{1} << 30;

enum : unsigned char { kFilterUp = 2 };

struct Band {
    std::vector<unsigned char> deflated;
    uLong adler = 0;
    size_t rawSize = 0;
    bool ok = false;
};

size_t RowBytes(const CImage& image) {
    return static_cast<size_t>(image.GetWidth()) * static_cast<size_t>(image.GetBitCount() / 8);
}

// Row y in PNG byte order: R, G, B for colour, big-endian samples for 16-bit grey.
void PngOrderRow(const CImage& image, int y, unsigned char* out) {
    const unsigned char* in = image.GetPtrXY(0, y);
    const int width = image.GetWidth();
    switch (image.GetBitCount()) {
        case 24:
            for (int x = 0; x < width; ++x) {
                out[3 * x] = in[3 * x + 2];
                out[3 * x + 1] = in[3 * x + 1];
                out[3 * x + 2] = in[3 * x];
            }
            break;
        case 16:
            for (int x = 0; x < width; ++x) {
                out[2 * x] = in[2 * x + 1];
                out[2 * x + 1] = in[2 * x];
            }
            break;
        default:
            std::memcpy(out, in, static_cast<size_t>(width));
    }
}

// The filtered scanlines of rows [first, last): filter byte, then each byte minus the one
// above it (the row above the image counts as zeros).
std::vector<unsigned char> FilteredRows(const CImage& image, int first, int last) {
    const size_t rowBytes = RowBytes(image);
    std::vector<unsigned char> raw(static_cast<size_t>(last - first) * (rowBytes + 1));
    std::vector<unsigned char> above(rowBytes, 0), row(rowBytes);
    if (first > 0) PngOrderRow(image, first - 1, above.data());
    unsigned char* out = raw.data();
    for (int y = first; y < last; ++y) {
        PngOrderRow(image, y, row.data());
        *out++ = kFilterUp;
        for (size_t i = 0; i < rowBytes; ++i) out[i] = static_cast<unsigned char>(row[i] - above[i]);
        out += rowBytes;
        above.swap(row);
    }
    return raw;
}

bool DeflateBand(const std::vector<unsigned char>& raw, int level, bool last, std::vector<unsigned char>& out) {
    z_stream zs{};
    // A raw deflate stream: the zlib header and checksum are written once for all bands. After
    // the up filter a scan is mostly runs (paper, margins) and sensor noise: matching only runs
    // took about 20 % less time than level 1's string search on an A4 scan and gave a file
    // about 8 % smaller.
    if (deflateInit2(&zs, level, Z_DEFLATED, -15, 8, Z_RLE) != Z_OK) return false;
    out.resize(deflateBound(&zs, raw.size()) + 64);
    size_t consumed = 0, produced = 0;
    int status = Z_OK;
    for (;;) {
        const size_t inPiece = std::min(kZlibPiece, raw.size() - consumed);
        const bool lastPiece = consumed + inPiece == raw.size();
        if (out.size() - produced < 64) out.resize(out.size() * 2);
        const size_t outPiece = std::min(kZlibPiece, out.size() - produced);
        zs.next_in = const_cast<Bytef*>(raw.data() + consumed);
        zs.avail_in = static_cast<uInt>(inPiece);
        zs.next_out = out.data() + produced;
        zs.avail_out = static_cast<uInt>(outPiece);
        const int flush = !lastPiece ? Z_NO_FLUSH : (last ? Z_FINISH : Z_SYNC_FLUSH);
        status = deflate(&zs, flush);
        consumed += inPiece - zs.avail_in;
        produced += outPiece - zs.avail_out;
        if (status == Z_STREAM_ERROR) break;
        const bool done = lastPiece && consumed == raw.size() && (last ? status == Z_STREAM_END : zs.avail_out != 0);
        if (done) break;
    }
    deflateEnd(&zs);
    // The band is kept until the file is written: only its deflated bytes, not the bound.
    out.resize(produced);
    out.shrink_to_fit();
    return status != Z_STREAM_ERROR;
}

// The stream's last part, finished by libdeflate at its fastest level.
bool DeflateFinalBand(const std::vector<unsigned char>& raw, std::vector<unsigned char>& out) {
    libdeflate_compressor* compressor = libdeflate_alloc_compressor(1);
    if (compressor == nullptr) return false;
    // Into memory never cleared: of the bound (the raw size and more, some 17 MB on an A4 page)
    // only the pages the deflated bytes reach are faulted in, and only those bytes are kept.
    const size_t bound = libdeflate_deflate_compress_bound(compressor, raw.size());
    const std::unique_ptr<unsigned char[]> deflated(new unsigned char[bound]);
    const size_t produced = libdeflate_deflate_compress(compressor, raw.data(), raw.size(), deflated.get(), bound);
    libdeflate_free_compressor(compressor);
    out.assign(deflated.get(), deflated.get() + produced);
    return produced > 0;
}

Band CompressBand(const CImage& image, int first, int last, int level, bool finalBand) {
    Band band;
    const std::vector<unsigned char> raw = FilteredRows(image, first, last);
    band.rawSize = raw.size();
    // libdeflate sums an A4 page in 2.6 ms where zlib took 12.9; the same sum.
    band.adler = libdeflate_adler32(1, raw.data(), raw.size());
    band.ok = finalBand && level == 1 ? DeflateFinalBand(raw, band.deflated)
                                      : DeflateBand(raw, level, finalBand, band.deflated);
    return band;
}

// Row ranges of the bands: 128 rows each, except at level 1, where the last band takes the
// rows from the band boundary nearest below a third of the image.
std::vector<int> BandStarts(int height, int level) {
    const int finalStart = level == 1 ? height / 3 / kBandRows * kBandRows : (height - 1) / kBandRows * kBandRows;
    std::vector<int> starts;
    for (int y = 0; y < finalStart; y += kBandRows) starts.push_back(y);
    starts.push_back(finalStart);
    starts.push_back(height);
    return starts;
}

void PutBigEndian32(unsigned char* out, uint32_t v) {
    out[0] = static_cast<unsigned char>(v >> 24);
    out[1] = static_cast<unsigned char>(v >> 16);
    out[2] = static_cast<unsigned char>(v >> 8);
    out[3] = static_cast<unsigned char>(v);
}

class ChunkFile {
public:
    explicit ChunkFile(const std::string& path) : m_file(std::fopen(path.c_str(), "wb"), &std::fclose) {}
    bool IsOpen() const { return m_file != nullptr; }

    void Raw(const unsigned char* bytes, size_t count) {
        if (m_ok && count > 0) m_ok = std::fwrite(bytes, 1, count, m_file.get()) == count;
    }
    // A chunk of at most 2^30 data bytes (the format allows 2^31 - 1).
    void Chunk(const char type[4], const unsigned char* data, size_t count) {
        unsigned char header[8];
        PutBigEndian32(header, static_cast<uint32_t>(count));
        std::memcpy(header + 4, type, 4);
        uLong crc = crc32(0L, Z_NULL, 0);
        crc = crc32(crc, header + 4, 4);
        if (count > 0) crc = crc32_z(crc, data, count);  // a null buffer would restart the CRC
        unsigned char trailer[4];
        PutBigEndian32(trailer, static_cast<uint32_t>(crc));
        Raw(header, 8);
        Raw(data, count);
        Raw(trailer, 4);
    }
    void Data(const unsigned char* data, size_t count) {
        for (size_t done = 0; done < count; done += kZlibPiece)
            Chunk("IDAT", data + done, std::min(kZlibPiece, count - done));
    }
    bool Close() {
        FILE* f = m_file.release();
        const bool closed = f != nullptr && std::fclose(f) == 0;
        return m_ok && closed;
    }

private:
    std::unique_ptr<FILE, int (*)(FILE*)> m_file;
    bool m_ok = true;
};

void WriteHeader(ChunkFile& file, const CImage& image) {
    static const unsigned char signature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    file.Raw(signature, 8);
    unsigned char ihdr[13];
    PutBigEndian32(ihdr, static_cast<uint32_t>(image.GetWidth()));
    PutBigEndian32(ihdr + 4, static_cast<uint32_t>(image.GetHeight()));
    ihdr[8] = image.GetBitCount() == 16 ? 16 : 8;
    ihdr[9] = image.GetBitCount() == 24 ? 2 : 0;  // truecolour or grey
    ihdr[10] = ihdr[11] = ihdr[12] = 0;          // deflate, adaptive filtering, no interlace
    file.Chunk("IHDR", ihdr, sizeof ihdr);
}

}  // namespace

bool WritePngBands(const CImage& image, const std::string& path, int level) {
    const int bits = image.GetBitCount();
    if ((bits != 8 && bits != 16 && bits != 24) || image.IsEmpty() || level < 0 || level > 1) return false;
    const std::vector<int> starts = BandStarts(image.GetHeight(), level);
    const int bandCount = static_cast<int>(starts.size()) - 1;
    std::vector<Band> bands(static_cast<size_t>(bandCount));
    auto compress = [&](int b) { bands[b] = CompressBand(image, starts[b], starts[b + 1], level, b + 1 == bandCount); };
    // The final band, the longest, starts first; the others share the workers meanwhile.
    TaskGroup tasks;
    tasks.Run([&] { compress(bandCount - 1); });
    tasks.Run([&] {
        ParallelFor(
            0, bandCount - 1,
            [&](int begin, int end) {
                for (int b = begin; b < end; ++b) compress(b);
            },
            1);
    });
    tasks.Wait();
    uLong adler = adler32(0L, Z_NULL, 0);
    for (const Band& band : bands) {
        if (!band.ok) return false;
        adler = adler32_combine(adler, band.adler, static_cast<z_off_t>(band.rawSize));
    }

    ChunkFile file(path);
    if (!file.IsOpen()) return false;
    WriteHeader(file, image);
    // zlib header: deflate with a 32 KB window, "fastest" level flag; 0x7801 is a multiple of 31.
    static const unsigned char zlibHeader[2] = {0x78, 0x01};
    file.Chunk("IDAT", zlibHeader, 2);
    for (const Band& band : bands) file.Data(band.deflated.data(), band.deflated.size());
    unsigned char checksum[4];
    PutBigEndian32(checksum, static_cast<uint32_t>(adler));
    file.Chunk("IDAT", checksum, 4);
    file.Chunk("IEND", nullptr, 0);
    return file.Close();
}

}  // namespace imagelib
