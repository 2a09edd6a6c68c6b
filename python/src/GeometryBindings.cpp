// warp_affine, warp_radial, seam, hills: geometric correction and the three-level threshold.
#include <pybind11/stl.h>

#include <algorithm>
#include <array>
#include <optional>
#include <utility>
#include <vector>

#include "Arrays.h"
#include "Bindings.h"
#include "Calls.h"
#include "geometry/Geometry.h"
#include "services/WarpRules.h"

namespace varnoth_py {

namespace {

// RequireFloats checks the doubles against float under the given keyword. The copy then fills the
// fixed array in order.
template <size_t N>
std::array<float, N> Floats(const std::array<double, N>& values, const char* keyword) {
    const std::vector<float> floats = RequireFloats({values.begin(), values.end()}, keyword, Front::Python);
    std::array<float, N> out{};
    std::copy(floats.begin(), floats.end(), out.begin());
    return out;
}

// The matrix and shift are converted and checked before the image is viewed or the GIL released.
py::object WarpAffineCall(const ImageArg& image, const std::array<double, 6>& matrix, bool fit,
                          const std::optional<std::array<double, 2>>& shift, bool returnCorners) {
    // Both the matrix and the shift are checked under the keyword name the caller used.
    const std::array<float, 6> m = Floats(matrix, "matrix");
    std::optional<SPoint> shiftPoint;
    if (shift) {
        const std::array<float, 2> xy = Floats(*shift, "shift");
        shiftPoint = SPoint(xy[0], xy[1]);
    }
    const ArrayImage view = ViewArray(image, "image");
    // Filled by WarpAffine inside the lambda and read only after it returns, so it is declared
    // outside.
    std::array<CPoint, 4> corners;
    CImage result = WithoutGil([&] {
        const InputImage input = BorrowOrCopy(view);
        const CImage& src = *input;
        // With fit, the output size the matrix implies is checked first. Without fit, the output
        // keeps the input's size.
        if (fit) RequireFittedWarpSize({m.begin(), m.end()}, src, "matrix with fit=True");
        // dst takes the input's width, height and bit count. WarpAffine writes into it.
        CImage dst(src.GetWidth(), src.GetHeight(), src.GetBitCount());
        // The capture is opened before the warp, so RefuseFromTrace receives what the library
        // traced during the call along with the given message.
        imagelib::TraceCapture capture;
        if (!WarpAffine(m.data(), src, dst, fit, shiftPoint ? &*shiftPoint : nullptr, corners.data()))
            RefuseFromTrace(capture, "the map cannot be applied (singular with fit, or the output window is empty)");
        return dst;
    });
    py::array warped = ToArray(std::move(result));
    // Without return_corners the bare array is returned; with it, an (array, corners) tuple.
    if (!returnCorners) return warped;
    py::list points;
    // The corners are listed in the order WarpAffine wrote them.
    for (const CPoint& c : corners) points.append(py::make_tuple(c.x, c.y));
    return py::make_tuple(warped, points);
}

py::array WarpRadialCall(const ImageArg& image, const std::array<double, 3>& k, const std::array<double, 2>& centre,
                         const std::optional<std::pair<int, int>>& scale) {
    // The three coefficients and the centre are packed into one five-float parameter block, in the
    // order k1, k2, k3, cx, cy.
    const std::array<float, 3> kf = Floats(k, "k");
    const std::array<float, 2> cf = Floats(centre, "centre");
    const float p[5] = {kf[0], kf[1], kf[2], cf[0], cf[1]};
    // The scale is checked only when given; otherwise the output keeps the input's size.
    if (scale) RequireWarpScale(scale->first, scale->second, Front::Python);
    const ArrayImage view = ViewArray(image, "image");
    CImage result = WithoutGil([&] {
        const InputImage input = BorrowOrCopy(view);
        const CImage& src = *input;
        CImage dst;
        imagelib::TraceCapture capture;
        // The two branches differ only in output size and warp function: the input's size with
        // WarpRadial, or scale's (width, height) with WarpRadialAndScale.
        if (!scale) {
            dst.Reallocate(src.GetWidth(), src.GetHeight(), src.GetBitCount(), 0);
            if (!WarpRadial(p, src, dst)) RefuseFromTrace(capture, "the image cannot be warped");
        } else {
            dst.Reallocate(scale->first, scale->second, src.GetBitCount(), 0);
            if (!WarpRadialAndScale(p, src, dst)) RefuseFromTrace(capture, "the image cannot be warped");
        }
        return dst;
    });
    return ToArray(std::move(result));
}

// The curve, the columns and the angle are all checked before the image is viewed.
py::array Seam(const ImageArg& image, const std::array<double, 3>& curve, const std::pair<double, double>& columns,
               double angle) {
    const std::array<float, 3> q = Floats(curve, "curve");
    RequireSeamColumns(columns.first, columns.second, Front::Python);
    RequireFiniteAngle(angle, Front::Python);
    const ArrayImage view = ViewArray(image, "image");
    CImage result = WithoutGil([&] {
        const InputImage input = BorrowOrCopy(view);
        const CImage& src = *input;
        CImage dst;
        imagelib::TraceCapture capture;
        DualCMOSFixAlongCurve(src, dst, static_cast<float>(angle), 0.0f, q.data(),
                              SPoint(static_cast<float>(columns.first), static_cast<float>(columns.second)));
        // Failure is detected by an empty output rather than by a return value.
        if (dst.IsEmpty()) RefuseFromTrace(capture, "the seam could not be straightened");
        return dst;
    });
    return ToArray(std::move(result));
}

// The image is converted into a grey copy that is then thresholded in place and returned.
py::array Hills(const ImageArg& image, int threshold) {
    const ArrayImage view = ViewArray(image, "image");
    CImage result = WithoutGil([&] {
        CImage grey = ToCImage(view, Depth::Grey);
        HillsVallysThreshold(grey, threshold);
        return grey;
    });
    return ToArray(std::move(result));
}

}  // namespace

void RegisterGeometryBindings(py::module_& module) {
    // fit, shift and return_corners all have defaults, so warp_affine(image, matrix) returns just
    // the array.
    module.def("warp_affine", &WarpAffineCall, py::arg("image"), py::arg("matrix"), py::arg("fit") = false,
               py::arg("shift") = py::none(), py::arg("return_corners") = false,
               "warp_affine(image, matrix, fit=False, shift=None, return_corners=False) -> ndarray\n\n"
               "Resamples through the affine map matrix = (a0, ..., a5): output pixel (X, Y) reads source\n"
               "position (a0*X + a1*Y + a2, a3*X + a4*Y + a5), bilinear; bytes are capped at 254. Without fit\n"
               "the output has the input's shape and pixels whose source lies outside stay black; with fit it\n"
               "holds the whole transformed image. shift=(x, y): the fraction moves the sampling, a negative\n"
               "whole part moves the content right / down. return_corners: also return where the input's\n"
               "corners land (top-left, top-right, bottom-right, bottom-left), as (image, corners).");
    module.def("warp_radial", &WarpRadialCall, py::arg("image"), py::arg("k"),
               py::arg("centre") = std::array<double, 2>{0.0, 0.0}, py::arg("scale") = py::none(),
               "warp_radial(image, k, centre=(0.0, 0.0), scale=None) -> ndarray\n\n"
               "Corrects radial lens distortion f(r^2) = k1*r^2 + k2*r^4 + k3*r^6 about centre, in coordinates\n"
               "running from -1 to +1 across the image. Without scale every source pixel is moved forward\n"
               "(white where none lands); scale=(width, height) samples the output backward, bilinear.");
    // angle defaults to 0.0, so without it the seam is straightened and then only turned a
    // quarter.
    module.def("seam", &Seam, py::arg("image"), py::arg("curve"), py::arg("columns"), py::arg("angle") = 0.0,
               "seam(image, curve, columns, angle=0.0) -> ndarray\n\n"
               "Straightens the join of a two-sensor scan along y = q0*x^2 + q1*x + q2 (curve = (q0, q1, q2))\n"
               "measured over columns = (x0, x1), then rotates by angle degrees counter-clockwise and turns\n"
               "the result a quarter clockwise.");
    // threshold has no default and must always be given.
    module.def("hills", &Hills, py::arg("image"), py::arg("threshold"),
               "hills(image, threshold) -> ndarray\n\n"
               "Three-level rendering (H x W grey), row by row: 200 after a strong rising edge, 0 after a\n"
               "strong falling edge, 100 before the first and from the last edge; an edge's derivative exceeds\n"
               "threshold. A colour image is converted to grey first.");
}

}  // namespace varnoth_py
