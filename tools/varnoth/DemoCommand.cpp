// demo: a generated identity card photographed under four lights, through every four-image
// glare removal method, scored against the card under even light; on request under one of the
// conditions of real captures, or all of them on the hard card.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "imagelib/StopWatch.h"
#include "scene/Anchors.h"
#include "scene/Measures.h"
#include "scene/Ranking.h"
#include "scene/Scene.h"
#include "services/CaptureReportText.h"
#include "varnoth/Commands.h"
#include "services/GlareMethods.h"
#include "varnoth/ToolIO.h"

namespace {

// Defaults used when the options are absent; condition stays empty for the plain card.
struct DemoArgs {
    std::string outDir = "varnoth-demo";
    std::string size = "1240x1754";
    uint32_t seed = 1;
    bool hard = false;
    std::string condition;  // empty, or a name of DemoConditions
};

// Ties a --condition name to the scene condition it selects and the text that heads the tables.
struct DemoCondition {
    const char* name;
    scene::Condition condition;
    const char* description;
};

// Source both of the names accepted by --condition and of the lookup in DemoOptions.
const DemoCondition kDemoConditions[] = {
    {"exposure", scene::Condition::Exposure, "paper exposed to clip in every shot"},
    {"flash-colour", scene::Condition::FlashColours, "flashes of different colours"},
    {"moving", scene::Condition::Moving, "the card moving and turning between flashes"},
    {"lobes", scene::Condition::Lobes, "elongated, ragged glare lobes overlapping in pairs"},
};

const char* const kHardDescription =
    "overlapping lobes, streaks, misaligned shots, noise and JPEG, paper exposed to clip, flashes of different "
    "colours, the card moving between flashes, elongated ragged lobes";

// The card the arguments ask for, and what it shows beyond the plain card (empty for that).
scene::SceneOptions DemoOptions(const DemoArgs& args, int w, int h, std::string& description) {
    // --hard wins outright; --condition is excluded alongside it, so both never arrive together.
    if (args.hard) {
        description = kHardDescription;
        return scene::HardOptions(w, h, args.seed);
    }
    description.clear();
    // Linear search by name. An empty or unmatched name falls through to the plain card with an
    // empty description.
    for (const DemoCondition& c : kDemoConditions)
        if (args.condition == c.name) {
            description = c.description;
            return scene::WithCondition(scene::SceneOptions{w, h, args.seed}, c.condition);
        }
    return scene::SceneOptions{w, h, args.seed};
}

// ", moved by (dx, dy) pixels at the centre and turned by a degrees" for a shot that moved.
std::string MotionText(const scene::Motion& motion, int w, int h) {
    // A motion equal to a default Motion's matrix counts as no movement and adds nothing.
    if (motion.m == scene::Motion{}.m) return "";
    // Centre in pixel coordinates; a width of 1240 gives cx = 619.5.
    const double cx = 0.5 * (w - 1), cy = 0.5 * (h - 1);
    // Turn angle from matrix elements 4 and 1 via atan2, converted from radians to degrees.
    const double degrees = std::atan2(motion.m[4], motion.m[1]) * 180.0 / 3.14159265358979323846;
    char text[96];
    // The shift is where the motion maps the centre, minus the centre itself.
    std::snprintf(text, sizeof text, ", moved (%+.2f, %+.2f) px, turned %+.3f deg", motion.X(cx, cy) - cx,
                  motion.Y(cx, cy) - cy, degrees);
    return text;
}

// stoi's count of used characters must cover each part exactly. For "1240x1754", x = 4, the width
// uses 4 characters and the height uses 9 - 4 - 1 = 4, while "12ax34" fails. Any stoi exception or
// local throw becomes one ToolError.
void ParseSize(const std::string& text, int& w, int& h) {
    const size_t x = text.find_first_of("xX");
    try {
        if (x == std::string::npos) throw std::invalid_argument("no x");
        size_t used = 0;
        w = std::stoi(text.substr(0, x), &used);
        if (used != x) throw std::invalid_argument("width");
        h = std::stoi(text.substr(x + 1), &used);
        if (used != text.size() - x - 1) throw std::invalid_argument("height");
    } catch (const std::exception&) {
        throw ToolError("--size must be WIDTHxHEIGHT, for example 1240x1754 (got '" + text + "')");
    }
    // 65 is the smallest accepted side and 10000 the largest.
    if (w < 65 || h < 65 || w > 10000 || h > 10000)
        throw ToolError("--size must be between 65x65 and 10000x10000 (got '" + text + "')");
}

// Half-size copy by 2 x 2 box averages, for the montage's grid of shots.
CImage HalfSize(const CImage& src) {
    // Integer halving drops an odd last row or column.
    CImage half(src.GetWidth() / 2, src.GetHeight() / 2, 24);
    for (int y = 0; y < half.GetHeight(); ++y) {
        const unsigned char* a = src.GetPtrXY(0, 2 * y);
        const unsigned char* b = src.GetPtrXY(0, 2 * y + 1);
        unsigned char* out = half.GetPtrXY(0, y);
        for (int x = 0; x < 3 * half.GetWidth(); ++x) {
            // Output byte x is channel x % 3 of pixel x / 3, whose 2 x 2 source block starts at
            // byte 6 * (x / 3) + x % 3; x = 7 averages bytes 13 and 16 of both rows. Adding 2
            // before dividing by 4 rounds to nearest.
            const int i = (x / 3) * 6 + x % 3;
            out[x] = static_cast<unsigned char>((a[i] + a[i + 3] + b[i] + b[i + 3] + 2) / 4);
        }
    }
    return half;
}

// Copies whole rows with no clipping, so src must fit inside dst at left, top.
void Paste(const CImage& src, CImage& dst, int left, int top) {
    for (int y = 0; y < src.GetHeight(); ++y)
        std::copy_n(src.GetPtrXY(0, y), 3 * src.GetWidth(), dst.GetPtrXY(left, top + y));
}

// shots (2 x 2 grid at half size) | result | truth | the robust result with its unrecoverable
// pixels marked
CImage Montage(const scene::Scene& s, const CImage& result, const CImage& marked) {
    // Four panels of the card's width separated by 8-pixel gaps, on a white background from
    // Set(255).
    const int w = s.truth.GetWidth(), h = s.truth.GetHeight(), gap = 8;
    CImage m(4 * w + 3 * gap, h, 24);
    m.Set(255);
    // Shots 0 and 1 (top, bottom) go in the left column and shots 2 and 3 (left, right) in the
    // right column, each pushed to the far edge of its cell.
    const int half[4][2] = {{0, 0}, {0, 1}, {1, 0}, {1, 1}};  // top, bottom above each other; left, right beside
    for (int k = 0; k < 4; ++k) {
        const CImage small = HalfSize(s.shots[k]);
        Paste(small, m, half[k][0] * (w - small.GetWidth()), half[k][1] * (h - small.GetHeight()));
    }
    // Panel i starts at i * (w + gap).
    Paste(result, m, w + gap, 0);
    Paste(s.truth, m, 2 * (w + gap), 0);
    Paste(marked, m, 3 * (w + gap), 0);
    return m;
}

// The output directory, created when missing; a bad one is the user's error (exit 2).
void MakeOutputDirectory(const std::string& path) {
    std::error_code error;
    std::filesystem::create_directories(path, error);
    // Fails when creation reports an error or the path is not a directory afterwards; without an
    // error code the message says the path is a file.
    if (error || !std::filesystem::is_directory(path))
        throw ToolError("--out " + path + ": cannot be used as a directory" +
                        (error ? " (" + error.message() + ")" : std::string(" (it is a file)")));
}

// The size is parsed and the directory prepared before the scene is generated, so bad options fail
// before any work. dir ends in "/" as RunTwoShotDemo expects.
void RunDemo(const DemoArgs& args) {
    int w = 0, h = 0;
    ParseSize(args.size, w, h);
    MakeOutputDirectory(args.outDir);
    const std::string dir = args.outDir + "/";

    CStopWatch watch;
    std::string description;
    const scene::SceneOptions options = DemoOptions(args, w, h, description);
    const scene::Scene s = scene::GenerateScene(options);
    std::printf("Generated an identity card of %d x %d (seed %u%s) under four lights in %.0f ms.\n", w, h, args.seed,
                description.empty() ? "" : (", with " + description).c_str(), watch.ElapsedMicro() / 1000.0);
    static const char* const shotNames[4] = {"top", "bottom", "left", "right"};
    // Evaluating the truth against itself still yields the scene's count of glare pixels.
    std::printf("Glare pixels (glaring in some shot): %d\n", scene::Evaluate(s, s.truth).glarePixels);
    for (int k = 0; k < 4; ++k) {
        SaveImageFile(s.shots[k], dir + "shot_" + shotNames[k] + ".png");
        const scene::Quality q = scene::Evaluate(s, s.shots[k]);
        std::printf("  shot lit from the %-6s  PSNR %5.2f dB, still glaring %5.1f %%%s\n", shotNames[k], q.psnr,
                    100.0 * q.glareRemaining, MotionText(s.motion[k], w, h).c_str());
    }
    SaveImageFile(s.truth, dir + "truth.png");

    const CImage* const shots[4] = {&s.shots[0], &s.shots[1], &s.shots[2], &s.shots[3]};
    std::vector<scene::Outcome> outcomes;
    // Each result is scored against the scene, saved as result_<name>.png and kept in outcomes for
    // ranking, the montage and the markdown table.
    auto record = [&](const std::string& name, bool anchor, CImage result, double ms) {
        scene::Outcome o{name, anchor, ms, scene::Score(s, result, 4), std::move(result)};
        SaveImageFile(o.result, dir + "result_" + o.name + ".png");
        outcomes.push_back(std::move(o));
    };
    // The robust method runs with its capture report (its time in the table includes the report).
    CaptureReport report;
    // Masks are requested so that report.unrecoverableMask is filled for TintMasked below.
    report.wantMasks = true;
    CImage marked;  // the robust result, its unrecoverable pixels to be marked
    // Each method gets its own remover and its own timing from watch.Start(). The reporting
    // method's result is copied into marked before record takes it, so that order must stay.
    for (const FourImageMethod& method : FourImageMethods()) {
        CHologramsRemove remover;
        CImage result;
        watch.Start();
        if (MakesCaptureReport(method)) {
            RunFourImageMethod(method, shots, result, &report);
            marked = result;
        } else {
            method.run(remover, shots, result);
        }
        record(method.name, false, std::move(result), watch.ElapsedMicro() / 1000.0);
    }
    // Three anchor baselines are always recorded, so outcomes is never empty and front() below is
    // valid.
    watch.Start();
    CImage anchor = scene::PerChannelMinimum(shots, 4);
    record("minimum", true, std::move(anchor), watch.ElapsedMicro() / 1000.0);
    watch.Start();
    anchor = scene::PerChannelMedian(shots, 4);
    record("median", true, std::move(anchor), watch.ElapsedMicro() / 1000.0);
    watch.Start();
    anchor = scene::MedianGradientPoisson(shots, 4);
    record("median-gradient", true, std::move(anchor), watch.ElapsedMicro() / 1000.0);
    // After sorting, front() is the best outcome; it is used for the montage and its name.
    scene::SortBest(outcomes);
    const std::string heading =
        "Four-image glare removal" + (description.empty() ? "" : ", " + description) + ", best first";
    scene::PrintRanking((heading + ":").c_str(), outcomes);
    std::printf("\nCapture report of the %s page:\n", kReportingMethod);
    for (const std::string& line : CaptureReportLines(report, {"top", "bottom", "left", "right"}))
        std::printf("  %s\n", line.c_str());
    // Tints the copy of the reporting method's result in place, leaving the saved result file
    // untouched.
    TintMasked(marked, report.unrecoverableMask);
    const std::string montage = dir + "montage.png";
    SaveImageFile(Montage(s, outcomes.front().result, marked), montage);
    // A failed table write is reported as a tool error rather than ignored.
    if (!scene::WriteMarkdownTable(dir + "montage.md", heading, outcomes))
        throw ToolError("cannot write " + dir + "montage.md");
    std::printf("\nWrote the shots, the truth and every result to %s\n", args.outDir.c_str());
    std::printf("%s: the four shots | the best result (%s) | the truth | the %s result, unrecoverable pixels in red; "
                "the table in %smontage.md\n",
                montage.c_str(), outcomes.front().name.c_str(), kReportingMethod, dir.c_str());

    // The two-shot part runs last, on the same card options and description, writing into the same
    // directory.
    RunTwoShotDemo(dir, options, description);
}

}  // namespace

// Arguments live in a shared_ptr captured by the callback, so the parsed values outlive this
// function.
void RegisterDemoCommand(CLI::App& app) {
    auto args = std::make_shared<DemoArgs>();
    CLI::App* cmd = app.add_subcommand(
        "demo", "Remove the glare from a generated identity card shot under four lights, with every method");
    cmd->add_option("--out", args->outDir, "Directory for the pictures (default ./varnoth-demo)");
    cmd->add_option("--size", args->size, "Card picture size WIDTHxHEIGHT (default 1240x1754)");
    cmd->add_option("--seed", args->seed, "Seed of the generated card (default 1)");
    cmd->add_flag("--hard", args->hard,
                  "Harder card: overlapping glare lobes, foil in one to three shots, streaks, shots misaligned by up "
                  "to two pixels, noise and JPEG, and every condition of --condition");
    // The accepted names come straight from kDemoConditions, so IsMember and DemoOptions always
    // agree.
    std::vector<std::string> names;
    for (const DemoCondition& c : kDemoConditions) names.push_back(c.name);
    cmd->add_option("--condition", args->condition,
                    "One condition of real captures on the plain card: exposure (paper clipped in every shot), "
                    "flash-colour (each flash its own colour), moving (the card moves and turns between flashes), "
                    "lobes (elongated, ragged glare lobes, pairs overlapping)")
        ->check(CLI::IsMember(names))
        ->excludes("--hard");
    cmd->callback([args] { RunDemo(*args); });
}
