// holo4, holo2, glare_scores, edges: glare removal from four or two shots.
#include <pybind11/stl.h>

#include <algorithm>
#include <map>
#include <optional>
#include <utility>

#include "Arrays.h"
#include "Bindings.h"
#include "Calls.h"
#include "services/CaptureReportText.h"
#include "services/GlareMethods.h"
#include "services/HologramRules.h"

namespace varnoth_py {

namespace {

using Rows = std::optional<std::pair<int, int>>;

// A std::map keeps the names sorted. If two methods shared a name, the later description would
// win.
std::map<std::string, std::string> FourMethodTable() {
    std::map<std::string, std::string> table;
    for (const FourImageMethod& m : FourImageMethods()) table[m.name] = m.description;
    return table;
}

// Built the same way as the four-image table, from the two-image method list.
std::map<std::string, std::string> TwoMethodTable() {
    std::map<std::string, std::string> table;
    for (const TwoImageMethod& m : TwoImageMethods()) table[m.name] = m.description;
    return table;
}

// report=True asks for the capture report and masks=True for its masks too; only the methods
// that make one take them.
template <class Method>
void RequireReportingMethod(const Method& method, bool report, bool masks) {
    // masks without report is refused first, because the masks are carried only in the report.
    if (masks && !report) throw py::value_error("masks=True needs report=True (the masks come in the report)");
    // Without report, any method passes. With it, the method's own check rejects methods that make
    // no report.
    if (report) RequireReportingMethod(method, "report=True needs", Front::Python);
}

// (image, report dict): the dict is the JSON of the tool's --report, parsed, so both carry the
// same keys and the same numbers; with masks, "unrecoverable_mask" and "few_shots_mask" (H x W
// uint8, 255 where marked) are added.
py::object WithReport(py::array image, CaptureReport& report, bool masks) {
    // Runs after the GIL is back, as importing json and calling loads need it.
    py::dict dict = py::module_::import("json").attr("loads")(CaptureReportJson(report));
    if (masks) {
        // The masks are moved out of the report, so its mask images are left moved-from.
        dict["unrecoverable_mask"] = ToArray(std::move(report.unrecoverableMask));
        dict["few_shots_mask"] = ToArray(std::move(report.fewShotsMask));
    }
    return py::make_tuple(std::move(image), std::move(dict));
}

py::object Holo4(const ImageArg& top, const ImageArg& bottom, const ImageArg& left, const ImageArg& right,
                 const std::string& methodName, bool report, bool masks) {
    // The method name and the report flags are checked before any array is viewed.
    const FourImageMethod* method = &RequireFourImageMethod(methodName, Front::Python);
    RequireReportingMethod(*method, report, masks);
    const ArrayImage views[4] = {ViewArray(top, "top"), ViewArray(bottom, "bottom"), ViewArray(left, "left"),
                                 ViewArray(right, "right")};
    // Every shot is checked against the top shot, so all four share its geometry.
    for (int i = 1; i < 4; ++i) RequireSameGeometry(views[0], views[i], true);
    CaptureReport capture;
    // wantMasks must be set before the run, which fills the masks only when asked.
    capture.wantMasks = masks;
    CImage result = WithoutGil([&] {
        // The four inputs are made as colour images. shots keeps them alive while order points at
        // them.
        const InputImage shots[4] = {BorrowOrCopy(views[0], Depth::Colour), BorrowOrCopy(views[1], Depth::Colour),
                                     BorrowOrCopy(views[2], Depth::Colour), BorrowOrCopy(views[3], Depth::Colour)};
        const CImage* const order[4] = {&*shots[0], &*shots[1], &*shots[2], &*shots[3]};
        CImage composed;
        // The capture is passed only when a report was asked for. An empty refusal string means
        // the method succeeded.
        const std::string refusal = RunFourImageMethod(*method, order, composed, report ? &capture : nullptr);
        // The Refusal leaves the lambda after the GIL is taken back.
        if (!refusal.empty()) throw Refusal(refusal);
        return composed;
    });
    // Without report, only the array is returned; with report, the (image, dict) tuple built by
    // WithReport.
    return report ? WithReport(ToArray(std::move(result)), capture, masks) : ToArray(std::move(result));
}

// Both shots as 24-bit images of one size, as large as the two-image methods need.
std::pair<ArrayImage, ArrayImage> ViewPair(const ImageArg& image1, const ImageArg& image2) {
    // Both views are checked for equal geometry and for the two-shot minimum size before any
    // method runs.
    ArrayImage a = ViewArray(image1, "img1"), b = ViewArray(image2, "img2");
    RequireSameGeometry(a, b, true);
    RequireTwoShotSize(a.width, a.height);
    return {a, b};
}

std::pair<int, int> CheckRows(const Rows& rows, int height) {
    // Without rows the whole height is used. For example, height 800 gives (0, 800).
    if (!rows) return {0, height};
    RequireRows(rows->first, rows->second, height, Front::Python);
    return *rows;
}

py::object Holo2(const ImageArg& image1, const ImageArg& image2, const std::string& methodName, const Rows& rows,
                 bool report, bool masks) {
    const TwoImageMethod* method = &RequireTwoImageMethod(methodName, Front::Python);
    RequireReportingMethod(*method, report, masks);
    const auto [a, b] = ViewPair(image1, image2);
    // rows is checked against the height of img1, which equals img2's after ViewPair.
    const auto [top, bottom] = CheckRows(rows, a.height);
    CaptureReport capture;
    capture.wantMasks = masks;
    // In C++17, lambdas cannot capture structured bindings directly, so each one is captured again
    // under its own name.
    CImage result = WithoutGil([&, &a = a, &b = b, top = top, bottom = bottom] {
        // Copies: the method leaves its result in the first shot and may change the second.
        CImage first = ToCImage(a, Depth::Colour), second = ToCImage(b, Depth::Colour);
        const std::string refusal =
            RunTwoImageMethod(*method, first, second, top, bottom, report ? &capture : nullptr);
        if (!refusal.empty()) throw Refusal(refusal);
        // The two-image method leaves its result in the first copy, which is returned.
        return first;
    });
    return report ? WithReport(ToArray(std::move(result)), capture, masks) : ToArray(std::move(result));
}

std::pair<int, int> GlareScores(const ImageArg& image1, const ImageArg& image2, const Rows& rows) {
    const auto [a, b] = ViewPair(image1, image2);
    const auto [top, bottom] = CheckRows(rows, a.height);
    // Returns the pair as the detect method scores it, computed without the GIL.
    return WithoutGil([&, &a = a, &b = b, top = top, bottom = bottom] {
        return TwoShotGlareScores(*BorrowOrCopy(a, Depth::Colour), *BorrowOrCopy(b, Depth::Colour), top, bottom);
    });
}

std::pair<py::array, py::array> Edges(const ImageArg& image1, const ImageArg& image2, int threshold, int border,
                                      const std::string& direction) {
    // The options are checked before the images, so a bad direction or threshold is reported
    // first.
    const EdgeOptions options{threshold, border, direction};
    RequireEdgeOptions(options, Front::Python);
    const auto [a, b] = ViewPair(image1, image2);
    std::pair<CImage, CImage> masks = WithoutGil([&, &a = a, &b = b] {
        CImage first = ToCImage(a, Depth::Colour), second = ToCImage(b, Depth::Colour);
        // MapEdges works on colour copies, so the caller's arrays are not changed.
        return MapEdges(first, second, options, Front::Python);
    });
    return {ToArray(std::move(masks.first)), ToArray(std::move(masks.second))};
}

}  // namespace

// Shared by the holo4 and holo2 docstrings and appended to each.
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
    // The method list is read at registration, so help(holo4) names each method with its
    // description.
    for (const FourImageMethod& m : FourImageMethods()) fourHelp += std::string("\n  ") + m.name + ": " + m.description;
    module.def("holo4", &Holo4, py::arg("top"), py::arg("bottom"), py::arg("left"), py::arg("right"),
               py::arg("method") = "pyramid", py::arg("report") = false, py::arg("masks") = false, fourHelp.c_str());

    // The minimum size in the text comes from kMinTwoShotSide, so the help shows the same number
    // RequireTwoShotSize checks.
    std::string twoHelp =
        "holo2(img1, img2, method='detect', rows=None, report=False, masks=False) -> ndarray\n\n"
        "Removes the glare from two aligned shots of one size (at least " + std::to_string(kMinTwoShotSide) + " x " +
        std::to_string(kMinTwoShotSide) + ") taken under different light.\n"
        "rows=(top, bottom) limits the document rows (default the whole height).\n" +
        std::string(kReportHelp) + "\nMethods:";
    for (const TwoImageMethod& m : TwoImageMethods()) twoHelp += std::string("\n  ") + m.name + ": " + m.description;
    module.def("holo2", &Holo2, py::arg("img1"), py::arg("img2"), py::arg("method") = "detect",
               py::arg("rows") = py::none(), py::arg("report") = false, py::arg("masks") = false, twoHelp.c_str());

    module.def("glare_scores", &GlareScores, py::arg("img1"), py::arg("img2"), py::arg("rows") = py::none(),
               "glare_scores(img1, img2, rows=None) -> (score1, score2)\n\n"
               "The glare of each shot as the detect method measures it (the lower one is repaired).");
    // A default-constructed EdgeOptions supplies both the docstring numbers and the argument
    // defaults, so the two always agree.
    const EdgeOptions defaults;
    const std::string edgesHelp =
        "edges(img1, img2, threshold=" + std::to_string(defaults.threshold) + ", border=" +
        std::to_string(defaults.border) + ", direction='" + defaults.direction +
        "') -> (mask1, mask2)\n\n"
        "Edge masks of the edges only one shot shows: per channel 250 on a rising and 200 on a falling\n"
        "edge the other shot lacks. An edge: one shot's gradient beyond 2 * threshold while the other's\n"
        "stays within threshold. direction: 'h', 'v' or 'both' (vertical after horizontal).";
    module.def("edges", &Edges, py::arg("img1"), py::arg("img2"), py::arg("threshold") = defaults.threshold,
               py::arg("border") = defaults.border, py::arg("direction") = defaults.direction, edgesHelp.c_str());
    // Exposes the same tables the help texts list, as name-to-description dicts.
    module.def("holo4_methods", &FourMethodTable,
               "holo4_methods() -> dict\n\nThe four-image methods by name, with their descriptions.");
    module.def("holo2_methods", &TwoMethodTable,
               "holo2_methods() -> dict\n\nThe two-image methods by name, with their descriptions.");
}

}  // namespace varnoth_py
