// add, subtract, stretch, insert: whole-image arithmetic on image files.
#include <cstdio>

#include "frame/ImageArithmetic.h"
#include "services/ImageOperations.h"
#include "varnoth/Commands.h"
#include "varnoth/ToolIO.h"

namespace {

// The parsed paths, held through a shared_ptr so the callback, which runs after parsing, reads the
// values the options were bound to.
struct TwoImageArgs {
    std::string a, b, out;
};

// Registers a subcommand whose callback loads A and B, refuses them unless their geometry matches,
// applies operation into a fresh image and saves that image to the output path.
void AddTwoImageCommand(CLI::App& app, const char* name, const char* help,
                        void (*operation)(const CImage&, const CImage&, CImage&)) {
    auto args = std::make_shared<TwoImageArgs>();
    CLI::App* cmd = app.add_subcommand(name, help);
    cmd->add_option("A", args->a, "First image")->required();
    cmd->add_option("B", args->b, "Second image (same size and depth as A)")->required();
    cmd->add_option("-o,--output", args->out, "Output image (.png, .jpg, .bmp, .tif)")->required();
    cmd->callback([args, operation] {
        const std::vector<CImage> ab = LoadImages({args->a, args->b});
        const CImage &a = ab[0], &b = ab[1];
        RequireSameGeometry(a, args->a, b, args->b);
        CImage out;
        operation(a, b, out);
        SaveImageFile(out, args->out);
    });
}

void AddStretchCommand(CLI::App& app) {
    auto args = std::make_shared<TwoImageArgs>();
    CLI::App* cmd = app.add_subcommand("stretch", "Contrast stretch from the range of the central window");
    cmd->add_option("IMAGE", args->a, "Input image")->required();
    cmd->add_option("-o,--output", args->out, "Output image")->required();
    cmd->callback([args] {
        CImage img = LoadImageFile(args->a);
        // Stretches in place, so the loaded image itself is what gets saved.
        ImageStretch(img);
        SaveImageFile(img, args->out);
    });
}

void AddInsertCommand(CLI::App& app) {
    struct Args {
        // at defaults to "0,0", so without --at SRC's top-left lands on DST's top-left pixel.
        std::string src, dst, mask, out, at = "0,0";
    };
    auto args = std::make_shared<Args>();
    CLI::App* cmd = app.add_subcommand("insert", "Copy SRC into DST at a position, optionally where MASK is 0");
    cmd->add_option("SRC", args->src, "Image to insert")->required();
    cmd->add_option("DST", args->dst, "Image to insert into")->required();
    cmd->add_option("--at", args->at, "Position x,y of SRC's top-left pixel in DST (default 0,0)");
    cmd->add_option("--mask", args->mask, "Mask image of SRC's size and depth: bytes are copied where it is 0");
    cmd->add_option("-o,--output", args->out, "Output image")->required();
    cmd->callback([args] {
        std::vector<CImage> images = LoadImages({args->src, args->dst});
        const CImage& src = images[0];
        CImage& dst = images[1];
        // Needs two numbers, and each is truncated toward zero by the int casts below: "10.9,3"
        // places SRC at 10,3.
        const std::vector<double> at = ParseNumberList(args->at, 2, "--at");
        CImage mask;
        // The mask is loaded and checked against SRC only when --mask was given; otherwise
        // InsertInto receives null instead of a mask.
        if (!args->mask.empty()) {
            mask = LoadImageFile(args->mask);
            RequireSameGeometry(src, args->src, mask, args->mask);
        }
        InsertInto({src, args->src}, dst, args->dst, CPoint(static_cast<int>(at[0]), static_cast<int>(at[1])),
                   args->mask.empty() ? nullptr : &mask);
        // DST is changed in memory and saved under the output path; its own file is not rewritten.
        SaveImageFile(dst, args->out);
    });
}

}  // namespace

void RegisterFrameCommands(CLI::App& app) {
    // add wraps ImageAdd in a captureless lambda, which converts to the plain function pointer the
    // helper takes; subtract passes ImageSubtract directly.
    AddTwoImageCommand(app, "add", "Per byte A + B - 127, clamped (recombines a detail image)", [](const CImage& a, const CImage& b, CImage& out) { ImageAdd(a, b, out); });
    AddTwoImageCommand(app, "subtract", "Per byte A - B + 128, clamped (a difference image centred on 128)",
                       ImageSubtract);
    AddStretchCommand(app);
    AddInsertCommand(app);
}
