#include "Arrays.h"

#include "services/ImageShapes.h"

#include <cstring>
#include <stdexcept>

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
    return view;
}

CImage ToCImage(const ArrayImage& view, Depth wanted) {
    const int bits = wanted == Depth::Grey ? 8 : wanted == Depth::Colour ? 24 : view.channels * 8;
    CImage image(view.width, view.height, bits);
    if (image.IsEmpty()) throw std::bad_alloc();
    for (int y = 0; y < view.height; ++y) CopyRow(view, y, bits, image.GetPtrXY(0, y));
    return image;
}

py::array ToArray(const CImage& image) {
    const int width = image.GetWidth(), height = image.GetHeight();
    if (image.GetBitCount() != 8 && image.GetBitCount() != 24)
        throw std::logic_error("the library returned a " + std::to_string(image.GetBitCount()) + "-bit image");
    const int channels = image.GetBitCount() / 8;
    py::array_t<uint8_t> array =
        channels == 1 ? py::array_t<uint8_t>({height, width}) : py::array_t<uint8_t>({height, width, 3});
    unsigned char* out = array.mutable_data();
    const size_t rowBytes = static_cast<size_t>(width) * channels;
    py::gil_scoped_release release;
    for (int y = 0; y < height; ++y) std::memcpy(out + y * rowBytes, image.GetPtrXY(0, y), rowBytes);
    return array;
}

void RequireSameGeometry(const ArrayImage& a, const ArrayImage& b, bool anyDepth) {
    auto shape = [](const ArrayImage& v) { return ImageShape{v.name, v.width, v.height, v.channels}; };
    RequireSameShape(Front::Python, shape(a), shape(b), anyDepth);
}

}  // namespace varnoth_py
