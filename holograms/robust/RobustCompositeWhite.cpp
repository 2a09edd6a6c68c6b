// The white reflection of two shots: measured per block against the other shot, with a round
// lobe fitted where it shows standing in where the other shot hides it.
#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

#include "holograms/robust/RobustCompositeInternal.h"
#include "holograms/robust/RobustCompositeStages.h"
#include "imagelib/Parallel.h"

namespace varnoth::holograms::robust {

namespace {

// Unknown cells (known == 0) take the least of their known neighbours, ring by ring outwards:
// a reflection falls off away from its centre, so the least is the safe guess, and taking out
// too little white leaves the shot as it was, while too much would darken the page.
void FillUnknownCells(std::vector<float>& value, std::vector<uint8_t>& known, int cols, int rows) {
    for (bool changed = true; changed;) {
        changed = false;
        std::vector<uint8_t> next = known;
        std::vector<float> filled = value;
        for (int y = 0; y < rows; ++y)
            for (int x = 0; x < cols; ++x) {
                const size_t i = static_cast<size_t>(y) * cols + x;
                if (known[i]) continue;
                float least = std::numeric_limits<float>::max();
                for (int dy = -1; dy <= 1; ++dy)
                    for (int dx = -1; dx <= 1; ++dx) {
                        const int nx = x + dx, ny = y + dy;
                        if (nx < 0 || ny < 0 || nx >= cols || ny >= rows) continue;
                        const size_t j = static_cast<size_t>(ny) * cols + nx;
                        if (known[j]) least = std::min(least, value[j]);
                    }
                if (least == std::numeric_limits<float>::max()) continue;
                filled[i] = least;
                next[i] = 1;
                changed = true;
            }
        value.swap(filled);
        known.swap(next);
    }
}

// A reflection keeps the flash's colour, which the camera's white balance and the levelling
// leave within a tenth of neutral: its channels differ by at most this share of its size.
constexpr float kWhiteTint = 0.1f;

// Samples per block below which a block's white excess is not measured: a median of fewer
// pixels follows the print.
constexpr int kLeastWhiteSamples = 16;

// Where each pixel column lies between the block centres: the left block and the share of the
// right one, the same for every row.
void WhiteColumns(WhiteField& f, int w) {
    f.left.resize(w);
    f.share.resize(w);
    for (int x = 0; x < w; ++x) {
        const float fx = std::clamp((x + 0.5f) / f.size - 0.5f, 0.0f, static_cast<float>(f.cols - 1));
        f.left[x] = static_cast<int>(fx);
        f.share[x] = fx - f.left[x];
    }
}

// Blocks per fitted term below which a shot's lobe is not fitted: the illumination fit asks as
// many (24 blocks for its six terms).
constexpr int kLeastLobeBlocksPerTerm = 4;

// A block whose white is off the fitted lobe by more than this factor belongs to another
// reflection (a streak, a fold), not to the flash's lobe.
constexpr double kLobeOutlierFactor = 2.0;
// Fits of the two lobes, each correcting the measured whites by the other's previous lobe. The
// correction is the other lobe's flank, a fraction of the measured white, so each pass changes
// the lobes by a fraction of the previous change: the first corrects, the next two settle it.
constexpr int kLobeCorrections = 3;
// Lobes wider than this factor (in area, the inverse of c3) beside the other shot's take its width.
constexpr double kLobeWidthRatio = 2.0;
// Fits of the lobe, each leaving out the blocks the previous one found off it: the first fit is
// pulled by the outliers, the second lies near the lobe, the third confirms what it leaves out
// (as the illumination fit tightens over its passes).
constexpr int kLobePasses = 3;

// A flash's reflection on a glossy card is a round bell-shaped lobe (the flash seen through the
// paper's micro-facets, whose slopes spread about evenly in every direction): its logarithm is
// c0 + c1 x + c2 y + c3 (x^2 + y^2) with c3 < 0, x and y in blocks. Round, so that a lobe half
// hidden by the other shot's is still fitted from the half that shows.
using Lobe = std::array<double, 4>;

std::array<double, 4> LobeBasis(const Blocks& b, int cell) {
    const double x = cell % b.cols + 0.5, y = cell / b.cols + 0.5;
    return {1.0, x, y, x * x + y * y};
}

double LogLobe(const Lobe& lobe, const Blocks& b, int cell) {
    const std::array<double, 4> basis = LobeBasis(b, cell);
    return lobe[0] * basis[0] + lobe[1] * basis[1] + lobe[2] * basis[2] + lobe[3] * basis[3];
}

// The blocks of the lobe: those showing white that touch the brightest one through each other
// (8-connected). A flash's lobe is one bright patch; a streak or a fold elsewhere is another
// reflection and would pull the fit away from the lobe.
std::vector<uint8_t> LobeBlocks(const std::vector<float>& white, const std::vector<uint8_t>& known, const Blocks& b) {
    std::vector<uint8_t> lobe(b.Cells(), 0);
    int brightest = -1;
    for (int cell = 0; cell < b.Cells(); ++cell)
        if (known[cell] && white[cell] > 0.0f && (brightest < 0 || white[cell] > white[brightest])) brightest = cell;
    if (brightest < 0) return lobe;
    std::vector<int> pending = {brightest};
    lobe[brightest] = 1;
    while (!pending.empty()) {
        const int cell = pending.back();
        pending.pop_back();
        const int x = cell % b.cols, y = cell / b.cols;
        for (int dy = -1; dy <= 1; ++dy)
            for (int dx = -1; dx <= 1; ++dx) {
                const int nx = x + dx, ny = y + dy;
                if (nx < 0 || ny < 0 || nx >= b.cols || ny >= b.rows) continue;
                const int next = ny * b.cols + nx;
                if (lobe[next] || !known[next] || white[next] <= 0.0f) continue;
                lobe[next] = 1;
                pending.push_back(next);
            }
    }
    return lobe;
}

// The lobe fitted to the blocks where the white shows (weighted by it, as small excesses are
// mostly noise in the logarithm), leaving out blocks far off it; false when too few blocks
// show white or the fit has no peak (then no lobe is assumed). With `curvature` below zero the
// lobe's width is given (c3 = curvature) and only its height and centre are fitted. `largest`
// is the largest white among the blocks the final fit used: the lobe is not trusted beyond it.
bool FitLobe(const std::vector<float>& white, const std::vector<uint8_t>& known, const Blocks& b, double curvature,
             Lobe& lobe, float& largest) {
    const bool givenWidth = curvature < 0.0;
    std::vector<uint8_t> use = LobeBlocks(white, known, b);
    for (int pass = 0; pass < kLobePasses; ++pass) {
        std::array<std::array<double, 5>, 4> normal{};
        std::array<std::array<double, 4>, 3> shifted{};
        int used = 0;
        largest = 0.0f;
        for (int cell = 0; cell < b.Cells(); ++cell) {
            if (!use[cell]) continue;
            const std::array<double, 4> basis = LobeBasis(b, cell);
            const double weight = white[cell], logWhite = std::log(static_cast<double>(white[cell]));
            for (int i = 0; i < 4; ++i) {
                for (int j = 0; j < 4; ++j) normal[i][j] += weight * basis[i] * basis[j];
                normal[i][4] += weight * basis[i] * logWhite;
            }
            for (int i = 0; i < 3; ++i) {
                for (int j = 0; j < 3; ++j) shifted[i][j] += weight * basis[i] * basis[j];
                shifted[i][3] += weight * basis[i] * (logWhite - curvature * basis[3]);
            }
            largest = std::max(largest, white[cell]);
            ++used;
        }
        if (used < kLeastLobeBlocksPerTerm * (givenWidth ? 3 : 4)) return false;
        if (givenWidth) {
            std::array<double, 3> q;
            if (!SolveLinear<3>(shifted, q)) return false;
            lobe = {q[0], q[1], q[2], curvature};
        } else if (!SolveLinear<4>(normal, lobe)) {
            return false;
        }
        for (int cell = 0; cell < b.Cells(); ++cell)
            if (use[cell] && std::fabs(std::log(white[cell]) - LogLobe(lobe, b, cell)) > std::log(kLobeOutlierFactor))
                use[cell] = 0;
    }
    return lobe[3] < 0.0;
}

// Levelled values of shot k at a block's centre: 1 / gain per channel.
void BlockInverseGains(const std::vector<ChannelLight>& light, const Blocks& b, int cell, float perGain[2][3]) {
    for (int k = 0; k < 2; ++k)
        for (int c = 0; c < 3; ++c)
            perGain[k][c] = static_cast<float>(1.0 / light[k * 3 + c].GainAt(b.u[cell], b.v[cell]));
}

// The white each shot shows over the other in every block: the median, over the block's
// unclipped pixels whose colour did not change, of how much brighter the shot is in its least
// brighter channel; 0 below the tolerance. `known` marks the blocks measured.
void MeasureBlockWhite(const ShotView shots[], const std::vector<ChannelLight>& light, const Blocks& b,
                       float noiseTolerance, int w, WhiteField& f, std::vector<uint8_t>& known) {
    varnoth::ForEachRowBand(0, b.rows, 6 * static_cast<int64_t>(b.size) * w, [&](int begin, int end) {
        std::vector<float> brighter[2];
        for (int cell = begin * b.cols; cell < end * b.cols; ++cell) {
            const int bx = cell % b.cols, by = cell / b.cols;
            float perGain[2][3];
            BlockInverseGains(light, b, cell, perGain);
            for (auto& v : brighter) v.clear();
            int unclipped = 0;
            float level = 0.0f;
            // The pixels the block means read (MeasureBlocks): a hundred or more per block.
            for (int y = by * b.size; y < (by + 1) * b.size; y += b.RowStep()) {
                const unsigned char* rows[2] = {shots[0].Row(y), shots[1].Row(y)};
                for (int x = bx * b.size; x < (bx + 1) * b.size; x += 2) {
                    const unsigned char* p[2] = {rows[0] + 3 * shots[0].Column(x), rows[1] + 3 * shots[1].Column(x)};
                    if (std::max({p[0][0], p[0][1], p[0][2], p[1][0], p[1][1], p[1][2]}) >= kSaturated) continue;
                    ++unclipped;
                    float d[3], pixelLevel = 0.0f;
                    for (int c = 0; c < 3; ++c) {
                        d[c] = p[1][c] * perGain[1][c] - p[0][c] * perGain[0][c];
                        pixelLevel = std::max(pixelLevel, std::min(p[0][c] * perGain[0][c], p[1][c] * perGain[1][c]));
                    }
                    const float lo = std::min({d[0], d[1], d[2]}), hi = std::max({d[0], d[1], d[2]});
                    // Foil or misregistered print: the colour changed, so the difference says
                    // nothing about white light.
                    const float noise = noiseTolerance + kGainTolerance * pixelLevel;
                    if (hi - lo > noise + kWhiteTint * std::max(hi, -lo)) continue;
                    level = std::max(level, pixelLevel);
                    brighter[1].push_back(lo);
                    brighter[0].push_back(-hi);
                }
            }
            // Where most pixels changed colour the block is foil: its white is filled in.
            const int kept = static_cast<int>(brighter[0].size());
            if (kept < kLeastWhiteSamples || 2 * kept < unclipped) continue;
            known[cell] = 1;
            // Beyond what noise and the fitted light's residual explain, as in the composition.
            const float tolerance = noiseTolerance + kGainTolerance * level;
            for (int k = 0; k < 2; ++k) {
                const float excess = MedianOf(brighter[k]);
                f.white[k][cell] = excess > tolerance ? excess : 0.0f;
            }
        }
    });
}

// Both shots' lobes. Where both reflect, a block measures the brighter shot's white less the
// other's: each lobe is refitted with the other's fitted lobe added back where it was measured.
struct Lobes {
    Lobe lobe[2];
    float largest[2] = {0.0f, 0.0f};
    bool fitted[2] = {false, false};

    // Shot k's fitted white at a block, 0 without a lobe.
    float At(const Blocks& b, int k, int cell) const {
        if (!fitted[k]) return 0.0f;
        return static_cast<float>(std::min(std::exp(LogLobe(lobe[k], b, cell)), double{largest[k]}));
    }
};

Lobes FitLobes(const WhiteField& f, const std::vector<uint8_t>& known, const Blocks& b) {
    Lobes l;
    for (int pass = 0; pass < kLobeCorrections; ++pass) {
        std::vector<float> corrected[2];
        for (int k = 0; k < 2; ++k) {
            corrected[k] = f.white[k];
            for (int cell = 0; cell < b.Cells(); ++cell)
                if (corrected[k][cell] > 0.0f) corrected[k][cell] += l.At(b, 1 - k, cell);
        }
        for (int k = 0; k < 2; ++k) l.fitted[k] = FitLobe(corrected[k], known, b, 0.0, l.lobe[k], l.largest[k]);
        // Both flashes light the same paper from alike distances, so the paper's roughness gives
        // their lobes one width: a lobe more than twice as wide (in area) as the other's is
        // fitted to what the other shot's lobe left of it, and takes the other's width.
        if (l.fitted[0] && l.fitted[1])
            for (int k = 0; k < 2; ++k)
                if (l.lobe[k][3] * kLobeWidthRatio > l.lobe[1 - k][3])
                    l.fitted[k] = FitLobe(corrected[k], known, b, l.lobe[1 - k][3], l.lobe[k], l.largest[k]);
    }
    return l;
}

}  // namespace

WhiteField MeasureWhite(const ShotView shots[], const std::vector<ChannelLight>& light, const Blocks& b,
                        float noiseTolerance, int w) {
    WhiteField f;
    f.cols = b.cols;
    f.rows = b.rows;
    f.size = b.size;
    std::vector<uint8_t> known(b.Cells(), 0);
    for (auto& v : f.white) v.assign(b.Cells(), 0.0f);
    MeasureBlockWhite(shots, light, b, noiseTolerance, w, f, known);
    const Lobes lobes = FitLobes(f, known, b);
    const std::vector<float> measured[2] = {f.white[0], f.white[1]};
    for (int k = 0; k < 2; ++k) {
        // Where the other shot is the brighter one, or nothing could be measured, this shot's
        // white is hidden: its fitted lobe stands in for it.
        // Where it shows, it shows less the other's white, which the other's lobe adds back.
        std::vector<uint8_t> mask = known;
        for (int cell = 0; cell < b.Cells(); ++cell) {
            if (measured[k][cell] > 0.0f) {
                f.white[k][cell] = measured[k][cell] + lobes.At(b, 1 - k, cell);
            } else if (lobes.fitted[k] && (!known[cell] || measured[1 - k][cell] > 0.0f)) {
                f.white[k][cell] = lobes.At(b, k, cell);
                mask[cell] = 1;
            }
        }
        FillUnknownCells(f.white[k], mask, f.cols, f.rows);
    }
    WhiteColumns(f, w);
    return f;
}

void WhiteRow(const WhiteField& f, int k, int y, int w, float* out) {
    const float fy = std::clamp((y + 0.5f) / f.size - 0.5f, 0.0f, static_cast<float>(f.rows - 1));
    const int y0 = static_cast<int>(fy), y1 = std::min(y0 + 1, f.rows - 1);
    const float ty = fy - y0;
    std::vector<float> column(f.cols);
    for (int bx = 0; bx < f.cols; ++bx) {
        const float upper = f.white[k][static_cast<size_t>(y0) * f.cols + bx];
        const float lower = f.white[k][static_cast<size_t>(y1) * f.cols + bx];
        column[bx] = upper + (lower - upper) * ty;
    }
    column.push_back(column.back());  // the last column's right neighbour is itself
    for (int x = 0; x < w; ++x) {
        const int left = f.left[x];
        out[x] = column[left] + (column[left + 1] - column[left]) * f.share[x];
    }
}

}  // namespace varnoth::holograms::robust
