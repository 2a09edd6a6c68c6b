// fuse, stitch: multi-image fusion through Laplacian pyramids.
#include <pybind11/stl.h>

#include <array>
#include <cstdlib>
#include <optional>
#include <utility>

#include "Arrays.h"
#include "Bindings.h"
#include "Calls.h"
#include "pyramid/Fusion.h"

namespace varnoth_py {

namespace {

constexpr int kMaxLevels = 30;
// Placements beyond any image keep the fusion's offset arithmetic far from int overflow.
constexpr int kMaxOffset = 1000000;

void RequireLevels(int levels) {
    if (levels < 1 || levels > kMaxLevels)
        throw py::value_error("levels must be 1 to 30 (got " + std::to_string(levels) + ")");
}

std::string TooSmall(const ArrayImage& view, int levels) {
    return view.name + ": " + std::to_string(view.width) + " x " + std::to_string(view.height) + " is too small for " +
           std::to_string(levels) + " levels (needs more than " + std::to_string(1 << levels) + " pixels both ways)";
}

py::array Fuse(const ImageArg& a, const ImageArg& b, int levels, const std::optional<ImageArg>& map, bool negate) {
    RequireLevels(levels);
    if (negate && map) throw py::value_error("map and negate cannot be combined");
    const ArrayImage first = ViewArray(a, "a"), second = ViewArray(b, "b");
    RequireSameGeometry(first, second);
    std::optional<ArrayImage> blend;
    if (map) {
        blend = ViewArray(*map, "map");
        if (blend->channels != 1) throw py::value_error("map: expected an H x W grey array");
        RequireSameGeometry(first, *blend, true);
    }
    CImage result = WithoutGil([&] {
        CFusion fusion(levels, 2);
        if (blend) fusion.SetMap(ToCImage(*blend));
        for (const ArrayImage* view : {&first, &second}) {
            const CImage image = ToCImage(*view);
            const bool accepted = negate ? fusion.NegateImage(image) : fusion.AddImage(image, CPoint());
            if (!accepted)
                throw std::invalid_argument(negate ? TooSmall(*view, levels) + " and at least 101 x 101"
                                                   : TooSmall(*view, levels));
        }
        return CImage(fusion.Fuse());
    });
    return ToArray(result);
}

using Offsets = std::array<std::pair<int, int>, 4>;

py::array Stitch(const ImageArg& topLeft, const ImageArg& topRight, const ImageArg& bottomLeft,
                 const ImageArg& bottomRight, const Offsets& offsets, int levels) {
    RequireLevels(levels);
    for (const auto& [x, y] : offsets)
        if (std::abs(x) > kMaxOffset || std::abs(y) > kMaxOffset)
            throw py::value_error("offsets must be whole numbers from -1000000 to 1000000");
    // The fusion's slots: 0 lower right, 1 upper right, 2 lower left, 3 upper left.
    const ArrayImage slots[4] = {ViewArray(bottomRight, "bottom_right"), ViewArray(topRight, "top_right"),
                                 ViewArray(bottomLeft, "bottom_left"), ViewArray(topLeft, "top_left")};
    const int argumentOrder[4] = {3, 1, 2, 0};
    for (int slot = 1; slot < 4; ++slot) RequireSameGeometry(slots[0], slots[slot]);
    CImage result = WithoutGil([&] {
        CFusion fusion(levels, 4);
        for (int slot = 0; slot < 4; ++slot) {
            const auto [x, y] = offsets[argumentOrder[slot]];
            if (!fusion.AddImage(ToCImage(slots[slot]), CPoint(x, y)))
                throw std::invalid_argument(TooSmall(slots[slot], levels));
        }
        return CImage(fusion.Fuse());
    });
    return ToArray(result);
}

}  // namespace

void RegisterPyramidBindings(py::module_& module) {
    module.def("fuse", &Fuse, py::arg("a"), py::arg("b"), py::arg("levels") = 6, py::arg("map") = py::none(),
               py::arg("negate") = false,
               "fuse(a, b, levels=6, map=None, negate=False) -> ndarray\n\n"
               "Fuses two images of one shape: the sharper detail wins at every pixel, through Laplacian\n"
               "pyramids of `levels` levels (1 to 30; the images need more than 2**levels pixels both ways).\n"
               "map: an H x W uint8 blend map, 0 takes a, 255 takes b. negate: keep b's detail only where a\n"
               "has little of its own, without the low-pass content (images at least 101 x 101).");
    module.def("stitch", &Stitch, py::arg("top_left"), py::arg("top_right"), py::arg("bottom_left"),
               py::arg("bottom_right"), py::arg("offsets"), py::arg("levels") = 6,
               "stitch(top_left, top_right, bottom_left, bottom_right, offsets, levels=6) -> ndarray\n\n"
               "Stitches four images of one shape into one twice as wide, the seams blended by the pyramids.\n"
               "offsets: four (x, y) placements in the order of the images. The upper half takes top_left's\n"
               "pixels up to its x offset and top_right's from its x offset on, the lower half likewise; each\n"
               "image's rows move up by its y offset - 150; rows no image reaches stay white.");
}

}  // namespace varnoth_py
