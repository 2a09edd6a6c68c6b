#pragma once

#include <string>

#include "imagelib/CImage.h"
#include "imagelib/ImageLibExport.h"

namespace imagelib {

// zlib's fastest level: what CImage::ExportFile writes PNG files with. On an A4 composite it
// took about a quarter of the processor time of level 3 with libpng's adaptive filters (the
// former default), for files within a few per cent of their size.
constexpr int kPngFastLevel = 1;

// Writes a PNG file (8-bit grey, 16-bit grey or 24-bit colour) with zlib compression level
// 0 (stored) to 9 (smallest). Levels 0 and 1 filter every row by its upper neighbour and
// compress bands of rows side by side on the worker threads (level 1 matching runs only); levels 2 to 9 let libpng pick
// each row's filter, for smaller files at several times the time. Either way the file is an
// ordinary, lossless PNG. False (no file promised) on another depth, an empty image, a level
// outside 0..9 or a write error.
CIMAGE_API bool WritePngFile(const CImage& image, const std::string& path, int compressionLevel);

}  // namespace imagelib
