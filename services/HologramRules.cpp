/*
 * Checks the two-shot, glare score and edge map arguments, throwing a Refusal that spells each
 * argument as the front end names it, and computes the scores and edge maps with a
 * CHologramsRemove made for each call. MapEdges checks its options first, then takes both shots'
 * gradients and runs the edge classifier once per chosen direction into one pair of masks.
 */
#include "services/HologramRules.h"

#include <algorithm>
#include <cstdint>

#include "holograms/HologramsRemove.h"
#include "holograms/TwoShotGlare.h"

void RequireTwoShotSize(int width, int height) {
    if (width >= kMinTwoShotSide && height >= kMinTwoShotSide) return;
    const std::string side = std::to_string(kMinTwoShotSide);
    throw Refusal("the shots must be at least " + side + " x " + side + " pixels (got " + std::to_string(width) +
                  " x " + std::to_string(height) + ")");
}

void RequireRows(int top, int bottom, int height, Front front) {
    // Rows are half-open: top 0 with bottom equal to the height is the whole shot, and top ==
    // bottom, an empty range, is refused.
    if (top >= 0 && bottom <= height && top < bottom) return;
    throw Refusal(ArgumentName(front, "rows") + " must satisfy 0 <= top < bottom <= " + std::to_string(height) +
                  " (got " + std::to_string(top) + ":" + std::to_string(bottom) + ")");
}

std::pair<int, int> TwoShotGlareScores(const CImage& image1, const CImage& image2, int top, int bottom) {
    CHologramsRemove scorer;
    int score1 = 0, score2 = 0;
    // Both scores start at 0 and hold whatever MeasureTwoShotGlare writes into them.
    MeasureTwoShotGlare(scorer, image1, image2, top, bottom, score1, score2);
    return {score1, score2};
}

void RequireEdgeOptions(const EdgeOptions& options, Front front) {
    const std::string& direction = options.direction;
    if (direction != "h" && direction != "v" && direction != "both")
        throw Refusal(ArgumentName(front, "direction") + " must be 'h', 'v' or 'both' (got '" + direction + "')");
    if (options.border < kMinEdgeBorder)
        throw Refusal(ArgumentName(front, "border") + " must be at least " + std::to_string(kMinEdgeBorder) +
                      ", the reach of the vertical gradient");
    if (options.threshold < 0 || options.threshold > kMaxEdgeThreshold)
        throw Refusal(ArgumentName(front, "threshold") + " must be 0 to " + std::to_string(kMaxEdgeThreshold) +
                      " (gradients are bytes centred on 128)");
}

std::pair<CImage, CImage> MapEdges(CImage& image1, CImage& image2, const EdgeOptions& options, Front front) {
    RequireEdgeOptions(options, front);
    const int width = image1.GetWidth(), height = image1.GetHeight(), border = options.border;
    // Doubled in 64 bits so that a huge border cannot overflow. Border 6 on a 12-row shot gives 12
    // >= 12 and is refused; 13 rows leave one row.
    if (2 * static_cast<int64_t>(border) >= std::min(width, height))
        throw Refusal(ArgumentName(front, "border") + " leaves nothing of the shots to compare");
    CHologramsRemove remover;
    CImage h1, v1, h2, v2;
    remover.GradImg_24(image1, h1, v1, border);
    remover.GradImg_24(image2, h2, v2, border);
    // Both masks are made at full size before classifying, so with "both" the horizontal and then
    // the vertical pass write into the same masks.
    CImage edges1(width, height, 24), edges2(width, height, 24);
    // "h" skips the vertical pass, "v" the horizontal one, and "both" runs both;
    // RequireEdgeOptions has already limited direction to these three.
    if (options.direction != "v") remover.MapHologramsEdges_24(h1, h2, edges1, edges2, border, options.threshold);
    if (options.direction != "h") remover.MapHologramsEdges_24(v1, v2, edges1, edges2, border, options.threshold);
    return {std::move(edges1), std::move(edges2)};
}
