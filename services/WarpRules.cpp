/*
 * Checks the numbers given to warp affine, warp radial and seam before any image is allocated.
 * Each failure throws a Refusal whose message names the argument as the front end spells it.
 * RequireWarpScale and RequireFittedWarpSize both end in RequireWarpOutputSize, so every output
 * size is held to the same side and pixel limits.
 */
#include "services/WarpRules.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdio>

std::vector<float> RequireFloats(const std::vector<double>& values, const std::string& keyword, Front front) {
    std::vector<float> floats;
    for (double v : values) {
        // The fabs test catches finite doubles such as 1e39, which would become infinity as
        // floats; a NaN already fails isfinite.
        if (!std::isfinite(v) || std::fabs(v) > FLT_MAX)
            throw Refusal(ArgumentName(front, keyword) + " must hold finite numbers within float range");
        floats.push_back(static_cast<float>(v));
    }
    return floats;
}

void RequireWarpOutputSize(double width, double height, const std::string& what) {
    // The product is taken in double, so large sides cannot overflow, and a NaN side fails every
    // comparison and is refused.
    if (width <= kMaxWarpSide && height <= kMaxWarpSide && width * height <= kMaxWarpPixels) return;
    char text[128];
    std::snprintf(text, sizeof text, ": the output would be about %.6g x %.6g pixels (at most %d a side, %.0f in all)",
                  width, height, kMaxWarpSide, kMaxWarpPixels);
    throw Refusal(what + text);
}

void RequireFittedWarpSize(const std::vector<float>& m, const CImage& source, const std::string& what) {
    const double det = static_cast<double>(m[0]) * m[4] - static_cast<double>(m[1]) * m[3];
    if (det == 0.0) return;
    // These are the entries of the inverse of the linear part [[m0, m1], [m3, m4]]. For example, m
    // = {2, 0, 0, 0, 2, 0} gives det 4 and i00 = i11 = 0.5, so the corners of a 100 x 100 source
    // map back to 0..49.5, an output of about 50.5 x 50.5.
    const double i00 = m[4] / det, i01 = -m[1] / det, i10 = -m[3] / det, i11 = m[0] / det;
    const double xs[4] = {0.0, source.GetWidth() - 1.0, source.GetWidth() - 1.0, 0.0};
    const double ys[4] = {0.0, 0.0, source.GetHeight() - 1.0, source.GetHeight() - 1.0};
    double lowX = HUGE_VAL, highX = -HUGE_VAL, lowY = HUGE_VAL, highY = -HUGE_VAL;
    for (int k = 0; k < 4; ++k) {
        // Each source corner minus the translation (m2, m5) is sent through the inverse, giving
        // the output point that the warp maps onto that corner.
        const double x = i00 * (xs[k] - m[2]) + i01 * (ys[k] - m[5]);
        const double y = i10 * (xs[k] - m[2]) + i11 * (ys[k] - m[5]);
        lowX = std::min(lowX, x), highX = std::max(highX, x);
        lowY = std::min(lowY, y), highY = std::max(highY, y);
    }
    RequireWarpOutputSize(highX - lowX + 1.0, highY - lowY + 1.0, what);
}

void RequireWarpScale(double width, double height, Front front) {
    const std::string name = ArgumentName(front, "scale");
    for (double v : {width, height})
        if (v != std::floor(v) || v < 1 || v > kMaxWarpSide)
            throw Refusal(name + " must be two whole sizes from 1 to " + std::to_string(kMaxWarpSide));
    RequireWarpOutputSize(width, height, name);
}

void RequireSeamColumns(double x0, double x1, Front front) {
    // The ordering is written as !(x0 < x1) so that a NaN column is refused as well.
    if (!(x0 < x1) || std::fabs(x0) > kMaxSeamColumn || std::fabs(x1) > kMaxSeamColumn)
        throw Refusal(ArgumentName(front, "columns") + " needs x0 < x1");
}

void RequireFiniteAngle(double angle, Front front) {
    if (!std::isfinite(angle)) throw Refusal(ArgumentName(front, "angle") + " must be a finite number");
}
