#pragma once

#include <string>

#include "imagelib/CImage.h"

namespace imagelib {

// The banded, parallel writer behind WritePngFile's levels 0 and 1; false for other levels.
bool WritePngBands(const CImage& image, const std::string& path, int level);

}  // namespace imagelib
