#pragma once
// What the image file formats share: opening files, the reasons a reader gives, the size limits,
// rows gathered in bands, and each format's reader and writer for the dispatch by extension and
// by a file's first bytes (ImageFile.cpp).

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "imagelib/CImage.h"
#include "imagelib/ReadBuffers.h"

namespace imagelib::files {

using FilePtr = std::unique_ptr<FILE, int (*)(FILE*)>;

inline FilePtr OpenFile(const std::string& path, const char* mode) { return FilePtr(std::fopen(path.c_str(), mode), &std::fclose); }

// The extension after the last dot of the file name, lower case; "" when there is none.
std::string Extension(const std::string& path);

inline void SetError(std::string* error, const std::string& text) {
    if (error != nullptr) *error = text;
}

// The C libraries take a path as a C string, which a NUL byte would cut short.
inline bool HasNul(const std::string& path) { return path.find('\0') != std::string::npos; }

// A file header may claim any size; see imagelib::kMaxFilePixels.
inline bool SizeAcceptable(uint64_t width, uint64_t height) { return imagelib::FileSizeAcceptable(width, height); }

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

// Kept out of line: inlined into a reader with a jump point its locals draw -Wclobbered.
[[gnu::noinline]] uint64_t FileSize(const std::string& path);

// Each format's reader (false with a reason in `error`, `out` untouched) and writer (false
// when the image's depth does not fit the format or the file cannot be written).
bool ReadBmp(const std::string& path, CImage& out, std::string* error);
bool WriteBmp(const CImage& img, const std::string& path);
// With `kept`, the common PNG is read with kept buffers, in place (see ReadCommonPng).
bool ReadPng(const std::string& path, CImage& out, std::string* error, FileReadBuffers* kept = nullptr);
bool WritePng(const CImage& img, const std::string& path, int level);
bool ReadJpeg(const std::string& path, CImage& out, std::string* error);
bool WriteJpeg(const CImage& img, const std::string& path);
bool ReadTiff(const std::string& path, CImage& out, std::string* error);
bool WriteTiff(const CImage& img, const std::string& path);

// `ext` lower case, without the dot; PNG at zlib level `pngLevel`.
bool WriteFormat(const CImage& img, const std::string& path, const std::string& ext, int pngLevel);

}  // namespace imagelib::files
