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
#include "services/CodeWords.h"
#include "services/Correlation.h"

namespace varnoth_py {

namespace {

// Views are made with the GIL held. Both images are converted to grey and correlated without it.
py::dict Correlate(const ImageArg& a, const ImageArg& b, std::pair<int, int> point, std::pair<int, int> shift,
                   int radius, int window) {
    const ArrayImage first = ViewArray(a, "a"), second = ViewArray(b, "b");
    const CPoint p(point.first, point.second);
    const Correlation c = WithoutGil([&] {
        CImage imageA = ToCImage(first, Depth::Grey), imageB = ToCImage(second, Depth::Grey);
        return Correlate(imageA, "a", imageB, p, CPoint(shift.first, shift.second), radius, window, Front::Python);
    });
    // The table is square, with side 2r + 1 taken from the radius the result reports. For example,
    // r = 10 gives a 21 x 21 array of 441 floats, copied in the library's order.
    const int side = 2 * c.radius + 1;
    py::array_t<float> table({side, side});
    std::copy(c.table.begin(), c.table.end(), table.mutable_data());
    // The first Computed() entries are reshaped row-major into Rows() x Columns(), covering the
    // search area clipped by b.
    py::array_t<float> weights({c.Rows(), c.Columns()});
    std::copy(c.table.begin(), c.table.begin() + c.Computed(), weights.mutable_data());
    py::dict result;
    result["table"] = table;
    result["weights"] = weights;
    result["centre"] = py::make_tuple(c.centreX, c.centreY);
    // The offset of the clipped area's top-left from the centre. For example, left 5 and centreX
    // 15 give -10.
    result["origin"] = py::make_tuple(c.left - c.centreX, c.top - c.centreY);
    const int best = c.Best();
    // A negative index means no entry was computed, so best and best_weight become None.
    if (best >= 0) {
        // The flat index is split row-major, then shifted into b's coordinates and made relative
        // to point. For example, with 21 columns, best 45 gives column 3 and row 2. With left 5,
        // top 8 and point (15, 18), the result is (5 + 3 - 15, 8 + 2 - 18) = (-7, -8).
        result["best"] = py::make_tuple(c.left + best % c.Columns() - p.x, c.top + best / c.Columns() - p.y);
        result["best_weight"] = c.table[best];
    } else {
        result["best"] = py::none();
        result["best_weight"] = py::none();
    }
    return result;
}

// BorrowOrCopy's result is a temporary that lives until the histogram call returns.
std::vector<int> ByteHistogram(const ArrayImage& view) { return PixelByteHistogram(*BorrowOrCopy(view)); }

// Exactly one source is accepted; giving both, or neither, raises ValueError.
py::list Huffman(const std::optional<std::vector<long long>>& histogram, const std::optional<ImageArg>& image) {
    if (histogram.has_value() == image.has_value()) throw py::value_error("give either histogram or image");
    std::vector<int> frequencies;
    std::optional<ArrayImage> view;
    if (histogram) {
        // An empty list is refused here rather than passed on to BuildHuffmanTable.
        if (histogram->empty()) throw py::value_error("histogram: no frequencies");
        for (long long f : *histogram) {
            // Python integers arrive as long long. A value outside the int range raises here
            // instead of wrapping in the cast.
            if (f < INT_MIN || f > INT_MAX) throw py::value_error("histogram: frequencies must be 32-bit integers");
            frequencies.push_back(static_cast<int>(f));
        }
    } else {
        // Only the view is made while the GIL is held; the byte histogram is counted without it.
        view = ViewArray(*image, "image");
    }
    const std::vector<HuffmanRow> rows = WithoutGil([&] {
        // For an image, frequencies is filled inside the lambda, so the histogram counting also
        // runs without the GIL.
        if (view) frequencies = ByteHistogram(*view);
        return BuildHuffmanTable(frequencies);
    });
    py::list table;
    for (const HuffmanRow& row : rows) {
        py::dict entry;
        entry["symbol"] = row.symbol;
        entry["count"] = row.count;
        entry["length"] = row.length;
        entry["code"] = row.code;
        table.append(std::move(entry));
    }
    return table;
}

}  // namespace

void RegisterCodingBindings(py::module_& module) {
    // shift defaults to (0, 0), so the search is centred on point itself.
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
