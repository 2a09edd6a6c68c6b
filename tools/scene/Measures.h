#pragma once

#include "imagelib/CImage.h"
#include "scene/Scene.h"

// How close a glare-free page comes to the scene's truth, by several measures, over the
// document's pixels.
namespace scene {

struct Scores {
    double psnr = 0.0;        // dB, all channels
    double fittedPsnr = 0.0;  // dB after a per-channel least-squares gain and offset fit to the truth
    double ssim = 0.0;        // structural similarity of the luma, 11 x 11 Gaussian window, sigma 1.5
    double glareLeft = 1.0;   // share of the recoverable glare pixels still glaring (IsGlare)
    double foilLeft = 1.0;    // share of the recoverable foil pixels still showing foil colour (IsFoilColour)
};

// A pixel still shows foil colour when its difference from the truth is tinted: the channels'
// differences spread by 30 levels or more, a colour difference of Delta E*ab 9 or more (seen at
// a glance on paper), while an even change of brightness is not a colour.
bool IsFoilColour(const unsigned char* pixel, const unsigned char* truthPixel);

double FittedPsnr(const Scene& scene, const CImage& result);
double LumaSsim(const Scene& scene, const CImage& result);

// Shares of the glare and foil pixels that some shot shows clean, neither glaring nor tinted by
// the foil (so a comparison of the shots can recover them), and that still glare or show foil
// colour in the result. Pixels white in the truth (IsWhite) count in neither. `shots` is the number
// of shots (2 or 4).
double RecoverableGlareShare(const Scene& scene, const CImage& result, int shots);
double RecoverableFoilShare(const Scene& scene, const CImage& result, int shots);

// Every measure; a result of another size or depth scores worst on each.
Scores Score(const Scene& scene, const CImage& result, int shots);

}  // namespace scene
