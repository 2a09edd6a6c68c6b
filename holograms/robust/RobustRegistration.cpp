// Registration of a moved shot to the first: patches of print matched coarse to fine on their
// gradients (which the flashes' smooth light and a glare lobe's flank barely change), refined
// to a fraction of a pixel at full resolution, and one affine motion fitted to the patches'
// shifts, leaving out the patches that disagree with it (glare or foil across them).
#include "holograms/robust/RobustRegistration.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <vector>

#include "frame/ImageRowsInternal.h"
#include "holograms/robust/RobustCompositeStages.h"
#include "imagelib/Parallel.h"

namespace varnoth::holograms::robust {

namespace {
constexpr double kDegreesPerRadian = 57.29577951308232;
}  // namespace

double Motion::TurnDegrees() const {
    return std::atan2(m[4] - m[2], m[1] + m[5]) * kDegreesPerRadian;
}

bool Motion::IsWholeShift(int w, int h, int limit, int& dx, int& dy) const {
    // A tenth of a pixel: the registration's own error on print is a few hundredths (0.015 to
    // 0.03 on the test pages), so a motion this close to a whole shift is one, and resampling
    // would only soften the strokes.
    constexpr double kWholeTolerance = 0.1;
    dx = static_cast<int>(std::lround(ShiftX(w, h)));
    dy = static_cast<int>(std::lround(ShiftY(w, h)));
    if (std::abs(dx) > limit || std::abs(dy) > limit) return false;
    for (double x : {0.0, w - 1.0})
        for (double y : {0.0, h - 1.0})
            if (std::fabs(X(x, y) - x - dx) > kWholeTolerance || std::fabs(Y(x, y) - y - dy) > kWholeTolerance)
                return false;
    return true;
}

namespace {

// A card held by hand moves by up to about 1 % of its width between flashes a tenth of a second
// apart and turns by a few tenths of a degree; the search covers half as much again, and at
// least a few pixels on small pages.
constexpr double kLargestShiftShare = 0.015;
constexpr double kLargestTurnRadians = 0.75 / kDegreesPerRadian;
constexpr double kLeastSearch = 4.0;
// Coarse to fine: each level samples the page in box averages of scale x scale pixels. At 1/8 an
// A4 page's search of about 65 pixels is 9 samples, within reach of an exhaustive search; each
// level finds the motion to about a fifth of its sample (under 2 pixels at 1/8, under half a pixel
// at 1/2), within the next level's search.
constexpr int kScales[] = {8, 2, 1};
// Patch side in samples of its level: 24 hold several strokes of print at every level (a line of
// text is about 40 pixels high at 300 dpi), and a turn of 0.75 degree moves a patch's corners by
// under a quarter of a sample against its centre, which one shift per patch absorbs.
constexpr int kPatchSide = 24;
// At most 8 x 8 patches: 64 shifts for six unknowns, from every part of the page, so that a turn
// shows between far-apart patches and a few patches under glare are out-voted.
constexpr int kMostCells = 8;
// Patches nearest the page's centre searched over the whole reach at the coarsest level: the
// median of nine is right when four of them are not (glare, foil).
constexpr size_t kCentralPatches = 9;
// Candidate centres tried in each cell (3 x 3); the one with the most print is kept.
constexpr int kCandidatesPerSide = 3;
// Print is told from blank paper and smooth light (a glare lobe, which moves with its flash) by
// the size of the luma's (B + 2 G + R) second differences: a stroke gives hundreds, a lobe's
// curvature under one, sensor noise of 2 levels about 22 (root mean square). A patch needs more.
constexpr float kLeastDetail = 40.0f;
// Normalised correlation of the gradients below this: not the same print (glare or foil across
// the patch, a fold): the patch is left out at that level.
constexpr double kLeastCorrelation = 0.5;
// Finer levels search this many samples around the coarser level's motion; full resolution,
// after the half-resolution level, one.
constexpr int kRefineRadius = 2;
constexpr int kFullRadius = 1;
// A scanner on its stand rarely moves: the full-resolution match where the card was is tried
// first, and taken when this share of the patches agree on it to a tenth of a pixel (glare or
// foil over the rest).
constexpr double kStillShare = 0.75;
constexpr double kStillResidual = 0.1;
// Gauss-Newton steps of the full-resolution refinement, which stops once a step is under a
// thousandth of a pixel; on print it converges in three or four.
constexpr int kRefineSteps = 10;
constexpr double kConverged = 1e-3;
// A refined shift is kept when the patch pins it in every direction: its error, the luma's noise
// (about 5 levels of B + 2 G + R for 2 levels a channel) over the root of the information, stays
// under 0.05 pixel, so (5 / 0.05)^2.
constexpr double kLeastShiftInformation = 1e4;
// Margin of the refinement's window beyond the patch: the sub-pixel step never needs more than
// the half sample the correlation leaves, plus the gradient's reach.
constexpr int kRefineMargin = 3;
// Patches whose shift is off the fitted motion by more than this many samples of their level
// (and three times the typical residual) are left out of the next fit.
constexpr double kOutlierSamples = 0.5;
constexpr int kFitPasses = 3;
// Six unknowns need at least this many patches to be fitted with some averaging; fewer give a
// shift only. A linear part further from the identity than this is no turn of a held card (a
// turn of 0.75 degree is 0.013): the fit followed bad matches, and the shift alone is kept.
constexpr int kLeastAffinePatches = 8;
constexpr double kLargestLinearChange = 0.03;

using Samples = std::vector<float>;

struct Page {
    varnoth::ImageRows rows;
    int w = 0, h = 0;
};

// n x n box-averaged luma samples of scale x scale pixels, the first one's top-left pixel at
// (x0, y0); pixels beyond the page repeat its edge.
void SampleLuma(const Page& page, int x0, int y0, int n, int scale, Samples& out) {
    out.assign(static_cast<size_t>(n) * n, 0.0f);
    const int columns = n * scale;
    const bool inside = x0 >= 0 && x0 + columns <= page.w;
    std::vector<int> luma(columns);
    for (int j = 0; j < n; ++j)
        for (int dy = 0; dy < scale; ++dy) {
            const unsigned char* row = page.rows.Row(std::clamp(y0 + j * scale + dy, 0, page.h - 1));
            if (inside) {
                const unsigned char* p = row + 3 * x0;
                for (int x = 0; x < columns; ++x, p += 3) luma[x] = p[0] + 2 * p[1] + p[2];
            } else {
                for (int x = 0; x < columns; ++x) {
                    const unsigned char* p = row + 3 * std::clamp(x0 + x, 0, page.w - 1);
                    luma[x] = p[0] + 2 * p[1] + p[2];
                }
            }
            float* sample = out.data() + static_cast<size_t>(j) * n;
            for (int i = 0; i < n; ++i) {
                int sum = 0;
                for (int dx = 0; dx < scale; ++dx) sum += luma[i * scale + dx];
                sample[i] += static_cast<float>(sum);
            }
        }
    const float perPixel = 1.0f / static_cast<float>(scale * scale);
    for (float& v : out) v *= perPixel;
}

// Central differences of n x n samples, for the inner (n - 2) x (n - 2): gx then gy.
void Gradients(const Samples& s, int n, Samples& gx, Samples& gy) {
    const int m = n - 2;
    gx.resize(static_cast<size_t>(m) * m);
    gy.resize(static_cast<size_t>(m) * m);
    for (int j = 0; j < m; ++j)
        for (int i = 0; i < m; ++i) {
            const size_t c = static_cast<size_t>(j + 1) * n + i + 1;
            gx[static_cast<size_t>(j) * m + i] = s[c + 1] - s[c - 1];
            gy[static_cast<size_t>(j) * m + i] = s[c + n] - s[c - n];
        }
}

// Root mean square of the four-neighbour second difference over the inner samples.
float Detail(const Samples& s, int n) {
    double squares = 0.0;
    for (int j = 1; j + 1 < n; ++j)
        for (int i = 1; i + 1 < n; ++i) {
            const size_t c = static_cast<size_t>(j) * n + i;
            const double laplacian = s[c - 1] + s[c + 1] + s[c - n] + s[c + n] - 4.0 * s[c];
            squares += laplacian * laplacian;
        }
    return static_cast<float>(std::sqrt(squares / ((n - 2) * (n - 2))));
}

// The patch centres: in each cell of a grid over the page inside `margin`, the candidate whose
// full-resolution patch has the most print; cells without print give none.
std::vector<std::array<int, 2>> ChoosePatches(const Page& page, int margin) {
    const int innerW = page.w - 2 * margin, innerH = page.h - 2 * margin;
    if (innerW < 1 || innerH < 1) return {};
    const int cols = std::clamp(innerW / (2 * kPatchSide), 1, kMostCells);
    const int rows = std::clamp(innerH / (2 * kPatchSide), 1, kMostCells);
    std::vector<std::array<int, 2>> centres;
    Samples luma;
    for (int r = 0; r < rows; ++r)
        for (int c = 0; c < cols; ++c) {
            float best = kLeastDetail;
            std::array<int, 2> chosen{-1, -1};
            for (int b = 0; b < kCandidatesPerSide; ++b)
                for (int a = 0; a < kCandidatesPerSide; ++a) {
                    const int x = margin + static_cast<int>((c + (a + 0.5) / kCandidatesPerSide) * innerW / cols);
                    const int y = margin + static_cast<int>((r + (b + 0.5) / kCandidatesPerSide) * innerH / rows);
                    SampleLuma(page, x - kPatchSide / 2, y - kPatchSide / 2, kPatchSide, 1, luma);
                    const float detail = Detail(luma, kPatchSide);
                    if (detail > best) {
                        best = detail;
                        chosen = {x, y};
                    }
                }
            if (chosen[0] >= 0) centres.push_back(chosen);
        }
    return centres;
}

// One patch's match: the point of the moved shot that shows the patch centre.
struct Match {
    double x = 0.0, y = 0.0;  // patch centre in the first shot
    double mx = 0.0, my = 0.0;
    bool found = false;
    bool exact = false;  // the moved shot holds the very same samples there: no refinement
};

// Normalised correlation of the patch's gradients with the window's at offset (ox, oy).
// The sums run in kLanes independent lanes (so that they become vector code without reordering
// any one sum) over the kPatchSide - 2 = 22 inner samples of a row: two full groups of eight
// and a tail.
double Correlation(const Samples& gx, const Samples& gy, const Samples& wx, const Samples& wy, int m, int wm, int ox,
                   int oy) {
    constexpr int kLanes = 8;
    float la[kLanes] = {}, lb[kLanes] = {}, laa[kLanes] = {}, lbb[kLanes] = {}, lab[kLanes] = {};
    double sa = 0.0, sb = 0.0, saa = 0.0, sbb = 0.0, sab = 0.0;
    for (int j = 0; j < m; ++j) {
        const float* ax = gx.data() + static_cast<size_t>(j) * m;
        const float* ay = gy.data() + static_cast<size_t>(j) * m;
        const float* bx = wx.data() + static_cast<size_t>(j + oy) * wm + ox;
        const float* by = wy.data() + static_cast<size_t>(j + oy) * wm + ox;
        int i = 0;
        for (; i + kLanes <= m; i += kLanes)
            for (int l = 0; l < kLanes; ++l) {
                la[l] += ax[i + l] + ay[i + l];
                lb[l] += bx[i + l] + by[i + l];
                laa[l] += ax[i + l] * ax[i + l] + ay[i + l] * ay[i + l];
                lbb[l] += bx[i + l] * bx[i + l] + by[i + l] * by[i + l];
                lab[l] += ax[i + l] * bx[i + l] + ay[i + l] * by[i + l];
            }
        for (; i < m; ++i) {
            sa += ax[i] + ay[i];
            sb += bx[i] + by[i];
            saa += ax[i] * ax[i] + ay[i] * ay[i];
            sbb += bx[i] * bx[i] + by[i] * by[i];
            sab += ax[i] * bx[i] + ay[i] * by[i];
        }
    }
    for (int l = 0; l < kLanes; ++l) {
        sa += la[l];
        sb += lb[l];
        saa += laa[l];
        sbb += lbb[l];
        sab += lab[l];
    }
    const double count = 2.0 * m * m;
    const double cov = sab - sa * sb / count, va = saa - sa * sa / count, vb = sbb - sb * sb / count;
    return va > 0.0 && vb > 0.0 ? cov / std::sqrt(va * vb) : -1.0;
}

// Where the correlation's peak lies between samples: the vertex of the parabola through the
// peak and its two neighbours, within half a sample.
double PeakOffset(double before, double peak, double after) {
    const double curvature = before - 2.0 * peak + after;
    return curvature < 0.0 ? std::clamp(0.5 * (before - after) / curvature, -0.5, 0.5) : 0.0;
}

// The patch at `centre` of the reference found in the moved shot near where `motion` puts it,
// at one level: the best correlation within `radius` samples, to a fraction of a sample.
Match MatchAtLevel(const Page& ref, const Page& moved, std::array<int, 2> centre, const Motion& motion, int scale,
                   int radius) {
    Match match;
    match.x = centre[0];
    match.y = centre[1];
    const int n = kPatchSide, half = n * scale / 2;
    const int x0 = centre[0] - half, y0 = centre[1] - half;
    const int px = static_cast<int>(std::lround(motion.X(centre[0], centre[1]) - centre[0]));
    const int py = static_cast<int>(std::lround(motion.Y(centre[0], centre[1]) - centre[1]));
    Samples luma, gx, gy, window, wx, wy;
    SampleLuma(ref, x0, y0, n, scale, luma);
    Gradients(luma, n, gx, gy);
    const int wn = n + 2 * radius;
    SampleLuma(moved, x0 + px - radius * scale, y0 + py - radius * scale, wn, scale, window);
    Gradients(window, wn, wx, wy);
    const int side = 2 * radius + 1;
    std::vector<double> score(static_cast<size_t>(side) * side);
    int best = 0;
    for (int oy = 0; oy < side; ++oy)
        for (int ox = 0; ox < side; ++ox) {
            const int i = oy * side + ox;
            score[i] = Correlation(gx, gy, wx, wy, n - 2, wn - 2, ox, oy);
            // Ties go to the smaller offset, so a page that repeats stays where the motion puts it.
            const int size = std::abs(ox - radius) + std::abs(oy - radius);
            const int bestSize = std::abs(best % side - radius) + std::abs(best / side - radius);
            if (score[i] > score[best] || (score[i] == score[best] && size < bestSize)) best = i;
        }
    if (score[best] < kLeastCorrelation) return match;
    const int bx = best % side, by = best / side;
    double sx = bx - radius, sy = by - radius;
    // The same samples at a whole offset (shots of one page that did not move, or moved by
    // whole pixels) are that offset: nothing between samples can match better.
    bool same = true;
    for (int j = 0; j < n && same; ++j)
        same = std::equal(luma.begin() + static_cast<ptrdiff_t>(j) * n, luma.begin() + static_cast<ptrdiff_t>(j + 1) * n,
                          window.begin() + static_cast<ptrdiff_t>(j + by) * wn + bx);
    match.exact = same;
    if (!same && bx > 0 && bx + 1 < side) sx += PeakOffset(score[best - 1], score[best], score[best + 1]);
    if (!same && by > 0 && by + 1 < side) sy += PeakOffset(score[best - side], score[best], score[best + side]);
    match.mx = centre[0] + px + sx * scale;
    match.my = centre[1] + py + sy * scale;
    match.found = true;
    return match;
}

// Bilinear sample of an n-wide array at (x, y), inside it.
float Bilinear(const Samples& s, int n, double x, double y) {
    const int ix = static_cast<int>(x), iy = static_cast<int>(y);
    const float fx = static_cast<float>(x - ix), fy = static_cast<float>(y - iy);
    const float* a = s.data() + static_cast<size_t>(iy) * n + ix;
    const float top = a[0] + (a[1] - a[0]) * fx, bottom = a[n] + (a[n + 1] - a[n]) * fx;
    return top + (bottom - top) * fy;
}

// What the patch says about its shift beyond what its light terms (gain, offset, tilt) could
// explain instead: the smaller eigenvalue of the shift's block of the normal matrix once the light
// terms are eliminated (its Schur complement). A ramp or a single straight edge leaves a
// direction along which a shift and a change of light look alike: there it is near 0.
double LeastShiftInformation(const std::array<std::array<double, 7>, 6>& normal) {
    // Columns of the light block's inverse times its coupling to each shift term.
    std::array<double, 4> coupled[2];
    for (int t = 0; t < 2; ++t) {
        std::array<std::array<double, 5>, 4> light{};
        for (int a = 0; a < 4; ++a) {
            for (int b = 0; b < 4; ++b) light[a][b] = normal[2 + a][2 + b];
            light[a][4] = normal[2 + a][t];
        }
        if (!SolveLinear<4>(light, coupled[t])) return 0.0;
    }
    double schur[2][2];
    for (int r = 0; r < 2; ++r)
        for (int c = 0; c < 2; ++c) {
            schur[r][c] = normal[r][c];
            for (int a = 0; a < 4; ++a) schur[r][c] -= normal[r][2 + a] * coupled[c][a];
        }
    const double mean = 0.5 * (schur[0][0] + schur[1][1]), half = 0.5 * (schur[0][0] - schur[1][1]);
    return mean - std::sqrt(half * half + 0.25 * (schur[0][1] + schur[1][0]) * (schur[0][1] + schur[1][0]));
}

// The full-resolution refinement of a match: Gauss-Newton on the luma, with the shot's light
// over the patch modelled as gain, offset and a tilt (a lobe's flank), so only the print's
// position moves the estimate. False when it does not settle inside its window.
bool RefineMatch(const Page& ref, const Page& moved, Match& match) {
    const int n = kPatchSide, m = kRefineMargin, wn = n + 2 * m;
    const int x0 = static_cast<int>(match.x) - n / 2, y0 = static_cast<int>(match.y) - n / 2;
    const int shiftX = static_cast<int>(std::floor(match.mx - match.x));
    const int shiftY = static_cast<int>(std::floor(match.my - match.y));
    Samples patch, window;
    SampleLuma(ref, x0, y0, n, 1, patch);
    SampleLuma(moved, x0 + shiftX - m, y0 + shiftY - m, wn, 1, window);
    // The window's central differences, once: sampled between pixels like the window itself.
    Samples slopeX(window.size(), 0.0f), slopeY(window.size(), 0.0f);
    for (int j = 1; j + 1 < wn; ++j)
        for (int i = 1; i + 1 < wn; ++i) {
            const size_t c = static_cast<size_t>(j) * wn + i;
            slopeX[c] = 0.5f * (window[c + 1] - window[c - 1]);
            slopeY[c] = 0.5f * (window[c + wn] - window[c - wn]);
        }
    double tx = match.mx - match.x - shiftX, ty = match.my - match.y - shiftY;  // in [0, 1)
    std::array<std::array<double, 7>, 6> normal{};
    for (int step = 0; step < kRefineSteps; ++step) {
        normal = {};
        for (int j = 1; j + 1 < n; ++j)
            for (int i = 1; i + 1 < n; ++i) {
                const double x = i + m + tx, y = j + m + ty;
                if (x < 1.0 || y < 1.0 || x > wn - 3.0 || y > wn - 3.0) return false;
                const double value = Bilinear(window, wn, x, y);
                const double gx = Bilinear(slopeX, wn, x, y), gy = Bilinear(slopeY, wn, x, y);
                const double u = (i - 0.5 * n) / n, v = (j - 0.5 * n) / n;
                const std::array<double, 6> jac = {gx, gy, -patch[static_cast<size_t>(j) * n + i], -1.0, -u, -v};
                for (int a = 0; a < 6; ++a) {
                    for (int b = a; b < 6; ++b) normal[a][b] += jac[a] * jac[b];
                    normal[a][6] -= jac[a] * value;
                }
            }
        for (int a = 1; a < 6; ++a)
            for (int b = 0; b < a; ++b) normal[a][b] = normal[b][a];
        std::array<double, 6> p;
        if (!SolveLinear<6>(normal, p)) return false;
        tx += p[0];
        ty += p[1];
        if (std::fabs(p[0]) < kConverged && std::fabs(p[1]) < kConverged) break;
    }
    if (tx < -m + 1 || ty < -m + 1 || tx > m - 1 || ty > m - 1) return false;
    if (LeastShiftInformation(normal) < kLeastShiftInformation) return false;
    match.mx = match.x + shiftX + tx;
    match.my = match.y + shiftY + ty;
    return true;
}

// Least squares of target = a0 + a1 (x - cx) + a2 (y - cy) over the kept matches.
bool FitLine(const std::vector<Match>& matches, const std::vector<uint8_t>& keep, bool alongX, double cx, double cy,
             std::array<double, 3>& a) {
    std::array<std::array<double, 4>, 3> normal{};
    for (size_t i = 0; i < matches.size(); ++i) {
        if (!keep[i]) continue;
        const std::array<double, 3> basis = {1.0, matches[i].x - cx, matches[i].y - cy};
        const double target = alongX ? matches[i].mx : matches[i].my;
        for (int r = 0; r < 3; ++r) {
            for (int c = 0; c < 3; ++c) normal[r][c] += basis[r] * basis[c];
            normal[r][3] += basis[r] * target;
        }
    }
    return SolveLinear<3>(normal, a);
}

// A fitted motion, the patches that agree with it and their typical distance from it.
struct Fit {
    Motion motion;
    int agreeing = 0;
    double typicalResidual = 0.0;
};

// The motion that the matches agree on: affine from enough of them, else a shift; the matches
// far off the previous pass's fit are left out. `previous` stands where nothing was found.
Fit FitMotion(const std::vector<Match>& found, const Motion& previous, int scale, int w, int h) {
    std::vector<Match> matches;
    for (const Match& m : found)
        if (m.found) matches.push_back(m);
    if (matches.empty()) return {previous, 0, 0.0};
    std::vector<uint8_t> keep(matches.size(), 1);
    Motion motion = previous;
    for (int pass = 0; pass < kFitPasses; ++pass) {
        std::vector<double> dx, dy;
        for (size_t i = 0; i < matches.size(); ++i)
            if (keep[i]) {
                dx.push_back(matches[i].mx - matches[i].x);
                dy.push_back(matches[i].my - matches[i].y);
            }
        if (dx.empty()) break;
        // A shift: the median of the kept patches' shifts, the linear part as before.
        Motion shifted = previous;
        const double cx = 0.5 * (w - 1), cy = 0.5 * (h - 1);
        shifted.m[0] += MedianOf(dx) - (previous.X(cx, cy) - cx);
        shifted.m[3] += MedianOf(dy) - (previous.Y(cx, cy) - cy);
        motion = shifted;
        std::array<double, 3> ax, ay;
        if (static_cast<int>(dx.size()) >= kLeastAffinePatches && FitLine(matches, keep, true, cx, cy, ax) &&
            FitLine(matches, keep, false, cx, cy, ay)) {
            const bool plausible = std::fabs(ax[1] - 1.0) <= kLargestLinearChange &&
                                   std::fabs(ax[2]) <= kLargestLinearChange && std::fabs(ay[1]) <= kLargestLinearChange &&
                                   std::fabs(ay[2] - 1.0) <= kLargestLinearChange;
            if (plausible)
                motion.m = {ax[0] - ax[1] * cx - ax[2] * cy, ax[1], ax[2], ay[0] - ay[1] * cx - ay[2] * cy, ay[1], ay[2]};
        }
        std::vector<double> residual(matches.size());
        std::vector<double> kept;
        for (size_t i = 0; i < matches.size(); ++i) {
            residual[i] = std::hypot(motion.X(matches[i].x, matches[i].y) - matches[i].mx,
                                     motion.Y(matches[i].x, matches[i].y) - matches[i].my);
            if (keep[i]) kept.push_back(residual[i]);
        }
        const double limit = std::max(3.0 * MedianOf(kept), kOutlierSamples * scale);
        for (size_t i = 0; i < matches.size(); ++i) keep[i] = residual[i] <= limit ? 1 : 0;
    }
    Fit fit{motion, 0, 0.0};
    std::vector<double> agreeing;
    for (size_t i = 0; i < matches.size(); ++i)
        if (keep[i])
            agreeing.push_back(std::hypot(motion.X(matches[i].x, matches[i].y) - matches[i].mx,
                                          motion.Y(matches[i].x, matches[i].y) - matches[i].my));
    fit.agreeing = static_cast<int>(agreeing.size());
    if (!agreeing.empty()) fit.typicalResidual = MedianOf(agreeing);
    return fit;
}

}  // namespace

Motion EstimateMotion(const CImage& reference, const CImage& moved) {
    const Page ref{varnoth::ImageRows(reference), reference.GetWidth(), reference.GetHeight()};
    const Page mov{varnoth::ImageRows(moved), moved.GetWidth(), moved.GetHeight()};
    Motion motion;
    const double reach = std::max(kLeastSearch, kLargestShiftShare * ref.w +
                                                    std::sin(kLargestTurnRadians) * 0.5 * std::hypot(ref.w, ref.h));
    // Full-resolution patches stay far enough inside the page that neither shot's window
    // reaches the edges that a shift repeats.
    const int margin = kPatchSide / 2 + static_cast<int>(std::ceil(reach)) + kRefineMargin;
    const std::vector<std::array<int, 2>> centres = ChoosePatches(ref, margin);
    if (centres.empty()) return motion;
    auto matchAll = [&](const std::vector<std::array<int, 2>>& at, int scale, int radius) {
        std::vector<Match> matches(at.size());
        imagelib::ParallelFor(0, static_cast<int>(at.size()), [&](int begin, int end) {
            for (int i = begin; i < end; ++i) {
                matches[i] = MatchAtLevel(ref, mov, at[i], motion, scale, radius);
                if (scale == 1 && matches[i].found && !matches[i].exact)
                    matches[i].found = RefineMatch(ref, mov, matches[i]);
            }
        });
        const Fit fit = FitMotion(matches, motion, scale, ref.w, ref.h);
        motion = fit.motion;
        return fit;
    };
    const Fit still = matchAll(centres, 1, kFullRadius);
    if (still.agreeing >= kStillShare * static_cast<double>(centres.size()) && still.typicalResidual <= kStillResidual)
        return motion;
    motion = Motion{};
    bool coarsest = true;
    for (int scale : kScales) {
        // A level is used where a patch covers at most half the page's shorter side.
        if (scale > 1 && kPatchSide * scale * 2 > std::min(ref.w, ref.h)) continue;
        if (coarsest) {
            // The whole search only for the patches nearest the centre, where a turn moves
            // least: their median shift puts every patch within the refining reach (a turn of
            // 0.75 degree moves a corner of an A4 page by under two samples of 1/8 against it).
            std::vector<std::array<int, 2>> central = centres;
            const double cx = 0.5 * ref.w, cy = 0.5 * ref.h;
            auto distance = [&](const std::array<int, 2>& c) { return std::hypot(c[0] - cx, c[1] - cy); };
            std::stable_sort(central.begin(), central.end(),
                             [&](const auto& a, const auto& b) { return distance(a) < distance(b); });
            central.resize(std::min<size_t>(central.size(), kCentralPatches));
            matchAll(central, scale, static_cast<int>(std::ceil(reach / scale)) + 1);
            coarsest = false;
        }
        matchAll(centres, scale, scale == 1 ? kFullRadius : kRefineRadius);
    }
    return motion;
}

namespace {

// Keys' cubic convolution weights (a = -1/2) for a sample at fraction t past the second of four.
void CubicWeights(float t, float weight[4]) {
    weight[0] = ((-0.5f * t + 1.0f) * t - 0.5f) * t;
    weight[1] = (1.5f * t - 2.5f) * t * t + 1.0f;
    weight[2] = ((-1.5f * t + 2.0f) * t + 0.5f) * t;
    weight[3] = (0.5f * t - 0.5f) * t * t;
}

}  // namespace

void ResamplePixelPlain(const CImage& shot, const Motion& motion, int x, int y, unsigned char* out) {
    const varnoth::ImageRows source(shot);
    const int w = shot.GetWidth(), h = shot.GetHeight();
    const double sx = motion.X(x, y), sy = motion.Y(x, y);
    const double fx = std::floor(sx), fy = std::floor(sy);
    float wx[4], wy[4];
    CubicWeights(static_cast<float>(sx - fx), wx);
    CubicWeights(static_cast<float>(sy - fy), wy);
    // Far outside the page every tap is the edge pixel; clamping the base first keeps the
    // integer conversion in range.
    const int ix = static_cast<int>(std::clamp(fx, -4.0, w + 4.0));
    const int iy = static_cast<int>(std::clamp(fy, -4.0, h + 4.0));
    int column[4];
    for (int i = 0; i < 4; ++i) column[i] = 3 * std::clamp(ix - 1 + i, 0, w - 1);
    float sum[3] = {0.0f, 0.0f, 0.0f};
    for (int j = 0; j < 4; ++j) {
        const unsigned char* row = source.Row(std::clamp(iy - 1 + j, 0, h - 1));
        for (int c = 0; c < 3; ++c) {
            const float across = row[column[0] + c] * wx[0] + row[column[1] + c] * wx[1] + row[column[2] + c] * wx[2] +
                                 row[column[3] + c] * wx[3];
            sum[c] += across * wy[j];
        }
    }
    for (int c = 0; c < 3; ++c) out[c] = static_cast<unsigned char>(std::clamp(sum[c] + 0.5f, 0.0f, 255.0f));
}

void ResampleShot(const CImage& shot, const Motion& motion, CImage& out) {
    const int w = shot.GetWidth(), h = shot.GetHeight();
    out.Reallocate(w, h, 24);
    const varnoth::ImageRows source(shot), target(out);
    const ptrdiff_t stride = source.Stride();
    // Each output pixel reads 16 source pixels. Pixels whose taps all lie inside the shot take
    // the plain rule's arithmetic without its clamps; the others take the plain rule.
    varnoth::ForEachRowBand(0, h, 48 * static_cast<int64_t>(w), [&](int begin, int end) {
        for (int y = begin; y < end; ++y) {
            unsigned char* o = target.Row(y);
            for (int x = 0; x < w; ++x) {
                const double sx = motion.X(x, y), sy = motion.Y(x, y);
                const double fx = std::floor(sx), fy = std::floor(sy);
                if (!(fx >= 1.0 && fy >= 1.0 && fx + 2.0 < w && fy + 2.0 < h)) {
                    ResamplePixelPlain(shot, motion, x, y, o + 3 * x);
                    continue;
                }
                float wx[4], wy[4];
                CubicWeights(static_cast<float>(sx - fx), wx);
                CubicWeights(static_cast<float>(sy - fy), wy);
                const unsigned char* p = source.Row(static_cast<int>(fy) - 1) + 3 * (static_cast<int>(fx) - 1);
                float sum[3] = {0.0f, 0.0f, 0.0f};
                for (int j = 0; j < 4; ++j, p += stride)
                    for (int c = 0; c < 3; ++c) {
                        const float across = p[c] * wx[0] + p[3 + c] * wx[1] + p[6 + c] * wx[2] + p[9 + c] * wx[3];
                        sum[c] += across * wy[j];
                    }
                for (int c = 0; c < 3; ++c)
                    o[3 * x + c] = static_cast<unsigned char>(std::clamp(sum[c] + 0.5f, 0.0f, 255.0f));
            }
        }
    });
}

}  // namespace varnoth::holograms::robust
