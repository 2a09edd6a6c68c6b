#pragma once

#include "frame/VarnothExport.h"
#include "holograms/HologramsRemove.h"
#include "imagelib/CImage.h"

// Two-shot glare measures and repairs built from the steps of CHologramsRemove. Both take two
// aligned 24-bit shots of one size and the document rows [top, bottom); they work on the pair
// downscaled by 3 (block maximum), so shots of a few pixels give nothing useful (the front ends
// ask for at least 16 x 16). `remover` lends its working state; one remover is not safe for
// concurrent calls.

// The glare of each shot as the detect method (HologramsSeperation) measures it: detection on the
// downscaled pair, specks removed. The lower score marks the shot that detect repairs. The shots
// are not changed.
VARNOTH_API void MeasureTwoShotGlare(CHologramsRemove& remover, const CImage& image1, const CImage& image2, int top,
                                     int bottom, int& score1, int& score2);

// The vote detector on the downscaled pair, then blob colour transfer: the shot with the lower
// glare score (MeasureTwoShotGlare) is the base; its vote mask loses specks of fewer than 3
// pixels and grows ring by ring; every blob gets a linear colour transfer from the other shot
// fitted on its rim and is painted into the full-resolution base from the other shot. Window,
// radius and growth scale with the image width. The result is left in image 1 (image 2 may
// change too).
VARNOTH_API void RepairGlareByVotes(CHologramsRemove& remover, CImage& image1, CImage& image2, int top, int bottom);
