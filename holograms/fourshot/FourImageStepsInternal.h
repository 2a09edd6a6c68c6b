// The whole method spelled out the plain, slow way: tests/holograms/four_shot_plain.h.
#pragma once

#include <cstdint>

// Per-pixel rules of the stepwise composition, exposed to the tests (not exported).
namespace varnoth::holograms {

// The running statistics of one pixel of one level: references into the state maps.
struct StepPixel {
    uint8_t& satInfo;  // bits 0-3: saturated candidates seen; bit 4 + s: candidate s saturated
    uint8_t& minBright;
    uint8_t& minBrightIdx;
    uint8_t& secBright;
    uint8_t& secBrightIdx;
    uint8_t& maxPeak;
    uint8_t& maxPeakIdx;
    uint8_t& minPeak;
    uint8_t& minPeakIdx;
};

// Folds candidate `step` with brightness g and detail peak p into the statistics. A
// candidate already flagged saturated is not counted twice (a repeated step).
void FoldCandidate(StepPixel& st, int step, int g, int p);

// Decides the result pixel at step 3 from the statistics and the four candidates' detail
// pixels; may exchange the two brightness indexes, as the rule reads them.
void DecideStepPixel(StepPixel& st, const unsigned char* const detail[4], unsigned char* out);

// Whole rows. `map` holds the nine state-map rows in StepPixel order; `bright` and the
// detail rows are 24-bit (brightness and peak are their largest channels). The plain forms
// take the pixels [begin, end) and define the bytes; the fast forms use vectors.
void FoldRowPlain(uint8_t* const map[9], int step, const unsigned char* bright, const unsigned char* detail, int begin,
                  int end);
// Where the fast fold takes the statistics from. kMaps: the map rows, all of them. kReset
// (step 0): the reset state (0, 255, 0, 255, 0, 0, 0, 255, 0 in StepPixel order), whatever
// the rows hold, and only the rows that step 0 can change are written (satInfo, minBright,
// maxPeak, minPeak); the other five keep whatever they hold. kAfterReset (step 1, after a
// kReset step 0): those four rows, with the other five at what step 0 leaves in them (0,
// 255, 0, 0, 0 for minBrightIdx, secBright, secBrightIdx, maxPeakIdx, minPeakIdx); every row
// is written.
enum class FoldFrom { kMaps, kReset, kAfterReset };
void FoldRowFast(uint8_t* const map[9], int step, const unsigned char* bright, const unsigned char* detail, int width,
                 FoldFrom from = FoldFrom::kMaps);
// FoldRowFast with the brightness given as bytes, one a pixel, instead of 24-bit pixels.
void FoldBrightnessRowFast(uint8_t* const map[9], int step, const unsigned char* brightness,
                           const unsigned char* detail, int width, FoldFrom from = FoldFrom::kMaps);
void DecideRowPlain(uint8_t* const map[9], const unsigned char* const detail[4], unsigned char* out, int begin,
                    int end);
void DecideRowFast(uint8_t* const map[9], const unsigned char* const detail[4], unsigned char* out, int width);

}  // namespace varnoth::holograms
