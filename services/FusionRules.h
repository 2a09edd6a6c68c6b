#pragma once

#include <array>
#include <string>

#include "imagelib/CImage.h"
#include "services/Refusal.h"

// fuse and stitch for the tool and the Python module: the argument rules and the fusion's slots.
// Images come with the names the front end gives them in messages (a path, an argument name).

// 1 << levels (the size rule's "more than 2^levels pixels") must fit an int.
constexpr int kMaxFusionLevels = 30;
// Placements beyond any image; keeps the fusion's offset arithmetic far from int overflow.
constexpr int kMaxStitchOffset = 1000000;

void RequireFusionLevels(int levels, Front front);
// A blend map and the detail negation exclude each other.
void RequireMapOrNegate(bool map, bool negate, Front front);

// Two images of one geometry fused through `levels` levels: by detail strength, by the 8-bit
// `map` of their size when given, or by detail negation. Refuses images too small for the levels.
CImage FuseTwo(NamedImage a, NamedImage b, const NamedImage* map, int levels, bool negate);

// Placements x, y of the four images, each whole and within kMaxStitchOffset.
void RequireStitchOffsets(const std::array<double, 8>& offsets, Front front);
// Four images of one geometry in the order top left, top right, bottom left, bottom right, each at
// its placement (offsets x0, y0, x1, y1, ... in that order), stitched twice as wide.
CImage StitchFour(const std::array<NamedImage, 4>& images, const std::array<double, 8>& offsets, int levels);
