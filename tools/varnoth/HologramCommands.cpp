// holo4: glare-free composites from four directionally lit shots.
#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <memory>
#include <utility>
#include <vector>

#include "imagelib/StopWatch.h"
#include "services/CaptureReportText.h"
#include "varnoth/Commands.h"
#include "services/GlareMethods.h"
#include "services/HologramRules.h"
#include "varnoth/ToolIO.h"

namespace {

// PNG outputs are written at zlib's fastest level unless asked for smaller files.
void AddCompressionOption(CLI::App& cmd, int& level) {
    // Binds the level without a range check; RequireCompressionLevel enforces 0 to 9 inside each
    // callback.
    cmd.add_option("--compression", level,
                   "PNG compression level 0-9 (default 1: fastest; 9: smallest file, several times slower); "
                   "other formats ignore it");
}

// For example, 10 or -1 is refused, and the message quotes the value given.
void RequireCompressionLevel(int level) {
    if (level < 0 || level > 9)
        throw ToolError("--compression must be a level from 0 to 9 (got " + std::to_string(level) + ")");
}

// --report FILE.json and --mask FILE.png of holo4 and holo2.
struct ReportFiles {
    std::string report, mask;
    // Asking for either file turns on the reporting path: a report is passed to the method, saved
    // with the result and printed.
    bool Wanted() const { return !report.empty() || !mask.empty(); }
};

// Both help texts name kReportingMethod as the only method that can produce these files.
void AddReportOptions(CLI::App& cmd, ReportFiles& files) {
    cmd.add_option("--report", files.report,
                   std::string("Capture report (JSON): the shares of the page that glared, that no shot saw clean and "
                               "that clipped in every shot, the largest unrecoverable region, each shot's "
                               "registration and light, the noise and a verdict ok/check/rescan; --method ") +
                       kReportingMethod + " only");
    cmd.add_option("--mask", files.mask,
                   std::string("Mask of the unrecoverable pixels (8-bit, 255 where no shot saw the page clean), the "
                               "result's size; --method ") +
                       kReportingMethod + " only");
}

// Refused before any shot is read: only the robust compositions know what they lost.
template <class Method>
void RequireReportingMethod(const ReportFiles& files, const Method& method) {
    // Delegates to the library overload taking the method, a message prefix and the front. It runs
    // before any shot is loaded, so a wrong pairing of method and options costs no file reads.
    if (files.Wanted()) RequireReportingMethod(method, "--report and --mask need", Front::Tool);
}

// The result, then the report and the mask: all of them or none (a file already written is
// removed when a later one fails).
void SaveWithReport(const CImage& result, const std::string& out, int compression, const ReportFiles& files,
                    const CaptureReport& report) {
    // Saved first: if this fails nothing else has been written, so there is nothing to remove.
    SaveImageFile(result, out, compression);
    std::vector<std::string> written = {out};
    try {
        if (!files.report.empty()) {
            SaveTextFile(CaptureReportJson(report), files.report);
            written.push_back(files.report);
        }
        // The mask is not added to written, because it is the last file; when its save fails, only
        // the result and the report need removing.
        if (!files.mask.empty()) SaveImageFile(report.unrecoverableMask, files.mask);
    } catch (const ToolError&) {
        // Removal errors land in ignored, so the ToolError that is rethrown is the original save
        // failure.
        std::error_code ignored;
        for (const std::string& path : written) std::filesystem::remove(path, ignored);
        throw;
    }
}

void PrintReport(const CaptureReport& report, const ReportFiles& files) {
    if (!files.Wanted()) return;
    // Prints only the first line of the report's text form, then the JSON path when a report file
    // was requested.
    std::printf("capture report: %s", CaptureReportLines(report, {}).front().c_str());
    if (!files.report.empty()) std::printf(" -> %s", files.report.c_str());
    std::printf("\n");
}

// Registers holo4. The four positional shots fill shots[0..3] in the top, bottom, left, right
// order that the method table expects.
void AddHolo4Command(CLI::App& app) {
    struct Args {
        std::string shots[4], out, method = "pyramid";
        int compression = imagelib::kPngFastLevel;
        ReportFiles files;
    };
    auto args = std::make_shared<Args>();
    std::string methodHelp = "Composition method (default pyramid):";
    // The help lists every method in the table with its description, one per indented line.
    for (const FourImageMethod& m : FourImageMethods()) methodHelp += std::string("\n  ") + m.name + ": " + m.description;
    CLI::App* cmd = app.add_subcommand(
        "holo4", "Compose one glare-free image from four shots lit from the top, bottom, left and right");
    cmd->add_option("TOP", args->shots[0], "Shot lit from the top")->required();
    cmd->add_option("BOTTOM", args->shots[1], "Shot lit from the bottom")->required();
    cmd->add_option("LEFT", args->shots[2], "Shot lit from the left")->required();
    cmd->add_option("RIGHT", args->shots[3], "Shot lit from the right")->required();
    cmd->add_option("-o,--output", args->out, "Output image")->required();
    cmd->add_option("--method", args->method, methodHelp);
    AddCompressionOption(*cmd, args->compression);
    AddReportOptions(*cmd, args->files);
    cmd->callback([args] {
        // The method, the compression level and the report options are all validated before any
        // shot is loaded.
        const FourImageMethod* method = &RequireFourImageMethod(args->method, Front::Tool);
        RequireCompressionLevel(args->compression);
        RequireReportingMethod(args->files, *method);
        std::vector<CImage> loaded =
            LoadImagesAs({args->shots[0], args->shots[1], args->shots[2], args->shots[3]}, 24);
        for (int i = 1; i < 4; ++i) RequireSameGeometry(loaded[0], args->shots[0], loaded[i], args->shots[i]);
        // The shots are handed over: a method that takes one a call works in its pixels.
        CImage shots[4];
        // Moves loaded[i] into the caller's slot and leaves loaded[i] moved-from, so each shot can
        // be handed over once.
        const ShotReader handOver = [&loaded](int i, CImage& shot) { shot = std::move(loaded[i]); };
        CImage result;
        CaptureReport report;
        // Mask images are requested only when a mask file is to be written.
        report.wantMasks = !args->files.mask.empty();
        // Timing covers the method run alone, not loading or saving.
        CStopWatch watch;
        // The library's own reason for a refusal, so the tool never restates its limits.
        const std::string refusal = RunFourImageMethodOnShotsRead(*method, handOver, shots, result,
                                                                  args->files.Wanted() ? &report : nullptr);
        const double ms = watch.ElapsedMicro() / 1000.0;
        // A non-empty refusal stops here, before any file is written.
        if (!refusal.empty()) throw ToolError(refusal);
        SaveWithReport(result, args->out, args->compression, args->files, report);
        std::printf("holo4 %s: %d x %d in %.1f ms -> %s\n", method->name, result.GetWidth(), result.GetHeight(), ms,
                    args->out.c_str());
        PrintReport(report, args->files);
    });
}

// holo2 and edges: glare separation and edge classification from two shots.

// "TOP:BOTTOM" within [0, height]; empty means the whole height.
void ParseRows(const std::string& text, int height, int& top, int& bottom) {
    // Defaults cover the whole height, and these are what an empty --rows leaves.
    top = 0;
    bottom = height;
    if (text.empty()) return;
    const size_t colon = text.find(':');
    try {
        // A missing colon, trailing text after either number, a non-number or an out-of-range
        // value all end in the one catch. For "100:3400", top is 100 and bottom is 3400. For
        // "100:34x", stoi uses 2 characters of "34x", not 3, so it is refused.
        if (colon == std::string::npos) throw std::invalid_argument("no colon");
        size_t used = 0;
        top = std::stoi(text.substr(0, colon), &used);
        if (used != colon) throw std::invalid_argument("top");
        bottom = std::stoi(text.substr(colon + 1), &used);
        if (used != text.size() - colon - 1) throw std::invalid_argument("bottom");
    } catch (const std::exception&) {
        throw ToolError("--rows must be TOP:BOTTOM, for example 100:3400 (got '" + text + "')");
    }
    // The parsed pair is then checked against the image height.
    RequireRows(top, bottom, height, Front::Tool);
}

// Loads both shots as 24-bit, requires matching geometry, then checks the size with
// RequireTwoShotSize.
void LoadPair(const std::string& path1, const std::string& path2, CImage& image1, CImage& image2) {
    std::vector<CImage> pair = LoadImagesAs({path1, path2}, 24);
    image1 = std::move(pair[0]);
    image2 = std::move(pair[1]);
    RequireSameGeometry(image1, path1, image2, path2);
    RequireTwoShotSize(image1.GetWidth(), image1.GetHeight());
}

// Registers holo2. Its output is image1 itself, after the chosen method has separated the glare
// into it.
void AddHolo2Command(CLI::App& app) {
    struct Args {
        std::string image1, image2, out, method = "detect", rows;
        int compression = imagelib::kPngFastLevel;
        ReportFiles files;
    };
    auto args = std::make_shared<Args>();
    std::string methodHelp = "Separation method (default detect):";
    for (const TwoImageMethod& m : TwoImageMethods()) methodHelp += std::string("\n  ") + m.name + ": " + m.description;
    CLI::App* cmd = app.add_subcommand(
        "holo2", "Remove the glare from two aligned shots of one document taken under different light");
    cmd->add_option("IMG1", args->image1, "First shot")->required();
    cmd->add_option("IMG2", args->image2, "Second shot, of the same size")->required();
    cmd->add_option("-o,--output", args->out, "Output image")->required();
    cmd->add_option("--method", args->method, methodHelp);
    cmd->add_option("--rows", args->rows, "Document rows TOP:BOTTOM (default: the whole height)");
    AddCompressionOption(*cmd, args->compression);
    AddReportOptions(*cmd, args->files);
    cmd->callback([args] {
        const TwoImageMethod* method = &RequireTwoImageMethod(args->method, Front::Tool);
        RequireCompressionLevel(args->compression);
        RequireReportingMethod(args->files, *method);
        CImage image1, image2;
        LoadPair(args->image1, args->image2, image1, image2);
        int top = 0, bottom = 0;
        ParseRows(args->rows, image1.GetHeight(), top, bottom);
        // The scores are computed before the method runs and rewrites image1, so they describe the
        // shots as loaded.
        const auto [score1, score2] = TwoShotGlareScores(image1, image2, top, bottom);
        CaptureReport report;
        report.wantMasks = !args->files.mask.empty();
        CStopWatch watch;
        // A refused separation leaves image 1 as it was: report the library's reason, write nothing.
        const std::string refusal =
            RunTwoImageMethod(*method, image1, image2, top, bottom, args->files.Wanted() ? &report : nullptr);
        const double ms = watch.ElapsedMicro() / 1000.0;
        if (!refusal.empty()) throw ToolError(refusal);
        // image1 now holds the separated result and is the image saved.
        SaveWithReport(image1, args->out, args->compression, args->files, report);
        std::printf("holo2 %s: %d x %d, glare scores image 1 = %d, image 2 = %d, %.1f ms -> %s\n", method->name,
                    image1.GetWidth(), image1.GetHeight(), score1, score2, ms, args->out.c_str());
        PrintReport(report, args->files);
    });
}

// Counts non-zero bytes over three per pixel, so each channel of the 24-bit edge masks counts
// separately: a pixel marked in all channels adds 3.
int CountMarkedBytes(const CImage& mask) {
    int n = 0;
    for (int y = 0; y < mask.GetHeight(); ++y) {
        const unsigned char* p = mask.GetPtrXY(0, y);
        for (int i = 0; i < 3 * mask.GetWidth(); ++i) n += p[i] != 0;
    }
    return n;
}

void AddEdgesCommand(CLI::App& app) {
    struct Args {
        std::string image1, image2, out, second;
        EdgeOptions options;
    };
    auto args = std::make_shared<Args>();
    CLI::App* cmd = app.add_subcommand(
        "edges", "Mark the edges that only one of two shots shows (gradient edge classifier)");
    cmd->add_option("IMG1", args->image1, "First shot")->required();
    cmd->add_option("IMG2", args->image2, "Second shot, of the same size")->required();
    cmd->add_option("-o,--output", args->out,
                    "Edge mask of shot 1: 24-bit, per channel 250 on a rising and 200 on a falling edge that shot 2 "
                    "lacks")
        ->required();
    cmd->add_option("--second", args->second, "Also write the edge mask of shot 2 here");
    cmd->add_option("--threshold", args->options.threshold,
                    "Edge strength t: one shot's gradient beyond 2t while the other's stays within t (default 10)")
        ->check(CLI::NonNegativeNumber);
    cmd->add_option("--border", args->options.border,
                    "Rows and columns left out at each edge, at least " + std::to_string(kMinEdgeBorder) +
                        " (default " + std::to_string(EdgeOptions().border) + ")");
    cmd->add_option("--direction", args->options.direction,
                    "Gradients compared: h (horizontal), v (vertical) or both, vertical after horizontal (default)");
    cmd->callback([args] {
        // Options are checked before loading, so a bad border or direction costs no file reads.
        RequireEdgeOptions(args->options, Front::Tool);
        CImage image1, image2;
        LoadPair(args->image1, args->image2, image1, image2);
        CStopWatch watch;
        const auto [edges1, edges2] = MapEdges(image1, image2, args->options, Front::Tool);
        const double ms = watch.ElapsedMicro() / 1000.0;
        SaveImageFile(edges1, args->out);
        // Without --second only the first mask is written, and the callback ends here.
        if (args->second.empty()) return;
        try {
            SaveImageFile(edges2, args->second);
        } catch (const ToolError&) {
            std::error_code ignored;
            std::filesystem::remove(args->out, ignored);  // both masks or neither
            throw;
        }
        // Marked counts are sub-pixel bytes, as CountMarkedBytes counts them, for both masks.
        std::printf("edges: %d x %d, marked sub-pixels shot 1 = %d, shot 2 = %d, %.1f ms -> %s\n", image1.GetWidth(),
                    image1.GetHeight(), CountMarkedBytes(edges1), CountMarkedBytes(edges2), ms, args->out.c_str());
    });
}

}  // namespace

// Registers holo4, holo2 and edges on the top-level app in that order.
void RegisterHologramCommands(CLI::App& app) {
    AddHolo4Command(app);
    AddHolo2Command(app);
    AddEdgesCommand(app);
}
