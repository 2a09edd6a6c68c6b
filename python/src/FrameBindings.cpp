// add, subtract, stretch, insert: whole-image arithmetic.
#include <pybind11/stl.h>

#include <optional>
#include <utility>

#include "Arrays.h"
#include "Bindings.h"
#include "Calls.h"
#include "frame/ImageArithmetic.h"
#include "services/ImageOperations.h"

namespace varnoth_py {

namespace {

// The operation is a template argument, so add and subtract share one wrapper. Each function it is
// given must have exactly this signature.
template <void (*Operation)(const CImage&, const CImage&, CImage&)>
py::array ByteArithmetic(const ImageArg& a, const ImageArg& b) {
    const ArrayImage first = ViewArray(a, "a"), second = ViewArray(b, "b");
    // a and b must match in geometry before the GIL is released.
    RequireSameGeometry(first, second);
    CImage result = WithoutGil([&] {
        CImage out;
        // Both temporaries from BorrowOrCopy stay alive until the operation has written out.
        Operation(*BorrowOrCopy(first), *BorrowOrCopy(second), out);
        return out;
    });
    return ToArray(std::move(result));
}

// Forwards to ImageAdd under the exact signature ByteArithmetic's template parameter takes.
void Add(const CImage& a, const CImage& b, CImage& out) { ImageAdd(a, b, out); }

py::array Stretch(const ImageArg& image) {
    const ArrayImage view = ViewArray(image, "image");
    CImage result = WithoutGil([&] {
        // The stretch works in place, so it runs on a converted copy and the caller's array is not
        // changed.
        CImage img = ToCImage(view);
        ImageStretch(img);
        return img;
    });
    return ToArray(std::move(result));
}

py::array Insert(const ImageArg& src, const ImageArg& dst, std::pair<int, int> at,
                 const std::optional<ImageArg>& mask) {
    const ArrayImage source = ViewArray(src, "src"), target = ViewArray(dst, "dst");
    std::optional<ArrayImage> maskView;
    if (mask) {
        maskView = ViewArray(*mask, "mask");
        // The mask is checked against src, not dst, because it selects bytes of the inserted
        // block.
        RequireSameGeometry(source, *maskView);
    }
    CImage result = WithoutGil([&] {
        // block and maskImage are declared inside the lambda, so they live until InsertInto has
        // returned.
        const InputImage block = BorrowOrCopy(source);
        CImage out = ToCImage(target);  // dst itself is left as it was
        // Without a mask, maskImage is never dereferenced, and nullptr is passed instead.
        const InputImage maskImage = BorrowOrCopy(maskView);
        InsertInto({*block, source.name}, out, target.name, CPoint(at.first, at.second),
                   maskView ? &*maskImage : nullptr);
        return out;
    });
    return ToArray(std::move(result));
}

}  // namespace

void RegisterFrameBindings(py::module_& module) {
    // Add's docstring gives 127 as the offset and subtract's gives 128.
    module.def("add", &ByteArithmetic<Add>, py::arg("a"), py::arg("b"),
               "add(a, b) -> ndarray\n\nPer byte a + b - 127, clamped to 0..255 (recombines a detail image).");
    module.def("subtract", &ByteArithmetic<ImageSubtract>, py::arg("a"), py::arg("b"),
               "subtract(a, b) -> ndarray\n\nPer byte a - b + 128, clamped to 0..255 (a difference image centred on "
               "128).");
    module.def("stretch", &Stretch, py::arg("image"),
               "stretch(image) -> ndarray\n\nContrast stretch from the byte range of the central window.");
    module.def("insert", &Insert, py::arg("src"), py::arg("dst"), py::arg("at") = std::make_pair(0, 0),
               py::arg("mask") = py::none(),
               "insert(src, dst, at=(0, 0), mask=None) -> ndarray\n\n"
               "A copy of dst with src's top-left pixel placed at at = (x, y); with a mask of src's shape only\n"
               "the bytes where the mask is 0. src must stay one pixel inside dst's right and bottom edges, with\n"
               "dst's depth. dst itself is not changed.");
}

}  // namespace varnoth_py
