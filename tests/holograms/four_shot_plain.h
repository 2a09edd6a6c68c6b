#pragma once

// What each four-shot glare method computes, spelled out whole the straight and slow way
// from the library's plain per-pixel and per-row pieces: the definitions the whole-method
// tests compare the library's results with, byte for byte.

#include "imagelib/CImage.h"

namespace four_shot_plain {

// HologramsRemove4Img, candidates in its order: top, bottom, right, left. Every level's
// Laplacian detail composed by the plain per-pixel rule, the coarsest the darker of the first two.
CImage Pyramid(const CImage* const candidates[4]);

// HologramsRemove4Img3, candidates top, bottom, left, right: on every level the flattest
// unsaturated candidate's detail.
CImage Flattest(const CImage* const candidates[4]);

// HologramsRemove4ImgInSteps, the shots of steps 0 to 3 in order: every level's statistics
// folded step by step from the reset state, each pixel decided after the fourth fold; the
// coarsest level as in Pyramid.
CImage Steps(const CImage* const shots[4]);

// HologramsRemove4Img4: per level, thresholds from the histograms of the HSV spreads, then each
// pixel decided from them; the coarsest level the mean of the two darkest candidates.
CImage Hsv(const CImage* const shots[4]);

// HologramsRemove4Img2: one raster pass over the shots, with its map of saturated candidates.
CImage BrightnessMap(const CImage* const shots[4], CImage& map);

}  // namespace four_shot_plain
