#pragma once

// Registration of flash shots of one card: the card may move and turn a little between flashes.
// Internal to the library; the robust composition uses it, the tests reach it.
#include <array>

#include "imagelib/CImage.h"

namespace varnoth::holograms::robust {

// Where a shot shows what the first shot shows: the first shot's pixel centre (x, y) is the
// shot's point (m[0] + m[1] x + m[2] y, m[3] + m[4] x + m[5] y), in pixels.
struct Motion {
    std::array<double, 6> m{0.0, 1.0, 0.0, 0.0, 0.0, 1.0};

    double X(double x, double y) const { return m[0] + m[1] * x + m[2] * y; }
    double Y(double x, double y) const { return m[3] + m[4] * x + m[5] * y; }
    // The turn, in degrees (positive: the shot's content turned clockwise in the image's
    // top-down coordinates), and the shift at the page's centre.
    double TurnDegrees() const;
    double ShiftX(int w, int h) const { return X(0.5 * (w - 1), 0.5 * (h - 1)) - 0.5 * (w - 1); }
    double ShiftY(int w, int h) const { return Y(0.5 * (w - 1), 0.5 * (h - 1)) - 0.5 * (h - 1); }
    // True when the motion is a whole-pixel shift of at most `limit` pixels each way, within a
    // tenth of a pixel everywhere on a w x h page; the shift is stored in dx, dy.
    bool IsWholeShift(int w, int h, int limit, int& dx, int& dy) const;
};

// The motion of `moved` against `reference` (24-bit shots of one size): shifts up to 1.5 % of
// the page's width and turns up to 0.75 degrees, found on the edges of print and refined to a
// few hundredths of a pixel. A page with too little print to register stays where it is.
Motion EstimateMotion(const CImage& reference, const CImage& moved);

// `shot` seen in the first shot's frame through `motion` (24-bit, the same size), by cubic
// convolution (Keys, a = -1/2), which keeps strokes sharper than bilinear sampling; the
// shot's edges repeat beyond it.
void ResampleShot(const CImage& shot, const Motion& motion, CImage& out);
// One pixel of it, B, G, R: the definition ResampleShot follows (and the tests' oracle).
void ResamplePixelPlain(const CImage& shot, const Motion& motion, int x, int y, unsigned char* out);

}  // namespace varnoth::holograms::robust
