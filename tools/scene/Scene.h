#pragma once

#include <array>
#include <cstdint>

#include "imagelib/CImage.h"

// Synthetic identity-card-like documents photographed under four directional lights, with
// the ground truth under even diffuse light. Used by the demo, the tests and the benchmarks
// of the glare removal; deterministic from the seed on every platform (own random
// generator, no library distributions).
namespace scene {

struct SceneOptions {
    int width = 1240;  // A4 ratio at 150 dpi; 2480 x 3508 is an A4 page at 300 dpi
    int height = 1754;
    uint32_t seed = 1;
    // What photographs of real documents add; all off by default, leaving the scene above as it
    // is. Drawn from the same seed after everything else.
    bool overlapLobes = false;  // the bottom light's glare lobe overlaps the top's, the right's the left's
    int foilShots = 4;          // shots in which the foil shines (1 to 4), chosen by the seed
    bool streaks = false;       // a streak-shaped reflection in every shot
    int misalign = 0;           // shots 2 to 4 moved by up to this many pixels (0 to 3)
    float noise = 0.0f;         // extra sensor noise, standard deviation in levels
    bool jpeg = false;          // every shot passes through JPEG (quality 92)
    // Conditions of real captures; all off by default. Each draws from its own stream of the
    // seed, so that one switched on alone shows what it shows among the others.
    // Camera gain on all the light: 1 records the paper below full scale; kWhitePaperExposure
    // clips it in every shot, as a scanner exposed for white paper does (the photo then gets a
    // white rim, which clips with the paper). The truth is recorded at the same gain.
    float exposure = 1.0f;
    bool flashColours = false;  // each flash its own colour, up to 6 % off white in each channel
    float moveShift = 0.0f;     // shots 2 to 4 see the card moved by up to this many pixels each way
    float moveTurn = 0.0f;      // and turned by up to this many degrees about the card's centre
    bool shapedLobes = false;   // elongated lobes with irregular rims; each pair's lobes overlap at their cores
};

// The gain at which the paper clips in every shot. The dimmest paper of the shots is the
// darkest paper tint (0.79 in its weakest channel) where a flash's light has fallen to 0.70,
// from a flash 6 % weak in that channel: 0.79 * 0.70 * 0.94 = 0.52 of full scale at gain 1,
// full scale at 1.93. Gain 2 leaves 10 levels above full scale there, more than the shots'
// noise reaches (1.5 levels, plus up to 6 from the hard scenes' noise of deviation 2), and
// keeps the print readable: the lightest ink (0.38) under the brightest light reaches 0.85.
constexpr float kWhitePaperExposure = 2.0f;

// The conditions of real captures the demo shows one at a time.
enum class Condition { Exposure, FlashColours, Moving, Lobes };

// `options` with the condition switched on at the strength of real captures.
SceneOptions WithCondition(SceneOptions options, Condition condition);

// The options of the harder scenes: overlapping lobes, foil in one to three shots, streaks,
// shots misaligned by up to two pixels, noise and JPEG, and every condition of real captures.
SceneOptions HardOptions(int width, int height, uint32_t seed);

// Light directions in the order the four-image operations take them.
enum Light { LightTop = 0, LightBottom = 1, LightLeft = 2, LightRight = 3 };

// Where a shot shows what the first shot shows: the first shot's pixel centre (x, y) is the
// shot's point (m[0] + m[1] x + m[2] y, m[3] + m[4] x + m[5] y), in pixels.
struct Motion {
    std::array<double, 6> m{0.0, 1.0, 0.0, 0.0, 0.0, 1.0};

    double X(double x, double y) const { return m[0] + m[1] * x + m[2] * y; }
    double Y(double x, double y) const { return m[3] + m[4] * x + m[5] * y; }
};

struct Scene {
    CImage shots[4];   // 24-bit, indexed by Light
    CImage truth;      // 24-bit: the document under even, diffuse light
    CImage glare;      // 8-bit: bit k set where shot k shows glare (specular or foil shine)
    CImage document;   // 8-bit: 255 on the card, 0 on the table around it
    CImage foil;       // 8-bit: bit k set where the foil's light tints shot k (channels spread by 20 or more)
    int shiftX[4] = {0, 0, 0, 0}, shiftY[4] = {0, 0, 0, 0};  // how far each shot moved (misaligned scenes)
    // How each shot moved against the first (the frame of the truth and the masks): the card's
    // movement and the whole-pixel misalignment above, together.
    Motion motion[4];
};

// The image moved by (dx, dy): its pixel (x, y) shows what was at (x - dx, y - dy); the edges repeat.
void Move(CImage& image, int dx, int dy);

// Builds the scene; sizes below 16 x 16 are raised to 16. The truth and the masks are in the
// frame of shot `frame`, which the card's movement leaves in place (the whole-pixel
// misalignment may still move it).
Scene GenerateScene(const SceneOptions& options, Light frame = LightTop);

// Quality of a glare-free composite against the scene.
struct Quality {
    double psnr = 0.0;            // dB over the document pixels (luma-independent: all channels)
    double glareRemaining = 0.0;  // share of the pixels glaring in some shot that still glare
    int glarePixels = 0;          // pixels glaring in some shot (document only, not white in the truth)
};

// A pixel of the truth that is white, 250 or more in every channel (paper exposed to clip, a
// white rim): no reflection can show above it, so glare or foil there is no fault of a result.
// The measures leave such pixels out of the glare and foil they count.
bool IsWhite(const unsigned char* truthPixel);

// A pixel still glares when its brightest channel is at least 40 above the truth's or it
// is near white (250 or more in every channel) where the truth is not.
bool IsGlare(const unsigned char* pixel, const unsigned char* truthPixel);

Quality Evaluate(const Scene& scene, const CImage& result);

// Share of the document's glare pixels (not white in the truth) that glare in `image` (a shot or
// a result).
double GlareShare(const Scene& scene, const CImage& image);

}  // namespace scene
