/*
 * Checks the fuse and stitch arguments and runs a CFusion built for two or four images, turning
 * each refusal into a Refusal that names the argument or image at fault. FuseTwo sets the optional
 * map before adding any image, then adds or negates both images in turn and fuses. StitchFour adds
 * the four images at their placements in the fusion's own slot order. TooSmall builds the message
 * shared by both for an image the fusion would not take.
 */
#include "services/FusionRules.h"

#include <cmath>

#include "pyramid/Fusion.h"

namespace {

// For a 40 x 30 image at 5 levels this reads "NAME: 40 x 30 is too small for 5 levels (needs more
// than 32 pixels both ways)"; a nonzero minimum adds "and at least M x M" before the closing
// parenthesis.
std::string TooSmall(NamedImage named, int levels, int minimum) {
    const CImage& image = named.image;
    return named.name + ": " + std::to_string(image.GetWidth()) + " x " + std::to_string(image.GetHeight()) +
           " is too small for " + std::to_string(levels) + " levels (needs more than " +
           std::to_string(1 << levels) + " pixels both ways" +
           (minimum > 0 ? " and at least " + std::to_string(minimum) + " x " + std::to_string(minimum) : "") + ")";
}

}  // namespace

// Refuses 0 and negatives as well as anything above kMaxFusionLevels, so the 1 << levels in
// TooSmall stays within an int.
void RequireFusionLevels(int levels, Front front) {
    if (levels < 1 || levels > kMaxFusionLevels)
        throw Refusal(ArgumentName(front, "levels") + " must be 1 to " + std::to_string(kMaxFusionLevels) +
                      " (got " + std::to_string(levels) + ")");
}

void RequireMapOrNegate(bool map, bool negate, Front front) {
    if (map && negate)
        throw Refusal(ArgumentName(front, "map") + " and " + ArgumentName(front, "negate") + " cannot be combined");
}

// The map is checked against image a's size only and set before any image is added. With negate
// each image goes through NegateImage, and its refusal message also states kNegateMinimumSide;
// otherwise each is added at the origin. The first image the fusion refuses ends the call.
CImage FuseTwo(NamedImage a, NamedImage b, const NamedImage* map, int levels, bool negate) {
    CFusion fusion(levels, 2);
    if (map) {
        const CImage& m = map->image;
        if (m.GetWidth() != a.image.GetWidth() || m.GetHeight() != a.image.GetHeight())
            throw Refusal(map->name + ": the map is " + std::to_string(m.GetWidth()) + " x " +
                          std::to_string(m.GetHeight()) + ", the images " + std::to_string(a.image.GetWidth()) +
                          " x " + std::to_string(a.image.GetHeight()));
        fusion.SetMap(m);
    }
    const int minimum = negate ? CFusion::kNegateMinimumSide : 0;
    for (NamedImage named : {a, b}) {
        const bool accepted = negate ? fusion.NegateImage(named.image) : fusion.AddImage(named.image, CPoint());
        if (!accepted) throw Refusal(TooSmall(named, levels, minimum));
    }
    return CImage(fusion.Fuse());
}

// The negated form !(|v| <= limit) also refuses NaN, for which every comparison is false; v !=
// floor(v) refuses fractions, so 2.5 fails while -3.0 passes. This keeps the int casts in
// StitchFour in range.
void RequireStitchOffsets(const std::array<double, 8>& offsets, Front front) {
    const std::string limit = std::to_string(kMaxStitchOffset);
    for (double v : offsets)
        if (!(std::fabs(v) <= kMaxStitchOffset) || v != std::floor(v))
            throw Refusal(ArgumentName(front, "offsets") + " must be whole numbers from -" + limit + " to " + limit);
}

CImage StitchFour(const std::array<NamedImage, 4>& images, const std::array<double, 8>& offsets, int levels) {
    // The fusion's slots: 0 lower right, 1 upper right, 2 lower left, 3 upper left; each slot's
    // image by its place in `images`.
    constexpr int kImageOfSlot[4] = {3, 1, 2, 0};
    CFusion fusion(levels, 4);
    for (int slot = 0; slot < 4; ++slot) {
        const int at = kImageOfSlot[slot];
        // Offsets hold x then y per image in the order of `images`, so slot 0 takes image 3
        // (bottom right) and its placement from offsets[6] and offsets[7].
        const CPoint place(static_cast<int>(offsets[2 * at]), static_cast<int>(offsets[2 * at + 1]));
        if (!fusion.AddImage(images[at].image, place)) throw Refusal(TooSmall(images[at], levels, 0));
    }
    return CImage(fusion.Fuse());
}
