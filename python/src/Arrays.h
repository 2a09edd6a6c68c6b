#pragma once

#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#include <cstddef>
#include <string>

#include "imagelib/CImage.h"

namespace varnoth_py {

namespace py = pybind11;

// An image array as OpenCV-Python holds it (H x W x 3 uint8 in B, G, R order, or H x W uint8
// grey), read with the GIL held. The pixels themselves are read later, without the GIL, while
// the caller's argument keeps the array alive.
struct ArrayImage {
    const unsigned char* data = nullptr;
    int width = 0;
    int height = 0;
    int channels = 0;  // 1 grey, 3 B, G, R
    ptrdiff_t rowStride = 0;
    ptrdiff_t pixelStride = 0;
    ptrdiff_t channelStride = 0;
    std::string name;  // the argument's name, for messages
};

// An argument where an image array goes. Any object is taken, so that ViewArray can refuse one
// that is not an array with a TypeError naming the argument (pybind11's own overload error
// names none, and prints every array passed).
struct ImageArg {
    py::object object;
};

// Checks that `image` is a numpy array (a TypeError naming `name` otherwise) and its dtype,
// shape and size (a ValueError naming `name` otherwise).
ArrayImage ViewArray(const ImageArg& image, const std::string& name);
ArrayImage ViewArray(const py::array& array, const std::string& name);

enum class Depth { AsGiven, Grey, Colour };

// Copies the pixels into the library's layout (rows bottom-up, padded to 4 bytes), in any
// stride order; `wanted` converts depth as the tool does for files: grey is spread to B = G = R,
// colour becomes its luma (29 B + 150 G + 77 R + 128) / 256. Call without the GIL.
CImage ToCImage(const ArrayImage& view, Depth wanted = Depth::AsGiven);

// A new array holding `image` (8-bit: H x W, 24-bit: H x W x 3). Call with the GIL held.
py::array ToArray(const CImage& image);

// ValueError unless both arrays have one width, height and (unless `anyDepth`) channel count.
void RequireSameGeometry(const ArrayImage& a, const ArrayImage& b, bool anyDepth = false);

// Images are refused before the library allocates beyond these: 2^28 pixels keeps every byte
// offset of a colour image within the 32-bit ints of the library's row arithmetic and holds
// three A3 pages at 600 dpi (7016 x 9921 each); no side of such a page reaches 100000.
constexpr int kMaxSide = 100000;
constexpr long long kMaxPixels = 1LL << 28;

}  // namespace varnoth_py

namespace pybind11::detail {

template <>
struct type_caster<varnoth_py::ImageArg> {
    PYBIND11_TYPE_CASTER(varnoth_py::ImageArg, const_name("numpy.ndarray"));
    bool load(handle src, bool) {
        value.object = reinterpret_borrow<object>(src);
        return true;
    }
};

}  // namespace pybind11::detail
