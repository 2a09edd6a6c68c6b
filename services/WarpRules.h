#pragma once

#include <string>
#include <vector>

#include "imagelib/CImage.h"
#include "services/Refusal.h"

// The argument rules of warp affine, warp radial and seam for the tool and the Python module.

// The largest output the warps allocate: what an image file may hold (imagelib::kMaxFileSide a
// side, kMaxFilePixels in all, 768 MB in colour), so every warped image can be written.
constexpr int kMaxWarpSide = imagelib::kMaxFileSide;
constexpr double kMaxWarpPixels = static_cast<double>(imagelib::kMaxFilePixels);
// Seam columns beyond this lie far outside any image; the seam's float arithmetic stays exact
// for whole columns well beyond it (2^24 = 16.7 million).
constexpr double kMaxSeamColumn = 1e7;

// The numbers of the argument `keyword` as floats: each finite and within float range.
std::vector<float> RequireFloats(const std::vector<double>& values, const std::string& keyword, Front front);
// A warp output of about width x height pixels (`what` names the arguments that make it).
void RequireWarpOutputSize(double width, double height, const std::string& what);
// The size `fit` gives the output of the affine map `m` on `source`: the box around the source
// corners mapped back through m. Checked before the warp allocates it; a singular map is left to
// the warp to refuse.
void RequireFittedWarpSize(const std::vector<float>& m, const CImage& source, const std::string& what);
// scale = (width, height): whole sizes of 1 to kMaxWarpSide within kMaxWarpPixels.
void RequireWarpScale(double width, double height, Front front);
// columns = (x0, x1) with x0 < x1, within kMaxSeamColumn; a finite angle.
void RequireSeamColumns(double x0, double x1, Front front);
void RequireFiniteAngle(double angle, Front front);
