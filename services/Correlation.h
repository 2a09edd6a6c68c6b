#pragma once

#include <string>
#include <vector>

#include "imagelib/CImage.h"
#include "imagelib/Types.h"
#include "services/Refusal.h"

// correlate for the tool and the Python module: the correlation table of a window of image A
// against the windows around a search area in image B, and which of its entries were computed.

// A search radius of 100 already makes a 201 x 201 table; a window half-size of 1000 spans
// 2001 pixels, most of an A4 page's width at 300 dpi (2480).
constexpr int kMaxCorrelationRadius = 100;
constexpr int kMaxCorrelationWindow = 1000;

struct Correlation {
    int radius = 0;
    long long centreX = 0, centreY = 0;  // point + shift, the search area's centre in B
    std::vector<float> table;            // the library's (2r+1)^2 entries in its order
    // The search area clipped by B, inclusive: its entries come first in `table`, row by row.
    int left = 0, right = -1, top = 0, bottom = -1;
    int Columns() const { return right >= left ? right - left + 1 : 0; }
    int Rows() const { return bottom >= top ? bottom - top + 1 : 0; }
    int Computed() const { return Columns() * Rows(); }
    // The computed entry of the highest weight (the first of equals); -1 when none was computed.
    int Best() const;
};

// The table of the window of half-size `window` around `point` in `a` (named `aName` in messages)
// against B around point + shift; refuses arguments out of range and a window that does not fit.
Correlation Correlate(CImage& a, const std::string& aName, CImage& b, CPoint point, CPoint shift, int radius,
                      int window, Front front);
