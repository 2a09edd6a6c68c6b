#include "Arrays.h"

#include "services/ImageShapes.h"

#include <cstring>
#include <memory>
#include <stdexcept>
#include <utility>
#include <vector>

namespace varnoth_py {

namespace {

std::string Shape(const py::array& array) {
    std::string text = "(";
    for (py::ssize_t i = 0; i < array.ndim(); ++i) text += (i ? ", " : "") + std::to_string(array.shape(i));
    return text + (array.ndim() == 1 ? ",)" : ")");
}

unsigned char Luma(const unsigned char* bgr, ptrdiff_t channelStride) {
    return LumaOf(bgr[0], bgr[channelStride], bgr[2 * channelStride]);
}

void CopyRow(const ArrayImage& view, int y, int bits, unsigned char* out) {
    const unsigned char* in = view.data + y * view.rowStride;
    const bool packed = view.pixelStride == view.channels && (view.channels == 1 || view.channelStride == 1);
    if (packed && bits == view.channels * 8) {
        std::memcpy(out, in, static_cast<size_t>(view.width) * view.channels);
        return;
    }
    for (int x = 0; x < view.width; ++x, in += view.pixelStride) {
        if (bits == 8) {
            out[x] = view.channels == 1 ? in[0] : Luma(in, view.channelStride);
        } else {
            for (int c = 0; c < 3; ++c) out[3 * x + c] = view.channels == 1 ? in[0] : in[c * view.channelStride];
        }
    }
}

int BitsFor(const ArrayImage& view, Depth wanted) {
    return wanted == Depth::Grey ? 8 : wanted == Depth::Colour ? 24 : view.channels * 8;
}

// The name of the capsules that own the images ToArray hands out: an array whose base is one
// may show a library image a later call reads in place.
constexpr const char* kImageCapsule = "varnoth.CImage";

void DeleteCapsuleImage(PyObject* capsule) {
    delete static_cast<CImage*>(PyCapsule_GetPointer(capsule, kImageCapsule));
}

// numpy makes a view's base the array it was taken from, so the capsule ends the chain of bases.
const CImage* CapsuleImage(const py::array& array) {
    py::object base = array.base();
    while (base && py::isinstance<py::array>(base)) base = py::reinterpret_borrow<py::array>(base).base();
    if (!base || !PyCapsule_IsValid(base.ptr(), kImageCapsule)) return nullptr;
    return static_cast<const CImage*>(PyCapsule_GetPointer(base.ptr(), kImageCapsule));
}

// Whether `view` is the array ToArray makes of `image`: a slice, a flipped or a strided view
// of it shares the base but not the first row, the size or the strides.
bool ShowsWhole(const ArrayImage& view, const CImage& image) {
    const int bytes = image.GetBitCount() / 8;
    return view.data == image.GetPtrXY(0, 0) && view.width == image.GetWidth() &&
           view.height == image.GetHeight() && view.channels == bytes && view.rowStride == -image.GetSpan() &&
           view.pixelStride == bytes && (bytes == 1 || view.channelStride == 1);
}

// Makes the bytes no array shows what ToCImage's copy of the array holds: zeros in the padding
// that ends each row on a multiple of 4 and the grey-ramp palette of a fresh image (an 8-bit
// palette has 256 entries). A borrowed image then reads, and is written to .bmp files, as
// that copy would be.
void ClearHiddenBytes(CImage& image) {
    const size_t rowBytes = static_cast<size_t>(image.GetWidth()) * (image.GetBitCount() / 8);
    const size_t padding = static_cast<size_t>(image.GetSpan()) - rowBytes;
    if (padding > 0)
        for (int y = 0; y < image.GetHeight(); ++y) std::memset(image.GetPtrXY(0, y) + rowBytes, 0, padding);
    for (int i = 0; i < 256; ++i) {
        const COLORREF grey = RGB(i, i, i);
        if (image.GetPaletteColor(i) != grey) image.SetPaletteColor(i, grey);
    }
}

}  // namespace

ArrayImage ViewArray(const ImageArg& image, const std::string& name) {
    if (!py::isinstance<py::array>(image.object))
        throw py::type_error(name + ": expected a numpy array, got " +
                             py::str(py::type::of(image.object).attr("__name__")).cast<std::string>());
    return ViewArray(py::reinterpret_borrow<py::array>(image.object), name);
}

ArrayImage ViewArray(const py::array& array, const std::string& name) {
    if (array.dtype().kind() != 'u' || array.dtype().itemsize() != 1)
        throw py::value_error(name + ": expected a uint8 array, got dtype " +
                              py::str(array.dtype()).cast<std::string>());
    const bool grey = array.ndim() == 2, colour = array.ndim() == 3 && array.shape(2) == 3;
    if (!grey && !colour)
        throw py::value_error(name + ": expected an H x W x 3 (B, G, R) or H x W (grey) array, got shape " +
                              Shape(array));
    if (array.shape(0) < 1 || array.shape(1) < 1 || array.shape(0) > kMaxSide || array.shape(1) > kMaxSide ||
        static_cast<long long>(array.shape(0)) * array.shape(1) > kMaxPixels)
        throw py::value_error(name + ": " + Shape(array) + " is not an image size (1 to " + std::to_string(kMaxSide) +
                              " pixels a side, at most 2**28 pixels)");
    ArrayImage view;
    view.data = static_cast<const unsigned char*>(array.data());
    view.height = static_cast<int>(array.shape(0));
    view.width = static_cast<int>(array.shape(1));
    view.channels = grey ? 1 : 3;
    view.rowStride = array.strides(0);
    view.pixelStride = array.strides(1);
    view.channelStride = colour ? array.strides(2) : 0;
    view.name = name;
    const CImage* image = CapsuleImage(array);
    if (image && ShowsWhole(view, *image)) view.libraryImage = image;
    return view;
}

CImage ToCImage(const ArrayImage& view, Depth wanted) {
    const int bits = BitsFor(view, wanted);
    CImage image(view.width, view.height, bits);
    if (image.IsEmpty()) throw std::bad_alloc();
    for (int y = 0; y < view.height; ++y) CopyRow(view, y, bits, image.GetPtrXY(0, y));
    return image;
}

InputImage BorrowOrCopy(const ArrayImage& view, Depth wanted) {
    InputImage input;
    if (view.libraryImage && view.libraryImage->GetBitCount() == BitsFor(view, wanted))
        input.m_borrowed = view.libraryImage;
    else
        input.m_copy = ToCImage(view, wanted);
    return input;
}

InputImage BorrowOrCopy(const std::optional<ArrayImage>& view) { return view ? BorrowOrCopy(*view) : InputImage(); }

py::array ToArray(CImage&& image) {
    const int bits = image.GetBitCount();
    if (bits != 8 && bits != 24)
        throw std::logic_error("the library returned a " + std::to_string(bits) + "-bit image");
    const int channels = bits / 8;
    std::vector<py::ssize_t> shape{image.GetHeight(), image.GetWidth()};
    std::vector<py::ssize_t> strides{-static_cast<py::ssize_t>(image.GetSpan()), channels};
    if (channels == 3) {
        shape.push_back(3);
        strides.push_back(1);
    }
    if (image.IsEmpty()) return py::array(py::dtype::of<uint8_t>(), shape);  // no memory to take over
    ClearHiddenBytes(image);
    auto owned = std::make_unique<CImage>(std::move(image));
    const unsigned char* firstRow = owned->GetPtrXY(0, 0);
    const py::capsule owner(owned.get(), kImageCapsule, &DeleteCapsuleImage);
    owned.release();  // the capsule deletes it, with the last array that shows it
    return py::array(py::dtype::of<uint8_t>(), shape, strides, firstRow, owner);
}

void RequireSameGeometry(const ArrayImage& a, const ArrayImage& b, bool anyDepth) {
    auto shape = [](const ArrayImage& v) { return ImageShape{v.name, v.width, v.height, v.channels}; };
    RequireSameShape(Front::Python, shape(a), shape(b), anyDepth);
}

}  // namespace varnoth_py
