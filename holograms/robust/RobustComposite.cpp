// The robust glare-free page: registration, illumination fit, per-pixel composition of the
// shots that agree with the darkest one (of two shots, after their white reflection is taken
// out: RobustCompositeWhite.cpp), and a smooth fill where every shot is clipped.
#include "frame/ImageChecksInternal.h"
#include "frame/ImageRowsInternal.h"
#include "holograms/RobustComposite.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>
#include <vector>

#include "holograms/robust/RobustCompositeInternal.h"
#include "holograms/robust/RobustCompositeStages.h"
#include "holograms/robust/RobustRegistration.h"
#include "imagelib/Parallel.h"
#include "imagelib/Trace.h"

namespace varnoth::holograms {

namespace {

constexpr float kNoValue = std::numeric_limits<float>::max();

float Clamp01(float v) { return std::min(std::max(v, 0.0f), 1.0f); }

// Shot k's white light taken out. Beside the other shot, as much as the block field says
// (`white`) but no more than the shot is brighter than the other in its brightest channel, plus
// the white both fields give (which cannot show in the shots' difference): a shot is not made
// darker than the other in every channel by more than the white they share. Alone (the other
// clips, or is brighter in every channel beyond twice the agreement tolerance, so the
// composition leaves it out), as much as the field says: nothing else can check it there.
void TakeOutWhite(float n[][3], const bool* clipped, float white0, float white1, float noiseTolerance) {
    float amount[2];
    const float white[2] = {white0, white1};
    const float level =
        std::max(std::max(std::min(n[0][0], n[1][0]), std::min(n[0][1], n[1][1])), std::min(n[0][2], n[1][2]));
    const float limit = (noiseTolerance + kGainTolerance * level) * 2.0f;
    for (int k = 0; k < 2; ++k) {
        const float* own = n[k];
        const float* other = n[1 - k];
        const float excess = std::max(std::max(own[0] - other[0], own[1] - other[1]), own[2] - other[2]);
        const bool alone = clipped[1 - k] || excess < -limit;
        amount[k] = alone ? white[k] : std::min(white[k], std::max(excess, 0.0f) + std::min(white0, white1));
    }
    for (int k = 0; k < 2; ++k)
        for (int c = 0; c < 3; ++c) n[k][c] = n[k][c] - amount[k];
}

}  // namespace

void ComposeRowPlain(const ComposeRow& row, int begin, int end) {
    for (int x = begin; x < end; ++x) {
        float n[kMaxShots][3];
        float darkest[3] = {255.0f, 255.0f, 255.0f};  // the shots' own values, per channel
        bool clipped[kMaxShots];
        int usable = 0;
        for (int k = 0; k < row.count; ++k) {
            const unsigned char* p = row.shot[k] + 3 * x;
            clipped[k] = std::max({p[0], p[1], p[2]}) >= kSaturated;
            usable += clipped[k] ? 0 : 1;
            for (int c = 0; c < 3; ++c) {
                darkest[c] = std::min(darkest[c], static_cast<float>(p[c]));
                n[k][c] = static_cast<float>(p[c]) * row.invGain[k][c][x];
            }
        }
        if (row.white[0]) TakeOutWhite(n, clipped, row.white[0][x], row.white[1][x], row.noiseTolerance);
        const bool allClipped = usable == 0;
        // Where every shot clips somewhere, a channel that a shot still saw below the clip level
        // says what the page is in it: the least of those levelled values (the one least lifted
        // by glare); the others stay at the shots' own value.
        float seen[3] = {kNoValue, kNoValue, kNoValue};
        for (int k = 0; k < row.count; ++k)
            for (int c = 0; c < 3; ++c)
                if (row.shot[k][3 * x + c] < kSaturated) seen[c] = std::min(seen[c], n[k][c]);
        float lo[3] = {kNoValue, kNoValue, kNoValue};
        for (int k = 0; k < row.count; ++k) {
            if (clipped[k] && !allClipped) continue;
            for (int c = 0; c < 3; ++c) lo[c] = std::min(lo[c], n[k][c]);
        }
        const float level = std::max(std::max(lo[0], lo[1]), lo[2]);
        const float tolerance = row.noiseTolerance + kGainTolerance * level;
        const float perTolerance = 1.0f / tolerance;
        float sumWeight = 0.0f, sum[3] = {0.0f, 0.0f, 0.0f};
        int contributing = 0;
        for (int k = 0; k < row.count; ++k) {
            float weight = 0.0f;
            if (!clipped[k] || allClipped) {
                const float excess = std::max(std::max(n[k][0] - lo[0], n[k][1] - lo[1]), n[k][2] - lo[2]);
                // Full weight within the tolerance, none beyond twice it: a soft step, so that
                // a glare lobe's tail fades out of the average instead of leaving a seam.
                weight = Clamp01((tolerance + tolerance - excess) * perTolerance);
            }
            contributing += weight > 0.0f ? 1 : 0;
            sumWeight += weight;
            for (int c = 0; c < 3; ++c) sum[c] += weight * n[k][c];
        }
        const float perWeight = sumWeight > 0.0f ? 1.0f / sumWeight : 0.0f;
        for (int c = 0; c < 3; ++c) {
            // Clipped in every shot: the page is white there (or too bright to tell), and the
            // shots' own darkest value is what they saw, but for channels some shot still saw.
            const float white = seen[c] < kNoValue ? seen[c] : darkest[c];
            const float v = allClipped ? white : sumWeight > 0.0f ? sum[c] * perWeight : lo[c];
            row.out[3 * x + c] = static_cast<unsigned char>(std::min(std::max(v + 0.5f, 0.0f), 255.0f));
        }
        if (row.clipped) row.clipped[x] = allClipped ? 1 : 0;
        if (row.used) row.used[x] = static_cast<unsigned char>(allClipped ? 0 : contributing);
    }
}

void CountBlockRowPlain(const unsigned char* const rows[], int count, int pixels, BlockRowCounts& counts) {
    for (int x = 0; x < pixels; x += 2) {
        ++counts.total;
        int clipping = 0;
        for (int k = 0; k < count; ++k) {
            const unsigned char* p = rows[k] + 3 * x;
            clipping += std::max({p[0], p[1], p[2]}) >= kSaturated ? 1 : 0;
        }
        counts.partlyClipped += clipping > 0 && clipping < count ? 1 : 0;
        if (clipping > 0) continue;
        for (int k = 0; k < count; ++k)
            for (int c = 0; c < 3; ++c) counts.sum[k][c] += rows[k][3 * x + c];
        ++counts.samples;
    }
}

}  // namespace varnoth::holograms

namespace varnoth::holograms::robust {
namespace {

// Blocks per short side of the illumination fit: a flash's falloff changes over the page's
// scale, so 40 blocks sample a quadratic many times over, while each block still averages
// enough print that text and noise cancel in the ratio between shots.
constexpr int kBlocksPerSide = 40;
// Blocks darker than this (the table around the card, black print) say little about the light.
constexpr float kDarkestBlock = 16.0f;
// A block whose ratio to the common level is off the fit by more than this share is glare or
// foil, not light: the fit's residual stays within a few percent, while glare worth removing
// (40 levels on a page of about 200) is 20 %. Earlier passes allow more, as their fit is
// still pulled by the glare. The first, against even light, allows half: a flash's falloff
// keeps a shot within about a third of the common level, while a block of print under a
// lobe whose paper clips (its mean taken over the print alone) is several times brighter,
// and would pull every shot's fit (the common level is the median of the levelled shots).
constexpr double kOutlierShare[] = {0.5, 0.25, 0.12, 0.06, 0.06};
// Smallest shots: the composition reads kMaxShift pixels at either end of a row apart from the
// middle, and the illumination fit needs blocks of 4 pixels (on fewer than 6 blocks the light is
// taken as even).
constexpr int kSmallestSide = 16;

bool Validate(const CImage* const shots[], int count, const wchar_t* operation) {
    static const char* const names[kMaxShots] = {"shot 1", "shot 2", "shot 3", "shot 4"};
    NamedImage named[kMaxShots];
    for (int k = 0; k < count; ++k) named[k] = {names[k], shots[k]};
    if (!RequireOneGeometry(operation, 24, named, static_cast<size_t>(count))) return false;
    const int w = shots[0]->GetWidth(), h = shots[0]->GetHeight();
    return (w >= kSmallestSide && h >= kSmallestSide) ||
           !Refuse(operation, "shots of %d x %d are too small (at least %d x %d)", w, h, kSmallestSide, kSmallestSide);
}

// --- Registration ---

// The shots as views registered to the first one. A shot moved by at most kMaxShift whole
// pixels is read through its shift; any other motion is resampled into the first shot's frame
// (kept in `resampled`).
void Register(const CImage* const shots[], int count, ShotView views[], CImage resampled[], Motion motions[]) {
    const int w = shots[0]->GetWidth(), h = shots[0]->GetHeight();
    views[0] = ShotView(*shots[0], Shift{});
    motions[0] = Motion{};
    for (int k = 1; k < count; ++k) {
        motions[k] = EstimateMotion(*shots[0], *shots[k]);
        Trace(L"robust composition: shot %d moved by %.3f, %.3f pixels and turned by %.4f degrees\n", k + 1,
              motions[k].ShiftX(w, h), motions[k].ShiftY(w, h), motions[k].TurnDegrees());
        Shift shift;
        if (motions[k].IsWholeShift(w, h, kMaxShift, shift.dx, shift.dy)) {
            views[k] = ShotView(*shots[k], shift);
        } else {
            ResampleShot(*shots[k], motions[k], resampled[k]);
            views[k] = ShotView(resampled[k], Shift{});
        }
    }
}

// --- Illumination ---

bool SolveNormal(const std::array<std::array<double, 7>, 6>& m, Quadratic& q) { return SolveLinear<6>(m, q); }

// Unclipped samples a block needs to measure the light: a mean of 16 pixels of print and paper
// still averages the print's pattern to within a few per cent of the block's level (small
// blocks, of fewer samples, need a quarter of theirs).
constexpr int kLeastBlockSamples = 16;

Blocks MeasureBlocks(const ShotView shots[], int count, int w, int h) {
    Blocks b;
    b.size = std::max(4, std::min(w, h) / kBlocksPerSide);
    b.cols = w / b.size;
    b.rows = h / b.size;
    const int cells = b.Cells();
    b.mean.assign(static_cast<size_t>(count) * 3 * cells, 0.0);
    b.clipped.assign(cells, 0);
    b.u.resize(cells);
    b.v.resize(cells);
    // A row of blocks reads `size` rows of every shot.
    varnoth::ForEachRowBand(0, b.rows, 3 * static_cast<int64_t>(count) * b.size * w, [&](int begin, int end) {
        for (int by = begin; by < end; ++by) {
            for (int bx = 0; bx < b.cols; ++bx) {
                const int cell = by * b.cols + bx;
                b.u[cell] = (2.0 * ((bx + 0.5) * b.size) / w) - 1.0;
                b.v[cell] = (2.0 * ((by + 0.5) * b.size) / h) - 1.0;
                // The pixels RowStep() names. A pixel clipped in every shot is white content
                // (paper exposed to clip) and says nothing about the light: it is left out, so
                // that such paper leaves its print to measure. A pixel clipped in some shots only
                // is glare, whose flank in the rest of the block would pull its ratio: the block
                // is left out.
                // A block moved with its shot stays inside the shot: a few pixels off at the
                // page's edge change a block mean by nothing that matters.
                const unsigned char* rowOf[kMaxShots];
                int left[kMaxShots];
                for (int k = 0; k < count; ++k) left[k] = std::clamp(shots[k].Column(bx * b.size), 0, w - b.size);
                // The shots' rows go on past the block up to the least of their ends.
                int readable = w;
                for (int k = 0; k < count; ++k) readable = std::min(readable, w - left[k]);
                BlockRowCounts counts;
                for (int y = by * b.size; y < (by + 1) * b.size; y += b.RowStep()) {
                    for (int k = 0; k < count; ++k) rowOf[k] = shots[k].Row(y) + 3 * left[k];
                    CountBlockRowFast(rowOf, count, b.size, readable, counts);
                }
                const int least = std::min(kLeastBlockSamples, std::max(1, counts.total / 4));
                const bool glare = counts.partlyClipped > 0;
                b.clipped[cell] = glare || counts.samples < least ? 1 : 0;
                const double area = std::max(counts.samples, 1);
                for (int k = 0; k < count; ++k)
                    for (int c = 0; c < 3; ++c)
                        b.mean[(static_cast<size_t>(k) * 3 + c) * cells + cell] = counts.sum[k][c] / area;
            }
        }
    });
    return b;
}

// The median of a few values (the mean of the middle two for an even count).
double Median(double* values, int count) {
    for (int i = 1; i < count; ++i)  // insertion sort: at most four values
        for (int j = i; j > 0 && values[j] < values[j - 1]; --j) std::swap(values[j], values[j - 1]);
    return count % 2 ? values[count / 2] : 0.5 * (values[count / 2 - 1] + values[count / 2]);
}

// The model the measured blocks can carry: a quadratic where they spread over at least half the
// page each way (24 blocks for its six terms), one gain where only a few are left (paper clipped
// in every shot over most of the page), and even light below that.
constexpr int kLeastQuadraticBlocks = 24;
constexpr double kLeastQuadraticSpan = 1.0;  // of the page's -1..1, in u and in v
constexpr int kLeastGainBlocks = 6;
// The fitted gain is held within the range it takes on the measured blocks, widened by this
// share: beyond the outermost measured block the light changes by a few per cent more at most
// (a 35 % falloff across the page is 1 % per block).
constexpr double kGainRangeMargin = 0.05;

// What one pass of the fit gathers for one shot and channel.
struct FitSums {
    std::array<std::array<double, 7>, 6> normal{};
    double ratioSum = 0.0;
    int used = 0;
    double uLow = 1.0, uHigh = -1.0, vLow = 1.0, vHigh = -1.0;

    void Add(double u, double v, double ratio) {
        const std::array<double, 6> basis = Basis(u, v);
        for (int i = 0; i < 6; ++i) {
            for (int j = 0; j < 6; ++j) normal[i][j] += basis[i] * basis[j];
            normal[i][6] += basis[i] * ratio;
        }
        ratioSum += ratio;
        ++used;
        uLow = std::min(uLow, u);
        uHigh = std::max(uHigh, u);
        vLow = std::min(vLow, v);
        vHigh = std::max(vHigh, v);
    }

    // The fit these blocks carry, or false to keep the previous one.
    bool Solve(Quadratic& q) const {
        if (used >= kLeastQuadraticBlocks && uHigh - uLow >= kLeastQuadraticSpan && vHigh - vLow >= kLeastQuadraticSpan)
            return SolveNormal(normal, q);
        if (used < kLeastGainBlocks) return false;
        q = {ratioSum / used, 0.0, 0.0, 0.0, 0.0, 0.0};
        return true;
    }
};

// Each shot's light relative to the shots' median, per channel, as a quadratic over the page.
// Blocks with too little unclipped page, dark blocks and (after the first pass) blocks off the
// fit are left out; the median is taken of the shots with their current fit divided out.
std::vector<ChannelLight> FitIllumination(const Blocks& b, int count) {
    std::vector<ChannelLight> fit(static_cast<size_t>(count) * 3);
    const int cells = b.Cells();
    std::vector<double> reference(cells), gain(static_cast<size_t>(count) * 3 * cells, 1.0);
    std::vector<uint8_t> used(static_cast<size_t>(count) * 3 * cells, 0);
    for (double outlier : kOutlierShare) {
        for (int c = 0; c < 3; ++c) {
            for (int cell = 0; cell < cells; ++cell) {
                double level[kMaxShots];
                for (int k = 0; k < count; ++k) {
                    const size_t i = (static_cast<size_t>(k) * 3 + c) * cells + cell;
                    level[k] = b.mean[i] / gain[i];
                }
                reference[cell] = Median(level, count);
            }
            for (int k = 0; k < count; ++k) {
                const size_t base = (static_cast<size_t>(k) * 3 + c) * cells;
                FitSums sums;
                for (int cell = 0; cell < cells; ++cell) {
                    used[base + cell] = 0;
                    if (b.clipped[cell] || reference[cell] < kDarkestBlock) continue;
                    const double ratio = b.mean[base + cell] / reference[cell];
                    if (std::fabs(ratio - gain[base + cell]) > outlier * gain[base + cell]) continue;
                    sums.Add(b.u[cell], b.v[cell], ratio);
                    used[base + cell] = 1;
                }
                Quadratic q;
                if (sums.Solve(q)) fit[k * 3 + c].q = q;
            }
        }
        for (int k = 0; k < count; ++k)
            for (int c = 0; c < 3; ++c)
                for (int cell = 0; cell < cells; ++cell)
                    gain[(static_cast<size_t>(k) * 3 + c) * cells + cell] =
                        std::clamp(Evaluate(fit[k * 3 + c].q, b.u[cell], b.v[cell]), double{kLowestGain}, double{kHighestGain});
    }
    for (int k = 0; k < count; ++k)
        for (int c = 0; c < 3; ++c) {
            const size_t base = (static_cast<size_t>(k) * 3 + c) * cells;
            double low = std::numeric_limits<double>::max(), high = std::numeric_limits<double>::lowest();
            for (int cell = 0; cell < cells; ++cell)
                if (used[base + cell]) {
                    low = std::min(low, gain[base + cell]);
                    high = std::max(high, gain[base + cell]);
                }
            ChannelLight& light = fit[k * 3 + c];
            if (low > high) {
                light = ChannelLight{};  // nothing measured: even light
                light.lowest = light.highest = 1.0;
                continue;
            }
            light.lowest = std::max(double{kLowestGain}, low * (1.0 - kGainRangeMargin));
            light.highest = std::min(double{kHighestGain}, high * (1.0 + kGainRangeMargin));
            Trace(L"robust composition: shot %d channel %d light %.3f + %.3f u + %.3f v + %.3f u2 + %.3f uv + "
                  L"%.3f v2 within %.3f..%.3f\n",
                  k + 1, c, light.q[0], light.q[1], light.q[2], light.q[3], light.q[4], light.q[5], light.lowest,
                  light.highest);
        }
    return fit;
}

// Rows share their gains in groups of this many: the light changes by far less than a level
// over 8 rows (a 35 % falloff across 3500 rows is 0.08 % per 8 rows).
constexpr int kGainRowGroup = 8;

// 1 / gain for every pixel of the rows of group `group`: the quadratic's row polynomial at the
// group's middle row, evaluated in float.
void InverseGainRow(const ChannelLight& light, int group, int w, int h, float* out) {
    const Quadratic& q = light.q;
    const float lowest = static_cast<float>(light.lowest), highest = static_cast<float>(light.highest);
    const double y = group * kGainRowGroup + 0.5 * kGainRowGroup;
    const double v = 2.0 * y / h - 1.0;
    const float a = static_cast<float>(q[0] + q[2] * v + q[5] * v * v);
    const float b = static_cast<float>(q[1] + q[4] * v);
    const float c = static_cast<float>(q[3]);
    const float step = 2.0f / static_cast<float>(w);
    // Two loops, min of max rather than clamp: the same values, and both loops become vector code.
    for (int x = 0; x < w; ++x) {
        const float u = (static_cast<float>(x) + 0.5f) * step - 1.0f;
        out[x] = std::min(std::max(a + (b + c * u) * u, lowest), highest);
    }
    for (int x = 0; x < w; ++x) out[x] = 1.0f / out[x];
}

// --- Noise ---

// Pixels sampled for the noise: every 11th of every 11th row (a prime, so no print period
// lines up with it), tens of thousands on an A4 page at 300 dpi; the median of that many
// differences is steady to a few hundredths of a level.
constexpr int kNoiseSampleStep = 11;
// For normally distributed differences the median absolute value is 0.6745 standard deviations;
// three standard deviations are 4.45 times it.
constexpr double kThreeSigmaPerMedian = 3.0 / 0.6745;

// The noise part of the agreement tolerance: three standard deviations of the difference
// between neighbouring shots' levelled values, estimated by the median absolute difference,
// over unclipped samples (glare, a minority of the page, does not move the median).
float MeasureNoiseTolerance(const ShotView shots[], int count, int w, int h, const std::vector<ChannelLight>& light,
                            double& shotSigma) {
    shotSigma = 0.0;
    std::vector<float> differences;
    for (int y = kNoiseSampleStep / 2; y < h; y += kNoiseSampleStep) {
        const double v = 2.0 * (y + 0.5) / h - 1.0;
        for (int x = kNoiseSampleStep / 2; x < w; x += kNoiseSampleStep) {
            const double u = 2.0 * (x + 0.5) / w - 1.0;
            double level[kMaxShots][3];
            bool clipped = false;
            for (int k = 0; k < count; ++k) {
                const unsigned char* p = shots[k].Pixel(x, y);
                clipped = clipped || std::max({p[0], p[1], p[2]}) >= kSaturated;
                for (int c = 0; c < 3; ++c)
                    level[k][c] = p[c] / light[k * 3 + c].GainAt(u, v);
            }
            if (clipped) continue;
            for (int k = 0; k + 1 < count; ++k)
                for (int c = 0; c < 3; ++c)
                    differences.push_back(static_cast<float>(std::fabs(level[k][c] - level[k + 1][c])));
        }
    }
    if (differences.empty()) return kLeastNoiseTolerance;
    const float median = MedianOf(differences);
    // One shot's deviation: the difference of two independent shots has sqrt(2) times it.
    shotSigma = kThreeSigmaPerMedian / 3.0 * median / std::sqrt(2.0);
    const float tolerance = static_cast<float>(kThreeSigmaPerMedian * median);
    return std::clamp(tolerance, kLeastNoiseTolerance, kMostNoiseTolerance);
}

// --- Where every shot clips ---

// A region clipped in both of two shots (with the pixels around it where one of them clips) is
// a glare lobe, or the overlap of two, when most of the ring of page around it and of the pixels
// where only one shot clips show the shots disagreeing (one far brighter: a lobe's flank or
// core); where they agree it is white content (paper exposed to clip, white print), which both
// shots saw alike and which is kept. A majority, so that print edges or foil on part of the
// ring do not decide.
constexpr double kLobeRingShare = 0.5;
// The ring lies this share of the region's size out (at least a pixel, at most 16): a lobe's
// flank just outside its clipped core is still almost as bright as the core.
constexpr double kRingDepthShare = 0.125;
constexpr int kLongestRingDepth = 16;

// Shot k's pixel (x, y) brought to the shots' common light, per channel.
void LevelledPixel(const ShotView shots[], const std::vector<ChannelLight>& light, int k, int x, int y, int w, int h,
                   float out[3]) {
    const double u = 2.0 * (x + 0.5) / w - 1.0, v = 2.0 * (y + 0.5) / h - 1.0;
    const unsigned char* p = shots[k].Pixel(x, y);
    for (int c = 0; c < 3; ++c) out[c] = static_cast<float>(p[c] / light[k * 3 + c].GainAt(u, v));
}

// The two shots' levelled values at (x, y) disagree: one is brighter than the other in some
// channel by more than twice the agreement tolerance (which the composition allows in full).
bool ShotsDisagree(const ShotView shots[], const std::vector<ChannelLight>& light, float noiseTolerance, int x, int y,
                   int w, int h) {
    float n[2][3];
    for (int k = 0; k < 2; ++k) LevelledPixel(shots, light, k, x, y, w, h, n[k]);
    float level = 0.0f, difference = 0.0f;
    for (int c = 0; c < 3; ++c) {
        level = std::max(level, std::min(n[0][c], n[1][c]));
        difference = std::max(difference, std::fabs(n[0][c] - n[1][c]));
    }
    return difference > 2.0f * (noiseTolerance + kGainTolerance * level);
}

// Where one of two shots clips: the other is darker than the clip level the clipped shot puts on
// the page (levelled) by more than twice the agreement tolerance in the clipped shot's brightest
// channel. White content that clips in the brighter shot only lies above that level in the
// other shot too; a glare lobe's core lies far above the page the other shot shows.
bool ClippedAboveOther(const ShotView shots[], const std::vector<ChannelLight>& light, float noiseTolerance, int x,
                       int y, int w, int h) {
    const unsigned char* first = shots[0].Pixel(x, y);
    const int clipped = std::max({first[0], first[1], first[2]}) >= kSaturated ? 0 : 1;
    const unsigned char* c = shots[clipped].Pixel(x, y);
    const int channel = c[0] >= c[1] && c[0] >= c[2] ? 0 : c[1] >= c[2] ? 1 : 2;
    float n[2][3];
    for (int k = 0; k < 2; ++k) LevelledPixel(shots, light, k, x, y, w, h, n[k]);
    const float bound = n[clipped][channel], seen = n[1 - clipped][channel];
    return bound - seen > 2.0f * (noiseTolerance + kGainTolerance * seen);
}

// Of two shots' pixels clipped in both (`hole`, 1 each), keeps only those of glare lobes; white
// content is cleared from the mask. True when any lobe is left to fill.
bool KeepClippedLobes(const ShotView shots[], const std::vector<ChannelLight>& light, float noiseTolerance, int w,
                      int h, uint8_t* hole) {
    // The region: the clipped-in-both pixels and, through them, every pixel where a shot clips.
    auto anyClips = [&](int x, int y) {
        for (int k = 0; k < 2; ++k) {
            const unsigned char* p = shots[k].Pixel(x, y);
            if (std::max({p[0], p[1], p[2]}) >= kSaturated) return true;
        }
        return false;
    };
    auto depth = [](size_t size) {
        return std::clamp(static_cast<int>(kRingDepthShare * std::sqrt(static_cast<double>(size))), 1,
                          kLongestRingDepth);
    };
    bool anyLobe = false;
    ForEachClippedRegion(hole, w, h, anyClips, depth, [&](const std::vector<size_t>& region, const std::vector<size_t>& ring) {
        // The evidence: the ring, and the region's pixels where one shot clips and the other does
        // not (the part of a lobe the other shot's lobe does not cover; for content, the few
        // pixels where the shots' light differs across the clip level).
        size_t looked = 0, disagreeing = 0;
        auto weigh = [&](size_t j) {
            ++looked;
            if (ShotsDisagree(shots, light, noiseTolerance, static_cast<int>(j % w), static_cast<int>(j / w), w, h))
                ++disagreeing;
        };
        for (size_t j : ring) weigh(j);
        for (size_t i : region) {
            if (hole[i]) continue;
            ++looked;
            if (ClippedAboveOther(shots, light, noiseTolerance, static_cast<int>(i % w), static_cast<int>(i / w), w, h))
                ++disagreeing;
        }
        const bool lobe = looked > 0 && disagreeing > kLobeRingShare * looked;
        anyLobe = anyLobe || lobe;
        if (!lobe)
            for (size_t i : region) hole[i] = 0;
    });
    return anyLobe;
}

// --- Fill of the lobes clipped in every shot ---

// The part of the image the fill works on: the holes' bounding box, widened on every side by
// its own size (at least 8 pixels) so that enough known page surrounds them.
struct Window {
    int x0, y0, w, h;
};

Window HoleWindow(const uint8_t* hole, int w, int h) {
    int x0 = w, y0 = h, x1 = -1, y1 = -1;
    // Flags are 0 or 1; each row is searched from both ends.
    for (int y = 0; y < h; ++y) {
        const uint8_t* row = hole + static_cast<size_t>(y) * w;
        const uint8_t* first = static_cast<const uint8_t*>(std::memchr(row, 1, w));
        if (!first) continue;
        int last = w - 1;
        while (!row[last]) --last;
        x0 = std::min(x0, static_cast<int>(first - row));
        x1 = std::max(x1, last);
        y0 = std::min(y0, y);
        y1 = y;
    }
    const int padX = std::max(8, x1 - x0 + 1), padY = std::max(8, y1 - y0 + 1);
    x0 = std::max(0, x0 - padX);
    y0 = std::max(0, y0 - padY);
    x1 = std::min(w - 1, x1 + padX);
    y1 = std::min(h - 1, y1 + padY);
    return {x0, y0, x1 - x0 + 1, y1 - y0 + 1};
}

// Push-pull: averages of the known pixels on ever coarser grids, then every hole takes the
// bilinear value of the grid above. Smooth, so no structure is invented. `hole` covers the
// whole image and marks at least one pixel.
void FillHoles(CImage& image, const uint8_t* hole) {
    const int imageW = image.GetWidth();
    const Window win = HoleWindow(hole, imageW, image.GetHeight());
    auto isHole = [&](int x, int y) { return hole[static_cast<size_t>(win.y0 + y) * imageW + win.x0 + x] != 0; };
    struct Level {
        int w, h;
        std::vector<float> value;  // 3 per pixel, weighted sums until normalised
        std::vector<float> weight;
    };
    std::vector<Level> levels;
    const size_t area = static_cast<size_t>(win.w) * win.h;
    Level base{win.w, win.h, std::vector<float>(area * 3), std::vector<float>(area)};
    bool anyKnown = false;
    for (int y = 0; y < win.h; ++y) {
        const unsigned char* p = varnoth::RowOf(image, win.y0 + y) + 3 * win.x0;
        for (int x = 0; x < win.w; ++x) {
            if (isHole(x, y)) continue;
            const size_t i = static_cast<size_t>(y) * win.w + x;
            base.weight[i] = 1.0f;
            anyKnown = true;
            for (int c = 0; c < 3; ++c) base.value[3 * i + c] = p[3 * x + c];
        }
    }
    // Nothing around the holes to fill from: the composed values (the shots' own) stay.
    if (!anyKnown) return;
    levels.push_back(std::move(base));
    while (levels.back().w > 1 || levels.back().h > 1) {
        const Level& fine = levels.back();
        Level coarse{(fine.w + 1) / 2, (fine.h + 1) / 2, {}, {}};
        coarse.value.assign(static_cast<size_t>(coarse.w) * coarse.h * 3, 0.0f);
        coarse.weight.assign(static_cast<size_t>(coarse.w) * coarse.h, 0.0f);
        for (int y = 0; y < fine.h; ++y)
            for (int x = 0; x < fine.w; ++x) {
                const size_t f = static_cast<size_t>(y) * fine.w + x;
                const size_t g = static_cast<size_t>(y / 2) * coarse.w + x / 2;
                coarse.weight[g] += fine.weight[f];
                for (int c = 0; c < 3; ++c) coarse.value[3 * g + c] += fine.value[3 * f + c];
            }
        levels.push_back(std::move(coarse));
    }
    // Normalise, then fill from the coarsest grid down.
    for (Level& l : levels)
        for (size_t i = 0; i < l.weight.size(); ++i)
            for (int c = 0; c < 3; ++c) l.value[3 * i + c] = l.weight[i] > 0.0f ? l.value[3 * i + c] / l.weight[i] : 0.0f;
    for (int li = static_cast<int>(levels.size()) - 2; li >= 0; --li) {
        Level& fine = levels[li];
        const Level& coarse = levels[li + 1];
        for (int y = 0; y < fine.h; ++y)
            for (int x = 0; x < fine.w; ++x) {
                const size_t f = static_cast<size_t>(y) * fine.w + x;
                if (fine.weight[f] > 0.0f) continue;
                const float cy = std::clamp((y + 0.5f) * 0.5f - 0.5f, 0.0f, static_cast<float>(coarse.h - 1));
                const float cx = std::clamp((x + 0.5f) * 0.5f - 0.5f, 0.0f, static_cast<float>(coarse.w - 1));
                const int y0 = static_cast<int>(cy), x0 = static_cast<int>(cx);
                const int y1 = std::min(y0 + 1, coarse.h - 1), x1 = std::min(x0 + 1, coarse.w - 1);
                const float fy = cy - y0, fx = cx - x0;
                for (int c = 0; c < 3; ++c) {
                    auto at = [&](int yy, int xx) { return coarse.value[3 * (static_cast<size_t>(yy) * coarse.w + xx) + c]; };
                    const float top = at(y0, x0) + (at(y0, x1) - at(y0, x0)) * fx;
                    const float bottom = at(y1, x0) + (at(y1, x1) - at(y1, x0)) * fx;
                    fine.value[3 * f + c] = top + (bottom - top) * fy;
                }
            }
    }
    for (int y = 0; y < win.h; ++y) {
        unsigned char* p = varnoth::RowOf(image, win.y0 + y) + 3 * win.x0;
        for (int x = 0; x < win.w; ++x) {
            if (!isHole(x, y)) continue;
            const size_t i = static_cast<size_t>(y) * win.w + x;
            for (int c = 0; c < 3; ++c)
                p[3 * x + c] = static_cast<unsigned char>(std::clamp(levels[0].value[3 * i + c] + 0.5f, 0.0f, 255.0f));
        }
    }
}

// --- Composition ---

// Row y of the page: the middle straight from the shots' rows, the kMaxShift pixels at either end
// (where a shift repeats the shot's edge) from copies. `row` holds the row's gains, result and
// clip flags from pixel 0.
void ComposeRegisteredRow(const ShotView shots[], const ComposeRow& row, int y, int w) {
    ComposeRow part = row;
    auto from = [&](int x) {
        for (int k = 0; k < row.count; ++k) {
            for (int c = 0; c < 3; ++c) part.invGain[k][c] = row.invGain[k][c] + x;
            if (row.white[k]) part.white[k] = row.white[k] + x;
        }
        part.out = row.out + 3 * x;
        part.clipped = row.clipped + x;
        if (row.used) part.used = row.used + x;
    };
    from(kMaxShift);
    for (int k = 0; k < row.count; ++k) part.shot[k] = shots[k].Inner(y, kMaxShift);
    ComposeRowFast(part, w - 2 * kMaxShift);
    unsigned char ends[kMaxShots][3 * kMaxShift];
    for (int begin : {0, w - kMaxShift}) {
        from(begin);
        for (int k = 0; k < row.count; ++k) {
            for (int i = 0; i < kMaxShift; ++i) std::memcpy(ends[k] + 3 * i, shots[k].Pixel(begin + i, y), 3);
            part.shot[k] = ends[k];
        }
        ComposeRowPlain(part, 0, kMaxShift);
    }
}

// What the report counts of one composed row: pixels where some shot was left out (outside white
// clipped in every shot), pixels clipped in every shot, and where fewer than two shots had a
// share (`fewShots`, when the masks are wanted).
void CountRow(const ComposeRow& row, int w, int count, int64_t& glaring, int64_t& everywhere, uint8_t* fewShots) {
    // Flags are 0 or 1; arithmetic instead of branches, so the loops become vector code.
    const uint8_t* white = row.clipped;
    const uint8_t* used = row.used;
    int rowWhite = 0, rowGlaring = 0;
    for (int x = 0; x < w; ++x) {
        rowWhite += white[x];
        rowGlaring += (used[x] < count) & (white[x] ^ 1);
    }
    everywhere += rowWhite;
    glaring += rowGlaring;
    if (fewShots)
        for (int x = 0; x < w; ++x) fewShots[x] = static_cast<uint8_t>((used[x] < 2) & (white[x] ^ 1));
}

bool Compose(const CImage* const input[], int count, CImage& result, const wchar_t* operation, CaptureReport* report) {
    if (!Validate(input, count, operation)) return false;
    const int w = input[0]->GetWidth(), h = input[0]->GetHeight();
    ShotView shots[kMaxShots];
    CImage resampled[kMaxShots];
    Motion motions[kMaxShots];
    Register(input, count, shots, resampled, motions);
    const Blocks blocks = MeasureBlocks(shots, count, w, h);
    const std::vector<ChannelLight> light = FitIllumination(blocks, count);
    double noiseSigma = 0.0;
    const float noiseTolerance = MeasureNoiseTolerance(shots, count, w, h, light, noiseSigma);
    // Four shots out-vote a reflecting or tinted one; two cannot, so their white light is taken out first.
    WhiteField whiteField;
    if (count == 2) whiteField = MeasureWhite(shots, light, blocks, noiseTolerance, w);

    varnoth::ResultImage resultImage(result, input, count, w, h, 24);
    CImage& out = resultImage.Image();
    // The flags of pixels clipped in every shot, kept for the whole page where two shots' lobes
    // are filled afterwards or a report counts them; otherwise a row at a time. Every flag is
    // written by the composition, so the mask needs no clearing.
    const bool keepClipped = count == 2 || report != nullptr;
    std::unique_ptr<uint8_t[]> clipped(new uint8_t[static_cast<size_t>(w) * (keepClipped ? h : 1)]);
    std::atomic<bool> anyClipped{false};
    // For the report: pixels glaring in some shot, clipped in every shot, and (for the masks)
    // where fewer than two shots have a share.
    std::atomic<int64_t> glaring{0}, everywhere{0};
    const bool wantMasks = report && report->wantMasks;
    std::vector<uint8_t> fewShots(wantMasks ? static_cast<size_t>(w) * h : 0);
    // Each shot's row and its three gain rows read, the result row written.
    varnoth::ForEachRowBand(0, h, 15 * static_cast<int64_t>(count) * w, [&](int begin, int end) {
        std::vector<float> gains(static_cast<size_t>(count) * 3 * w);
        std::vector<uint8_t> clippedRow(keepClipped ? 0 : w);
        std::vector<float> whites(count == 2 ? 2 * static_cast<size_t>(w) : 0);
        ComposeRow row;
        row.count = count;
        row.noiseTolerance = noiseTolerance;
        int group = -1;
        bool bandClipped = false;
        std::vector<uint8_t> used(report ? w : 0);
        int64_t bandGlaring = 0, bandEverywhere = 0;
        for (int y = begin; y < end; ++y) {
            if (y / kGainRowGroup != group) {
                group = y / kGainRowGroup;
                for (int k = 0; k < count; ++k)
                    for (int c = 0; c < 3; ++c) {
                        float* g = gains.data() + (static_cast<size_t>(k) * 3 + c) * w;
                        InverseGainRow(light[k * 3 + c], group, w, h, g);
                        row.invGain[k][c] = g;
                    }
                for (int k = 0; k < static_cast<int>(whites.size() / w); ++k) {
                    float* white = whites.data() + static_cast<size_t>(k) * w;
                    WhiteRow(whiteField, k, group * kGainRowGroup + kGainRowGroup / 2, w, white);
                    row.white[k] = white;
                }
            }
            row.out = varnoth::RowOf(out, y);
            row.clipped = keepClipped ? clipped.get() + static_cast<size_t>(y) * w : clippedRow.data();
            if (report) row.used = used.data();
            ComposeRegisteredRow(shots, row, y, w);
            bandClipped = bandClipped || std::memchr(row.clipped, 1, w) != nullptr;
            if (report) CountRow(row, w, count, bandGlaring, bandEverywhere, wantMasks ? &fewShots[static_cast<size_t>(y) * w] : nullptr);
        }
        if (bandClipped) anyClipped = true;
        glaring += bandGlaring;
        everywhere += bandEverywhere;
    });
    // Four lights from four sides cannot all mirror into the lens at one spot of a flat page:
    // where four shots clip, the page is white there, and the shots' value stays. Two lobes can
    // overlap; those are filled from the page around them.
    std::vector<uint8_t> clippedEverywhere;
    if (report && anyClipped) clippedEverywhere.assign(clipped.get(), clipped.get() + static_cast<size_t>(w) * h);
    const bool lobesFilled =
        anyClipped && count == 2 && KeepClippedLobes(shots, light, noiseTolerance, w, h, clipped.get());
    if (lobesFilled) FillHoles(out, clipped.get());
    if (report) {
        ReportInputs inputs;
        inputs.shots = shots;
        inputs.count = count;
        inputs.w = w;
        inputs.h = h;
        inputs.light = &light;
        inputs.motions = motions;
        inputs.noiseSigma = noiseSigma;
        inputs.clippedEverywhere = clippedEverywhere.empty() ? nullptr : clippedEverywhere.data();
        inputs.filledLobes = lobesFilled ? clipped.get() : nullptr;
        inputs.glaring = glaring;
        inputs.everywhere = everywhere;
        inputs.fewShots = wantMasks ? fewShots.data() : nullptr;
        FillCaptureReport(inputs, *report);
    }
    resultImage.Deliver();
    return true;
}

}  // namespace
}  // namespace varnoth::holograms::robust

bool ComposeGlareFreeFour(const CImage& top, const CImage& bottom, const CImage& left, const CImage& right,
                          CImage& result) {
    const CImage* const shots[4] = {&top, &bottom, &left, &right};
    return varnoth::holograms::robust::Compose(shots, 4, result, L"ComposeGlareFreeFour", nullptr);
}

bool ComposeGlareFreeTwo(const CImage& first, const CImage& second, CImage& result) {
    const CImage* const shots[2] = {&first, &second};
    return varnoth::holograms::robust::Compose(shots, 2, result, L"ComposeGlareFreeTwo", nullptr);
}

bool ComposeGlareFreeFour(const CImage& top, const CImage& bottom, const CImage& left, const CImage& right,
                          CImage& result, CaptureReport& report) {
    const CImage* const shots[4] = {&top, &bottom, &left, &right};
    return varnoth::holograms::robust::Compose(shots, 4, result, L"ComposeGlareFreeFour", &report);
}

bool ComposeGlareFreeTwo(const CImage& first, const CImage& second, CImage& result, CaptureReport& report) {
    const CImage* const shots[2] = {&first, &second};
    return varnoth::holograms::robust::Compose(shots, 2, result, L"ComposeGlareFreeTwo", &report);
}
