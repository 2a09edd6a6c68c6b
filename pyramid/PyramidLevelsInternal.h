#pragma once

// The size rule behind every pyramid of a fixed depth: the glare methods and the two-shot
// separation ask it before building levels.

#include "frame/ImageChecksInternal.h"

namespace varnoth::pyramid {

// True when a width x height image keeps at least 3 x 3 pixels on every level that is
// reduced into a coarser one, so that a pyramid of `levels` levels is fully built.
bool ReducibleToLevels(int width, int height, int levels);

// The check of the rule: true when `image` is reducible to `levels` levels, else a refusal
// of `operation` ("WxH is too small for N pyramid levels").
bool RequireReducible(const Operation& operation, const CImage& image, int levels);

}  // namespace varnoth::pyramid
