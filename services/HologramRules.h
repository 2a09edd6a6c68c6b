#pragma once

#include <string>
#include <utility>

#include "imagelib/CImage.h"
#include "services/Refusal.h"

// The argument rules of holo2, glare_scores and edges, and the edge maps themselves, for the tool
// and the Python module. Each Require... throws a Refusal naming the argument as `front` spells it.

// The smallest shots the two-shot methods take, a side: the vote detector works on the pair
// downscaled by 3, and its windows need a few pixels there.
constexpr int kMinTwoShotSide = 16;
// "the shots must be at least 16 x 16 pixels (got W x H)".
void RequireTwoShotSize(int width, int height);

// The document rows [top, bottom) within a shot of `height` rows.
void RequireRows(int top, int bottom, int height, Front front);

// The glare scores of two aligned 24-bit shots as the detect method measures them (the lower one
// is repaired); the shots are not changed.
std::pair<int, int> TwoShotGlareScores(const CImage& image1, const CImage& image2, int top, int bottom);

// The gradient edge classifier: where one shot's gradient goes beyond 2 * threshold while the
// other's stays within threshold, the mask of the first marks 250 on a rising and 200 on a
// falling edge; `direction` "h", "v" or "both" (vertical after horizontal); `border` rows and
// columns are left out at each edge.
struct EdgeOptions {
    int threshold = 10;
    int border = 6;
    std::string direction = "both";
};
// The vertical gradient reaches 6 pixels: a smaller border would read outside the shots.
constexpr int kMinEdgeBorder = 6;
// Gradients are bytes centred on 128: no two of them differ by more than 255.
constexpr int kMaxEdgeThreshold = 255;

void RequireEdgeOptions(const EdgeOptions& options, Front front);
// The two masks (24-bit, the shots' size) of two 24-bit shots of one size (read, not changed);
// refuses a border that leaves nothing of the shots.
std::pair<CImage, CImage> MapEdges(CImage& image1, CImage& image2, const EdgeOptions& options, Front front);
