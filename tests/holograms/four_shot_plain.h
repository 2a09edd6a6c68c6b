#pragma once

// What each four-shot glare method computes, spelled out whole the straight and slow way
// from the library's plain per-pixel and per-row pieces: the definitions the whole-method
// tests compare the library's results with, byte for byte.

#include <cstdint>
#include <vector>

#include "holograms/fourshot/FourImageStepsInternal.h"
#include "imagelib/CImage.h"

namespace four_shot_plain {

// HologramsRemove4Img, candidates in its order: top, bottom, right, left. Every level's
// Laplacian detail composed by the plain per-pixel rule, the coarsest the darker of the first two.
CImage Pyramid(const CImage* const candidates[4]);

// HologramsRemove4Img3, candidates top, bottom, left, right: on every level the flattest
// unsaturated candidate's detail.
CImage Flattest(const CImage* const candidates[4]);

// How often each case of the stepwise decision came up over levels 5..0: four or three
// candidates saturated, peaks alike (copied), synthesised; and ties, pixels whose two least
// bright candidates are equally bright (the earlier step keeps its place).
struct StepCases {
    int fourSaturated = 0, threeSaturated = 0, peaksAlike = 0, synthesised = 0, brightnessTies = 0;
};

// HologramsRemove4ImgInSteps, the shots of steps 0 to 3 in order: every level's statistics
// folded step by step from the reset state, each pixel decided after the fourth fold; the
// coarsest level as in Pyramid. The second form counts the decisions taken into `cases`.
CImage Steps(const CImage* const shots[4]);
CImage Steps(const CImage* const shots[4], StepCases& cases);

// HologramsRemove4Img4: per level, thresholds from the histograms of the HSV spreads, then each
// pixel decided from them; the coarsest level the mean of the two darkest candidates.
CImage Hsv(const CImage* const shots[4]);

// HologramsRemove4Img2: one raster pass over the shots, with its map of saturated candidates.
CImage BrightnessMap(const CImage* const shots[4], CImage& map);

// The HSV triples of the four candidates' detail rows, `width` pixels each, as the plain rules
// read them.
struct HsvRows {
    std::vector<unsigned char> bytes[4];
    const unsigned char* row[4];
    HsvRows(const unsigned char* const detail[4], int width);
};

// Adds a row's value and saturation spreads to the histograms, pixels without a counted
// candidate left out.
void CountSpreadsRow(const unsigned char* const hsv[4], const unsigned char* const bright[4], int width,
                     uint32_t histS[256], uint32_t histV[256]);

// Nine rows of step statistics, `width` pixels each, in the state before step 0.
struct StepMaps {
    std::vector<uint8_t> bytes;
    uint8_t* row[9];
    explicit StepMaps(int width);
    StepMaps(const StepMaps&) = delete;  // the rows point into the bytes
};

}  // namespace four_shot_plain
