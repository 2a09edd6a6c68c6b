#include "scene/Scene.h"

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <string>
#include <vector>

#include "imagelib/Parallel.h"

#include <unistd.h>

namespace scene {
namespace {

constexpr float kPi = 3.14159265f;

struct Rgb {
    float r, g, b;
};
constexpr float kTruthLight = 0.88f;  // the even diffuse light of the ground truth
constexpr int kGlareExcess = 40;      // specular or foil light above this much is glare
// Foil light whose channels spread this much visibly tints a shot: Delta E*ab 6 to 17 on the
// card's greys (the same computation as for the measures' 30 in Measures.cpp), above the
// Delta E of about 5 that print proofing tolerates. The measures count a result as still
// tinted from 30 on (IsFoilColour); the gap keeps shots that are only just clean, whose faint
// tint any use of them carries over, out of the foil a method should have recovered.
constexpr float kFoilTint = 20.0f;

// The capture conditions' constants.
// White LEDs of one type but different bins or batches differ by several per cent in each
// channel's output; a camera balanced once for all flashes records each flash off white by up
// to this share in each channel.
constexpr float kFlashSpread = 0.06f;
// A card lying loose under the camera, nudged between flashes a tenth of a second apart (a hand,
// the fan, the stage settling), moves by up to about 0.85 mm and turns by up to 0.15 degree:
// 5 pixels at the reference's 150 dpi; the turn moves the page's ends by up to 0.3 mm more.
constexpr float kMoveShiftAtReference = 5.0f;
constexpr float kMoveTurnDegrees = 0.15f;
// Points per side over which a pixel's light is taken where the card moves: 3 x 3 points resolve
// the finest print and guilloche (1 to 2 pixels wide) to about a ninth of a pixel's area.
constexpr int kAreaSamples = 3;
// A photo printed with a white rim (as passport photos are) about 3 % of its width wide: the
// white of the card that is not paper, and whose clipping is content as the paper's is.
constexpr float kPhotoRim = 0.03f;
constexpr Rgb kPhotoWhite = {0.93f, 0.93f, 0.92f};  // photo paper, as bright as the lightest card stock
// A card bowed along one axis by a fraction of a millimetre (a card in a holder, a laminate
// that has set curved) stretches its highlight along that axis: lobes 1.5 to 3 times as long as
// they are wide, of the same area.
constexpr float kLeastLobeStretch = 1.5f, kMostLobeStretch = 3.0f;
// A surface that is not flat (embossing, a wavy laminate) tilts the mirror by a share of the
// lobe's angular width, moving the highlight's rim in and out: harmonics 2 to 5 of the rim, each
// moving it by up to 12 % of the radius (up to half of it where all agree).
constexpr int kRimHarmonics = 4;
constexpr float kMostRimRipple = 0.12f;
// Flashes mounted close beside the lens on opposite sides mirror into it at points a fraction
// of a lobe's radius apart (0.3 to 0.6 of it here), so that opposite lights' lobes overlap
// at their cores and some of the card clips in both shots of a pair.
constexpr float kLeastPairGap = 0.3f, kMostPairGap = 0.6f;

// splitmix64: small, fast and the same everywhere.
class Random {
public:
    explicit Random(uint64_t seed) : m_state(seed * 0x9E3779B97F4A7C15ull + 0x632BE59BD9B4E019ull) {}
    // The stream of one capture condition: started from a hash of the seed and the condition's
    // number, so that it shares no run of draws with the layout's stream, with another
    // condition's or with the next seed's (the layout's streams of seeds s and s + 1 are one
    // draw apart, which the scenes of the older options keep).
    Random(uint64_t seed, uint64_t stream) : m_state(0) {
        m_state = seed ^ stream * 0xD1B54A32D192ED03ull;
        m_state = Next();
    }
    uint64_t Next() {
        uint64_t z = (m_state += 0x9E3779B97F4A7C15ull);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        return z ^ (z >> 31);
    }
    float Uniform(float lo, float hi) { return lo + (hi - lo) * static_cast<float>(Next() >> 40) / 16777216.0f; }
    int Int(int lo, int hi) { return lo + static_cast<int>(Next() % static_cast<uint64_t>(hi - lo + 1)); }

private:
    uint64_t m_state;
};

// Deterministic per-pixel noise in -1..1.
float HashNoise(uint32_t x, uint32_t y, uint32_t k) {
    uint32_t h = x * 0x8DA6B343u ^ y * 0xD8163841u ^ k * 0xCB1AB31Fu;
    h ^= h >> 13;
    h *= 0x5BD1E995u;
    h ^= h >> 15;
    return static_cast<float>(h & 0xFFFF) / 32767.5f - 1.0f;
}

Rgb Mix(Rgb a, Rgb b, float t) { return {a.r + (b.r - a.r) * t, a.g + (b.g - a.g) * t, a.b + (b.b - a.b) * t}; }

// Fully saturated colour of hue h (0..1).
Rgb Rainbow(float h) {
    h = h - std::floor(h);
    const float x = h * 6.0f;
    auto ramp = [](float v) { return std::clamp(v, 0.0f, 1.0f); };
    return {ramp(std::fabs(x - 3.0f) - 1.0f), ramp(2.0f - std::fabs(x - 2.0f)), ramp(2.0f - std::fabs(x - 4.0f))};
}

struct Layout {
    int w, h;
    float scale;  // pixels per unit of the 1240-wide reference
    int cardLeft, cardTop, cardRight, cardBottom;
    float guillochePhase[3];
    float rosetteX, rosetteY;
    Rgb base;
    // photo area, card-relative 0..1
    float photoL, photoT, photoR, photoB;
    Rgb skin, backdrop;
    float photoRim;  // width of the photo's white rim, a share of the photo's width (0: none)
    // foil ellipse in pixels
    float foilX, foilY, foilRx, foilRy;
    float foilPhase[4];
    // glare spot centres in pixels and radius
    float spotX[4], spotY[4];
    float spotSigma;
};

Layout MakeLayout(int w, int h, Random& rnd) {
    Layout l{};
    l.w = w;
    l.h = h;
    l.scale = static_cast<float>(std::min(w, h * 1240 / 1754 + 1)) / 1240.0f;
    const int margin = std::max(1, std::min(w, h) * 3 / 100);
    l.cardLeft = margin;
    l.cardTop = margin;
    l.cardRight = w - margin;
    l.cardBottom = h - margin;
    for (float& p : l.guillochePhase) p = rnd.Uniform(0.0f, 1.0f);
    l.rosetteX = rnd.Uniform(0.55f, 0.8f) * w;
    l.rosetteY = rnd.Uniform(0.2f, 0.35f) * h;
    l.base = {rnd.Uniform(0.84f, 0.92f), rnd.Uniform(0.86f, 0.93f), rnd.Uniform(0.80f, 0.90f)};
    l.photoL = 0.07f;
    l.photoT = 0.08f;
    l.photoR = 0.36f;
    l.photoB = 0.36f;
    l.skin = {rnd.Uniform(0.75f, 0.9f), rnd.Uniform(0.55f, 0.68f), rnd.Uniform(0.42f, 0.55f)};
    l.backdrop = {rnd.Uniform(0.55f, 0.7f), rnd.Uniform(0.62f, 0.75f), rnd.Uniform(0.75f, 0.88f)};
    l.foilX = rnd.Uniform(0.68f, 0.76f) * w;
    l.foilY = rnd.Uniform(0.58f, 0.66f) * h;
    l.foilRx = 0.16f * w;
    l.foilRy = 0.07f * h;
    for (float& p : l.foilPhase) p = rnd.Uniform(0.0f, 1.0f);
    const float jx = rnd.Uniform(-0.03f, 0.03f), jy = rnd.Uniform(-0.03f, 0.03f);
    const float cx[4] = {0.5f, 0.5f, 0.28f, 0.72f};
    const float cy[4] = {0.28f, 0.72f, 0.5f, 0.5f};
    for (int k = 0; k < 4; ++k) {
        l.spotX[k] = (cx[k] + jx) * w;
        l.spotY[k] = (cy[k] + jy) * h;
    }
    l.spotSigma = 0.085f * std::min(w, h);
    return l;
}

// One thick stroke of ink, in coordinates where pixel x covers [x, x + 1).
struct Segment {
    float x0, y0, dx, dy, len2, half;
    uint8_t colour;
    int minX, maxX, minY, maxY;  // the pixels it may cover (unclipped)

    // Ink coverage (0..255) of the point (sx, sy): full within half the stroke's width of the
    // segment, fading over one pixel.
    uint8_t Cover(float sx, float sy) const {
        const float px = sx - x0, py = sy - y0;
        const float t = std::clamp((px * dx + py * dy) / len2, 0.0f, 1.0f);
        const float ex = px - t * dx, ey = py - t * dy;
        const float dist = std::sqrt(ex * ex + ey * ey);
        const float cover = std::clamp(half + 0.5f - dist, 0.0f, 1.0f);
        return static_cast<uint8_t>(cover * 255.0f);
    }
};

// Dark text-like strokes: lines of glyphs made of thick segments, in an 8-bit ink coverage
// map (0..255) plus one ink colour per pixel row band. The segments are kept too, so that a
// moved shot sees the ink at any point, not a resampled map.
struct Ink {
    std::vector<uint8_t> cover;
    std::vector<uint8_t> colourIndex;
    std::vector<Segment> segments;  // in the order drawn: a later one wins only where it covers more
    // The segments that may cover each square cell of kCell pixels, in the order drawn; made by
    // IndexCells when a shot needs it.
    static constexpr int kCell = 16;  // a glyph's size at the reference scale: a few segments a cell
    int cellsX = 0, cellsY = 0;
    std::vector<std::vector<uint32_t>> cells;

    // Coverage and ink colour of the point (x, y) in pixel-centre coordinates, as the map would
    // hold it for a pixel centred there.
    uint8_t At(float x, float y, uint8_t& colour) const {
        const float sx = x + 0.5f, sy = y + 0.5f;
        const int cx = static_cast<int>(std::floor(sx)) / kCell, cy = static_cast<int>(std::floor(sy)) / kCell;
        if (sx < 0.0f || sy < 0.0f || cx >= cellsX || cy >= cellsY) return 0;
        uint8_t best = 0;
        colour = 0;
        for (const uint32_t i : cells[static_cast<size_t>(cy) * cellsX + cx]) {
            const uint8_t c = segments[i].Cover(sx, sy);
            if (c > best) {
                best = c;
                colour = segments[i].colour;
            }
        }
        return best;
    }
};

void IndexCells(Ink& ink, int w, int h) {
    ink.cellsX = (w + Ink::kCell - 1) / Ink::kCell;
    ink.cellsY = (h + Ink::kCell - 1) / Ink::kCell;
    ink.cells.assign(static_cast<size_t>(ink.cellsX) * ink.cellsY, {});
    for (uint32_t i = 0; i < ink.segments.size(); ++i) {
        const Segment& s = ink.segments[i];
        for (int cy = std::max(0, s.minY / Ink::kCell); cy <= std::min(ink.cellsY - 1, s.maxY / Ink::kCell); ++cy)
            for (int cx = std::max(0, s.minX / Ink::kCell); cx <= std::min(ink.cellsX - 1, s.maxX / Ink::kCell); ++cx)
                ink.cells[static_cast<size_t>(cy) * ink.cellsX + cx].push_back(i);
    }
}

void DrawSegment(Ink& ink, int w, int h, float x0, float y0, float x1, float y1, float width, uint8_t colour) {
    Segment s;
    s.x0 = x0;
    s.y0 = y0;
    s.half = width * 0.5f;
    s.minX = static_cast<int>(std::floor(std::min(x0, x1) - s.half - 1));
    s.maxX = static_cast<int>(std::ceil(std::max(x0, x1) + s.half + 1));
    s.minY = static_cast<int>(std::floor(std::min(y0, y1) - s.half - 1));
    s.maxY = static_cast<int>(std::ceil(std::max(y0, y1) + s.half + 1));
    s.dx = x1 - x0;
    s.dy = y1 - y0;
    s.len2 = std::max(s.dx * s.dx + s.dy * s.dy, 1e-6f);
    s.colour = colour;
    ink.segments.push_back(s);
    for (int y = std::max(0, s.minY); y <= std::min(h - 1, s.maxY); ++y) {
        for (int x = std::max(0, s.minX); x <= std::min(w - 1, s.maxX); ++x) {
            const size_t i = static_cast<size_t>(y) * w + x;
            const uint8_t c = s.Cover(x + 0.5f, y + 0.5f);
            if (c > ink.cover[i]) {
                ink.cover[i] = c;
                ink.colourIndex[i] = colour;
            }
        }
    }
}

// One line of glyphs in the box [x0, x1) at baseline band [top, top + size).
void DrawTextLine(Ink& ink, const Layout& l, Random& rnd, float x0, float x1, float top, float size, float stroke,
                  uint8_t colour) {
    const float cell = size * 0.62f;
    float x = x0;
    while (x + cell < x1) {
        if (rnd.Int(0, 6) == 0) {  // word gap
            x += cell;
            continue;
        }
        const float gl = x, gr = x + cell * 0.8f, gt = top, gb = top + size, gm = top + size * 0.5f;
        const float px[6] = {gl, gr, gl, gr, gl, gr};
        const float py[6] = {gt, gt, gm, gm, gb, gb};
        const int strokes = rnd.Int(2, 4);
        for (int s = 0; s < strokes; ++s) {
            const int a = rnd.Int(0, 5);
            int b = rnd.Int(0, 5);
            if (b == a) b = (a + 3) % 6;
            DrawSegment(ink, l.w, l.h, px[a], py[a], px[b], py[b], stroke, colour);
        }
        x += cell;
    }
}

Ink MakeInk(const Layout& l, Random& rnd) {
    Ink ink;
    ink.cover.assign(static_cast<size_t>(l.w) * l.h, 0);
    ink.colourIndex.assign(static_cast<size_t>(l.w) * l.h, 0);
    const float cw = static_cast<float>(l.cardRight - l.cardLeft);
    const float ch = static_cast<float>(l.cardBottom - l.cardTop);
    // Beside the photo: name and numbers, several sizes and stroke widths.
    float y = l.cardTop + 0.09f * ch;
    int line = 0;
    while (y < l.cardTop + 0.36f * ch) {
        const float size = (line == 0 ? 34.0f : rnd.Uniform(16.0f, 26.0f)) * l.scale;
        const float stroke = std::max(1.0f, (line == 0 ? 5.0f : rnd.Uniform(1.5f, 3.5f)) * l.scale);
        DrawTextLine(ink, l, rnd, l.cardLeft + 0.41f * cw, l.cardLeft + rnd.Uniform(0.7f, 0.94f) * cw, y, size, stroke,
                     static_cast<uint8_t>(line % 2));
        y += size * 1.7f;
        ++line;
    }
    // Lower block of fine print.
    y = l.cardTop + 0.42f * ch;
    while (y < l.cardTop + 0.93f * ch) {
        const float size = rnd.Uniform(12.0f, 20.0f) * l.scale;
        const float stroke = std::max(1.0f, rnd.Uniform(1.0f, 2.5f) * l.scale);
        DrawTextLine(ink, l, rnd, l.cardLeft + 0.07f * cw, l.cardLeft + rnd.Uniform(0.6f, 0.93f) * cw, y, size, stroke,
                     static_cast<uint8_t>(rnd.Int(0, 1)));
        y += size * 1.9f;
    }
    return ink;
}

// Reflectance of the card at a point (pixel centres at whole coordinates), without ink.
Rgb Paper(const Layout& l, float x, float y) {
    const float u = (x - static_cast<float>(l.cardLeft)) / static_cast<float>(l.cardRight - l.cardLeft);
    const float v = (y - static_cast<float>(l.cardTop)) / static_cast<float>(l.cardBottom - l.cardTop);
    Rgb c = {l.base.r - 0.05f * u, l.base.g - 0.02f * v, l.base.b + 0.05f * v};
    // Guilloche: two families of wavy lines and a rosette, about 2 pixels thick.
    const float period = 14.0f * l.scale;
    const float fx = x / period, fy = y / period;
    const float wave1 = std::sin(2 * kPi * (fx + 1.6f * std::sin(2 * kPi * (fy / 9.0f + l.guillochePhase[0]))));
    const float wave2 = std::sin(2 * kPi * (fy + 1.3f * std::sin(2 * kPi * (fx / 11.0f + l.guillochePhase[1]))));
    if (wave1 > 0.92f) c = Mix(c, {0.45f, 0.72f, 0.6f}, 0.55f);
    if (wave2 > 0.94f) c = Mix(c, {0.8f, 0.55f, 0.45f}, 0.45f);
    const float rx = x - l.rosetteX, ry = y - l.rosetteY;
    const float r = std::sqrt(rx * rx + ry * ry) / period;
    const float theta = std::atan2(ry, rx);
    if (r < 18.0f && std::sin(2 * kPi * (r + 0.9f * std::sin(9 * theta + 6 * kPi * l.guillochePhase[2]))) > 0.9f)
        c = Mix(c, {0.7f, 0.5f, 0.8f}, 0.6f);
    // Photo: a backdrop, a head and shoulders.
    if (u >= l.photoL && u < l.photoR && v >= l.photoT && v < l.photoB) {
        const float pu = (u - l.photoL) / (l.photoR - l.photoL), pv = (v - l.photoT) / (l.photoB - l.photoT);
        c = Mix(l.backdrop, {l.backdrop.r * 0.7f, l.backdrop.g * 0.7f, l.backdrop.b * 0.8f}, pv);
        const float hx = (pu - 0.5f) / 0.24f, hy = (pv - 0.4f) / 0.3f;
        const float sx = (pu - 0.5f) / 0.48f, sy = (pv - 1.05f) / 0.38f;
        if (sx * sx + sy * sy < 1.0f) c = {0.18f, 0.2f, 0.3f};
        if (hx * hx + hy * hy < 1.0f) {
            const float shade = 1.0f - 0.25f * (hx + 0.3f * hy) * (hx > 0 ? 1.0f : 0.3f);
            c = {l.skin.r * shade, l.skin.g * shade, l.skin.b * shade};
            if (hy < -0.55f) c = {0.22f, 0.15f, 0.1f};  // hair
        }
        const float rimV = l.photoRim * (l.photoR - l.photoL) / (l.photoB - l.photoT);  // as wide as at the sides
        if (l.photoRim > 0.0f && (pu < l.photoRim || pu >= 1.0f - l.photoRim || pv < rimV || pv >= 1.0f - rimV))
            c = kPhotoWhite;
    }
    return c;
}

// 0..1 weight of the foil patch at a point (soft edge).
float FoilWeight(const Layout& l, float x, float y) {
    const float ex = (x - l.foilX) / l.foilRx, ey = (y - l.foilY) / l.foilRy;
    const float d = std::sqrt(ex * ex + ey * ey);
    return std::clamp((1.0f - d) * 8.0f, 0.0f, 1.0f);
}

float LightGradient(int k, float u, float v) {
    switch (k) {
    case LightTop: return 1.05f - 0.35f * v;
    case LightBottom: return 0.70f + 0.35f * v;
    case LightLeft: return 1.05f - 0.35f * u;
    default: return 0.70f + 0.35f * u;
    }
}

// The light the foil throws back for light k: rainbow colours that depend on the light's
// direction, strongest on the side of the patch facing the light.
Rgb FoilShine(const Layout& l, int k, float x, float y) {
    const float ex = (x - l.foilX) / l.foilRx, ey = (y - l.foilY) / l.foilRy;
    const float facing[4] = {-ey, ey, -ex, ex};
    const float strength = std::clamp(0.25f + 1.1f * facing[k], 0.0f, 1.0f) * 0.75f;
    const float dirX[4] = {0.3f, -0.3f, 1.0f, -1.0f}, dirY[4] = {1.0f, -1.0f, 0.3f, -0.3f};
    const float hue = l.foilPhase[k] + 1.8f * (ex * dirX[k] + ey * dirY[k]);
    const float stripes = 0.7f + 0.3f * std::sin(40.0f * (ex + 0.5f * ey) + 2.0f * k);
    const Rgb c = Rainbow(hue);
    const float s = strength * stripes;
    return {c.r * s, c.g * s, c.b * s};
}

uint8_t ToByte(float v) { return static_cast<uint8_t>(std::clamp(v * 255.0f + 0.5f, 0.0f, 255.0f)); }

// What the harder scenes add to the layout; nothing when the options are off.
struct Hardening {
    uint8_t foilMask = 0xF;  // bit k: the foil shines in shot k
    bool streaks = false;
    float streakX[4], streakY[4], streakDx[4], streakDy[4], streakLength = 0.0f, streakWidth = 1.0f;
    int shiftX[4] = {0, 0, 0, 0}, shiftY[4] = {0, 0, 0, 0};
    float noise = 0.0f;
};

Hardening MakeHardening(const SceneOptions& o, Layout& l, Random& rnd) {
    Hardening hard;
    if (o.overlapLobes) {
        // Lobes a spot's width apart: their cores stay apart, their flanks overlap.
        const float dx = rnd.Uniform(-0.7f, 0.7f) * l.spotSigma, dy = rnd.Uniform(-0.7f, 0.7f) * l.spotSigma;
        l.spotX[LightBottom] = l.spotX[LightTop] + dx;
        l.spotY[LightBottom] = l.spotY[LightTop] + l.spotSigma;
        l.spotX[LightRight] = l.spotX[LightLeft] + l.spotSigma;
        l.spotY[LightRight] = l.spotY[LightLeft] + dy;
    }
    if (o.foilShots >= 1 && o.foilShots < 4) {
        hard.foilMask = 0;
        while (__builtin_popcount(hard.foilMask) < o.foilShots) hard.foilMask |= 1u << rnd.Int(0, 3);
    }
    if (o.streaks) {
        hard.streaks = true;
        hard.streakLength = 0.35f * l.w;
        hard.streakWidth = std::max(1.5f, 0.006f * l.w);
        for (int k = 0; k < 4; ++k) {
            hard.streakX[k] = rnd.Uniform(0.2f, 0.8f) * l.w;
            hard.streakY[k] = rnd.Uniform(0.15f, 0.85f) * l.h;
            const float angle = rnd.Uniform(0.0f, kPi);
            hard.streakDx[k] = std::cos(angle);
            hard.streakDy[k] = std::sin(angle);
        }
    }
    const int m = std::clamp(o.misalign, 0, 3);
    for (int k = 1; k < 4 && m > 0; ++k) {
        hard.shiftX[k] = rnd.Int(-m, m);
        hard.shiftY[k] = rnd.Int(-m, m);
    }
    hard.noise = std::max(0.0f, o.noise);
    return hard;
}

// Brightness of shot k's streak at a pixel: a line-shaped Gaussian of its width, fading at its ends.
float Streak(const Hardening& hard, int k, float x, float y) {
    if (!hard.streaks) return 0.0f;
    const float px = x - hard.streakX[k], py = y - hard.streakY[k];
    const float along = px * hard.streakDx[k] + py * hard.streakDy[k];
    const float across = -px * hard.streakDy[k] + py * hard.streakDx[k];
    const float a = along / (0.5f * hard.streakLength), c = across / hard.streakWidth;
    if (std::fabs(a) >= 1.0f || std::fabs(c) > 4.0f) return 0.0f;
    return 0.9f * (1.0f - a * a) * std::exp(-c * c);
}

// Roughly Gaussian noise of unit deviation: the sum of three uniform values (variance 1/3 each).
float GaussianNoise(uint32_t x, uint32_t y, uint32_t k) {
    return HashNoise(x, y, k) + HashNoise(x, y, k + 101) + HashNoise(x, y, k + 202);
}

// Through the JPEG writer and reader, as a camera that stores JPEG delivers it.
void JpegRoundTrip(CImage& shot, uint32_t seed, int k) {
    const std::filesystem::path path = std::filesystem::temp_directory_path() /
                                       ("varnoth-scene-" + std::to_string(::getpid()) + "-" + std::to_string(seed) +
                                        "-" + std::to_string(k) + ".jpg");
    if (shot.ExportFile(path.string())) shot.ImportFile(path.string());
    std::error_code ignored;
    std::filesystem::remove(path, ignored);
}

// The options' capture conditions, each drawn from its own stream; nothing when they are off.
struct Capture {
    float exposure = 1.0f;
    Rgb flash[4] = {{1.0f, 1.0f, 1.0f}, {1.0f, 1.0f, 1.0f}, {1.0f, 1.0f, 1.0f}, {1.0f, 1.0f, 1.0f}};
    Motion card[4];           // the card's movement in each shot (not the whole-pixel misalignment)
    bool moved[4] = {false, false, false, false};
    bool shapedLobes = false;
    float lobeCos[4], lobeSin[4], lobeStretch[4];  // each lobe's long axis and how long it is
    float rimRipple[4][kRimHarmonics], rimPhase[4][kRimHarmonics];
};

// Draw streams of the conditions, one each (see Random).
enum Stream : uint64_t { StreamFlashes = 1, StreamMovement = 2, StreamLobes = 3 };

// The card turned by `degrees` about (cx, cy) and then shifted by (tx, ty).
Motion TurnAndShift(double cx, double cy, double degrees, double tx, double ty) {
    const double a = degrees * 3.14159265358979323846 / 180.0, c = std::cos(a), s = std::sin(a);
    Motion m;
    m.m = {cx + tx - c * cx + s * cy, c, -s, cy + ty - s * cx - c * cy, s, c};
    return m;
}

bool IsIdentity(const Motion& m) { return m.m == Motion{}.m; }

// The first shot's point that the shot shows at (x, y).
void Inverse(const Motion& m, double x, double y, double& fx, double& fy) {
    const auto& a = m.m;
    const double det = a[1] * a[5] - a[2] * a[4], dx = x - a[0], dy = y - a[3];
    fx = (a[5] * dx - a[2] * dy) / det;
    fy = (a[1] * dy - a[4] * dx) / det;
}

Capture MakeCapture(const SceneOptions& o, Layout& l, Light frame) {
    Capture c;
    c.exposure = std::max(0.0f, o.exposure);
    if (c.exposure > 1.0f) l.photoRim = kPhotoRim;
    if (o.flashColours) {
        Random rnd(o.seed, StreamFlashes);
        for (Rgb& f : c.flash) {
            f.r = rnd.Uniform(1.0f - kFlashSpread, 1.0f + kFlashSpread);
            f.g = rnd.Uniform(1.0f - kFlashSpread, 1.0f + kFlashSpread);
            f.b = rnd.Uniform(1.0f - kFlashSpread, 1.0f + kFlashSpread);
        }
    }
    if (o.moveShift > 0.0f || o.moveTurn > 0.0f) {
        Random rnd(o.seed, StreamMovement);
        const float shift = std::max(0.0f, o.moveShift), turn = std::max(0.0f, o.moveTurn);
        const double cx = 0.5 * (l.cardLeft + l.cardRight - 1), cy = 0.5 * (l.cardTop + l.cardBottom - 1);
        Motion drawn[4];
        for (int k = 1; k < 4; ++k) {
            const float tx = rnd.Uniform(-shift, shift), ty = rnd.Uniform(-shift, shift);
            drawn[k] = TurnAndShift(cx, cy, rnd.Uniform(-turn, turn), tx, ty);
        }
        // The frame's shot stays in place; the first shot takes the draw it would have had.
        std::swap(drawn[0], drawn[frame]);
        for (int k = 0; k < 4; ++k) {
            c.card[k] = drawn[k];
            c.moved[k] = !IsIdentity(drawn[k]);
        }
    }
    if (o.shapedLobes) {
        Random rnd(o.seed, StreamLobes);
        c.shapedLobes = true;
        for (int k = 0; k < 4; ++k) {
            const float axis = rnd.Uniform(0.0f, kPi);
            c.lobeCos[k] = std::cos(axis);
            c.lobeSin[k] = std::sin(axis);
            c.lobeStretch[k] = std::sqrt(rnd.Uniform(kLeastLobeStretch, kMostLobeStretch));
            for (int i = 0; i < kRimHarmonics; ++i) {
                c.rimRipple[k][i] = rnd.Uniform(0.0f, kMostRimRipple);
                c.rimPhase[k][i] = rnd.Uniform(0.0f, 2.0f * kPi);
            }
        }
        for (const auto& [first, second] : {std::pair{LightTop, LightBottom}, std::pair{LightLeft, LightRight}}) {
            const float gap = rnd.Uniform(kLeastPairGap, kMostPairGap) * l.spotSigma;
            const float angle = rnd.Uniform(0.0f, 2.0f * kPi);
            l.spotX[second] = l.spotX[first] + gap * std::cos(angle);
            l.spotY[second] = l.spotY[first] + gap * std::sin(angle);
        }
    }
    return c;
}

// Renders the card's pixels: what the card is at a point of the first shot's frame, and what
// each shot records of it.
class Renderer {
public:
    Renderer(const SceneOptions& o, const Layout& l, const Ink& ink, const Hardening& hard, const Capture& capture)
        : m_options(o), m_l(l), m_ink(ink), m_hard(hard), m_capture(capture) {}

    bool OnCard(float x, float y) const {
        return x >= m_l.cardLeft && x < m_l.cardRight && y >= m_l.cardTop && y < m_l.cardBottom;
    }

    // Reflectance at (x, y) under ink of the given coverage and colour, and the foil's weight there.
    Rgb Albedo(float x, float y, bool onCard, uint8_t cover, uint8_t colourIndex, float& foil) const {
        static constexpr Rgb kInkColours[2] = {{0.08f, 0.08f, 0.1f}, {0.1f, 0.14f, 0.38f}};
        static constexpr Rgb kTable = {0.22f, 0.2f, 0.18f};
        foil = 0.0f;
        if (!onCard) return kTable;
        Rgb albedo = Paper(m_l, x, y);
        albedo = Mix(albedo, kInkColours[colourIndex], cover / 255.0f);
        foil = FoilWeight(m_l, x, y);
        return Mix(albedo, {0.78f, 0.8f, 0.83f}, 0.3f * foil);
    }

    // What the card at (x, y) is when it is seen at the shot's point itself: the ink map's pixel.
    Rgb AlbedoAtPixel(int x, int y, bool onCard, float& foil) const {
        const size_t i = static_cast<size_t>(y) * m_l.w + x;
        return Albedo(x, y, onCard, m_ink.cover[i], m_ink.colourIndex[i], foil);
    }

    // The same anywhere: the ink evaluated at the point.
    Rgb AlbedoAnywhere(float x, float y, bool onCard, float& foil) const {
        uint8_t colour = 0;
        const uint8_t cover = onCard ? m_ink.At(x, y, colour) : 0;
        return Albedo(x, y, onCard, cover, colour, foil);
    }

    // The light of flash k that the card at the frame's (px, py) throws back other than by
    // diffuse reflection, seen at the shot's (qx, qy): the glare lobe and streak, which stay
    // where the flash mirrors into the lens in the shot, and the foil's shine, which moves with
    // the card. Before the flash's colour. `foilTint` is set where the shine tints the shot.
    Rgb Reflected(int k, float px, float py, float qx, float qy, bool onCard, float foil, bool& foilTint) const {
        float specular = onCard ? Lobe(k, qx, qy) : 0.0f;
        if (onCard && m_hard.streaks) specular += Streak(m_hard, k, qx, qy);
        Rgb extra = {specular, specular * 0.98f, specular * 0.94f};
        foilTint = false;
        if (foil > 0.0f && (m_hard.foilMask >> k & 1)) {
            const Rgb shine = FoilShine(m_l, k, px, py);
            extra = {extra.r + shine.r * foil, extra.g + shine.g * foil, extra.b + shine.b * foil};
            const Rgb& f = m_capture.flash[k];
            const Rgb lit = {shine.r * f.r, shine.g * f.g, shine.b * f.b};
            const float tint = std::max({lit.r, lit.g, lit.b}) - std::min({lit.r, lit.g, lit.b});
            foilTint = tint * foil * m_capture.exposure * 255.0f >= kFoilTint;
        }
        return extra;
    }

    // Whether the shot records the light `extra` of flash k as glare.
    bool Glares(int k, const Rgb& extra) const {
        const Rgb& f = m_capture.flash[k];
        return std::max({extra.r * f.r, extra.g * f.g, extra.b * f.b}) * m_capture.exposure * 255.0f > kGlareExcess;
    }

    // Shot k's pixel (x, y), B, G, R, showing a card of the given reflectance and extra light.
    void Record(int k, int x, int y, const Rgb& albedo, const Rgb& extra, unsigned char* out) const {
        Store(k, x, y, Exposed(k, x, y, albedo, extra), out);
    }

    // The light shot k's sensor takes in at (x, y) from a card of the given reflectance and extra
    // light, in full-scale units, before noise and quantisation.
    Rgb Exposed(int k, float x, float y, const Rgb& albedo, const Rgb& extra) const {
        const float u = static_cast<float>(x) / m_l.w, v = static_cast<float>(y) / m_l.h;
        const float light = LightGradient(k, u, v);
        const Rgb& f = m_capture.flash[k];
        const float e = m_capture.exposure;
        return {(albedo.r * light + extra.r) * f.r * e, (albedo.g * light + extra.g) * f.g * e,
                (albedo.b * light + extra.b) * f.b * e};
    }

    // Shot k's pixel (x, y) from the light it took in: noise added, quantised, B, G, R.
    void Store(int k, int x, int y, const Rgb& exposed, unsigned char* out) const {
        const uint32_t seed = m_options.seed;
        float noise = 1.5f / 255.0f * HashNoise(x, y, k + 4 * seed);
        if (m_hard.noise > 0.0f) noise += m_hard.noise / 255.0f * GaussianNoise(x, y, k + 4 * seed + 7);
        out[0] = ToByte(exposed.b + noise);
        out[1] = ToByte(exposed.g + noise);
        out[2] = ToByte(exposed.r + noise);
    }

    // Shot k's pixel (x, y) as a sensor's pixel takes it: the light over the pixel's area, here
    // the mean of kAreaSamples x kAreaSamples points, the card seen through `toCard` (the point
    // of the first shot's frame each point shows). `truth`, when set, gets the frame's pixel
    // under the even light in the same way.
    template <class ToCard>
    void RecordArea(int k, int x, int y, ToCard toCard, unsigned char* out, unsigned char* truth) const {
        Rgb sum = {0.0f, 0.0f, 0.0f}, truthSum = {0.0f, 0.0f, 0.0f};
        for (int j = 0; j < kAreaSamples; ++j)
            for (int i = 0; i < kAreaSamples; ++i) {
                const float qx = x + (i + 0.5f) / kAreaSamples - 0.5f, qy = y + (j + 0.5f) / kAreaSamples - 0.5f;
                float px = qx, py = qy;
                toCard(qx, qy, px, py);
                const bool onCard = OnCard(px, py);
                float foil = 0.0f;
                const Rgb albedo = AlbedoAnywhere(px, py, onCard, foil);
                bool tinted = false;
                const Rgb extra = Reflected(k, px, py, qx, qy, onCard, foil, tinted);
                const Rgb e = Exposed(k, qx, qy, albedo, extra);
                sum = {sum.r + e.r, sum.g + e.g, sum.b + e.b};
                const float t = kTruthLight * m_capture.exposure;
                truthSum = {truthSum.r + albedo.r * t, truthSum.g + albedo.g * t, truthSum.b + albedo.b * t};
            }
        const float per = 1.0f / (kAreaSamples * kAreaSamples);
        Store(k, x, y, {sum.r * per, sum.g * per, sum.b * per}, out);
        if (truth) {
            truth[0] = ToByte(truthSum.b * per);
            truth[1] = ToByte(truthSum.g * per);
            truth[2] = ToByte(truthSum.r * per);
        }
    }

private:
    // Shot k's glare lobe at the shot's point (x, y): round, or of the shaped lobes' shape.
    float Lobe(int k, float x, float y) const {
        const float dx = (x - m_l.spotX[k]) / m_l.spotSigma, dy = (y - m_l.spotY[k]) / m_l.spotSigma;
        if (!m_capture.shapedLobes) return 1.3f * std::exp(-(dx * dx + dy * dy));
        const float along = (dx * m_capture.lobeCos[k] + dy * m_capture.lobeSin[k]) / m_capture.lobeStretch[k];
        const float across = (dy * m_capture.lobeCos[k] - dx * m_capture.lobeSin[k]) * m_capture.lobeStretch[k];
        const float angle = std::atan2(across, along);
        float rim = 1.0f;
        for (int i = 0; i < kRimHarmonics; ++i)
            rim += m_capture.rimRipple[k][i] * std::sin((i + 2) * angle + m_capture.rimPhase[k][i]);
        return 1.3f * std::exp(-(along * along + across * across) / (rim * rim));
    }

    const SceneOptions& m_options;
    const Layout& m_l;
    const Ink& m_ink;
    const Hardening& m_hard;
    const Capture& m_capture;
};

}  // namespace

void Move(CImage& image, int dx, int dy) {
    if (dx == 0 && dy == 0) return;
    const CImage source = image;
    const int w = image.GetWidth(), h = image.GetHeight(), bytes = image.GetBitCount() / 8;
    for (int y = 0; y < h; ++y) {
        const unsigned char* src = source.GetPtrXY(0, std::clamp(y - dy, 0, h - 1));
        unsigned char* dst = image.GetPtrXY(0, y);
        for (int x = 0; x < w; ++x) std::copy_n(src + bytes * std::clamp(x - dx, 0, w - 1), bytes, dst + bytes * x);
    }
}

SceneOptions WithCondition(SceneOptions options, Condition condition) {
    switch (condition) {
    case Condition::Exposure: options.exposure = kWhitePaperExposure; break;
    case Condition::FlashColours: options.flashColours = true; break;
    case Condition::Moving: {
        // The movement is in millimetres: in pixels it grows with the picture's resolution.
        const int w = std::max(16, options.width), h = std::max(16, options.height);
        const float scale = static_cast<float>(std::min(w, h * 1240 / 1754 + 1)) / 1240.0f;
        options.moveShift = kMoveShiftAtReference * scale;
        options.moveTurn = kMoveTurnDegrees;
        break;
    }
    case Condition::Lobes: options.shapedLobes = true; break;
    }
    return options;
}

SceneOptions HardOptions(int width, int height, uint32_t seed) {
    SceneOptions o;
    o.width = width;
    o.height = height;
    o.seed = seed;
    o.overlapLobes = true;
    o.foilShots = 1 + static_cast<int>(seed % 3);
    o.streaks = true;
    o.misalign = 2;
    o.noise = 2.0f;
    o.jpeg = true;
    for (Condition c : {Condition::Exposure, Condition::FlashColours, Condition::Moving, Condition::Lobes})
        o = WithCondition(o, c);
    return o;
}

// The truth is what the camera would record of the card under even, diffuse, white light at
// the shots' exposure, by an ideal sensor: no noise, no glare, no flash colour, clipped at full
// scale as every sensor is. Where the shots' paper clips, so does the truth's: a page exposed
// for white paper is white there, and nothing a method could do would show more.
Scene GenerateScene(const SceneOptions& options, Light frame) {
    const int w = std::max(16, options.width), h = std::max(16, options.height);
    Random rnd(options.seed);
    Layout l = MakeLayout(w, h, rnd);
    Ink ink = MakeInk(l, rnd);
    const Hardening hard = MakeHardening(options, l, rnd);
    const Capture capture = MakeCapture(options, l, frame);
    const bool anyMoved = std::find(std::begin(capture.moved), std::end(capture.moved), true) != std::end(capture.moved);
    if (anyMoved) IndexCells(ink, w, h);
    const Renderer render(options, l, ink, hard, capture);

    Scene s;
    for (CImage& shot : s.shots) shot.Reallocate(w, h, 24);
    s.truth.Reallocate(w, h, 24);
    s.glare.Reallocate(w, h, 8);
    s.document.Reallocate(w, h, 8);
    s.foil.Reallocate(w, h, 8);

    // The frame's pixels: the masks, and the truth and the shots where the card stays in place.
    imagelib::ParallelFor(0, h, [&](int begin, int end) {
        for (int y = begin; y < end; ++y) {
            unsigned char* shotRow[4];
            for (int k = 0; k < 4; ++k) shotRow[k] = s.shots[k].GetPtrXY(0, y);
            unsigned char* truthRow = s.truth.GetPtrXY(0, y);
            unsigned char* glareRow = s.glare.GetPtrXY(0, y);
            unsigned char* docRow = s.document.GetPtrXY(0, y);
            unsigned char* foilRow = s.foil.GetPtrXY(0, y);
            for (int x = 0; x < w; ++x) {
                const bool onCard = render.OnCard(x, y);
                float foil = 0.0f;
                const Rgb albedo = render.AlbedoAtPixel(x, y, onCard, foil);
                docRow[x] = onCard ? 255 : 0;
                // With a moving card the truth and the shots are taken over each pixel's area below.
                if (!anyMoved) {
                    truthRow[3 * x + 0] = ToByte(albedo.b * kTruthLight * capture.exposure);
                    truthRow[3 * x + 1] = ToByte(albedo.g * kTruthLight * capture.exposure);
                    truthRow[3 * x + 2] = ToByte(albedo.r * kTruthLight * capture.exposure);
                }
                uint8_t glareBits = 0;
                uint8_t foilBits = 0;
                for (int k = 0; k < 4; ++k) {
                    // A moved shot shows this point of the card at its point (qx, qy): its
                    // glare there marks the mask here, its pixels are made below.
                    float qx = static_cast<float>(x), qy = static_cast<float>(y);
                    if (capture.moved[k]) {
                        qx = static_cast<float>(capture.card[k].X(x, y));
                        qy = static_cast<float>(capture.card[k].Y(x, y));
                    }
                    bool tinted = false;
                    const Rgb extra = render.Reflected(k, x, y, qx, qy, onCard, foil, tinted);
                    if (!anyMoved) render.Record(k, x, y, albedo, extra, shotRow[k] + 3 * x);
                    if (tinted) foilBits |= 1u << k;
                    if (render.Glares(k, extra)) glareBits |= 1u << k;
                }
                glareRow[x] = glareBits;
                foilRow[x] = foilBits;
            }
        }
    }, 8);
    // When the card moves, every shot and the truth are rendered over each pixel's area: a
    // sensor integrates the light over its pixels (and the lens blurs further), so that print
    // seen a fraction of a pixel elsewhere is the same print sampled elsewhere, not aliased
    // anew. The card seen in place keeps the masks computed above.
    if (anyMoved) {
        for (int k = 0; k < 4; ++k) {
            imagelib::ParallelFor(0, h, [&](int begin, int end) {
                for (int y = begin; y < end; ++y) {
                    unsigned char* row = s.shots[k].GetPtrXY(0, y);
                    // The frame's shot sees the card in place: the truth is taken with it.
                    unsigned char* truthRow = k == frame ? s.truth.GetPtrXY(0, y) : nullptr;
                    for (int x = 0; x < w; ++x) {
                        auto toCard = [&](float qx, float qy, float& px, float& py) {
                            if (!capture.moved[k]) return;
                            double fx = 0.0, fy = 0.0;
                            Inverse(capture.card[k], qx, qy, fx, fy);
                            px = static_cast<float>(fx);
                            py = static_cast<float>(fy);
                        };
                        render.RecordArea(k, x, y, toCard, row + 3 * x, truthRow ? truthRow + 3 * x : nullptr);
                    }
                }
            }, 8);
        }
    }
    for (int k = 0; k < 4; ++k) {
        Move(s.shots[k], hard.shiftX[k], hard.shiftY[k]);
        s.shiftX[k] = hard.shiftX[k];
        s.shiftY[k] = hard.shiftY[k];
        s.motion[k] = capture.card[k];
        s.motion[k].m[0] += hard.shiftX[k];
        s.motion[k].m[3] += hard.shiftY[k];
    }
    if (options.jpeg)
        for (int k = 0; k < 4; ++k) JpegRoundTrip(s.shots[k], options.seed, k);
    return s;
}

bool IsWhite(const unsigned char* truthPixel) {
    return std::min({truthPixel[0], truthPixel[1], truthPixel[2]}) >= 250;
}

bool IsGlare(const unsigned char* pixel, const unsigned char* truthPixel) {
    const int m = std::max({pixel[0], pixel[1], pixel[2]});
    const int t = std::max({truthPixel[0], truthPixel[1], truthPixel[2]});
    const bool nearWhite = std::min({pixel[0], pixel[1], pixel[2]}) >= 250;
    return m - t >= kGlareExcess || (nearWhite && t < 250);
}

namespace {

// A 24-bit image of the scene's size.
bool FitsScene(const Scene& scene, const CImage& image) {
    return image.GetWidth() == scene.truth.GetWidth() && image.GetHeight() == scene.truth.GetHeight() &&
           image.GetBitCount() == 24;
}

// Row y of the scene's glare bits, document mask and truth, and of the image measured.
struct ScoredRows {
    const unsigned char* g;
    const unsigned char* d;
    const unsigned char* t;
    const unsigned char* p;

    ScoredRows(const Scene& scene, const CImage& image, int y)
        : g(scene.glare.GetPtrXY(0, y)), d(scene.document.GetPtrXY(0, y)), t(scene.truth.GetPtrXY(0, y)),
          p(image.GetPtrXY(0, y)) {}
};

}  // namespace

double GlareShare(const Scene& scene, const CImage& image) {
    if (!FitsScene(scene, image)) return 1.0;
    const int w = scene.truth.GetWidth(), h = scene.truth.GetHeight();
    long glaring = 0, still = 0;
    for (int y = 0; y < h; ++y) {
        const ScoredRows r(scene, image, y);
        for (int x = 0; x < w; ++x) {
            if (!r.g[x] || !r.d[x] || IsWhite(r.t + 3 * x)) continue;
            ++glaring;
            if (IsGlare(r.p + 3 * x, r.t + 3 * x)) ++still;
        }
    }
    return glaring ? static_cast<double>(still) / glaring : 0.0;
}

Quality Evaluate(const Scene& scene, const CImage& result) {
    Quality q;
    if (!FitsScene(scene, result)) {
        q.glareRemaining = 1.0;
        return q;
    }
    const int w = scene.truth.GetWidth(), h = scene.truth.GetHeight();
    double sumSq = 0.0;
    long samples = 0;
    for (int y = 0; y < h; ++y) {
        const ScoredRows r(scene, result, y);
        for (int x = 0; x < w; ++x) {
            if (!r.d[x]) continue;
            for (int c = 0; c < 3; ++c) {
                const double e = static_cast<double>(r.p[3 * x + c]) - r.t[3 * x + c];
                sumSq += e * e;
            }
            samples += 3;
            if (r.g[x] && !IsWhite(r.t + 3 * x)) ++q.glarePixels;
        }
    }
    const double mse = samples ? sumSq / samples : 0.0;
    q.psnr = mse > 0.0 ? 10.0 * std::log10(255.0 * 255.0 / mse) : 99.0;
    q.glareRemaining = GlareShare(scene, result);
    return q;
}

}  // namespace scene
