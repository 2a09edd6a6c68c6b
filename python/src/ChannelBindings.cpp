// ir, match_channels: the synthetic infrared picture and the alignment of colour planes.
#include <pybind11/stl.h>

#include <optional>
#include <vector>

#include "Arrays.h"
#include "Bindings.h"
#include "Calls.h"
#include "services/ImageOperations.h"

namespace varnoth_py {

namespace {

using Planes = std::optional<std::vector<ImageArg>>;

// Plane 0 = red, 1 = green, 2 = blue of a colour image, or three grey arrays of one size.
struct PlaneViews {
    // Set only when a colour image was given, and grey then stays empty; otherwise grey holds
    // exactly three views.
    std::optional<ArrayImage> colour;
    std::vector<ArrayImage> grey;
};

// Runs with the GIL held, since it raises Python errors. Exactly one of image and planes may be
// given, so a call with both, or with neither, is refused before any array is read.
PlaneViews ViewPlanes(const std::optional<ImageArg>& image, const Planes& planes) {
    // Comparing the two has_value results catches both wrong cases in one test.
    if (image.has_value() == planes.has_value()) throw py::value_error("give either image or planes=(p0, p1, p2)");
    PlaneViews views;
    if (image) {
        views.colour = ViewArray(*image, "image");
        if (views.colour->channels != 3) throw py::value_error("image: expected an H x W x 3 colour array");
        return views;
    }
    // The count is checked before the loop, which indexes the first three entries.
    if (planes->size() != 3) throw py::value_error("planes: expected three grey arrays");
    for (size_t i = 0; i < 3; ++i) {
        views.grey.push_back(ViewArray((*planes)[i], "planes[" + std::to_string(i) + "]"));
        if (views.grey.back().channels != 1)
            throw py::value_error(views.grey.back().name + ": expected an H x W grey array");
        // Each later plane is checked against plane 0, so all three share plane 0's geometry.
        if (i > 0) RequireSameGeometry(views.grey[0], views.grey[i]);
    }
    return views;
}

// Three consecutive grey images, as CCheatIR takes them. Call without the GIL.
std::vector<CImage> MakePlanes(const PlaneViews& views) {
    // Three empty images, each filled below from the grey views or from one channel of the colour
    // view.
    std::vector<CImage> planes(3);
    if (!views.colour) {
        for (int i = 0; i < 3; ++i) planes[i] = ToCImage(views.grey[i]);
        return planes;
    }
    const ArrayImage& colour = *views.colour;
    for (int i = 0; i < 3; ++i) {
        // The view is copied and then shifted by channel strides. For i = 0 it starts two strides
        // in, at the red byte; for i = 2 it starts at the first byte, the blue one.
        ArrayImage channel = colour;  // plane i is byte 2 - i of a B, G, R pixel
        channel.data += (2 - i) * colour.channelStride;
        channel.channels = 1;
        channel.libraryImage = nullptr;  // one plane is not the whole image
        planes[i] = ToCImage(channel);
    }
    return planes;
}

// Arguments are checked with the GIL held. The planes are built and the infrared image computed
// without it, and the array is made once the GIL is back.
py::array Ir(const std::optional<ImageArg>& image, const Planes& planeArrays) {
    const PlaneViews views = ViewPlanes(image, planeArrays);
    CImage result = WithoutGil([&] {
        // The vector lives only inside the lambda; MakeInfrared receives a pointer to its three
        // consecutive images.
        std::vector<CImage> planes = MakePlanes(views);
        return MakeInfrared(planes.data());
    });
    return ToArray(std::move(result));
}

// Turns a missing offset into None; otherwise gives a dict with dx and dy.
py::object Offset(const std::optional<CPoint>& offset) {
    if (!offset) return py::none();
    py::dict d;
    d["dx"] = offset->x;
    d["dy"] = offset->y;
    return d;
}

// Builds one dict per graded segment, in the order MatchPlanes returns them.
py::list MatchChannels(const std::optional<ImageArg>& image, const Planes& planeArrays) {
    const PlaneViews views = ViewPlanes(image, planeArrays);
    const std::vector<SSegmentGrades> grades = WithoutGil([&] {
        std::vector<CImage> planes = MakePlanes(views);
        return MatchPlanes(planes.data());
    });
    py::list segments;
    for (const SSegmentGrades& g : grades) {
        py::dict s;
        s["left"] = g.rect.left;
        s["top"] = g.rect.top;
        s["right"] = g.rect.right;
        s["bottom"] = g.rect.bottom;
        s["points"] = g.pointCount;
        s["clipped"] = g.clipped;
        // Only two offsets are graded, since plane 1 is the reference. Index 0 belongs to plane 0
        // and index 1 to plane 2.
        s["plane0"] = Offset(g.BestOffset(0));
        s["plane2"] = Offset(g.BestOffset(1));
        segments.append(std::move(s));
    }
    return segments;
}

}  // namespace

// Both functions take image positionally and planes only as a keyword.
void RegisterChannelBindings(py::module_& module) {
    module.def("ir", &Ir, py::arg("image") = py::none(), py::kw_only(), py::arg("planes") = py::none(),
               "ir(image=None, *, planes=None) -> ndarray\n\n"
               "Synthetic infrared picture (H x W grey): plane 0 with its small features that are dark in planes\n"
               "0 and 1 darkened further. A colour image gives plane 0 = red, 1 = green, 2 = blue; planes takes\n"
               "three H x W grey arrays of one size instead.");
    module.def("match_channels", &MatchChannels, py::arg("image") = py::none(), py::kw_only(),
               py::arg("planes") = py::none(),
               "match_channels(image=None, *, planes=None) -> list of dict\n\n"
               "How well planes 0 and 2 line up with plane 1, per dark stroke segment of plane 1 (planes as in\n"
               "ir). Each dict holds the segment's inclusive box (left, top, right, bottom), its number of\n"
               "sampled points, clipped (a point lay less than 12 pixels from the border), and plane0, plane2:\n"
               "{'dx': ..., 'dy': ...}, the offset at which that plane best matches plane 1, or None when a\n"
               "point was clipped or nothing was graded.");
}

}  // namespace varnoth_py
