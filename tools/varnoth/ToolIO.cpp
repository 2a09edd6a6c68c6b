/*
 * Reads images for the tool's commands and checks them. LoadImageAs and ConvertedTo bring a
 * decoded image to the wanted bit count, or refuse it with a ToolError naming the file. The
 * geometry and number-list checks turn bad input into ToolErrors. LoadSideBySide decodes several
 * files on the worker threads; each task writes only its own slot of the image and failure
 * vectors, and failures are rethrown only after the wait, in the order of the paths.
 */
#include "varnoth/ToolIO.h"

#include "services/ImageShapes.h"

#include "imagelib/Parallel.h"

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <filesystem>
#include <sstream>

namespace {

// Reads three bytes per pixel, so the source must be 24-bit. Each output byte is LumaOf the
// pixel's first, second and third bytes.
CImage ToGrey(const CImage& colour) {
    CImage grey(colour.GetWidth(), colour.GetHeight(), 8);
    for (int y = 0; y < colour.GetHeight(); ++y) {
        const unsigned char* in = colour.GetPtrXY(0, y);
        unsigned char* out = grey.GetPtrXY(0, y);
        for (int x = 0; x < colour.GetWidth(); ++x, in += 3)
            out[x] = LumaOf(in[0], in[1], in[2]);
    }
    return grey;
}

// Copies each grey byte into all three bytes of its pixel, so grey 90 becomes (90, 90, 90).
CImage ToColour(const CImage& grey) {
    CImage colour(grey.GetWidth(), grey.GetHeight(), 24);
    for (int y = 0; y < grey.GetHeight(); ++y) {
        const unsigned char* in = grey.GetPtrXY(0, y);
        unsigned char* out = colour.GetPtrXY(0, y);
        for (int x = 0; x < grey.GetWidth(); ++x) out[3 * x] = out[3 * x + 1] = out[3 * x + 2] = in[x];
    }
    return colour;
}

}  // namespace

CImage LoadImageAs(const std::string& path, int bits, bool convert) {
    return ConvertedTo(LoadImageFile(path), bits, path, convert);
}

// An image already at the wanted depth is returned as it is. With convert false, asking 24 bits of
// an 8-bit file throws "<path>: expected a 24-bit image, got 8-bit". With convert true, a wanted 8
// goes through ToGrey and any other wanted depth goes through ToColour.
CImage ConvertedTo(CImage image, int bits, const std::string& path, bool convert) {
    if (image.GetBitCount() == bits) return image;
    if (!convert)
        throw ToolError(path + ": expected a " + std::to_string(bits) + "-bit image, got " +
                        std::to_string(image.GetBitCount()) + "-bit");
    return bits == 8 ? ToGrey(image) : ToColour(image);
}

void RequireSameGeometry(const CImage& a, const std::string& aPath, const CImage& b, const std::string& bPath) {
    RequireSameShape(Front::Tool, FileShape(a, aPath), FileShape(b, bPath));
}

// Bytes per pixel come from the bit count: 24 gives 3 and 8 gives 1.
ImageShape FileShape(const CImage& image, const std::string& path) {
    return ImageShape{path, image.GetWidth(), image.GetHeight(), image.GetBitCount() / 8};
}

// strtod skips leading spaces, but any trailing character fails the end check, and errno catches
// values out of range such as "1e999". An empty item, like the middle one of "1,,2", is refused
// before the count is checked.
std::vector<double> ParseNumberList(const std::string& text, size_t count, const std::string& what) {
    std::vector<double> values;
    std::stringstream in(text);
    std::string item;
    while (std::getline(in, item, ',')) {
        char* end = nullptr;
        errno = 0;
        const double v = std::strtod(item.c_str(), &end);
        if (item.empty() || end == nullptr || *end != '\0' || errno != 0)
            throw ToolError(what + ": '" + item + "' is not a number");
        values.push_back(v);
    }
    if (values.size() != count)
        throw ToolError(what + ": expected " + std::to_string(count) + " comma-separated numbers, got '" + text + "'");
    return values;
}

namespace {

template <class Load>
std::vector<CImage> LoadSideBySide(const std::vector<std::string>& paths, const Load& load) {
    std::vector<CImage> images(paths.size());
    std::vector<std::exception_ptr> failures(paths.size());
    imagelib::TaskGroup decoders;
    for (size_t i = 0; i < paths.size(); ++i) {
        // The index i is captured by value so each task keeps its own slot. Everything else is
        // captured by reference, relying on the Wait below before the vectors are read or leave
        // scope.
        decoders.Run([&, i] {
            try {
                images[i] = load(paths[i]);
            } catch (...) {
                failures[i] = std::current_exception();
            }
        });
    }
    decoders.Wait();
    // Failures are checked in path order: if files 1 and 3 both fail, file 1's error is thrown,
    // whichever thread failed first.
    for (const std::exception_ptr& failure : failures)
        if (failure) std::rethrow_exception(failure);
    return images;
}

}  // namespace

std::vector<CImage> LoadImages(const std::vector<std::string>& paths) {
    return LoadSideBySide(paths, [](const std::string& path) { return LoadImageFile(path); });
}

std::vector<CImage> LoadImagesAs(const std::vector<std::string>& paths, int bits, bool convert) {
    return LoadSideBySide(paths, [=](const std::string& path) { return LoadImageAs(path, bits, convert); });
}
