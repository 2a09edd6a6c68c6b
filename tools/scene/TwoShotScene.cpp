#include "scene/TwoShotScene.h"

#include <utility>

namespace scene {

Scene GenerateTwoShotScene(const SceneOptions& options) {
    Scene four = GenerateScene(options);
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
    // The first shot is the frame of the results: the truth and the masks move with it.
    for (CImage* image : {&two.truth, &two.document, &two.glare, &two.foil})
        Move(*image, four.shiftX[LightLeft], four.shiftY[LightLeft]);
    two.shiftX[1] = four.shiftX[LightRight] - four.shiftX[LightLeft];
    two.shiftY[1] = four.shiftY[LightRight] - four.shiftY[LightLeft];
    return two;
}

}  // namespace scene
