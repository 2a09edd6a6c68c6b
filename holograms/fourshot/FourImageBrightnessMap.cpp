// Four-image glare removal without pyramids: one raster pass that rebuilds each pixel from
// its finished left and upper neighbours plus the smoothest unsaturated gradients, then
// takes the unsaturated shot whose colour proportions match the rebuilt pixel best.
#include <algorithm>
#include <atomic>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <thread>
#include <vector>

#include "frame/ImageRowsInternal.h"
#include "holograms/fourshot/FourImageBrightnessMapInternal.h"
#include "holograms/fourshot/FourImageInternal.h"
#include "holograms/HologramsRemove.h"
#include "imagelib/Parallel.h"

// The member functions below are defined outside the namespace of their helpers.
using namespace varnoth::holograms;

namespace varnoth::holograms {

// Colour proportions B / m, G / m, R / m with m the largest channel; a black pixel has
// none, and all three are taken as 0.
void Proportions(const unsigned char* p, float out[3]) {
    const int m = MaxChannel(p);
    for (int c = 0; c < 3; ++c) out[c] = m == 0 ? 0.0f : static_cast<float>(p[c]) / static_cast<float>(m);
}

void AnalysePixel(const unsigned char* const at[4], const unsigned char* const leftOf[4],
                  const unsigned char* const above[4], PixelAnalysis& a) {
    int bestH = kMaxUsableDifference, bestV = kMaxUsableDifference;
    a.flags = 0;
    for (int c = 0; c < 3; ++c) a.hd[c] = a.vd[c] = 0;
    for (int i = 0; i < 4; ++i) {
        const bool saturated = MaxChannel(at[i]) > kBrightMapSaturation;
        if (saturated) {
            a.flags |= static_cast<unsigned char>(1u << (4 + i));
            continue;
        }
        int hd[3], vd[3], hmax = 0, vmax = 0;
        for (int c = 0; c < 3; ++c) {
            hd[c] = at[i][c] - leftOf[i][c];
            vd[c] = at[i][c] - above[i][c];
            hmax = std::max(hmax, std::abs(hd[c]));
            vmax = std::max(vmax, std::abs(vd[c]));
        }
        if (hmax < bestH) {
            bestH = hmax;
            for (int c = 0; c < 3; ++c) a.hd[c] = static_cast<int16_t>(hd[c]);
        }
        if (vmax < bestV) {
            bestV = vmax;
            for (int c = 0; c < 3; ++c) a.vd[c] = static_cast<int16_t>(vd[c]);
        }
        Proportions(at[i], a.proportion[i]);
    }
}

int FinishPixel(const PixelAnalysis& a, const unsigned char* const at[4], const unsigned char* resultLeft,
                const unsigned char* resultAbove, unsigned char* out) {
    for (int c = 0; c < 3; ++c) {
        const int left = std::clamp(resultLeft[c] + a.hd[c], 0, 255);
        const int up = std::clamp(resultAbove[c] + a.vd[c], 0, 255);
        out[c] = static_cast<unsigned char>((left + up) >> 1);
    }
    float rebuilt[3];
    Proportions(out, rebuilt);
    float bestDistance = kStartDistance;
    int closest = -1;
    for (int i = 0; i < 4; ++i) {
        if (a.flags & (1u << (4 + i))) continue;
        float distance = 0.0f;
        for (int c = 0; c < 3; ++c) distance = std::max(distance, std::fabs(a.proportion[i][c] - rebuilt[c]));
        if (distance < bestDistance) {
            bestDistance = distance;
            closest = i;
        }
    }
    if (closest >= 0) CopyPixel(out, at[closest]);
    return closest;
}

void RebuildPixel(const unsigned char* const at[4], const unsigned char* const leftOf[4],
                  const unsigned char* const above[4], const unsigned char* resultLeft,
                  const unsigned char* resultAbove, unsigned char* out, unsigned char* flags) {
    PixelAnalysis a;
    AnalysePixel(at, leftOf, above, a);
    *flags = a.flags;
    FinishPixel(a, at, resultLeft, resultAbove, out);
}

namespace {

void CopyRowBytes(const CImage& src, CImage& dst, int y) {
    std::memcpy(varnoth::RowOf(dst, y), varnoth::RowOf(src, y), static_cast<size_t>(src.GetSpan()));
}

// The darker of the edge source and the side shot supplies the two edge pixels.
void CopyEdgePair(const unsigned char* edgeRow, const unsigned char* sideRow, unsigned char* out, int testPixel,
                  int firstPixel) {
    const bool edgeDarkerOrEqual = MaxChannel(sideRow + 3 * testPixel) >= MaxChannel(edgeRow + 3 * testPixel);
    const unsigned char* src = edgeDarkerOrEqual ? edgeRow : sideRow;
    std::memcpy(out + 3 * firstPixel, src + 3 * firstPixel, 6);
}

// The four candidates' pixels at (x, y), their left neighbours and the pixels above.
struct CandidatePixels {
    const unsigned char* at[4];
    const unsigned char* leftOf[4];
    const unsigned char* up[4];
};

// Candidate rows y and y - 1.
struct CandidateRows {
    const unsigned char* row[4];
    const unsigned char* above[4];

    CandidateRows(const CImage* const in[4], int y) {
        for (int i = 0; i < 4; ++i) {
            row[i] = varnoth::RowOf(*in[i], y);
            above[i] = varnoth::RowOf(*in[i], y - 1);
        }
    }
    CandidatePixels At(int x) const {
        CandidatePixels p;
        for (int i = 0; i < 4; ++i) {
            p.at[i] = row[i] + 3 * x;
            p.leftOf[i] = p.at[i] - 3;
            p.up[i] = above[i] + 3 * x;
        }
        return p;
    }
};

// Result row y, the finished result row above it and brightness-map row y.
struct ResultRows {
    unsigned char* row;
    const unsigned char* above;
    unsigned char* map;

    ResultRows(CImage& out, CImage& brightMap, int y)
        : row(varnoth::RowOf(out, y)), above(varnoth::RowOf(out, y - 1)), map(varnoth::RowOf(brightMap, y)) {}
    unsigned char* At(int x) const { return row + 3 * x; }
    const unsigned char* LeftOf(int x) const { return row + 3 * x - 3; }
    const unsigned char* Above(int x) const { return above + 3 * x; }
};

// Inner row y: the two edge pairs, which depend on the inputs only.
void CopyEdges(const CImage* const in[4], CImage& out, int y) {
    const int w = in[0]->GetWidth(), h = in[0]->GetHeight();
    const CImage& edge = y <= h / 2 ? *in[1] : *in[0];  // bottom in the upper half, top below
    unsigned char* outRow = varnoth::RowOf(out, y);
    CopyEdgePair(varnoth::RowOf(edge, y), varnoth::RowOf(*in[3], y), outRow, 1, 0);          // right
    CopyEdgePair(varnoth::RowOf(edge, y), varnoth::RowOf(*in[2], y), outRow, w - 2, w - 2);  // left
}

// Rows 0 and 1 from bottom, then rows h - 2 and h - 1 from top (the later wins where they
// meet in images of fewer than four rows).
void CopyBorderRows(const CImage* const in[4], CImage& out) {
    const int h = in[0]->GetHeight();
    for (int y = 0; y < 2 && y < h; ++y) CopyRowBytes(*in[1], out, y);
    for (int y = h - 2; y < h; ++y)
        if (y >= 0) CopyRowBytes(*in[0], out, y);
}

// Pixels of choices worked out before the walk along the row follows them: 256 pixels keep
// the choices (4 bytes each) and the rows they come from in the first-level cache.
constexpr int kChunkPixels = 256;

// Waits until `rows` has passed y.
// Spins for 64 reads, well under a microsecond against the 9 of a stripe's row, so that a
// running worker on the left is followed without a system call; then gives the core away,
// since the worker on the left may have lost its own.
void WaitForRow(const std::atomic<int>& rows, int y) {
    for (int spins = 0; rows.load(std::memory_order_acquire) <= y; ++spins)
        if (spins > 64) std::this_thread::yield();
}

// Inner pixels [first, last) of row y in chunks: each chunk's choices for the four possible
// left copies in vectors, then a walk to the right that follows the actual copies and
// computes by the definition wherever the left pixel is no copy or no choice is known.
void FinishRowFast(const CImage* const in[4], CImage& out, CImage& brightMap, int y, int first, int last,
                   unsigned char* next) {
    const int w = in[0]->GetWidth();
    const CandidateRows rows(in, y);
    const ResultRows result(out, brightMap, y);
    // The bit offset of the candidate that result pixel x - 1 is a copy of in pixel x's word
    // of choices. Which shot the pixel left of the range came from is not tracked, so the
    // first pixel is exact.
    constexpr unsigned kExact = 8 * kExactChoice;
    static_assert(std::endian::native == std::endian::little, "choice words are read little-endian");
    unsigned shift = kExact;
    for (int begin = first; begin < last; begin += kChunkPixels) {
        const int end = std::min(begin + kChunkPixels, last);
        const int vectorEnd =
            BrightnessChoicesFast(rows.row, rows.above, result.above, w, begin, end, next, result.map);
        std::memset(next + 4 * vectorEnd, kExact, 4 * static_cast<size_t>(end - vectorEnd));
        for (int x = begin; x < end; ++x) {
            if (shift != kExact) {
                uint32_t word;
                std::memcpy(&word, next + 4 * x, 4);
                shift = (word >> shift) & 0xFFu;
            }
            if (shift != kExact) {
                CopyPixel(result.At(x), rows.row[shift >> 3] + 3 * x);
                continue;
            }
            const CandidatePixels p = rows.At(x);
            PixelAnalysis a;
            AnalysePixel(p.at, p.leftOf, p.up, a);
            result.map[x] = a.flags;
            const int closest = FinishPixel(a, p.at, result.LeftOf(x), result.Above(x), result.At(x));
            shift = closest >= 0 ? 8u * static_cast<unsigned>(closest) : kExact;
        }
    }
}

}  // namespace
}  // namespace varnoth::holograms

namespace varnoth::holograms {

void ComposeBrightnessMapPlain(const CImage* const in[4], CImage& out, CImage& brightMap) {
    const int w = in[0]->GetWidth(), h = in[0]->GetHeight();
    CopyBorderRows(in, out);
    for (int y = 2; y <= h - 3; ++y) {
        CopyEdges(in, out, y);
        const CandidateRows rows(in, y);
        const ResultRows result(out, brightMap, y);
        for (int x = 2; x <= w - 3; ++x) {
            const CandidatePixels p = rows.At(x);
            RebuildPixel(p.at, p.leftOf, p.up, result.LeftOf(x), result.Above(x), result.At(x), result.map + x);
        }
    }
}

void ComposeBrightnessMapFast(const CImage* const in[4], CImage& out, CImage& brightMap) {
    const int w = in[0]->GetWidth(), h = in[0]->GetHeight();
    CopyBorderRows(in, out);
    if (h < 5) return;
    // A pixel needs the finished pixels to its left and above, so the workers take stripes of
    // columns from left to right, each running down its stripe as far as the stripe on its
    // left has gone. The leftmost never waits, so a worker that loses its core to other work
    // holds up only those to its right, and those only once they have caught up with it.
    // Stripes are at least 1024 pixels wide: a row of one is some 9 microseconds of work
    // (8.5 ns a pixel measured on one core), long against handing a row over, so a worker
    // seldom waits for the one on its left.
    const int inner = std::max(w - 4, 0);
    const int stripes = std::max(1, std::min(imagelib::GetThreadLimit(), inner / 1024));
    std::vector<int> edge(static_cast<size_t>(stripes) + 1);
    for (int k = 0; k <= stripes; ++k) edge[k] = k == stripes ? w - 2 : 2 + inner * k / stripes / 16 * 16;
    // Rows done in each stripe. Stripes are claimed in order, so the stripe a worker waits
    // for is always held by a running worker.
    std::unique_ptr<std::atomic<int>[]> rowsDone(new std::atomic<int>[static_cast<size_t>(stripes)]);
    for (int k = 0; k < stripes; ++k) rowsDone[k].store(0, std::memory_order_relaxed);
    std::atomic<int> nextStripe{0};
    imagelib::ParallelFor(0, stripes, [&](int, int) {
        std::vector<unsigned char> next(4 * static_cast<size_t>(w));
        for (int k = nextStripe.fetch_add(1); k < stripes; k = nextStripe.fetch_add(1))
            for (int y = 2; y <= h - 3; ++y) {
                if (k == 0) CopyEdges(in, out, y);
                if (k > 0) WaitForRow(rowsDone[k - 1], y);
                FinishRowFast(in, out, brightMap, y, edge[k], edge[k + 1], next.data());
                rowsDone[k].store(y + 1, std::memory_order_release);
            }
    });
}

}  // namespace varnoth::holograms

void CHologramsRemove::HologramsRemove4Img2(const CImage& top, const CImage& bottom, const CImage& left,
                                            const CImage& right, CImage& result) {
    if (!CheckFourInputs(top, bottom, left, right, L"HologramsRemove4Img2", false)) return;
    const int w = top.GetWidth(), h = top.GetHeight();
    // The edge pairs read pixel 1 of every row.
    if (w < 2 && varnoth::Refuse(L"HologramsRemove4Img2", "%d column is too few (at least 2)", w)) return;
    const CImage* const inputs[4] = {&top, &bottom, &left, &right};
    varnoth::ResultImage out(result, inputs, 4, w, h, 24);
    CImage brightMap(w, h, 8);
    top.ExportFile(L"\\results\\top.jpg");
    bottom.ExportFile(L"\\results\\bot.jpg");
    left.ExportFile(L"\\results\\left.jpg");
    right.ExportFile(L"\\results\\right.jpg");
    ComposeBrightnessMapFast(inputs, out.Image(), brightMap);
    brightMap.ExportFile(L"\\Results\\brightMap.bmp");
    out.Deliver();
}
