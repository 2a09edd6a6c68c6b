// The glare scores of the detect method and the vote pipeline, as free functions over the steps
// of CHologramsRemove.
#include "holograms/TwoShotGlare.h"

#include <algorithm>
#include <cmath>
#include <utility>

namespace {

// ScaleDownMaxImg_X3_24 takes the maximum of 3 x 3 blocks; rows are given at full resolution.
constexpr int kDownscale = 3;

// The detect method's own detection parameters (HologramsSeperation): the scores are its
// measure, so they are made with its values. Its difference image is centred on 128 (a byte's
// middle) with a border of 3 and gain 0.75; its detection border is 31; specks of fewer than 3
// pixels are dropped as noise.
constexpr int kDifferenceCentre = 128;
constexpr int kDifferenceBorder = 3;
constexpr float kDifferenceGain = 0.75f;
constexpr int kDetectBorder = 31;
constexpr int kSmallestSpeck = 3;

// The vote chain was tuned at 200 downscaled pixels of width: an average over 45 pixels, a vote
// radius of 8 and 16 rings of growth; other widths scale them.
constexpr double kTunedWidth = 200.0;
constexpr int kTunedWindow = 45, kTunedRadius = 8, kTunedGrowth = 16;
// Floors for narrow shots, as the chain was first set: the window a 67- and the radius a
// 100-pixel-wide downscale gets (a third and half the tuned width).
constexpr int kSmallestWindow = 15, kSmallestRadius = 4;
// Growth rings mark 250, 249, ...; every ring must stay above 200, the level above which the blob
// steps take a mask pixel as marked, so at most 49 rings.
constexpr int kFirstRing = 250, kMostRings = 49;

struct VoteChain {
    int window;
    int radius;
    int growth;
};

VoteChain VoteChainFor(int smallWidth) {
    const double f = smallWidth / kTunedWidth;
    VoteChain c;
    c.window = std::max(kSmallestWindow, static_cast<int>(std::lround(kTunedWindow * f)) | 1);  // centred: odd
    c.radius = std::max(kSmallestRadius, static_cast<int>(std::lround(kTunedRadius * f)));
    c.growth = std::clamp(static_cast<int>(std::lround(kTunedGrowth * f)), 1, kMostRings);
    return c;
}

}  // namespace

void MeasureTwoShotGlare(CHologramsRemove& remover, const CImage& image1, const CImage& image2, int top, int bottom,
                         int& score1, int& score2) {
    CImage small1, small2, difference, model, map1, map2;
    // The downscaling only reads its source.
    remover.ScaleDownMaxImg_X3_24(const_cast<CImage&>(image1), small1);
    remover.ScaleDownMaxImg_X3_24(const_cast<CImage&>(image2), small2);
    const int smallTop = top / kDownscale, smallBottom = bottom / kDownscale;
    remover.m_avDifVal = kDifferenceCentre;
    remover.SubImg_24_Alg3(small1, small2, difference, kDifferenceBorder, true, kDifferenceGain, smallTop,
                           smallBottom);
    remover.CalcAvImg_24_By_XY(difference, model, 1, smallTop, smallBottom);
    score1 = 0;
    score2 = 0;
    remover.Find_HologramPixels_24_New_Alg3(difference, model, small1, small2, map1, map2, kDetectBorder, smallTop,
                                            smallBottom, score1, score2);
    remover.Add_Saturated_Pixels(small1, small2, map1, map2, score1, score2, kDetectBorder);
    remover.ClearHologramsDirth_24(map1, kSmallestSpeck, kDetectBorder, score1);
    remover.ClearHologramsDirth_24(map2, kSmallestSpeck, kDetectBorder, score2);
}

void RepairGlareByVotes(CHologramsRemove& remover, CImage& image1, CImage& image2, int top, int bottom) {
    CImage small1, small2, average1, average2, map1, map2, unused;
    remover.ScaleDownMaxImg_X3_24(image1, small1);
    remover.ScaleDownMaxImg_X3_24(image2, small2);
    const VoteChain chain = VoteChainFor(small1.GetWidth());
    remover.CalcAvImg_24(small1, average1, chain.window);
    remover.CalcAvImg_24(small2, average2, chain.window);
    int count1 = 0, count2 = 0;
    remover.FindHologramsPixels_24(small1, average1, small2, average2, map1, map2, chain.radius, top / kDownscale,
                                   bottom / kDownscale, count1, count2);
    // The shot with less glare (by the detect method's scores, steadier than the vote counts)
    // is repaired; the other one lends its pixels.
    int score1 = 0, score2 = 0;
    MeasureTwoShotGlare(remover, image1, image2, top, bottom, score1, score2);
    const bool firstIsBase = score1 < score2;
    CImage& baseMap = firstIsBase ? map1 : map2;
    CImage& baseSmall = firstIsBase ? small1 : small2;
    CImage& otherSmall = firstIsBase ? small2 : small1;
    remover.ClearHologramsDirth(baseMap, kSmallestSpeck, chain.radius);
    // The votes find mostly the rims of large glare; growing ring by ring covers the halo.
    for (int ring = 0; ring < chain.growth; ++ring)
        remover.ExpandHologramsBolbs(baseMap, kFirstRing - ring, chain.radius);
    remover.CollectHologramsBlobs_24(baseSmall, otherSmall, baseMap, chain.radius);
    if (firstIsBase) {
        remover.MergeImages_24(image1, image2, baseSmall, unused, kDownscale);
    } else {
        remover.MergeImages_24(image2, image1, baseSmall, unused, kDownscale);
        std::swap(image1, image2);
    }
}
