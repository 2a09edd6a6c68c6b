#pragma once

#include <string>

#include "imagelib/CImage.h"
#include "imagelib/PngWriter.h"
#include "imagelib/ReadBuffers.h"

// Reading and writing files for the tool and the Python module; failures throw a Refusal
// "PATH: reason".

// An image file (PNG, JPEG, BMP, TIFF).
CImage LoadImageFile(const std::string& path);
// The same into `image`, reusing its pixels and `buffers` (a batch worker's, kept from set to set).
void LoadImageFileInto(const std::string& path, CImage& image, imagelib::FileReadBuffers& buffers);

// Writes through an unnamed file linked into place when complete (or a temporary file renamed
// into place; imagelib::SaveFileAtomically), so neither a failure nor a killed run leaves a
// half-written output. PNG files are written at zlib level `pngLevel` (0..9: fastest by
// default, 9 for the smallest file); other formats ignore it.
void SaveImageFile(const CImage& image, const std::string& path, int pngLevel = imagelib::kPngFastLevel);
// Writes `text` to `path` as SaveImageFile writes images: whole or not at all.
void SaveTextFile(const std::string& text, const std::string& path);
