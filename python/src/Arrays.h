#pragma once

#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#include <cstddef>
#include <optional>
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
    // The library image the array shows whole, as ToArray hands it out (same pixels, rows and
    // depth), or null. The array's owner keeps it alive as long as the array.
    const CImage* libraryImage = nullptr;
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

// An image argument as the library reads it: the library image the array shows, borrowed when
// it has the depth wanted, else a copy made by ToCImage. Only for calls that do not write into
// their input; the caller's argument keeps a borrowed image alive.
class InputImage {
public:
    const CImage& operator*() const { return m_borrowed ? *m_borrowed : m_copy; }
    const CImage* operator->() const { return &**this; }

private:
    friend InputImage BorrowOrCopy(const ArrayImage& view, Depth wanted);
    const CImage* m_borrowed = nullptr;
    CImage m_copy;
};

// Call without the GIL. An optional argument not given is an empty image.
InputImage BorrowOrCopy(const ArrayImage& view, Depth wanted = Depth::AsGiven);
InputImage BorrowOrCopy(const std::optional<ArrayImage>& view);

// A new array showing `image`'s own memory, which it takes over without a copy (8-bit: H x W,
// 24-bit: H x W x 3; rows bottom-up, so the row stride is -span). The array is writeable and
// keeps the image alive; a later call that only reads it reads it in place. Call with the GIL held.
py::array ToArray(CImage&& image);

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
