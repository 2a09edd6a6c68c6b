// holo4, holo2, glare_scores, edges: glare removal from four or two shots.
#include <pybind11/stl.h>

#include <algorithm>
#include <map>
#include <optional>
#include <utility>

#include "Arrays.h"
#include "Bindings.h"
#include "Calls.h"
#include "varnoth/CaptureReportText.h"
#include "varnoth/FourImageMethods.h"
#include "varnoth/MethodCalls.h"
#include "varnoth/TwoImageMethods.h"

namespace varnoth_py {

namespace {

using Rows = std::optional<std::pair<int, int>>;

std::map<std::string, std::string> FourMethodTable() {
    std::map<std::string, std::string> table;
    for (const FourImageMethod& m : FourImageMethods()) table[m.name] = m.description;
    return table;
}

std::map<std::string, std::string> TwoMethodTable() {
    std::map<std::string, std::string> table;
    for (const TwoImageMethod& m : TwoImageMethods()) table[m.name] = m.description;
    return table;
}

// report=True asks for the capture report and masks=True for its masks too; only the methods
// that make one take them.
template <class Method>
void RequireReportingMethod(const Method& method, bool report, bool masks) {
    if (masks && !report) throw py::value_error("masks=True needs report=True (the masks come in the report)");
    if (report && !MakesCaptureReport(method))
        throw py::value_error(std::string("report=True needs method='") + kReportingMethod + "' (got '" + method.name +
                              "': it keeps no record of what it could not recover)");
}

// (image, report dict): the dict is the JSON of the tool's --report, parsed, so both carry the
// same keys and the same numbers; with masks, "unrecoverable_mask" and "few_shots_mask" (H x W
// uint8, 255 where marked) are added.
py::object WithReport(py::array image, const CaptureReport& report, bool masks) {
    py::dict dict = py::module_::import("json").attr("loads")(CaptureReportJson(report));
    if (masks) {
        dict["unrecoverable_mask"] = ToArray(report.unrecoverableMask);
        dict["few_shots_mask"] = ToArray(report.fewShotsMask);
    }
    return py::make_tuple(std::move(image), std::move(dict));
}

py::object Holo4(const ImageArg& top, const ImageArg& bottom, const ImageArg& left, const ImageArg& right,
                 const std::string& methodName, bool report, bool masks) {
    const FourImageMethod* method = FindFourImageMethod(methodName);
    if (!method) throw py::value_error("unknown method '" + methodName + "' (use " + FourImageMethodNames() + ")");
    RequireReportingMethod(*method, report, masks);
    const ArrayImage views[4] = {ViewArray(top, "top"), ViewArray(bottom, "bottom"), ViewArray(left, "left"),
                                 ViewArray(right, "right")};
    for (int i = 1; i < 4; ++i) RequireSameGeometry(views[0], views[i], true);
    CaptureReport capture;
    capture.wantMasks = masks;
    CImage result = WithoutGil([&] {
        CImage shots[4];
        for (int i = 0; i < 4; ++i) shots[i] = ToCImage(views[i], Depth::Colour);
        const CImage* const order[4] = {&shots[0], &shots[1], &shots[2], &shots[3]};
        CImage composed;
        const std::string refusal = RunFourImageMethod(*method, order, composed, report ? &capture : nullptr);
        if (!refusal.empty()) throw std::invalid_argument(refusal);
        return composed;
    });
    return report ? WithReport(ToArray(result), capture, masks) : ToArray(result);
}

// Both shots as 24-bit images of one size, as large as the two-image methods need.
std::pair<ArrayImage, ArrayImage> ViewPair(const ImageArg& image1, const ImageArg& image2) {
    ArrayImage a = ViewArray(image1, "img1"), b = ViewArray(image2, "img2");
    RequireSameGeometry(a, b, true);
    const std::string tooSmall = TwoShotSizeRefusal(a.width, a.height);
    if (!tooSmall.empty()) throw py::value_error(tooSmall);
    return {a, b};
}

std::pair<int, int> CheckRows(const Rows& rows, int height) {
    if (!rows) return {0, height};
    const auto [top, bottom] = *rows;
    if (top < 0 || bottom > height || top >= bottom)
        throw py::value_error("rows must satisfy 0 <= top < bottom <= " + std::to_string(height));
    return *rows;
}

py::object Holo2(const ImageArg& image1, const ImageArg& image2, const std::string& methodName, const Rows& rows,
                 bool report, bool masks) {
    const TwoImageMethod* method = FindTwoImageMethod(methodName);
    if (!method) throw py::value_error("unknown method '" + methodName + "' (use " + TwoImageMethodNames() + ")");
    RequireReportingMethod(*method, report, masks);
    const auto [a, b] = ViewPair(image1, image2);
    const auto [top, bottom] = CheckRows(rows, a.height);
    CaptureReport capture;
    capture.wantMasks = masks;
    CImage result = WithoutGil([&, &a = a, &b = b, top = top, bottom = bottom] {
        CImage first = ToCImage(a, Depth::Colour), second = ToCImage(b, Depth::Colour);
        const std::string refusal =
            RunTwoImageMethod(*method, first, second, top, bottom, report ? &capture : nullptr);
        if (!refusal.empty()) throw std::invalid_argument(refusal);
        return first;
    });
    return report ? WithReport(ToArray(result), capture, masks) : ToArray(result);
}

std::pair<int, int> GlareScores(const ImageArg& image1, const ImageArg& image2, const Rows& rows) {
    const auto [a, b] = ViewPair(image1, image2);
    const auto [top, bottom] = CheckRows(rows, a.height);
    return WithoutGil([&, &a = a, &b = b, top = top, bottom = bottom] {
        const CImage first = ToCImage(a, Depth::Colour), second = ToCImage(b, Depth::Colour);
        CHologramsRemove scorer;
        int score1 = 0, score2 = 0;
        TwoImageGlareScores(scorer, first, second, top, bottom, score1, score2);
        return std::make_pair(score1, score2);
    });
}

std::pair<py::array, py::array> Edges(const ImageArg& image1, const ImageArg& image2, int threshold, int border,
                                      const std::string& direction) {
    if (direction != "h" && direction != "v" && direction != "both")
        throw py::value_error("direction must be 'h', 'v' or 'both' (got '" + direction + "')");
    if (border < 6) throw py::value_error("border must be at least 6, the reach of the vertical gradient");
    if (threshold < 0 || threshold > 255)
        throw py::value_error("threshold must be 0 to 255 (gradients are bytes centred on 128)");
    const auto [a, b] = ViewPair(image1, image2);
    if (2 * static_cast<long long>(border) >= std::min(a.width, a.height))
        throw py::value_error("border leaves nothing of the shots to compare");
    std::pair<CImage, CImage> masks = WithoutGil([&, &a = a, &b = b] {
        CImage first = ToCImage(a, Depth::Colour), second = ToCImage(b, Depth::Colour);
        CHologramsRemove remover;
        CImage h1, v1, h2, v2;
        remover.GradImg_24(first, h1, v1, border);
        remover.GradImg_24(second, h2, v2, border);
        CImage edges1(a.width, a.height, 24), edges2(a.width, a.height, 24);
        if (direction != "v") remover.MapHologramsEdges_24(h1, h2, edges1, edges2, border, threshold);
        if (direction != "h") remover.MapHologramsEdges_24(v1, v2, edges1, edges2, border, threshold);
        return std::make_pair(std::move(edges1), std::move(edges2));
    });
    return {ToArray(masks.first), ToArray(masks.second)};
}

}  // namespace

constexpr const char* kReportHelp =
    "report=True (method='robust' only) returns (image, report): the capture report as the tool's --report\n"
    "writes it, a dict with verdict ('ok', 'check' or 'rescan'), width, height, glare_share,\n"
    "unrecoverable_share, clipped_everywhere_share, largest_unrecoverable {x, y, width, height, area},\n"
    "unrecoverable_regions, noise_levels and shots: one {shift_x, shift_y, turn_degrees, gain_low, gain_high}\n"
    "a shot. masks=True adds unrecoverable_mask and few_shots_mask, H x W uint8 arrays, 255 where marked.";

void RegisterHologramBindings(py::module_& module) {
    std::string fourHelp =
        "holo4(top, bottom, left, right, method='pyramid', report=False, masks=False) -> ndarray\n\n"
        "One glare-free colour image from four shots of one size lit from the top, bottom, left and right\n"
        "(grey shots are spread to B = G = R). The pyramid methods need at least 65 x 65 pixels.\n" +
        std::string(kReportHelp) + "\nMethods:";
    for (const FourImageMethod& m : FourImageMethods()) fourHelp += std::string("\n  ") + m.name + ": " + m.description;
    module.def("holo4", &Holo4, py::arg("top"), py::arg("bottom"), py::arg("left"), py::arg("right"),
               py::arg("method") = "pyramid", py::arg("report") = false, py::arg("masks") = false, fourHelp.c_str());

    std::string twoHelp =
        "holo2(img1, img2, method='detect', rows=None, report=False, masks=False) -> ndarray\n\n"
        "Removes the glare from two aligned shots of one size (at least 16 x 16) taken under different light.\n"
        "rows=(top, bottom) limits the document rows (default the whole height).\n" +
        std::string(kReportHelp) + "\nMethods:";
    for (const TwoImageMethod& m : TwoImageMethods()) twoHelp += std::string("\n  ") + m.name + ": " + m.description;
    module.def("holo2", &Holo2, py::arg("img1"), py::arg("img2"), py::arg("method") = "detect",
               py::arg("rows") = py::none(), py::arg("report") = false, py::arg("masks") = false, twoHelp.c_str());

    module.def("glare_scores", &GlareScores, py::arg("img1"), py::arg("img2"), py::arg("rows") = py::none(),
               "glare_scores(img1, img2, rows=None) -> (score1, score2)\n\n"
               "The glare of each shot as the detect method measures it (the lower one is repaired).");
    module.def("edges", &Edges, py::arg("img1"), py::arg("img2"), py::arg("threshold") = 10, py::arg("border") = 6,
               py::arg("direction") = "both",
               "edges(img1, img2, threshold=10, border=6, direction='both') -> (mask1, mask2)\n\n"
               "Edge masks of the edges only one shot shows: per channel 250 on a rising and 200 on a falling\n"
               "edge the other shot lacks. An edge: one shot's gradient beyond 2 * threshold while the other's\n"
               "stays within threshold. direction: 'h', 'v' or 'both' (vertical after horizontal).");
    module.def("holo4_methods", &FourMethodTable,
               "holo4_methods() -> dict\n\nThe four-image methods by name, with their descriptions.");
    module.def("holo2_methods", &TwoMethodTable,
               "holo2_methods() -> dict\n\nThe two-image methods by name, with their descriptions.");
}

}  // namespace varnoth_py
