// correlate, huffman: correspondence tables between two images and Huffman codes.
#include <algorithm>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "services/CodeWords.h"
#include "services/Correlation.h"
#include "varnoth/Commands.h"
#include "varnoth/ToolIO.h"

namespace {

// ParseNumberList demands exactly two numbers. Each must be whole and fit in an int, so "3.5,2"
// and "1e10,0" are rejected, and the casts below are exact.
CPoint ParsePoint(const std::string& text, const std::string& what) {
    const std::vector<double> xy = ParseNumberList(text, 2, what);
    for (double v : xy)
        if (v != std::floor(v) || v < INT_MIN || v > INT_MAX)
            throw ToolError(what + ": '" + text + "' must be two integers x,y");
    return CPoint(static_cast<int>(xy[0]), static_cast<int>(xy[1]));
}

// The header row holds dx = u - centreX for each column, and each row starts with dy. Entries are
// read row-major with one running index, so the table must hold one row of Columns() entries per v
// from top to bottom.
void PrintTableGrid(const Correlation& c) {
    std::printf("%6s", "dy\\dx");
    for (int u = c.left; u <= c.right; ++u) std::printf(" %9lld", u - c.centreX);
    std::printf("\n");
    int index = 0;
    for (int v = c.top; v <= c.bottom; ++v) {
        std::printf("%6lld", v - c.centreY);
        for (int u = c.left; u <= c.right; ++u) std::printf(" %9.6f", c.table[index++]);
        std::printf("\n");
    }
}

void AddCorrelateCommand(CLI::App& app) {
    // Defaults: no shift, a search radius of 10 and a window half-size of 7.
    struct Args {
        std::string a, b, point, shift = "0,0";
        int radius = 10, window = 7;
    };
    auto args = std::make_shared<Args>();
    CLI::App* cmd = app.add_subcommand(
        "correlate", "Correlation weights of a window of A against the windows around a search area in B");
    cmd->add_option("A", args->a, "Image holding the point (read as 8-bit grey)")->required();
    cmd->add_option("B", args->b, "Image searched (read as 8-bit grey)")->required();
    cmd->add_option("--point", args->point, "Point x,y in A")->required();
    cmd->add_option("--shift", args->shift, "Predicted displacement dx,dy of the point from A into B (default 0,0)");
    // Range bounds the radius and window by the library's limits before Correlate sees them.
    cmd->add_option("--radius", args->radius, "Search radius around point + shift (default 10)")
        ->check(CLI::Range(0, kMaxCorrelationRadius));
    cmd->add_option("--window", args->window, "Half-size of the correlation window (default 7)")
        ->check(CLI::Range(0, kMaxCorrelationWindow));
    cmd->callback([args] {
        CImage a = LoadImageAs(args->a, 8);
        CImage b = LoadImageAs(args->b, 8);
        const CPoint p = ParsePoint(args->point, "--point");
        const CPoint q = ParsePoint(args->shift, "--shift");
        const Correlation c = Correlate(a, args->a, b, p, q, args->radius, args->window, Front::Tool);
        // The full table is side x side entries; radius 10 gives 21 x 21 = 441.
        const int side = 2 * c.radius + 1, computed = c.Computed();
        std::printf("correlation table: radius %d, window %d, centre (%lld,%lld) in B\n", c.radius, args->window,
                    c.centreX, c.centreY);
        // With no entry computed the whole table holds one value, so only entry 0 is printed and
        // the grid is skipped.
        if (computed == 0) {
            std::printf("the search area lies outside B: every entry holds %.6f\n", c.table[0]);
            return;
        }
        PrintTableGrid(c);
        // On partial clipping, the fill value printed is read from the last entry of the table.
        if (computed < side * side)
            std::printf("search area clipped by B: %d of %d entries computed; the other %d hold %.3g\n", computed,
                        side * side, side * side - computed, c.table[side * side - 1]);
        const int best = c.Best();
        // Best() is a flat row-major index. With 21 columns, index 45 gives u = left + 3 and v =
        // top + 2. Both are reported as an offset from the centre and as a displacement from the
        // point in A.
        const int u = c.left + best % c.Columns(), v = c.top + best / c.Columns();
        std::printf("best offset: (%lld,%lld) from the centre, displacement (%d,%d) from the point, weight %.6f\n",
                    u - c.centreX, v - c.centreY, u - p.x, v - p.y, c.table[best]);
    });
}

// Whitespace- or comma-separated integers, one frequency per symbol.
std::vector<int> ReadHistogramFile(const std::string& path) {
    std::ifstream in(path);
    if (!in) throw ToolError(path + ": cannot open the histogram file");
    std::vector<int> histogram;
    std::string token;
    while (in >> token) {
        std::stringstream items(token);
        std::string item;
        while (std::getline(items, item, ',')) {
            if (item.empty()) continue;
            char* end = nullptr;
            errno = 0;
            const long long value = std::strtoll(item.c_str(), &end, 10);
            if (*end != '\0' || errno != 0 || value < INT_MIN || value > INT_MAX)
                throw ToolError(path + ": '" + item + "' is not a 32-bit integer frequency");
            histogram.push_back(static_cast<int>(value));
        }
    }
    // A readable file with no numbers is an error rather than an empty table.
    if (histogram.empty()) throw ToolError(path + ": no frequencies in the file");
    return histogram;
}


void AddHuffmanCommand(CLI::App& app) {
    struct Args {
        std::string image, histogram;
    };
    auto args = std::make_shared<Args>();
    CLI::App* cmd = app.add_subcommand("huffman", "Huffman codes for the bytes of an image or for a histogram");
    CLI::Option* image = cmd->add_option("--image", args->image, "Image whose pixel bytes are counted");
    CLI::Option* histogram =
        cmd->add_option("--histogram", args->histogram, "Text file of frequencies, one per symbol (space or comma separated)");
    image->excludes(histogram);
    cmd->callback([args] {
        // True when both are empty or both are set. excludes already rejects both, so in practice
        // this catches neither being given.
        if (args->image.empty() == args->histogram.empty()) throw ToolError("give either --image or --histogram");
        std::vector<int> frequencies;
        // Image bytes are 8 bits raw. For a histogram it is the smallest b >= 1 with 2^b >= number
        // of symbols: 5 symbols give 3 bits, 1 symbol gives 1.
        int rawBitsPerSymbol = 8;
        if (!args->image.empty()) {
            CImage picture = LoadImageFile(args->image);
            frequencies = PixelByteHistogram(picture);
        } else {
            frequencies = ReadHistogramFile(args->histogram);
            rawBitsPerSymbol = 1;
            while ((1ULL << rawBitsPerSymbol) < frequencies.size()) ++rawBitsPerSymbol;
        }

        const std::vector<HuffmanRow> rows = BuildHuffmanTable(frequencies);
        std::printf("%8s %12s %7s  %s\n", "symbol", "count", "length", "code");
        // Products and sums are widened to unsigned long long before adding, so large counts times
        // lengths do not overflow int.
        unsigned long long codedBits = 0, occurrences = 0;
        for (const HuffmanRow& row : rows) {
            std::printf("%8d %12d %7d  %s\n", row.symbol, row.count, row.length,
                        row.length == 0 ? "(empty)" : row.code.c_str());
            codedBits += static_cast<unsigned long long>(row.count) * row.length;
            occurrences += static_cast<unsigned long long>(row.count);
        }
        // Symbols used is the number of rows returned, against the number of histogram entries.
        const int used = static_cast<int>(rows.size());
        const unsigned long long rawBits = occurrences * rawBitsPerSymbol;
        std::printf("symbols used: %d of %zu, occurrences: %llu\n", used, frequencies.size(), occurrences);
        // (bits + 7) / 8 rounds up to whole bytes, so 9 bits give 2 bytes. The zero checks avoid
        // dividing when nothing occurred.
        std::printf("coded size: %llu bits (%llu bytes), %.3f bits per symbol\n", codedBits, (codedBits + 7) / 8,
                    occurrences ? static_cast<double>(codedBits) / static_cast<double>(occurrences) : 0.0);
        std::printf("raw size:   %llu bits (%llu bytes), %d bits per symbol; coded/raw %.3f\n", rawBits,
                    (rawBits + 7) / 8, rawBitsPerSymbol,
                    rawBits ? static_cast<double>(codedBits) / static_cast<double>(rawBits) : 0.0);
    });
}

}  // namespace

// Adds correlate, then huffman.
void RegisterCodingCommands(CLI::App& app) {
    AddCorrelateCommand(app);
    AddHuffmanCommand(app);
}
