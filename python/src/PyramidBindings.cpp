// fuse, stitch: multi-image fusion through Laplacian pyramids.
#include <pybind11/stl.h>

#include <array>
#include <optional>
#include <string>
#include <tuple>
#include <utility>

#include "Arrays.h"
#include "Bindings.h"
#include "Calls.h"
#include "pyramid/Fusion.h"
#include "services/FusionRules.h"

namespace varnoth_py {

namespace {

// Checks levels and the map/negate pair before any array is viewed, so bad arguments raise before
// any work. b must match a's geometry, and a map must have one channel.
py::array Fuse(const ImageArg& a, const ImageArg& b, int levels, const std::optional<ImageArg>& map, bool negate) {
    RequireFusionLevels(levels, Front::Python);
    RequireMapOrNegate(map.has_value(), negate, Front::Python);
    const ArrayImage first = ViewArray(a, "a"), second = ViewArray(b, "b");
    RequireSameGeometry(first, second);
    std::optional<ArrayImage> blend;
    if (map) {
        blend = ViewArray(*map, "map");
        if (blend->channels != 1) throw py::value_error("map: expected an H x W grey array");
    }
    // The library images exist only inside the lambda, while FuseTwo runs without the GIL. The
    // result is a CImage returned by value, and ToArray runs after the lambda has returned.
    CImage result = WithoutGil([&] {
        const InputImage imageA = BorrowOrCopy(first), imageB = BorrowOrCopy(second);
        const InputImage blendMap = BorrowOrCopy(blend);
        // Whether FuseTwo gets a map depends only on blend. The name falls back to a's name when
        // there is no map.
        const NamedImage named{*blendMap, blend ? blend->name : first.name};
        return FuseTwo({*imageA, first.name}, {*imageB, second.name}, blend ? &named : nullptr, levels, negate);
    });
    return ToArray(std::move(result));
}

using Offsets = std::array<std::pair<double, double>, 4>;

// Checks levels and the offsets first, then compares each image with top_left, so all four share
// one geometry before any work starts.
py::array Stitch(const ImageArg& topLeft, const ImageArg& topRight, const ImageArg& bottomLeft,
                 const ImageArg& bottomRight, const Offsets& offsets, int levels) {
    RequireFusionLevels(levels, Front::Python);
    std::array<double, 8> xy;
    // The pairs are flattened to x0, y0, x1, y1, and so on. For example, offsets[2] = (10.5, 3)
    // fills xy[4] = 10.5 and xy[5] = 3.
    for (int k = 0; k < 4; ++k) std::tie(xy[2 * k], xy[2 * k + 1]) = offsets[k];
    RequireStitchOffsets(xy, Front::Python);
    const ArrayImage views[4] = {ViewArray(topLeft, "top_left"), ViewArray(topRight, "top_right"),
                                 ViewArray(bottomLeft, "bottom_left"), ViewArray(bottomRight, "bottom_right")};
    for (int k = 1; k < 4; ++k) RequireSameGeometry(views[0], views[k]);
    CImage result = WithoutGil([&] {
        const InputImage images[4] = {BorrowOrCopy(views[0]), BorrowOrCopy(views[1]), BorrowOrCopy(views[2]),
                                      BorrowOrCopy(views[3])};
        return StitchFour({NamedImage{*images[0], views[0].name}, NamedImage{*images[1], views[1].name},
                           NamedImage{*images[2], views[2].name}, NamedImage{*images[3], views[3].name}},
                          xy, levels);
    });
    return ToArray(std::move(result));
}

}  // namespace

// The docstring is built from the constants, so the stated limits follow kMaxFusionLevels and
// kNegateMinimumSide.
std::string FuseHelp() {
    const std::string negateSide = std::to_string(CFusion::kNegateMinimumSide);
    return "fuse(a, b, levels=6, map=None, negate=False) -> ndarray\n\n"
           "Fuses two images of one shape: the sharper detail wins at every pixel, through Laplacian\n"
           "pyramids of `levels` levels (1 to " + std::to_string(kMaxFusionLevels) +
           "; the images need more than 2**levels pixels both ways).\n"
           "map: an H x W uint8 blend map, 0 takes a, 255 takes b. negate: keep b's detail only where a\n"
           "has little of its own, without the low-pass content (images at least " + negateSide + " x " +
           negateSide + ").";
}

// Both functions default to 6 levels. Because signatures are disabled in Module.cpp, each
// docstring opens with its own Python signature.
void RegisterPyramidBindings(py::module_& module) {
    module.def("fuse", &Fuse, py::arg("a"), py::arg("b"), py::arg("levels") = 6, py::arg("map") = py::none(),
               py::arg("negate") = false,
               FuseHelp().c_str());
    module.def("stitch", &Stitch, py::arg("top_left"), py::arg("top_right"), py::arg("bottom_left"),
               py::arg("bottom_right"), py::arg("offsets"), py::arg("levels") = 6,
               "stitch(top_left, top_right, bottom_left, bottom_right, offsets, levels=6) -> ndarray\n\n"
               "Stitches four images of one shape into one twice as wide, the seams blended by the pyramids.\n"
               "offsets: four (x, y) placements in the order of the images. The upper half takes top_left's\n"
               "pixels up to its x offset and top_right's from its x offset on, the lower half likewise; each\n"
               "image's rows move up by its y offset - 150; rows no image reaches stay white.");
}

}  // namespace varnoth_py
