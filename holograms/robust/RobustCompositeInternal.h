#pragma once

#include <cstdint>

// The per-pixel composition of the robust glare-free page, plain (the definition) and vector
// (Highway, the same bytes), and the pieces the tests reach.
namespace varnoth::holograms {

constexpr int kMaxShots = 4;

// An 8-bit sensor behind a tone curve clips within about 2 % of full scale: a shot whose
// largest channel reaches this carries no information about the page there.
constexpr int kSaturated = 250;

// A shot agrees with the darkest one when it is brighter by at most a tolerance in every
// channel: the noise part is measured on the shots (MeasureNoiseTolerance in
// RobustComposite.cpp: three standard deviations of the difference of two shots), held
// between these bounds. The floor is the rounding of two 8-bit values through a tone curve;
// the ceiling keeps glare of 40 levels (twice the ceiling plus the level share stays below it
// on mid-grey) out of the average even on very noisy shots.
constexpr float kLeastNoiseTolerance = 4.0f;
constexpr float kMostNoiseTolerance = 14.0f;
// ... plus this share of the level: the residual of the fitted illumination that the measured
// noise does not show (a quadratic cannot follow a flash's falloff exactly; about 2 % locally).
constexpr float kGainTolerance = 0.02f;

// What the light measurement counts of one block's samples: every other pixel of a row
// segment of each shot (from its first). A sample is taken when no shot clips there; one
// where some but not all shots clip is glare.
struct BlockRowCounts {
    int64_t sum[kMaxShots][3] = {};  // per shot and channel, over the samples taken
    int samples = 0;                 // taken
    int total = 0;                   // looked at
    int partlyClipped = 0;           // clipped in some shots only
};
// Adds the samples of `pixels` pixels of `rows[k]` (B, G, R), k < count. The plain form is the
// definition; the fast one gives the same counts with vectors, reading as far as `readable`
// pixels (at least `pixels`) of every row.
void CountBlockRowPlain(const unsigned char* const rows[], int count, int pixels, BlockRowCounts& counts);
void CountBlockRowFast(const unsigned char* const rows[], int count, int pixels, int readable,
                       BlockRowCounts& counts);

// One row of the composition. Shot k's pixel x is multiplied channel by channel by
// invGain[k][c][x], which brings its illumination to the common level. With two shots,
// white[0] and white[1] (both set, or both null) give the white light each shot reflects at
// pixel x, in levels of the common level; TakeOutWhite in RobustComposite.cpp decides how much
// of it comes off every channel before the shots are compared.
struct ComposeRow {
    int count = 0;                               // shots: 2 to kMaxShots
    float noiseTolerance = kLeastNoiseTolerance; // levels
    const unsigned char* shot[kMaxShots] = {};   // B, G, R rows
    const float* invGain[kMaxShots][3] = {};     // per shot, per channel B, G, R
    const float* white[kMaxShots] = {};          // two shots: per shot, or null for none
    unsigned char* out = nullptr;                // B, G, R
    unsigned char* clipped = nullptr;            // 1 where every shot is clipped, else 0
    unsigned char* used = nullptr;               // optional: shots with a share in the pixel (0 where every shot clips)
};

// Pixels [begin, end) of the row, one at a time.
void ComposeRowPlain(const ComposeRow& row, int begin, int end);
// The whole row of `width` pixels, vectors where the CPU has them; the same bytes.
void ComposeRowFast(const ComposeRow& row, int width);

}  // namespace varnoth::holograms
