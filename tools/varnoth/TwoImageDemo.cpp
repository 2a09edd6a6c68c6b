// The demo's two-shot part: every two-image method on a generated document.
#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "imagelib/StopWatch.h"
#include "scene/Anchors.h"
#include "scene/Measures.h"
#include "scene/Ranking.h"
#include "scene/TwoShotScene.h"
#include "services/CaptureReportText.h"
#include "varnoth/Commands.h"
#include "services/GlareMethods.h"
#include "varnoth/ToolIO.h"

namespace {

// shot 1 | shot 2 | result | truth | the robust result with its unrecoverable pixels marked,
// side by side.
CImage TwoShotMontage(const scene::Scene& s, const CImage& result, const CImage& marked) {
    const int w = s.truth.GetWidth(), h = s.truth.GetHeight(), gap = 8;
    // Five panels of width w with four gaps of 8: for w = 400 the montage is 2032 pixels wide.
    // Filling it with 255 first leaves the gaps white, and also any rows that a shorter panel
    // lacks.
    CImage montage(5 * w + 4 * gap, h, 24);
    montage.Set(255);
    const CImage* panels[5] = {&s.shots[0], &s.shots[1], &result, &s.truth, &marked};
    for (int k = 0; k < 5; ++k)
        for (int y = 0; y < std::min(h, panels[k]->GetHeight()); ++y)
            std::copy_n(panels[k]->GetPtrXY(0, y), 3 * w, montage.GetPtrXY(k * (w + gap), y));
    return montage;
}

}  // namespace

// With hard, the scene comes from HardOptions; otherwise from plain SceneOptions with the same
// width, height and seed. The empty description leaves the ranking heading without a suffix.
void RunTwoImageDemo(const std::string& directory, int width, int height, uint32_t seed, bool hard) {
    RunTwoShotDemo(directory, hard ? scene::HardOptions(width, height, seed) : scene::SceneOptions{width, height, seed},
                   "");
}

void RunTwoShotDemo(const std::string& directory, const scene::SceneOptions& options, const std::string& description) {
    CStopWatch watch;
    const scene::Scene s = scene::GenerateTwoShotScene(options);
    // The truth's height is passed as bottom, so every method works on all rows [0, height).
    const int height = s.truth.GetHeight();
    std::printf("\nTwo shots of the same card, lit from the left and from the right (%.0f ms to generate):\n",
                watch.ElapsedMicro() / 1000.0);
    static const char* const shotNames[2] = {"left", "right"};
    for (int k = 0; k < 2; ++k) {
        SaveImageFile(s.shots[k], directory + "two_shot_" + shotNames[k] + ".png");
        // Each raw shot is scored against the truth, as a baseline for the results below.
        const scene::Quality q = scene::Evaluate(s, s.shots[k]);
        std::printf("  shot %d (lit from the %-5s)  PSNR %5.2f dB, still glaring %5.1f %%\n", k + 1, shotNames[k],
                    q.psnr, 100.0 * q.glareRemaining);
    }

    std::vector<scene::Outcome> outcomes;
    // record scores the result, saves it as two_result_<name>.png and keeps it in outcomes. The
    // image is moved into the Outcome, which then owns it.
    auto record = [&](const std::string& name, bool anchor, CImage result, double ms) {
        scene::Outcome o{name, anchor, ms, scene::Score(s, result, 2), std::move(result)};
        SaveImageFile(o.result, directory + "two_result_" + o.name + ".png");
        outcomes.push_back(std::move(o));
    };
    // The robust method runs with its capture report (its time in the table includes the report).
    CaptureReport report;
    report.wantMasks = true;
    CImage marked;  // the robust result, its unrecoverable pixels to be marked
    for (const TwoImageMethod& method : TwoImageMethods()) {
        // Each method gets a fresh remover and fresh copies of both shots, so no method sees
        // another's changes to the shots or to the remover's state.
        CHologramsRemove remover;
        CImage image1 = s.shots[0], image2 = s.shots[1];
        watch.Start();
        if (MakesCaptureReport(method)) {
            RunTwoImageMethod(method, image1, image2, 0, height, &report);
            // marked keeps a copy of the reporting method's result for the montage's last panel.
            // It is tinted only after the report has been printed below.
            marked = image1;
        } else {
            method.run(remover, image1, image2, 0, height);
        }
        record(method.name, false, std::move(image1), watch.ElapsedMicro() / 1000.0);
    }
    const CImage* const shots[2] = {&s.shots[0], &s.shots[1]};
    watch.Start();
    // The per-channel minimum of the two shots is recorded as an anchor, a plain baseline that the
    // methods are ranked against.
    CImage anchor = scene::PerChannelMinimum(shots, 2);
    record("minimum", true, std::move(anchor), watch.ElapsedMicro() / 1000.0);
    // outcomes always holds at least the minimum entry, so front() after sorting is the
    // best-ranked result.
    scene::SortBest(outcomes);
    const std::string heading =
        "Two-image glare separation" + (description.empty() ? "" : ", " + description) + ", best first";
    scene::PrintRanking((heading + ":").c_str(), outcomes);
    std::printf("\nCapture report of the %s page from two shots:\n", kReportingMethod);
    for (const std::string& line : CaptureReportLines(report, {"left", "right"})) std::printf("  %s\n", line.c_str());
    TintMasked(marked, report.unrecoverableMask);
    const std::string montage = directory + "montage_two.png";
    SaveImageFile(TwoShotMontage(s, outcomes.front().result, marked), montage);
    // A failed table write stops the demo with a ToolError, after the images have already been
    // written.
    if (!scene::WriteMarkdownTable(directory + "montage_two.md", heading, outcomes))
        throw ToolError("cannot write " + directory + "montage_two.md");
    std::printf("%s: shot 1 | shot 2 | the best result (%s) | the truth | the %s result, unrecoverable pixels in "
                "red; the table in %smontage_two.md\n",
                montage.c_str(), outcomes.front().name.c_str(), kReportingMethod, directory.c_str());
}
