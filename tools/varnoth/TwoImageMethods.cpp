/*
 * Lists the tool's two-shot glare methods and builds two of them from CHologramsRemove steps. Four
 * table entries each call one routine directly. The votes entry is RunVoteTransfer: it detects on
 * the pair downscaled by 3, picks the base shot by the scores of TwoImageGlareScores, and paints
 * the base's blobs from the other shot, leaving the result in image1. Row limits reach the
 * downscaled steps as top / 3 and bottom / 3. The table is a function-local static, so the
 * pointers that FindTwoImageMethod returns stay valid for the rest of the program.
 */
#include "varnoth/TwoImageMethods.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include "holograms/RobustComposite.h"

namespace {

// Parameters of the vote chain relative to the downscaled width (tuned at 200 pixels).
struct VoteChain {
    int window;
    int radius;
    int growth;
};

// Small width 200 gives f = 1: window 45, radius 8, growth 16. Width 100 gives 22.5, rounded to 23
// (already odd), radius 4 and growth 8. Width 50 gives 11, raised to the floor of 15, radius 4 and
// growth 4. OR-ing with 1 keeps the window odd, and the clamp at 49 keeps the last ring level at
// 250 - 48 = 202.
VoteChain VoteChainFor(int smallWidth) {
    const double f = smallWidth / 200.0;
    VoteChain c;
    c.window = std::max(15, static_cast<int>(std::lround(45 * f)) | 1);
    c.radius = std::max(4, static_cast<int>(std::lround(8 * f)));
    c.growth = std::clamp(static_cast<int>(std::lround(16 * f)), 1, 49);
    return c;
}

}  // namespace

void RunVoteTransfer(CHologramsRemove& remover, CImage& image1, CImage& image2, int top, int bottom) {
    CImage small1, small2, average1, average2, map1, map2, unused;
    remover.ScaleDownMaxImg_X3_24(image1, small1);
    remover.ScaleDownMaxImg_X3_24(image2, small2);
    const VoteChain chain = VoteChainFor(small1.GetWidth());
    remover.CalcAvImg_24(small1, average1, chain.window);
    remover.CalcAvImg_24(small2, average2, chain.window);
    int count1 = 0, count2 = 0;
    // The rows are given at the downscaled scale, with truncating division: top 10 and bottom 500
    // become rows 3 to 166.
    remover.FindHologramsPixels_24(small1, average1, small2, average2, map1, map2, chain.radius, top / 3, bottom / 3,
                                   count1, count2);
    // The shot with less glare (by the detect method's scores, steadier than the vote counts)
    // is repaired; the other one lends its pixels.
    int score1 = 0, score2 = 0;
    TwoImageGlareScores(remover, image1, image2, top, bottom, score1, score2);
    // When the scores are equal, the second shot becomes the base.
    const bool firstIsBase = score1 < score2;
    CImage& baseMap = firstIsBase ? map1 : map2;
    CImage& baseSmall = firstIsBase ? small1 : small2;
    CImage& otherSmall = firstIsBase ? small2 : small1;
    // The mask is cleaned before it grows, so the specks removed here seed no rings.
    remover.ClearHologramsDirth(baseMap, 3, chain.radius);
    // The votes find mostly the rims of large glare; growing ring by ring (250, 249, ...: all
    // still above 200) covers the halo.
    for (int ring = 0; ring < chain.growth; ++ring) remover.ExpandHologramsBolbs(baseMap, 250 - ring, chain.radius);
    remover.CollectHologramsBlobs_24(baseSmall, otherSmall, baseMap, chain.radius);
    if (firstIsBase) {
        remover.MergeImages_24(image1, image2, baseSmall, unused, 3);
    } else {
        // Here the second shot was repaired, so the swap moves its result into image1 as the
        // method contract requires; image2 then holds the former first shot.
        remover.MergeImages_24(image2, image1, baseSmall, unused, 3);
        std::swap(image1, image2);
    }
}

void TwoImageGlareScores(CHologramsRemove& remover, const CImage& image1, const CImage& image2, int top,
                         int bottom, int& score1, int& score2) {
    CImage small1, small2, difference, model, map1, map2;
    // The downscaling only reads its source.
    remover.ScaleDownMaxImg_X3_24(const_cast<CImage&>(image1), small1);
    remover.ScaleDownMaxImg_X3_24(const_cast<CImage&>(image2), small2);
    // This value stays set on the caller's remover. In RunVoteTransfer, this happens before
    // CollectHologramsBlobs_24 and MergeImages_24, so those later steps run with it too.
    remover.m_avDifVal = 128;
    remover.SubImg_24_Alg3(small1, small2, difference, 3, true, 0.75f, top / 3, bottom / 3);
    remover.CalcAvImg_24_By_XY(difference, model, 1, top / 3, bottom / 3);
    // The outputs are zeroed before the detector receives them by reference, so whatever values
    // the caller passed in are not kept.
    score1 = 0;
    score2 = 0;
    remover.Find_HologramPixels_24_New_Alg3(difference, model, small1, small2, map1, map2, 31, top / 3, bottom / 3,
                                            score1, score2);
    remover.Add_Saturated_Pixels(small1, small2, map1, map2, score1, score2, 31);
    remover.ClearHologramsDirth_24(map1, 3, 31, score1);
    remover.ClearHologramsDirth_24(map2, 3, 31, score2);
}

const std::vector<TwoImageMethod>& TwoImageMethods() {
    static const std::vector<TwoImageMethod> methods = {
        {"detect",
         "detect glare on the shots downscaled by 3, repair the shot with less glare at full resolution from the "
         "other shot's local detail",
         [](CHologramsRemove& r, CImage& a, CImage& b, int top, int bottom) {
             CImage unused;
             r.HologramsSeperation(a, b, unused, top, bottom);
         }},
        {"pyramid", "per pixel of a 7-level Laplacian pyramid, the detail of the shot whose largest channel is lower",
         [](CHologramsRemove& r, CImage& a, CImage& b, int top, int bottom) {
             CImage unused;
             r.HologramsSeperation2(a, b, unused, top, bottom);
         }},
        {"grow", "grow glare regions from colour seeds in shot 2 and repair them from shot 1's local detail",
         [](CHologramsRemove& r, CImage& a, CImage& b, int top, int bottom) {
             CImage unused;
             r.HologramsSeperation3(a, b, unused, top, bottom);
         }},
        {"votes",
         "neighbourhood-vote detector on the shots downscaled by 3 (averages over 45, radius 8 and 16 rings of "
         "growth per 200 downscaled pixels of width); the shot with the lower detect score is repaired: its vote "
         "mask loses specks under 3 pixels and grows, each blob gets a linear colour transfer from the other shot "
         "fitted on its rim and is painted over at full resolution",
         RunVoteTransfer},
        {"robust",
         "per pixel, after each shot's white reflection (measured per block against the other shot) is taken "
         "out, the darker shot where the two disagree beyond noise and fitted illumination, their average where "
         "they agree; where both clip, their own white, or a smooth fill where their glare lobes overlap; works on "
         "the whole shots (the rows are not used)",
         [](CHologramsRemove&, CImage& a, CImage& b, int, int) {
             CImage result;
             // When ComposeGlareFreeTwo returns false, a keeps the first shot untouched, which the
             // host reads as a refusal.
             if (ComposeGlareFreeTwo(a, b, result)) a = std::move(result);
         }},
    };
    return methods;
}

// A linear search by exact name. It returns nullptr for an unknown name, which the caller must
// check.
const TwoImageMethod* FindTwoImageMethod(const std::string& name) {
    for (const TwoImageMethod& m : TwoImageMethods())
        if (name == m.name) return &m;
    return nullptr;
}

// For example, 20 x 10 gives "the shots must be at least 16 x 16 pixels (got 20 x 10)". When both
// sides are at least 16, the result is empty.
std::string TwoShotSizeRefusal(int width, int height) {
    if (width >= kMinTwoShotSide && height >= kMinTwoShotSide) return {};
    const std::string side = std::to_string(kMinTwoShotSide);
    return "the shots must be at least " + side + " x " + side + " pixels (got " + std::to_string(width) + " x " +
           std::to_string(height) + ")";
}

// Joins the names with '|' in table order: "detect|pyramid|grow|votes|robust".
std::string TwoImageMethodNames() {
    std::string names;
    for (const TwoImageMethod& m : TwoImageMethods()) {
        if (!names.empty()) names += '|';
        names += m.name;
    }
    return names;
}
