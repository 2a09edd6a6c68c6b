#pragma once

// The stages of the robust composition that more than one file needs: shots seen through their
// registration shift, the illumination's quadratic, the block grid, and the two-shot white field.
// Internal to the library.
#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <new>
#include <utility>
#include <vector>

#include "frame/ImageRowsInternal.h"
#include "holograms/CaptureReport.h"
#include "holograms/robust/RobustRegistration.h"
#include "imagelib/CImage.h"

namespace varnoth::holograms::robust {

// A shot registered as a whole-pixel shift of at most this many pixels is read through the shift
// (a card on a stand moves by a pixel or two between flashes, if at all); the composition keeps
// this many pixels at either end of a row apart, where a shift repeats the shot's edge. Any
// other motion is resampled into the first shot's frame.
constexpr int kMaxShift = 3;

// A flash lighting part of the page four times more or less than the shots' common level
// means the fit failed there; the gain is held within these bounds.
constexpr float kLowestGain = 0.25f, kHighestGain = 4.0f;

struct Shift {
    int dx = 0, dy = 0;
};

// A shot seen in the first shot's frame: its pixel (x + dx, y + dy), the edges repeated, lands on
// (x, y). Reading through the shift instead of copying the shot saves a pass over the page.
class ShotView {
public:
    ShotView() = default;
    ShotView(const CImage& shot, Shift shift) : m_rows(shot), m_shift(shift) {}

    const unsigned char* Row(int y) const { return m_rows.Row(std::clamp(y + m_shift.dy, 0, m_rows.Height() - 1)); }
    int Column(int x) const { return std::clamp(x + m_shift.dx, 0, m_rows.Width() - 1); }
    const unsigned char* Pixel(int x, int y) const { return Row(y) + 3 * Column(x); }
    // Row y from pixel x on, in the first shot's frame: for x in [kMaxShift, width - kMaxShift)
    // the shift keeps every pixel up to width - kMaxShift inside the shot's own row.
    const unsigned char* Inner(int y, int x) const { return Row(y) + 3 * (x + m_shift.dx); }

private:
    varnoth::ImageRows m_rows;
    Shift m_shift;
};

// Quadratic a0 + a1 u + a2 v + a3 u^2 + a4 u v + a5 v^2 over the page, u and v in -1..1: the
// falloff of a flash far from the page compared with its size.
using Quadratic = std::array<double, 6>;

inline std::array<double, 6> Basis(double u, double v) { return {1.0, u, v, u * u, u * v, v * v}; }

inline double Evaluate(const Quadratic& q, double u, double v) {
    const std::array<double, 6> b = Basis(u, v);
    double sum = 0.0;
    for (int i = 0; i < 6; ++i) sum += q[i] * b[i];
    return sum;
}

// The median of `values` (reordered: the middle element of an even count's upper half), or a
// default value for none.
template <class T>
T MedianOf(std::vector<T>& values) {
    if (values.empty()) return T{};
    const auto middle = values.begin() + static_cast<std::ptrdiff_t>(values.size() / 2);
    std::nth_element(values.begin(), middle, values.end());
    return *middle;
}

// One shot's light in one channel relative to the shots' common level: the fitted quadratic,
// held within the gains the fit saw on the page, so that it is not extrapolated over parts of
// the page where nothing could be measured (paper clipped in every shot, the table).
struct ChannelLight {
    Quadratic q{1.0, 0.0, 0.0, 0.0, 0.0, 0.0};
    double lowest = kLowestGain, highest = kHighestGain;
    double GainAt(double u, double v) const { return std::clamp(Evaluate(q, u, v), lowest, highest); }
};

// Least squares: the normal equations [A | b] of N unknowns, by elimination with pivoting;
// false when they are singular.
template <size_t N>
bool SolveLinear(std::array<std::array<double, N + 1>, N> m, std::array<double, N>& q) {
    for (size_t col = 0; col < N; ++col) {
        size_t pivot = col;
        for (size_t r = col + 1; r < N; ++r)
            if (std::fabs(m[r][col]) > std::fabs(m[pivot][col])) pivot = r;
        if (std::fabs(m[pivot][col]) < 1e-9) return false;
        std::swap(m[col], m[pivot]);
        for (size_t r = 0; r < N; ++r) {
            if (r == col) continue;
            const double f = m[r][col] / m[col][col];
            for (size_t c = col; c <= N; ++c) m[r][c] -= f * m[col][c];
        }
    }
    for (size_t i = 0; i < N; ++i) q[i] = m[i][N] / m[i][i];
    return true;
}

// Block means of every shot and channel over the samples that clip in no shot, and whether the
// block is left out of the fit (a shot clips where another does not, or too little is left).
struct Blocks {
    int cols = 0, rows = 0, size = 0;
    std::vector<double> mean;     // [(k * 3 + c) * cells + cell]
    std::vector<uint8_t> clipped; // per cell: left out of the fit
    std::vector<double> u, v;     // cell centres in -1..1
    int Cells() const { return cols * rows; }
    // Rows read of a block: every other row of small blocks; every fourth of blocks of 32 pixels
    // and more (A4 at 300 dpi has 62), which still samples 8 rows and hundreds of pixels of print
    // per block, at half the reading. Every other pixel of a row is read.
    int RowStep() const { return size >= 32 ? 4 : 2; }
};

// Of two shots, the brighter one's excess shared by every channel is white light: a specular
// reflection has the flash's colour, while foil throws back a saturated colour and print
// absorbs. The reflection is smooth over a block (a flash's lobe is the flash's image spread
// by the paper's roughness, wider than a block), so each shot's white excess is measured per
// block, as the median over the block's unclipped pixels (print, misregistered edges and foil
// in a minority of the pixels do not move it), filled in from a round lobe fitted to it (or the
// neighbouring blocks) where it cannot be measured, and taken out of the shot before the shots
// are compared. A shot whose
// foil tint happens to leave it darker than the other's reflection then no longer wins, and the
// reflection left in a shot used alone beside the other's clipped lobe is taken out.
struct WhiteField {
    int cols = 0, rows = 0, size = 0;
    std::vector<float> white[2];  // per block, levels in the common illumination
    std::vector<int> left;        // per pixel column: the block centre at or left of it
    std::vector<float> share;     // and the share of the next one
};

// Regions of the page where every shot clips, each seeded at a pixel of `seed` (1 each) and grown
// 8-connected through the pixels `grows(x, y)` accepts (seed pixels always), and for each region
// the ring of the page `ringDepth(regionSize)` steps out from it (breadth-first, 8-connected).
// `visit(region, ring)` gets both as pixel indices y * w + x. Regions are found in raster order.
template <class Grows, class RingDepth, class Visit>
void ForEachClippedRegion(const uint8_t* seed, int w, int h, Grows grows, RingDepth ringDepth, Visit visit) {
    // 1: in a region; 2: in the ring being walked, cleared once its region is visited so a later
    // region may take those pixels. Zeroed pages from calloc: only the pages walked are touched.
    constexpr uint8_t kRegion = 1, kRing = 2;
    const size_t pixels = static_cast<size_t>(w) * h;
    const std::unique_ptr<uint8_t, void (*)(void*)> marks(static_cast<uint8_t*>(std::calloc(pixels, 1)), std::free);
    if (!marks) throw std::bad_alloc();
    uint8_t* mark = marks.get();
    std::vector<size_t> region, frontier, next, ring;
    auto neighbours = [&](size_t i, auto&& take) {
        const int x = static_cast<int>(i % w), y = static_cast<int>(i / w);
        for (int dy = -1; dy <= 1; ++dy)
            for (int dx = -1; dx <= 1; ++dx) {
                const int nx = x + dx, ny = y + dy;
                if ((dx || dy) && nx >= 0 && ny >= 0 && nx < w && ny < h) take(static_cast<size_t>(ny) * w + nx, nx, ny);
            }
    };
    for (size_t start = 0; start < pixels; ++start) {
        if (!seed[start] || mark[start] == kRegion) continue;
        region.assign(1, start);
        mark[start] = kRegion;
        for (size_t r = 0; r < region.size(); ++r)
            neighbours(region[r], [&](size_t j, int nx, int ny) {
                if (mark[j] == kRegion || !(seed[j] || grows(nx, ny))) return;
                mark[j] = kRegion;
                region.push_back(j);
            });
        frontier = region;
        ring.clear();
        const int depth = ringDepth(region.size());
        for (int step = 0; step < depth && !frontier.empty(); ++step) {
            next.clear();
            for (size_t i : frontier)
                neighbours(i, [&](size_t j, int, int) {
                    if (mark[j] != 0) return;
                    mark[j] = kRing;
                    next.push_back(j);
                    ring.push_back(j);
                });
            frontier.swap(next);
        }
        visit(region, frontier);
        for (size_t j : ring) mark[j] = 0;
    }
}

// Each shot's white excess per block, measured against the other shot and filled in where it is
// hidden (two shots, registered; `light` the fitted illumination per shot and channel).
WhiteField MeasureWhite(const ShotView shots[], const std::vector<ChannelLight>& light, const Blocks& b,
                        float noiseTolerance, int w);

// Shot k's white excess along row y, bilinear between the block centres.
void WhiteRow(const WhiteField& f, int k, int y, int w, float* out);

// What the composition knows when it is done, for the capture report.
struct ReportInputs {
    const ShotView* shots = nullptr;
    int count = 0, w = 0, h = 0;
    const std::vector<ChannelLight>* light = nullptr;
    const Motion* motions = nullptr;
    double noiseSigma = 0.0;                    // one shot's noise, levels
    const uint8_t* clippedEverywhere = nullptr; // 1 where every shot clips; null for nowhere
    const uint8_t* filledLobes = nullptr;       // 1 where two shots' overlapping lobes were filled; null for none
    int64_t glaring = 0;                        // pixels where some shot was left out, outside white
    int64_t everywhere = 0;                     // pixels clipped in every shot
    const uint8_t* fewShots = nullptr;          // with the masks: 1 where fewer than two shots had a share
};

// Fills `report` from what the composition found (RobustCaptureReport.cpp).
void FillCaptureReport(const ReportInputs& inputs, CaptureReport& report);

}  // namespace varnoth::holograms::robust
