// The capture report of the robust composition: what it left out, what it could not recover,
// and how the shots were found (registration, light, noise), with a verdict.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

#include "holograms/CaptureReport.h"
#include "holograms/robust/RobustCompositeInternal.h"
#include "holograms/robust/RobustCompositeStages.h"

const char* CaptureVerdictName(CaptureVerdict verdict) {
    switch (verdict) {
    case CaptureVerdict::Ok: return "ok";
    case CaptureVerdict::Check: return "check";
    case CaptureVerdict::Rescan: return "rescan";
    }
    return "unknown";
}

namespace varnoth::holograms::robust {
namespace {

// A glare lobe is brighter than the page around it in every shot: a clipped region whose ring
// stays this far below the clip level in every shot shone there in every shot. Twenty levels is
// beyond the shots' noise and the light's falloff over a ring's width (the composition's
// agreement tolerance is at most 14), and still finds a lobe on bright paper (230).
constexpr int kLobeContrast = 20;
// A flash's lobe is a blob: its clipped core holds a disc at least a few pixels across, so its
// area is at least this many times its boundary (a disc of radius 6 has 3). White print is
// strokes a few pixels wide, whose area is about as large as their boundary.
constexpr double kLeastLobeThickness = 3.0;
// A flash's reflection on a page covers a few per cent of it (the flash's image spread by the
// paper's roughness); a clipped region over more than this share is paper exposed to clip.
constexpr double kLargestLobeShare = 0.1;
// The ring compared lies this share of the region's size out (2 to 32 pixels): past the edge
// pixels that the lens blurs, within the page the lobe lies on.
constexpr double kRingDepthShare = 0.25;
constexpr int kLeastRingDepth = 2, kLongestRingDepth = 32;

// Verdict thresholds. The page is taken as an A4 page's width (210 mm) across the image; a
// character of 10-point print covers about 2.5 x 3.5 mm: an unrecoverable region larger than that
// may hide a word (rescan); a smaller one a stroke (check), down to the smallest mark print
// makes, a full stop of about 0.5 x 0.5 mm (specks below it, such as a foil's saturated colour
// touching the clip level beside a lobe, hide nothing a reader needs).
constexpr double kPageWidthMm = 210.0;
constexpr double kCharacterAreaMm2 = 2.5 * 3.5;
constexpr double kFullStopAreaMm2 = 0.5 * 0.5;
// A held card moved or turned beyond these is near the registration's reach (1.5 % and 0.75
// degree): check the result for doubled strokes.
constexpr double kLargestQuietShiftShare = 0.01;
constexpr double kLargestQuietTurnDegrees = 0.5;
// Noise of one shot beyond this many levels (standard deviation) puts grain of 15 levels into
// the page, as large as faint print (pencil, a pale stamp): check.
constexpr double kLargestQuietNoise = 5.0;

int Brightest(const unsigned char* p) { return std::max({p[0], p[1], p[2]}); }

// The regions found lost: how many, their pixels, the largest, and (with the masks) where.
struct Lost {
    int regions = 0;
    int64_t pixels = 0;
    CaptureRegion largest;
    std::vector<uint8_t> mask;  // 1 per lost pixel; empty without the masks
};

// Adds a lost region.
void Add(const std::vector<size_t>& region, int w, Lost& lost) {
    int x0 = w, y0 = std::numeric_limits<int>::max(), x1 = -1, y1 = -1;
    for (size_t i : region) {
        const int x = static_cast<int>(i % w), y = static_cast<int>(i / w);
        x0 = std::min(x0, x);
        x1 = std::max(x1, x);
        y0 = std::min(y0, y);
        y1 = std::max(y1, y);
        if (!lost.mask.empty()) lost.mask[i] = 1;
    }
    ++lost.regions;
    lost.pixels += static_cast<int64_t>(region.size());
    if (static_cast<int64_t>(region.size()) > lost.largest.area)
        lost.largest = {x0, y0, x1 - x0 + 1, y1 - y0 + 1, static_cast<int64_t>(region.size())};
}

// A region clipped in every shot that shone in every shot, as a lobe does: compact, thick, and
// brighter than its ring in every shot.
bool ShoneInEveryShot(const ReportInputs& in, const std::vector<size_t>& region, const std::vector<size_t>& ring) {
    const int w = in.w, h = in.h;
    if (ring.empty() || region.size() > kLargestLobeShare * w * h) return false;
    size_t boundary = 0;
    for (size_t i : region) {
        const int x = static_cast<int>(i % w), y = static_cast<int>(i / w);
        const bool inside = x > 0 && y > 0 && x + 1 < w && y + 1 < h && in.clippedEverywhere[i - 1] &&
                            in.clippedEverywhere[i + 1] && in.clippedEverywhere[i - w] && in.clippedEverywhere[i + w];
        boundary += inside ? 0 : 1;
    }
    if (static_cast<double>(region.size()) < kLeastLobeThickness * static_cast<double>(boundary)) return false;
    for (int k = 0; k < in.count; ++k) {
        int64_t sum = 0;
        for (size_t j : ring) sum += Brightest(in.shots[k].Pixel(static_cast<int>(j % w), static_cast<int>(j / w)));
        if (sum > static_cast<int64_t>(kSaturated - kLobeContrast) * static_cast<int64_t>(ring.size())) return false;
    }
    return true;
}

// The regions clipped in every shot that no shot saw clean: two shots' overlapping lobes that the
// composition filled, and regions that shone in every shot.
Lost FindLost(const ReportInputs& in, bool wantMask) {
    Lost lost;
    if (!in.clippedEverywhere) return lost;
    if (wantMask) lost.mask.assign(static_cast<size_t>(in.w) * in.h, 0);
    auto depth = [](size_t size) {
        return std::clamp(static_cast<int>(kRingDepthShare * std::sqrt(static_cast<double>(size))), kLeastRingDepth,
                          kLongestRingDepth);
    };
    auto onlySeeds = [](int, int) { return false; };
    ForEachClippedRegion(in.clippedEverywhere, in.w, in.h, onlySeeds, depth,
                         [&](const std::vector<size_t>& region, const std::vector<size_t>& ring) {
        // A filled lobe holds every pixel of the region clipped in both shots around it.
        const bool filled = in.filledLobes && in.filledLobes[region.front()];
        if (filled || ShoneInEveryShot(in, region, ring)) Add(region, in.w, lost);
    });
    return lost;
}

// The shot's lowest and highest gain over the page (a 16 x 16 grid, every channel): the light's
// quadratic has its extremes at the page's edges or one inner point, which such a grid meets
// within a fraction of a per cent.
void GainRange(const std::vector<ChannelLight>& light, int k, CaptureShot& shot) {
    constexpr int kGrid = 16;
    shot.gainLow = shot.gainHigh = light[k * 3].GainAt(0.0, 0.0);
    for (int c = 0; c < 3; ++c)
        for (int j = 0; j <= kGrid; ++j)
            for (int i = 0; i <= kGrid; ++i) {
                const double gain = light[k * 3 + c].GainAt(2.0 * i / kGrid - 1.0, 2.0 * j / kGrid - 1.0);
                shot.gainLow = std::min(shot.gainLow, gain);
                shot.gainHigh = std::max(shot.gainHigh, gain);
            }
}

CaptureVerdict Judge(const CaptureReport& r) {
    const double pixelsPerMm = r.width / kPageWidthMm;
    const double pixelsPerMm2 = pixelsPerMm * pixelsPerMm;
    const double largest = static_cast<double>(r.largestUnrecoverable.area);
    if (largest > kCharacterAreaMm2 * pixelsPerMm2) return CaptureVerdict::Rescan;
    bool check = largest > kFullStopAreaMm2 * pixelsPerMm2 || r.noiseLevels > kLargestQuietNoise;
    for (int k = 1; k < r.shots; ++k) {
        const double shift = std::hypot(r.shot[k].shiftX, r.shot[k].shiftY);
        check = check || shift > kLargestQuietShiftShare * r.width ||
                std::fabs(r.shot[k].turnDegrees) > kLargestQuietTurnDegrees;
    }
    return check ? CaptureVerdict::Check : CaptureVerdict::Ok;
}

// 255 where `flags` holds 1; all 0 for no flags.
CImage MaskImage(const uint8_t* flags, int w, int h) {
    CImage image(w, h, 8);
    const varnoth::ImageRows rows(image);
    for (int y = 0; y < h; ++y) {
        unsigned char* out = rows.Row(y);
        const uint8_t* in = flags ? flags + static_cast<size_t>(y) * w : nullptr;
        for (int x = 0; x < w; ++x) out[x] = in && in[x] ? 255 : 0;
    }
    return image;
}

}  // namespace

void FillCaptureReport(const ReportInputs& in, CaptureReport& report) {
    const int w = in.w, h = in.h;
    const double pixels = static_cast<double>(w) * h;
    CaptureReport r;
    r.wantMasks = report.wantMasks;
    r.width = w;
    r.height = h;
    r.shots = in.count;
    r.noiseLevels = in.noiseSigma;
    const Lost lost = FindLost(in, r.wantMasks);
    r.unrecoverableRegions = lost.regions;
    r.largestUnrecoverable = lost.largest;
    r.glareShare = static_cast<double>(in.glaring + lost.pixels) / pixels;
    r.unrecoverableShare = static_cast<double>(lost.pixels) / pixels;
    r.clippedEverywhereShare = static_cast<double>(in.everywhere) / pixels;
    for (int k = 0; k < in.count; ++k) {
        r.shot[k].shiftX = in.motions[k].ShiftX(w, h);
        r.shot[k].shiftY = in.motions[k].ShiftY(w, h);
        r.shot[k].turnDegrees = in.motions[k].TurnDegrees();
        GainRange(*in.light, k, r.shot[k]);
    }
    r.verdict = Judge(r);
    if (r.wantMasks) {
        r.unrecoverableMask = MaskImage(lost.mask.empty() ? nullptr : lost.mask.data(), w, h);
        r.fewShotsMask = MaskImage(in.fewShots, w, h);
    }
    report = std::move(r);
}

}  // namespace varnoth::holograms::robust
