#pragma once

#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

// Whole files as bytes, and the pieces of PNG files the file tests build by hand.
namespace testing_images {

using Bytes = std::vector<unsigned char>;

inline Bytes ReadBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), {});
}

inline void WriteBytes(const std::string& path, const Bytes& bytes) {
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), bytes.size());
}

inline void PutBigEndian(Bytes& b, uint32_t v) {
    for (int shift = 24; shift >= 0; shift -= 8) b.push_back(static_cast<unsigned char>(v >> shift));
}

// A PNG chunk with a correct CRC, or one off by one.
inline Bytes PngChunk(const std::string& type, const Bytes& data, bool intactCrc = true) {
    Bytes chunk;
    chunk.reserve(12 + data.size());  // length, type, data and CRC
    PutBigEndian(chunk, static_cast<uint32_t>(data.size()));
    chunk.insert(chunk.end(), type.begin(), type.end());
    chunk.insert(chunk.end(), data.begin(), data.end());
    const auto crc = static_cast<uint32_t>(crc32(0, chunk.data() + 4, static_cast<uInt>(chunk.size() - 4)));
    PutBigEndian(chunk, intactCrc ? crc : crc ^ 1);
    return chunk;
}

// The signature and the header chunk of a `width` x `height` 8-bit image of `colourType`.
inline Bytes PngStart(uint32_t width, uint32_t height, unsigned char colourType) {
    Bytes file = {137, 80, 78, 71, 13, 10, 26, 10}, header;
    PutBigEndian(header, width);
    PutBigEndian(header, height);
    header.insert(header.end(), {8, colourType, 0, 0, 0});
    const Bytes chunk = PngChunk("IHDR", header);
    file.insert(file.end(), chunk.begin(), chunk.end());
    return file;
}

}  // namespace testing_images
