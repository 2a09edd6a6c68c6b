#include "scene/TwoShotScene.h"

#include <utility>

namespace scene {

Scene GenerateTwoShotScene(const SceneOptions& options) {
    // The left shot is the frame: the card's movement leaves it in place.
    Scene four = GenerateScene(options, LightLeft);
    Scene two;
    two.shots[0] = std::move(four.shots[LightLeft]);
    two.shots[1] = std::move(four.shots[LightRight]);
    two.truth = std::move(four.truth);
    two.document = std::move(four.document);
    two.glare = std::move(four.glare);
    two.foil = std::move(four.foil);
    // Keep only the glare and foil of the two lights used, renumbered as bits 0 and 1.
    for (CImage* bits : {&two.glare, &two.foil}) {
        for (int y = 0; y < bits->GetHeight(); ++y) {
            unsigned char* g = bits->GetPtrXY(0, y);
            for (int x = 0; x < bits->GetWidth(); ++x) {
                const int left = (g[x] >> LightLeft) & 1;
                const int right = (g[x] >> LightRight) & 1;
                g[x] = static_cast<unsigned char>(left | (right << 1));
            }
        }
    }
    // The first shot is the frame of the results: the truth and the masks move with it. The
    // second shot moves by its own draw from there, so the two lie as far apart as a shot lies
    // from the first of four.
    const int leftX = four.shiftX[LightLeft], leftY = four.shiftY[LightLeft];
    for (CImage* image : {&two.truth, &two.document, &two.glare, &two.foil}) Move(*image, leftX, leftY);
    Move(two.shots[1], leftX, leftY);
    two.shiftX[1] = four.shiftX[LightRight];
    two.shiftY[1] = four.shiftY[LightRight];
    // The frame's point q was the four-shot frame's q - left shift, which the right shot showed
    // at its motion of that point; the move above adds the left shift there too.
    const auto& a = four.motion[LightRight].m;
    two.motion[1].m = {a[0] - a[1] * leftX - a[2] * leftY + leftX, a[1], a[2],
                       a[3] - a[4] * leftX - a[5] * leftY + leftY, a[4], a[5]};
    return two;
}

}  // namespace scene
