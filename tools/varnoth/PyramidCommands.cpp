// fuse, stitch: multi-image fusion through Laplacian pyramids.
#include <algorithm>
#include <array>
#include <string>

#include "pyramid/Fusion.h"
#include "services/FusionRules.h"
#include "varnoth/Commands.h"
#include "varnoth/ToolIO.h"

namespace {

// Registers "fuse". The options write into a heap-held Args that the callback shares, because
// CLI11 fills the values during parsing, long after this function has returned; a local struct
// would be gone by then.
void AddFuseCommand(CLI::App& app) {
    struct Args {
        std::string a, b, map, out;
        int levels = 6;
        bool negate = false;
    };
    auto args = std::make_shared<Args>();
    CLI::App* cmd =
        app.add_subcommand("fuse", "Fuse two shots of one document: the sharper detail wins at every pixel");
    cmd->add_option("A", args->a, "First image (8- or 24-bit)")->required();
    cmd->add_option("B", args->b, "Second image (same size and depth as A)")->required();
    cmd->add_option("--map", args->map, "8-bit blend map of the images' size: 0 takes A, 255 takes B");
    cmd->add_option("--levels", args->levels,
                    "Pyramid levels, 1 to " + std::to_string(kMaxFusionLevels) + " (default 6)");
    cmd->add_flag("--negate", args->negate,
                  "Keep B's detail only where A has little of its own, without the low-pass content "
                  "(images at least " + std::to_string(CFusion::kNegateMinimumSide) + " x " +
                      std::to_string(CFusion::kNegateMinimumSide) + ")");
    cmd->add_option("-o,--output", args->out, "Output image")->required();
    // The checks on the levels and on the map/negate choice come first, so bad arguments are
    // refused before any file is decoded. The two inputs are then decoded side by side and must
    // match in width, height and bit count.
    cmd->callback([args] {
        RequireFusionLevels(args->levels, Front::Tool);
        RequireMapOrNegate(!args->map.empty(), args->negate, Front::Tool);
        const std::vector<CImage> ab = LoadImages({args->a, args->b});
        RequireSameGeometry(ab[0], args->a, ab[1], args->b);
        // The map must already be 8-bit: convert is false, so a 24-bit map is refused ("expected a
        // 8-bit image, got 24-bit") rather than reduced to luma. Without --map, map stays an empty
        // image and FuseTwo gets nullptr instead of the named map.
        const CImage map = args->map.empty() ? CImage() : LoadImageAs(args->map, 8, false);
        const NamedImage named{map, args->map};
        SaveImageFile(FuseTwo({ab[0], args->a}, {ab[1], args->b}, args->map.empty() ? nullptr : &named, args->levels,
                              args->negate),
                      args->out);
    });
}

// Registers "stitch", with the same heap-held Args so that the callback sees the parsed values.
void AddStitchCommand(CLI::App& app) {
    struct Args {
        std::string topLeft, topRight, bottomLeft, bottomRight, offsets, out;
        int levels = 6;
    };
    auto args = std::make_shared<Args>();
    CLI::App* cmd =
        app.add_subcommand("stitch", "Stitch four shots into one image twice as wide, the seams blended by the pyramids");
    cmd->footer(
        "The upper half takes TOP_LEFT's pixels up to its x offset (ending at the middle) and TOP_RIGHT's from its "
        "x offset on; the lower half likewise from BOTTOM_LEFT and BOTTOM_RIGHT. Each image's rows move up by its "
        "y offset - 150; rows no image reaches stay white.");
    cmd->add_option("TOP_LEFT", args->topLeft, "Image for the upper left quarter")->required();
    cmd->add_option("TOP_RIGHT", args->topRight, "Image for the upper right quarter")->required();
    cmd->add_option("BOTTOM_LEFT", args->bottomLeft, "Image for the lower left quarter")->required();
    cmd->add_option("BOTTOM_RIGHT", args->bottomRight, "Image for the lower right quarter")->required();
    cmd->add_option("--offsets", args->offsets,
                    "Placement x,y of each image, in the order of the images: x0,y0,x1,y1,x2,y2,x3,y3")
        ->required();
    cmd->add_option("--levels", args->levels,
                    "Pyramid levels, 1 to " + std::to_string(kMaxFusionLevels) + " (default 6)");
    cmd->add_option("-o,--output", args->out, "Output image")->required();
    cmd->callback([args] {
        RequireFusionLevels(args->levels, Front::Tool);
        // ParseNumberList throws unless exactly 8 numbers come back, so the copy below fills the
        // whole array, no more and no less. For example, "0,150,300,150,0,150,300,150" gives x0 =
        // 0, y0 = 150, x1 = 300 and so on.
        const std::vector<double> parsed = ParseNumberList(args->offsets, 8, "--offsets");
        std::array<double, 8> offsets;
        std::copy(parsed.begin(), parsed.end(), offsets.begin());
        RequireStitchOffsets(offsets, Front::Tool);
        // The pointers refer to the strings inside Args, which stay alive as long as the callback
        // holds args.
        const std::string* paths[4] = {&args->topLeft, &args->topRight, &args->bottomLeft, &args->bottomRight};
        const std::vector<CImage> images = LoadImages({*paths[0], *paths[1], *paths[2], *paths[3]});
        // Every image is compared with the first, so all four end up with one size and depth.
        for (int k = 1; k < 4; ++k) RequireSameGeometry(images[0], *paths[0], images[k], *paths[k]);
        SaveImageFile(StitchFour({NamedImage{images[0], *paths[0]}, NamedImage{images[1], *paths[1]},
                                  NamedImage{images[2], *paths[2]}, NamedImage{images[3], *paths[3]}},
                                 offsets, args->levels),
                      args->out);
    });
}

}  // namespace

// CLI11 lists subcommands in the help in the order they are added, so fuse comes before stitch.
void RegisterPyramidCommands(CLI::App& app) {
    AddFuseCommand(app);
    AddStitchCommand(app);
}
