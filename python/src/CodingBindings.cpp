// correlate, huffman: correspondence tables between two images and Huffman codes.
#include <pybind11/stl.h>

#include <algorithm>
#include <climits>
#include <optional>
#include <utility>
#include <vector>

#include "Arrays.h"
#include "Bindings.h"
#include "Calls.h"
#include "coding/CorresTable.h"
#include "coding/Huffman.h"
#include "varnoth/CodeWords.h"

namespace varnoth_py {

namespace {

// The ranges the tool accepts: a search radius of 100 already makes a 201 x 201 table.
constexpr int kMaxRadius = 100;
constexpr int kMaxWindow = 1000;

py::dict Correlate(const ImageArg& a, const ImageArg& b, std::pair<int, int> point, std::pair<int, int> shift,
                   int radius, int window) {
    if (radius < 0 || radius > kMaxRadius) throw py::value_error("radius must be 0 to 100");
    if (window < 0 || window > kMaxWindow) throw py::value_error("window must be 0 to 1000");
    const ArrayImage first = ViewArray(a, "a"), second = ViewArray(b, "b");
    const long long cx = static_cast<long long>(point.first) + shift.first;
    const long long cy = static_cast<long long>(point.second) + shift.second;
    if (cx < INT_MIN || cx > INT_MAX || cy < INT_MIN || cy > INT_MAX)
        throw py::value_error("point + shift must stay within 32-bit integers");
    const int side = 2 * radius + 1;
    std::vector<float> entries = WithoutGil([&] {
        CImage imageA = ToCImage(first, Depth::Grey), imageB = ToCImage(second, Depth::Grey);
        CCorresTable table(radius, window);
        table.BuildTable(imageA, imageB, CPoint(point.first, point.second), CPoint(shift.first, shift.second));
        if (!table.IsBuilt())
            throw std::invalid_argument("the window of half-size " + std::to_string(window) +
                                        " around point + shift = (" + std::to_string(cx) + "," + std::to_string(cy) +
                                        ") does not fit in a (" + std::to_string(first.width) + "x" +
                                        std::to_string(first.height) + ")");
        std::vector<float> values(static_cast<size_t>(side) * side);
        for (int i = 0; i < side * side; ++i) values[i] = table.GetTable(i);
        return values;
    });
    // The computed entries are packed row by row over the search area clipped by b.
    const int uLo = static_cast<int>(std::max<long long>(cx - radius, 0));
    const int uHi = static_cast<int>(std::min<long long>(cx + radius, second.width - 1));
    const int vLo = static_cast<int>(std::max<long long>(cy - radius, 0));
    const int vHi = static_cast<int>(std::min<long long>(cy + radius, second.height - 1));
    const int columns = std::max(uHi - uLo + 1, 0), rows = std::max(vHi - vLo + 1, 0);
    py::array_t<float> table({side, side});
    std::copy(entries.begin(), entries.end(), table.mutable_data());
    py::array_t<float> weights({rows, columns});
    std::copy(entries.begin(), entries.begin() + static_cast<ptrdiff_t>(rows) * columns, weights.mutable_data());
    py::dict result;
    result["table"] = table;
    result["weights"] = weights;
    result["centre"] = py::make_tuple(cx, cy);
    result["origin"] = py::make_tuple(uLo - cx, vLo - cy);
    if (rows * columns > 0) {
        const int best =
            static_cast<int>(std::max_element(entries.begin(), entries.begin() + rows * columns) - entries.begin());
        result["best"] = py::make_tuple(uLo + best % columns - point.first, vLo + best / columns - point.second);
        result["best_weight"] = entries[best];
    } else {
        result["best"] = py::none();
        result["best_weight"] = py::none();
    }
    return result;
}

std::vector<int> ByteHistogram(const ArrayImage& view) { return PixelByteHistogram(ToCImage(view)); }

py::list Huffman(const std::optional<std::vector<long long>>& histogram, const std::optional<ImageArg>& image) {
    if (histogram.has_value() == image.has_value()) throw py::value_error("give either histogram or image");
    std::vector<int> frequencies;
    std::optional<ArrayImage> view;
    if (histogram) {
        if (histogram->empty()) throw py::value_error("histogram: no frequencies");
        for (long long f : *histogram) {
            if (f < INT_MIN || f > INT_MAX) throw py::value_error("histogram: frequencies must be 32-bit integers");
            frequencies.push_back(static_cast<int>(f));
        }
    } else {
        view = ViewArray(*image, "image");
    }
    const std::vector<SHuffmanCode> codes = WithoutGil([&] {
        if (view) frequencies = ByteHistogram(*view);
        CHuffman huffman;
        imagelib::TraceCapture capture;
        if (!huffman.CodeBuild(frequencies.data(), static_cast<int>(frequencies.size())))
            Refuse(capture, "the codes cannot be built");
        return std::vector<SHuffmanCode>(huffman.GetCodes(), huffman.GetCodes() + huffman.GetSymbolCount());
    });
    py::list table;
    for (size_t i = 0; i < codes.size(); ++i) {
        if (codes[i].symbol < 0) continue;
        py::dict entry;
        entry["symbol"] = i;
        entry["count"] = frequencies[i];
        entry["length"] = CodeLength(codes[i].code);
        entry["code"] = CodeWord(codes[i].code);
        table.append(std::move(entry));
    }
    return table;
}

}  // namespace

void RegisterCodingBindings(py::module_& module) {
    module.def("correlate", &Correlate, py::arg("a"), py::arg("b"), py::arg("point"),
               py::arg("shift") = std::make_pair(0, 0), py::arg("radius") = 10, py::arg("window") = 7,
               "correlate(a, b, point, shift=(0, 0), radius=10, window=7) -> dict\n\n"
               "Correlation weights of the window of half-size `window` around point (x, y) in a against the\n"
               "windows around every point within `radius` of point + shift in b (both read as grey).\n"
               "Returns: table, the library's (2r+1) x (2r+1) float32 entries in its order; weights, the\n"
               "computed entries as rows x columns over the search area clipped by b; origin, the offset of\n"
               "weights[0, 0] from centre = point + shift; best, the displacement (dx, dy) from point of the\n"
               "highest weight, and best_weight (None both when the area lies outside b).");
    module.def("huffman", &Huffman, py::kw_only(), py::arg("histogram") = py::none(), py::arg("image") = py::none(),
               "huffman(*, histogram=None, image=None) -> list of dict\n\n"
               "Huffman codes for a histogram (one frequency per symbol; below 1: absent) or for the pixel\n"
               "bytes of an image. One dict per symbol that occurs: symbol, count, length and code, the code\n"
               "word as a string of '0' and '1' (empty for the only symbol).");
}

}  // namespace varnoth_py
