#pragma once

#include <string>
#include <vector>

#include "imagelib/CImage.h"
#include "imagelib/PngWriter.h"
#include "services/Files.h"
#include "services/ImageShapes.h"
#include "services/Refusal.h"

// Bad input to the tool: main prints "varnoth: error: <message>" and exits with code 2. The
// services' refusals are the same kind.
using ToolError = Refusal;

// As LoadImageFile (services/Files.h), and requires the given bit count (8 or 24); 8-bit inputs are widened to
// 24 bits (and 24-bit narrowed to their luma) when `convert` is true.
CImage LoadImageAs(const std::string& path, int bits, bool convert = true);
// The conversion of LoadImageAs for an image already read from `path` (named in its refusal).
CImage ConvertedTo(CImage image, int bits, const std::string& path, bool convert = true);
// Throws ToolError unless the two images have the same width, height and bit count.
void RequireSameGeometry(const CImage& a, const std::string& aPath, const CImage& b, const std::string& bPath);
// An image read from `path`, as the rule above names it.
ImageShape FileShape(const CImage& image, const std::string& path);
// Parses "a,b,c" into exactly `count` numbers; throws ToolError naming `what` otherwise.
std::vector<double> ParseNumberList(const std::string& text, size_t count, const std::string& what);

// LoadImageFile and LoadImageAs for several files at once, decoded side by side on the worker
// threads; the images come back in the order of `paths`. When files fail, throws the
// ToolError of the first failing one in that order, as loading them one after another would.
std::vector<CImage> LoadImages(const std::vector<std::string>& paths);
std::vector<CImage> LoadImagesAs(const std::vector<std::string>& paths, int bits, bool convert = true);
