/*
 * Orders the outcomes of glare removal methods and shows them as a console table or a Markdown
 * file. SortBest reorders the vector in place, and both writers list rows in the order given, so a
 * ranking needs SortBest first. Yardsticks are marked " *" on the console and " (yardstick)" in
 * Markdown.
 */
#include "scene/Ranking.h"

#include <algorithm>
#include <cstdio>

namespace scene {
namespace {

std::string Label(const Outcome& o) { return o.anchor ? o.name + " *" : o.name; }

}  // namespace

void SortBest(std::vector<Outcome>& outcomes) {
    // The stable sort keeps outcomes that tie on all three keys in their input order.
    std::stable_sort(outcomes.begin(), outcomes.end(), [](const Outcome& a, const Outcome& b) {
        if (a.scores.fittedPsnr != b.scores.fittedPsnr) return a.scores.fittedPsnr > b.scores.fittedPsnr;
        if (a.scores.ssim != b.scores.ssim) return a.scores.ssim > b.scores.ssim;
        return a.scores.glareLeft < b.scores.glareLeft;
    });
}

void PrintRanking(const char* heading, const std::vector<Outcome>& outcomes) {
    std::printf("\n%s\n", heading);
    std::printf("  %-4s %-18s %9s %8s %10s %7s %8s %8s\n", "rank", "method", "time ms", "PSNR dB", "fitted dB", "SSIM",
                "glare %", "foil %");
    // The rank is the position plus one, so tied outcomes still get distinct ranks.
    for (size_t i = 0; i < outcomes.size(); ++i) {
        const Outcome& o = outcomes[i];
        std::printf("  %-4zu %-18s %9.1f %8.2f %10.2f %7.4f %8.2f %8.2f\n", i + 1, Label(o).c_str(), o.ms,
                    o.scores.psnr, o.scores.fittedPsnr, o.scores.ssim, 100.0 * o.scores.glareLeft,
                    100.0 * o.scores.foilLeft);
    }
    std::printf("  (* a yardstick: what anyone could compute from the same shots)\n");
}

bool WriteMarkdownTable(const std::string& path, const std::string& heading, const std::vector<Outcome>& outcomes) {
    FILE* f = std::fopen(path.c_str(), "w");
    if (!f) return false;
    std::fprintf(f, "# %s\n\n", heading.c_str());
    // "%%" prints a literal percent sign.
    std::fprintf(f, "| rank | method | time ms | PSNR dB | PSNR after gain/offset fit dB | SSIM (luma) | glare left %% | "
                    "foil left %% |\n");
    std::fprintf(f, "|---:|:---|---:|---:|---:|---:|---:|---:|\n");
    for (size_t i = 0; i < outcomes.size(); ++i) {
        const Outcome& o = outcomes[i];
        std::fprintf(f, "| %zu | %s | %.1f | %.2f | %.2f | %.4f | %.2f | %.2f |\n", i + 1,
                     (o.anchor ? o.name + " (yardstick)" : o.name).c_str(), o.ms, o.scores.psnr, o.scores.fittedPsnr,
                     o.scores.ssim, 100.0 * o.scores.glareLeft, 100.0 * o.scores.foilLeft);
    }
    // Flushing first reports a failed write of buffered rows, and fclose still runs when the flush
    // fails.
    const bool ok = std::fflush(f) == 0;
    return std::fclose(f) == 0 && ok;
}

}  // namespace scene
