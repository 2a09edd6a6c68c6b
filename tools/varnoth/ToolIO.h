#pragma once

#include <stdexcept>
#include <string>
#include <vector>

#include "imagelib/CImage.h"
#include "imagelib/PngWriter.h"

// Bad input to the tool: main prints "varnoth: error: <message>" and exits with code 2.
struct ToolError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// Reads an image file (PNG, JPEG, BMP, TIFF); throws ToolError naming the file and reason.
CImage LoadImage(const std::string& path);
// As LoadImage, and requires the given bit count (8 or 24); 8-bit inputs are widened to
// 24 bits (and 24-bit narrowed to their luma) when `convert` is true.
CImage LoadImageAs(const std::string& path, int bits, bool convert = true);
// Writes through an unnamed file linked into place when complete (or a temporary file renamed
// into place; imagelib::SaveFileAtomically), so neither a failure nor a killed run leaves a
// half-written output. Throws ToolError on failure. PNG files are
// written at zlib level `pngCompression` (0..9: fastest by default, 9 for the smallest file);
// other formats ignore it.
void SaveImage(const CImage& image, const std::string& path, int pngCompression = imagelib::kPngFastLevel);
// Writes `text` to `path` as SaveImage writes images: whole or not at all, through an unnamed file
// linked into place or a temporary file renamed into place. Throws ToolError on failure.
void SaveText(const std::string& text, const std::string& path);
// Throws ToolError unless the two images have the same width, height and bit count.
void RequireSameGeometry(const CImage& a, const std::string& aPath, const CImage& b, const std::string& bPath);
// Parses "a,b,c" into exactly `count` numbers; throws ToolError naming `what` otherwise.
std::vector<double> ParseNumberList(const std::string& text, size_t count, const std::string& what);

// LoadImage and LoadImageAs for several files at once, decoded side by side on the worker
// threads; the images come back in the order of `paths`. When files fail, throws the
// ToolError of the first failing one in that order, as loading them one after another would.
std::vector<CImage> LoadImages(const std::vector<std::string>& paths);
std::vector<CImage> LoadImagesAs(const std::vector<std::string>& paths, int bits, bool convert = true);
