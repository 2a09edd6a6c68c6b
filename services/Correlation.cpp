/*
 * Wraps CCorresTable. It checks the radius, the window and the 32-bit range of point + shift,
 * builds the table, and copies all (2r+1)^2 entries. It also records the search area clipped to B,
 * whose entries form the computed prefix that Best searches.
 */
#include "services/Correlation.h"

#include <algorithm>
#include <climits>

#include "coding/CorresTable.h"

int Correlation::Best() const {
    if (Computed() == 0) return -1;
    // max_element returns the first of equal maxima, which gives the lowest index.
    return static_cast<int>(std::max_element(table.begin(), table.begin() + Computed()) - table.begin());
}

Correlation Correlate(CImage& a, const std::string& aName, CImage& b, CPoint point, CPoint shift, int radius,
                      int window, Front front) {
    if (radius < 0 || radius > kMaxCorrelationRadius)
        throw Refusal(ArgumentName(front, "radius") + " must be 0 to " + std::to_string(kMaxCorrelationRadius));
    if (window < 0 || window > kMaxCorrelationWindow)
        throw Refusal(ArgumentName(front, "window") + " must be 0 to " + std::to_string(kMaxCorrelationWindow));
    Correlation c;
    c.radius = radius;
    // Added in long long, so that a sum such as INT_MAX + 1 is refused instead of overflowing.
    c.centreX = static_cast<long long>(point.x) + shift.x;
    c.centreY = static_cast<long long>(point.y) + shift.y;
    if (c.centreX < INT_MIN || c.centreX > INT_MAX || c.centreY < INT_MIN || c.centreY > INT_MAX)
        throw Refusal("point + shift must stay within 32-bit integers");
    CCorresTable table(radius, window);
    table.BuildTable(a, b, point, shift);
    if (!table.IsBuilt())
        throw Refusal("the window of half-size " + std::to_string(window) + " around point + shift = (" +
                      std::to_string(c.centreX) + "," + std::to_string(c.centreY) + ") does not fit in " + aName +
                      " (" + std::to_string(a.GetWidth()) + "x" + std::to_string(a.GetHeight()) + ")");
    const int side = 2 * radius + 1;
    // As a worked case, radius 2 gives side 5 and 25 entries.
    for (int i = 0; i < side * side; ++i) c.table.push_back(table.GetTable(i));
    // Clipped to B: with centreX 1, radius 3 and B 100 wide, left is 0 and right is 4, so there
    // are 5 columns.
    c.left = static_cast<int>(std::max<long long>(c.centreX - radius, 0));
    c.right = static_cast<int>(std::min<long long>(c.centreX + radius, b.GetWidth() - 1));
    c.top = static_cast<int>(std::max<long long>(c.centreY - radius, 0));
    c.bottom = static_cast<int>(std::min<long long>(c.centreY + radius, b.GetHeight() - 1));
    return c;
}
