#pragma once

#include <cstdint>
#include <string>

#include "imagelib/CImage.h"
#include "imagelib/ReadBuffers.h"

namespace imagelib {

// Reads the PNG file most pipelines pass around, whole and in one inflate call: 8-bit grey or
// colour (an alpha channel is dropped), not interlaced, every chunk intact. Returns false, with
// `out` untouched, for any other file or anything unusual in one, which the caller then leaves
// to libpng to read or refuse. `acceptable(width, height)` is asked before pixels are
// allocated, and `maxExpansion` bounds the decoded bytes as a multiple of the file's size.
// With `kept`, the reader's buffers come from it and stay there, and `out` is written in place
// (also when the read then fails).
bool ReadCommonPng(const std::string& path, CImage& out, bool (*acceptable)(uint64_t width, uint64_t height),
                   uint64_t maxExpansion, FileReadBuffers* kept = nullptr);

}  // namespace imagelib
