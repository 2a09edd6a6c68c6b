// warp affine, warp radial, seam, hills: geometric correction and the three-level threshold.
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "geometry/Geometry.h"
#include "services/WarpRules.h"
#include "varnoth/Commands.h"
#include "varnoth/ToolIO.h"

namespace {

// `count` numbers that fit a float.
std::vector<float> ParseFloats(const std::string& text, size_t count, const std::string& keyword) {
    // Parses exactly count numbers, with the option named in the tool's style for errors, then has
    // RequireFloats refuse any value a float cannot hold.
    return RequireFloats(ParseNumberList(text, count, ArgumentName(Front::Tool, keyword)), keyword, Front::Tool);
}

// "A<sep>B" as two numbers, e.g. "100x80" or "10.5:900".
std::vector<double> ParsePair(const std::string& text, char separator, const std::string& what) {
    // Exactly one separator is allowed: "100x80" splits into 100 and 80, while "100x80x2" or "100"
    // is refused before any number is parsed.
    const size_t at = text.find(separator);
    if (at == std::string::npos || text.find(separator, at + 1) != std::string::npos)
        throw ToolError(what + ": expected two numbers separated by '" + separator + "', got '" + text + "'");
    // Each side must be a single number on its own: "10.5:900" gives 10.5 and 900, and ":900"
    // leaves an empty first part for ParseNumberList to judge.
    return {ParseNumberList(text.substr(0, at), 1, what)[0], ParseNumberList(text.substr(at + 1), 1, what)[0]};
}

// Registers warp affine. Its callback parses the six coefficients and the optional shift, loads
// the image, checks the fitted size when --fit is on, warps and saves.
void AddWarpAffineCommand(CLI::App& warp) {
    struct Args {
        std::string in, out, matrix, shift;
        bool fit = false;
    };
    auto args = std::make_shared<Args>();
    CLI::App* cmd = warp.add_subcommand(
        "affine",
        "Resample through an affine map: output pixel (X, Y) reads source position (a0*X + a1*Y + a2, "
        "a3*X + a4*Y + a5), bilinear; bytes are capped at 254. Without --fit the output has the input's size "
        "and pixels whose source lies outside stay black.");
    cmd->add_option("IN", args->in, "Input image (8- or 24-bit)")->required();
    cmd->add_option("-o,--output", args->out, "Output image")->required();
    cmd->add_option("--matrix", args->matrix, "The map a0,a1,a2,a3,a4,a5")->required();
    cmd->add_flag("--fit", args->fit,
                  "Size the output to hold the whole transformed image and print where the input's corners land");
    cmd->add_option("--shift", args->shift,
                    "Extra shift x,y: the fraction moves the sampling, a negative whole part moves the content "
                    "right / down");
    cmd->callback([args] {
        const std::vector<float> m = ParseFloats(args->matrix, 6, "matrix");
        // Left default-constructed when --shift is absent, in which case null is passed to
        // WarpAffine instead.
        SPoint shift;
        if (!args->shift.empty()) {
            const std::vector<float> xy = ParseFloats(args->shift, 2, "shift");
            shift = SPoint(xy[0], xy[1]);
        }
        const CImage src = LoadImageFile(args->in);
        // Checked before warping, so a map whose fitted output is refused fails before any
        // resampling.
        if (args->fit) RequireFittedWarpSize(m, src, "--matrix with --fit");
        // dst starts at the input's size and depth; with --fit the size printed and saved is
        // whatever WarpAffine leaves in dst.
        CImage dst(src.GetWidth(), src.GetHeight(), src.GetBitCount());
        CPoint corners[4];
        // A false return is reported under the options that were used: --shift is named only when
        // a shift was given.
        if (!WarpAffine(m.data(), src, dst, args->fit, args->shift.empty() ? nullptr : &shift, corners))
            throw ToolError(std::string(args->shift.empty() ? "--matrix" : "--matrix with --shift") +
                            ": the map cannot be applied (singular with --fit, or the output window is empty)");
        // Corners are printed only with --fit and a non-empty output, in clockwise order from the
        // top-left.
        if (args->fit && dst.GetWidth() > 0) {
            std::printf("output %d x %d\n", dst.GetWidth(), dst.GetHeight());
            const char* names[4] = {"top-left", "top-right", "bottom-right", "bottom-left"};
            for (int k = 0; k < 4; ++k) std::printf("%-12s -> %d,%d\n", names[k], corners[k].x, corners[k].y);
        }
        SaveImageFile(dst, args->out);
    });
}

// Registers warp radial. Both paths receive the same five parameters packed as k1, k2, k3, cx, cy.
void AddWarpRadialCommand(CLI::App& warp) {
    struct Args {
        std::string in, out, k, centre = "0,0", scale;
    };
    auto args = std::make_shared<Args>();
    CLI::App* cmd = warp.add_subcommand(
        "radial",
        "Correct radial lens distortion f(r^2) = k1*r^2 + k2*r^4 + k3*r^6 about a centre, in coordinates "
        "running from -1 to +1 across the image. Without --scale every source pixel is moved forward "
        "(white where none lands); with --scale the output is sampled backward, bilinear, at the given size.");
    cmd->add_option("IN", args->in, "Input image (8- or 24-bit)")->required();
    cmd->add_option("-o,--output", args->out, "Output image")->required();
    cmd->add_option("--k", args->k, "Coefficients k1,k2,k3")->required();
    cmd->add_option("--centre", args->centre, "Centre cx,cy in -1 … +1 (default 0,0)");
    cmd->add_option("--scale", args->scale, "Output size WxH (backward bilinear mapping)");
    cmd->callback([args] {
        const std::vector<float> k = ParseFloats(args->k, 3, "k");
        // Always parses, since the centre defaults to "0,0".
        const std::vector<float> centre = ParseFloats(args->centre, 2, "centre");
        const float p[5] = {k[0], k[1], k[2], centre[0], centre[1]};
        const CImage src = LoadImageFile(args->in);
        CImage dst;
        // Without --scale the output keeps the input's size and depth. With it, the size is WxH
        // once RequireWarpScale accepts it, so "800x600" gives 800 by 600.
        if (args->scale.empty()) {
            dst.Reallocate(src.GetWidth(), src.GetHeight(), src.GetBitCount(), 0);
            if (!WarpRadial(p, src, dst)) throw ToolError(args->in + ": the image cannot be warped");
        } else {
            const std::vector<double> size = ParsePair(args->scale, 'x', "--scale");
            RequireWarpScale(size[0], size[1], Front::Tool);
            dst.Reallocate(static_cast<int>(size[0]), static_cast<int>(size[1]), src.GetBitCount(), 0);
            if (!WarpRadialAndScale(p, src, dst)) throw ToolError(args->in + ": the image cannot be warped");
        }
        SaveImageFile(dst, args->out);
    });
}

// Registers seam. The curve, the columns and the angle are all validated before the image is
// loaded, so bad options fail without reading the file.
void AddSeamCommand(CLI::App& app) {
    struct Args {
        std::string in, out, curve, columns;
        float angle = 0.0f;
    };
    auto args = std::make_shared<Args>();
    CLI::App* cmd = app.add_subcommand(
        "seam", "Straighten the seam of a two-sensor scan, then rotate it");
    cmd->footer(
        "Straightens the join along the curve y = q0*x^2 + q1*x + q2 measured over columns x0 to x1, then rotates "
        "by --angle degrees and turns the result a quarter clockwise.");
    cmd->add_option("IN", args->in, "Input image (8- or 24-bit)")->required();
    cmd->add_option("-o,--output", args->out, "Output image")->required();
    cmd->add_option("--curve", args->curve, "Seam curve q0,q1,q2")->required();
    cmd->add_option("--columns", args->columns, "Measured columns x0:x1 with x0 < x1")->required();
    cmd->add_option("--angle", args->angle, "Rotation in degrees, counter-clockwise (default 0)");
    cmd->callback([args] {
        const std::vector<float> q = ParseFloats(args->curve, 3, "curve");
        // Colon-separated, e.g. "10.5:900"; RequireSeamColumns then judges the pair.
        const std::vector<double> columns = ParsePair(args->columns, ':', "--columns");
        RequireSeamColumns(columns[0], columns[1], Front::Tool);
        RequireFiniteAngle(args->angle, Front::Tool);
        const CImage src = LoadImageFile(args->in);
        CImage dst;
        // The fourth argument is a fixed 0.0f, and the measured columns travel as an SPoint (x0,
        // x1) narrowed to float.
        DualCMOSFixAlongCurve(src, dst, args->angle, 0.0f, q.data(),
                              SPoint(static_cast<float>(columns[0]), static_cast<float>(columns[1])));
        // An empty dst is the only failure signal read here; the cause is left to the trace
        // output.
        if (dst.IsEmpty()) throw ToolError(args->in + ": the seam could not be straightened (see --trace)");
        SaveImageFile(dst, args->out);
    });
}

// Registers hills, whose --threshold has no default value and must be given.
void AddHillsCommand(CLI::App& app) {
    struct Args {
        std::string in, out;
        int threshold = 0;
    };
    auto args = std::make_shared<Args>();
    CLI::App* cmd = app.add_subcommand(
        "hills", "Three-level (hills-and-valleys) rendering of a grey image");
    cmd->footer(
        "Row by row: 200 after a strong rising edge, 0 after a strong falling edge, 100 before the first and from "
        "the last edge. Colour input is converted to grey.");
    cmd->add_option("IN", args->in, "Input image")->required();
    cmd->add_option("-o,--output", args->out, "Output 8-bit image")->required();
    cmd->add_option("--threshold", args->threshold, "Smallest derivative magnitude of an edge, exclusive")->required();
    cmd->callback([args] {
        // Loaded as 8-bit so colour input is already grey before the in-place threshold.
        CImage img = LoadImageAs(args->in, 8);
        HillsVallysThreshold(img, args->threshold);
        SaveImageFile(img, args->out);
    });
}

}  // namespace

// warp is a container that needs exactly one of affine or radial after it, while seam and hills
// hang directly off the top-level app.
void RegisterGeometryCommands(CLI::App& app) {
    CLI::App* warp = app.add_subcommand("warp", "Affine and radial warps");
    warp->require_subcommand(1);
    AddWarpAffineCommand(*warp);
    AddWarpRadialCommand(*warp);
    AddSeamCommand(app);
    AddHillsCommand(app);
}
