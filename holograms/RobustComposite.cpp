// The robust glare-free page: registration, illumination fit, per-pixel composition of the
// shots that agree with the darkest one (of two shots, after their white reflection is taken
// out: RobustCompositeWhite.cpp), and a smooth fill where every shot is clipped.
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

#include "holograms/RobustCompositeInternal.h"
#include "holograms/RobustCompositeStages.h"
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
        bool clipped[kMaxShots];
        int usable = 0;
        for (int k = 0; k < row.count; ++k) {
            const unsigned char* p = row.shot[k] + 3 * x;
            clipped[k] = std::max({p[0], p[1], p[2]}) >= kSaturated;
            usable += clipped[k] ? 0 : 1;
            for (int c = 0; c < 3; ++c) n[k][c] = static_cast<float>(p[c]) * row.invGain[k][c][x];
        }
        if (row.white[0]) TakeOutWhite(n, clipped, row.white[0][x], row.white[1][x], row.noiseTolerance);
        const bool allClipped = usable == 0;
        float lo[3] = {kNoValue, kNoValue, kNoValue};
        for (int k = 0; k < row.count; ++k) {
            if (clipped[k] && !allClipped) continue;
            for (int c = 0; c < 3; ++c) lo[c] = std::min(lo[c], n[k][c]);
        }
        const float level = std::max(std::max(lo[0], lo[1]), lo[2]);
        const float tolerance = row.noiseTolerance + kGainTolerance * level;
        const float perTolerance = 1.0f / tolerance;
        float sumWeight = 0.0f, sum[3] = {0.0f, 0.0f, 0.0f};
        for (int k = 0; k < row.count; ++k) {
            float weight = 0.0f;
            if (!clipped[k] || allClipped) {
                const float excess = std::max(std::max(n[k][0] - lo[0], n[k][1] - lo[1]), n[k][2] - lo[2]);
                // Full weight within the tolerance, none beyond twice it: a soft step, so that
                // a glare lobe's tail fades out of the average instead of leaving a seam.
                weight = Clamp01((tolerance + tolerance - excess) * perTolerance);
            }
            sumWeight += weight;
            for (int c = 0; c < 3; ++c) sum[c] += weight * n[k][c];
        }
        const float perWeight = sumWeight > 0.0f ? 1.0f / sumWeight : 0.0f;
        for (int c = 0; c < 3; ++c) {
            const float v = sumWeight > 0.0f ? sum[c] * perWeight : lo[c];
            row.out[3 * x + c] = static_cast<unsigned char>(std::min(std::max(v + 0.5f, 0.0f), 255.0f));
        }
        if (row.clipped) row.clipped[x] = allClipped ? 1 : 0;
    }
}

}  // namespace varnoth::holograms

namespace varnoth::holograms::robust {
namespace {

// Rows sampled for the registration: a line of print is at least 16 rows high at the scanner's
// resolutions, so every sixteenth row still crosses every line of text.
constexpr int kRegistrationRowStep = 16;

// Blocks per short side of the illumination fit: a flash's falloff changes over the page's
// scale, so 40 blocks sample a quadratic many times over, while each block still averages
// enough print that text and noise cancel in the ratio between shots.
constexpr int kBlocksPerSide = 40;
// Blocks darker than this (the table around the card, black print) say little about the light.
constexpr float kDarkestBlock = 16.0f;
// A block whose ratio to the common level is off the fit by more than this share is glare or
// foil, not light: the fit's residual stays within a few percent, while glare worth removing
// (40 levels on a page of about 200) is 20 %. Earlier passes allow more, as their fit is
// still pulled by the glare.
constexpr double kOutlierShare[] = {1e9, 0.25, 0.12, 0.06, 0.06};
// Smallest shots: the registration needs one sampled row with kMaxShift + 1 rows of margin on
// either side, and the illumination fit blocks of 4 pixels (on fewer than 24 blocks the light is
// taken as even).
constexpr int kSmallestSide = 16;

bool Validate(const CImage* const shots[], int count, const wchar_t* operation) {
    for (int k = 0; k < count; ++k) {
        const CImage& s = *shots[k];
        if (s.IsEmpty() || s.GetBitCount() != 24) {
            Trace(L"%ls: shot %d is not a 24-bit image; result left unchanged\n", operation, k + 1);
            return false;
        }
        if (s.GetWidth() != shots[0]->GetWidth() || s.GetHeight() != shots[0]->GetHeight()) {
            Trace(L"%ls: shot %d differs in size from shot 1; result left unchanged\n", operation, k + 1);
            return false;
        }
    }
    if (shots[0]->GetWidth() < kSmallestSide || shots[0]->GetHeight() < kSmallestSide) {
        Trace(L"%ls: shots of %d x %d are too small (at least %d x %d); result left unchanged\n", operation,
              shots[0]->GetWidth(), shots[0]->GetHeight(), kSmallestSide, kSmallestSide);
        return false;
    }
    return true;
}

// --- Registration ---

int SampleCount(int h) {
    const int margin = kMaxShift + 1;
    return std::max(0, (h - 2 * margin + kRegistrationRowStep - 1) / kRegistrationRowStep);
}

int SampleRow(int s) { return kMaxShift + 1 + s * kRegistrationRowStep; }

// One row of edge strength from the luma of its row and of the row below.
void EdgeRow(const int16_t* __restrict luma, const int16_t* __restrict below, int w, uint8_t* __restrict out) {
    for (int x = 0; x + 1 < w; ++x)
        out[x] = static_cast<uint8_t>(
            std::min(255, (std::abs(luma[x + 1] - luma[x]) + std::abs(below[x] - luma[x])) >> 2));
    out[w - 1] = 0;
}

// |horizontal| + |vertical| difference of the luma, clamped to a byte, on rows SampleRow(s) - reach
// to SampleRow(s) + reach of every sample s, stored one after another ([s][row][x]); print edges
// dominate, while smooth light and glare lobes add little. Every row read lies inside the shot:
// samples keep kMaxShift + 1 rows from either edge.
std::vector<uint8_t> EdgeStrength(const CImage& shot, int reach) {
    const int w = shot.GetWidth(), h = shot.GetHeight(), side = 2 * reach + 1;
    const int samples = SampleCount(h);
    std::vector<uint8_t> edges(static_cast<size_t>(samples) * side * w);
    const varnoth::ImageRows rows(shot);
    // Luma B + 2 G + R, at most 1020: 16 bits hold it, so the edge loop runs eight lanes a vector.
    auto lumaOf = [&](int y, std::vector<int16_t>& luma) {
        const unsigned char* p = rows.Row(y);
        for (int x = 0; x < w; ++x) luma[x] = static_cast<int16_t>(p[3 * x] + 2 * p[3 * x + 1] + p[3 * x + 2]);
    };
    // Each sample converts side + 1 colour rows and writes side edge rows.
    varnoth::ForEachRowBand(0, samples, 4 * static_cast<int64_t>(side + 1) * w, [&](int begin, int end) {
        std::vector<int16_t> above(w), below(w);
        for (int s = begin; s < end; ++s) {
            lumaOf(SampleRow(s) - reach, above);
            for (int r = 0; r < side; ++r) {
                lumaOf(SampleRow(s) - reach + r + 1, below);
                EdgeRow(above.data(), below.data(), w, edges.data() + (static_cast<size_t>(s) * side + r) * w);
                above.swap(below);
            }
        }
    });
    return edges;
}

// The shift (within kMaxShift) that best lays `moved`'s edges (EdgeStrength with reach kMaxShift)
// on `reference`'s (reach 0): moved(x + dx, y + dy) shows what reference(x, y) shows. Ties go to
// the smaller shift, so a blank page stays put.
Shift FindShift(const std::vector<uint8_t>& reference, const std::vector<uint8_t>& moved, int w, int h) {
    constexpr int kSide = 2 * kMaxShift + 1;
    const int margin = kMaxShift + 1;
    const int samples = SampleCount(h);
    std::vector<std::array<int64_t, kSide * kSide>> partial(static_cast<size_t>(samples));
    // Each sampled row is compared at every shift of the search square.
    varnoth::ForEachRowBand(0, samples, 2 * kSide * kSide * static_cast<int64_t>(w), [&](int begin, int end) {
        for (int s = begin; s < end; ++s) {
            const uint8_t* ref = reference.data() + static_cast<size_t>(s) * w;
            for (int dy = -kMaxShift; dy <= kMaxShift; ++dy) {
                const uint8_t* mov = moved.data() + (static_cast<size_t>(s) * kSide + dy + kMaxShift) * w;
                for (int dx = -kMaxShift; dx <= kMaxShift; ++dx) {
                    int32_t sad = 0;  // at most 255 per pixel of a row of fewer than 2^23 pixels
                    for (int x = margin; x < w - margin; ++x) sad += std::abs(ref[x] - mov[x + dx]);
                    partial[s][(dy + kMaxShift) * kSide + dx + kMaxShift] = sad;
                }
            }
        }
    });
    Shift best;
    int64_t bestScore = std::numeric_limits<int64_t>::max();
    int bestSize = 0;
    for (int dy = -kMaxShift; dy <= kMaxShift; ++dy) {
        for (int dx = -kMaxShift; dx <= kMaxShift; ++dx) {
            int64_t score = 0;
            for (const auto& p : partial) score += p[(dy + kMaxShift) * kSide + dx + kMaxShift];
            const int size = std::abs(dx) + std::abs(dy);
            if (score < bestScore || (score == bestScore && size < bestSize)) {
                best = {dx, dy};
                bestScore = score;
                bestSize = size;
            }
        }
    }
    return best;
}

// The shots as views registered to the first one.
void Register(const CImage* const shots[], int count, ShotView views[]) {
    const int w = shots[0]->GetWidth(), h = shots[0]->GetHeight();
    views[0] = ShotView(*shots[0], Shift{});
    const std::vector<uint8_t> reference = EdgeStrength(*shots[0], 0);
    for (int k = 1; k < count; ++k)
        views[k] = ShotView(*shots[k], FindShift(reference, EdgeStrength(*shots[k], kMaxShift), w, h));
}

// --- Illumination ---

bool SolveNormal(const std::array<std::array<double, 7>, 6>& m, Quadratic& q) { return SolveLinear<6>(m, q); }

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
                for (int k = 0; k < count; ++k) {
                    // The pixels RowStep() names.
                    int64_t sum[3] = {0, 0, 0};
                    int brightest = 0, samples = 0;
                    // A block moved with its shot stays inside the shot: a few pixels off
                    // at the page's edge change a block mean by nothing that matters.
                    const int left = std::clamp(shots[k].Column(bx * b.size), 0, w - b.size);
                    for (int y = by * b.size; y < (by + 1) * b.size; y += b.RowStep()) {
                        const unsigned char* p = shots[k].Row(y) + 3 * left;
                        for (int x = 0; x < b.size; x += 2, p += 6) {
                            for (int c = 0; c < 3; ++c) sum[c] += p[c];
                            brightest = std::max(brightest, static_cast<int>(std::max({p[0], p[1], p[2]})));
                            ++samples;
                        }
                    }
                    if (brightest >= varnoth::holograms::kSaturated) b.clipped[cell] = 1;
                    const double area = samples;
                    for (int c = 0; c < 3; ++c) b.mean[(static_cast<size_t>(k) * 3 + c) * cells + cell] = sum[c] / area;
                }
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

// Each shot's light relative to the shots' median, per channel, as a quadratic over the page.
// Blocks with clipping, dark blocks and (after the first pass) blocks off the fit are left out;
// the median is taken of the shots with their current fit divided out.
std::vector<Quadratic> FitIllumination(const Blocks& b, int count) {
    std::vector<Quadratic> fit(static_cast<size_t>(count) * 3, Quadratic{1, 0, 0, 0, 0, 0});
    const int cells = b.Cells();
    std::vector<double> reference(cells), gain(static_cast<size_t>(count) * 3 * cells, 1.0);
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
                std::array<std::array<double, 7>, 6> normal{};
                int used = 0;
                for (int cell = 0; cell < cells; ++cell) {
                    if (b.clipped[cell] || reference[cell] < kDarkestBlock) continue;
                    const double ratio = b.mean[base + cell] / reference[cell];
                    if (std::fabs(ratio - gain[base + cell]) > outlier * gain[base + cell]) continue;
                    const std::array<double, 6> basis = Basis(b.u[cell], b.v[cell]);
                    for (int i = 0; i < 6; ++i) {
                        for (int j = 0; j < 6; ++j) normal[i][j] += basis[i] * basis[j];
                        normal[i][6] += basis[i] * ratio;
                    }
                    ++used;
                }
                Quadratic q;
                // Too few blocks to fit six terms reliably: keep the previous fit.
                if (used >= 24 && SolveNormal(normal, q)) fit[k * 3 + c] = q;
            }
        }
        for (int k = 0; k < count; ++k)
            for (int c = 0; c < 3; ++c)
                for (int cell = 0; cell < cells; ++cell)
                    gain[(static_cast<size_t>(k) * 3 + c) * cells + cell] =
                        std::clamp(Evaluate(fit[k * 3 + c], b.u[cell], b.v[cell]), double{kLowestGain}, double{kHighestGain});
    }
    return fit;
}

// Rows share their gains in groups of this many: the light changes by far less than a level
// over 8 rows (a 35 % falloff across 3500 rows is 0.08 % per 8 rows).
constexpr int kGainRowGroup = 8;

// 1 / gain for every pixel of the rows of group `group`: the quadratic's row polynomial at the
// group's middle row, evaluated in float.
void InverseGainRow(const Quadratic& q, int group, int w, int h, float* out) {
    const double y = group * kGainRowGroup + 0.5 * kGainRowGroup;
    const double v = 2.0 * y / h - 1.0;
    const float a = static_cast<float>(q[0] + q[2] * v + q[5] * v * v);
    const float b = static_cast<float>(q[1] + q[4] * v);
    const float c = static_cast<float>(q[3]);
    const float step = 2.0f / static_cast<float>(w);
    // Two loops, min of max rather than clamp: the same values, and both loops become vector code.
    for (int x = 0; x < w; ++x) {
        const float u = (static_cast<float>(x) + 0.5f) * step - 1.0f;
        out[x] = std::min(std::max(a + (b + c * u) * u, kLowestGain), kHighestGain);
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
float MeasureNoiseTolerance(const ShotView shots[], int count, int w, int h, const std::vector<Quadratic>& light) {
    std::vector<float> differences;
    for (int y = kNoiseSampleStep / 2; y < h; y += kNoiseSampleStep) {
        const double v = 2.0 * (y + 0.5) / h - 1.0;
        for (int x = kNoiseSampleStep / 2; x < w; x += kNoiseSampleStep) {
            const double u = 2.0 * (x + 0.5) / w - 1.0;
            double level[kMaxShots][3];
            bool clipped = false;
            for (int k = 0; k < count; ++k) {
                const unsigned char* p = shots[k].Pixel(x, y);
                clipped = clipped || std::max({p[0], p[1], p[2]}) >= varnoth::holograms::kSaturated;
                for (int c = 0; c < 3; ++c)
                    level[k][c] = p[c] / std::clamp(Evaluate(light[k * 3 + c], u, v), double{kLowestGain},
                                                    double{kHighestGain});
            }
            if (clipped) continue;
            for (int k = 0; k + 1 < count; ++k)
                for (int c = 0; c < 3; ++c)
                    differences.push_back(static_cast<float>(std::fabs(level[k][c] - level[k + 1][c])));
        }
    }
    if (differences.empty()) return varnoth::holograms::kLeastNoiseTolerance;
    auto middle = differences.begin() + differences.size() / 2;
    std::nth_element(differences.begin(), middle, differences.end());
    const float tolerance = static_cast<float>(kThreeSigmaPerMedian * *middle);
    return std::clamp(tolerance, varnoth::holograms::kLeastNoiseTolerance, varnoth::holograms::kMostNoiseTolerance);
}

// --- Fill where every shot clips ---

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
    for (int y = 0; y < win.h; ++y) {
        const unsigned char* p = varnoth::RowOf(image, win.y0 + y) + 3 * win.x0;
        for (int x = 0; x < win.w; ++x) {
            if (isHole(x, y)) continue;
            const size_t i = static_cast<size_t>(y) * win.w + x;
            base.weight[i] = 1.0f;
            for (int c = 0; c < 3; ++c) base.value[3 * i + c] = p[3 * x + c];
        }
    }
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
void ComposeRegisteredRow(const ShotView shots[], const varnoth::holograms::ComposeRow& row, int y, int w) {
    varnoth::holograms::ComposeRow part = row;
    auto from = [&](int x) {
        for (int k = 0; k < row.count; ++k) {
            for (int c = 0; c < 3; ++c) part.invGain[k][c] = row.invGain[k][c] + x;
            if (row.white[k]) part.white[k] = row.white[k] + x;
        }
        part.out = row.out + 3 * x;
        part.clipped = row.clipped + x;
    };
    from(kMaxShift);
    for (int k = 0; k < row.count; ++k) part.shot[k] = shots[k].Inner(y, kMaxShift);
    varnoth::holograms::ComposeRowFast(part, w - 2 * kMaxShift);
    unsigned char ends[kMaxShots][3 * kMaxShift];
    for (int begin : {0, w - kMaxShift}) {
        from(begin);
        for (int k = 0; k < row.count; ++k) {
            for (int i = 0; i < kMaxShift; ++i) std::memcpy(ends[k] + 3 * i, shots[k].Pixel(begin + i, y), 3);
            part.shot[k] = ends[k];
        }
        varnoth::holograms::ComposeRowPlain(part, 0, kMaxShift);
    }
}

bool Compose(const CImage* const input[], int count, CImage& result, const wchar_t* operation) {
    if (!Validate(input, count, operation)) return false;
    const int w = input[0]->GetWidth(), h = input[0]->GetHeight();
    ShotView shots[kMaxShots];
    Register(input, count, shots);
    const Blocks blocks = MeasureBlocks(shots, count, w, h);
    const std::vector<Quadratic> light = FitIllumination(blocks, count);
    const float noiseTolerance = MeasureNoiseTolerance(shots, count, w, h, light);
    // Four shots out-vote a reflecting or tinted one; two cannot, so their white light is taken out first.
    WhiteField whiteField;
    if (count == 2) whiteField = MeasureWhite(shots, light, blocks, noiseTolerance, w);

    CImage out(w, h, 24);
    // Every flag is written by the composition, so the mask needs no clearing.
    std::unique_ptr<uint8_t[]> clipped(new uint8_t[static_cast<size_t>(w) * h]);
    std::atomic<bool> anyClipped{false};
    // Each shot's row and its three gain rows read, the result row written.
    varnoth::ForEachRowBand(0, h, 15 * static_cast<int64_t>(count) * w, [&](int begin, int end) {
        std::vector<float> gains(static_cast<size_t>(count) * 3 * w);
        std::vector<float> whites(count == 2 ? 2 * static_cast<size_t>(w) : 0);
        varnoth::holograms::ComposeRow row;
        row.count = count;
        row.noiseTolerance = noiseTolerance;
        int group = -1;
        bool bandClipped = false;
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
            row.clipped = clipped.get() + static_cast<size_t>(y) * w;
            ComposeRegisteredRow(shots, row, y, w);
            bandClipped = bandClipped || std::memchr(row.clipped, 1, w) != nullptr;
        }
        if (bandClipped) anyClipped = true;
    });
    if (anyClipped) FillHoles(out, clipped.get());
    result = std::move(out);
    return true;
}

}  // namespace
}  // namespace varnoth::holograms::robust

bool ComposeGlareFreeFour(const CImage& top, const CImage& bottom, const CImage& left, const CImage& right,
                          CImage& result) {
    const CImage* const shots[4] = {&top, &bottom, &left, &right};
    return varnoth::holograms::robust::Compose(shots, 4, result, L"ComposeGlareFreeFour");
}

bool ComposeGlareFreeTwo(const CImage& first, const CImage& second, CImage& result) {
    const CImage* const shots[2] = {&first, &second};
    return varnoth::holograms::robust::Compose(shots, 2, result, L"ComposeGlareFreeTwo");
}
