#pragma once

// Small pixel helpers shared by the two-image operations of CHologramsRemove: row addressing,
// clamping and the 8-connected flood fill of the blob operations, with the shared checks.
// Internal to the library (tests reach it through the object library).

#include <algorithm>
#include <cstdint>
#include <initializer_list>
#include <vector>

#include "frame/ImageChecksInternal.h"
#include "frame/ImageRowsInternal.h"
#include "imagelib/CImage.h"
#include "imagelib/Trace.h"

namespace varnoth::holograms {

// The shared layer's names, for the member functions defined outside this namespace.
using varnoth::ImageRows;
using varnoth::Refuse;
using varnoth::RequireBitCount;
using varnoth::RequireDepth;
using varnoth::RequireDistinct;
using varnoth::RequireOneGeometry;
using varnoth::RequireSameGeometry;
using varnoth::RequireSameSize;
using varnoth::RowOf;

inline unsigned char ClampByte(int v) { return static_cast<unsigned char>(v < 0 ? 0 : (v > 255 ? 255 : v)); }
inline unsigned char ClampByte64(int64_t v) { return static_cast<unsigned char>(v < 0 ? 0 : (v > 255 ? 255 : v)); }
// The repair rules that must never produce 0 (0 marks "not evaluated" downstream).
inline unsigned char ClampByte1(int v) { return static_cast<unsigned char>(v < 1 ? 1 : (v > 255 ? 255 : v)); }

// The document rows that the statistics use: 20 rows inside topRow through 21 inside bottomRow,
// within the image. In 64 bits, as callers pass any int; first > last when there are none.
struct RowRange {
    int first, last;
};
inline RowRange DocumentRows(int topRow, int bottomRow, int height) {
    const int64_t first = std::max<int64_t>(int64_t{topRow} + 20, 0);
    const int64_t last = std::min<int64_t>(int64_t{bottomRow} - 21, height - 1);
    if (first > last) return {0, -1};
    return {static_cast<int>(first), static_cast<int>(last)};
}

// Two shots, their local averages and one output map per shot.
struct ShotImages {
    CImage& image1;
    CImage& average1;
    CImage& image2;
    CImage& average2;
    CImage& map1;
    CImage& map2;
};

// Row y of each of the six images.
struct ShotRows {
    const unsigned char* i1;
    const unsigned char* a1;
    const unsigned char* i2;
    const unsigned char* a2;
    unsigned char* m1;
    unsigned char* m2;

    ShotRows(const ShotImages& s, int y)
        : i1(RowOf(s.image1, y)), a1(RowOf(s.average1, y)), i2(RowOf(s.image2, y)), a2(RowOf(s.average2, y)),
          m1(RowOf(s.map1, y)), m2(RowOf(s.map2, y)) {}
};


// Left, right, upper and lower neighbour, as (dx, dy).
inline constexpr int kFourNeighbours[4][2] = {{-1, 0}, {1, 0}, {0, -1}, {0, 1}};

// The neighbour order of the blob flood fills, as (dx, dy).
inline constexpr int kFloodOrder[8][2] = {{0, 1}, {1, 1}, {1, 0}, {1, -1}, {0, -1}, {-1, -1}, {-1, 0}, {-1, 1}};

// Breadth-first 8-connected fill of the working copy from (x, y), which must qualify. Every
// pixel is cleared in the copy when it is queued, so it is queued at most once. `queue` must
// hold width * height entries; it receives the blob's pixel indexes (y * width + x) in visiting
// order. `expanded(x, y)` is called for every pixel as it is taken from the queue. Returns the
// number of blob pixels.
template <typename Qualifies, typename Clear, typename Expanded>
int FloodFill8(const ImageRows& copy, int x, int y, int32_t* queue, Qualifies qualifies, Clear clear,
               Expanded expanded) {
    int tail = 0;
    queue[tail++] = y * copy.Width() + x;
    clear(copy.At(x, y));
    for (int head = 0; head < tail; ++head) {
        const int px = queue[head] % copy.Width();
        const int py = queue[head] / copy.Width();
        expanded(px, py);
        for (const auto& step : kFloodOrder) {
            const int nx = px + step[0];
            const int ny = py + step[1];
            if (!copy.Inside(nx, ny)) continue;
            unsigned char* p = copy.At(nx, ny);
            if (!qualifies(p)) continue;
            clear(p);
            queue[tail++] = ny * copy.Width() + nx;
        }
    }
    return tail;
}

}  // namespace varnoth::holograms
