// Plain reduce and expand: the definition of the pyramid filters, kept literal (horizontal
// pass into the work buffer, border columns, vertical pass, border rows) so that the fast
// kernels can be checked against it byte for byte.
#include <cstring>

#include "frame/ImageChecksInternal.h"
#include "frame/ImageRowsInternal.h"
#include "pyramid/FiltersInternal.h"
#include "pyramid/Pyramid.h"

namespace varnoth::pyramid {

namespace {

bool UsableDepths(const CImage& src, const CImage& dst) {
    if (&src == &dst || IsEmptyImage(dst)) return false;
    return HasDepthIn(src, {8, 24}) && src.GetBitCount() == dst.GetBitCount();
}

}  // namespace

bool ReduceGeometryOk(const CImage& src, const CImage& dst) {
    if (!UsableDepths(src, dst) || src.GetWidth() < 3 || src.GetHeight() < 3) return false;
    return dst.GetWidth() == CPyramid::NextLevelSize(src.GetWidth()) &&
           dst.GetHeight() == CPyramid::NextLevelSize(src.GetHeight());
}

bool ExpandGeometryOk(const CImage& src, const CImage& dst) {
    if (!UsableDepths(src, dst) || src.GetWidth() < 2 || src.GetHeight() < 2) return false;
    return CPyramid::NextLevelSize(dst.GetWidth()) == src.GetWidth() &&
           CPyramid::NextLevelSize(dst.GetHeight()) == src.GetHeight();
}

size_t FilterWorkNeed(const CImage& src, const CImage& dst) {
    return static_cast<size_t>(src.GetHeight()) * static_cast<size_t>(dst.GetSpan());
}

void ReducePlain(const CImage& src, CImage& dst, int16_t* work) {
    const int ch = BytesPerPixel(src);
    const int sw = src.GetWidth(), sh = src.GetHeight(), dw = dst.GetWidth(), dh = dst.GetHeight();
    const size_t sspan = src.GetSpan(), dspan = dst.GetSpan();
    const uint8_t* srcBits = src.GetBits();
    uint8_t* dstBits = dst.GetBits();

    // Rows in memory order, source and destination alike.
    for (int m = 0; m < sh; ++m) {
        const uint8_t* row = srcBits + m * sspan;
        int16_t* w = work + m * dspan;
        for (int c = 0; c < ch; ++c) {
            auto p = [&](int i) { return static_cast<int>(row[i * ch + c]); };
            for (int i = 0; i < sw - 4; i += 2) {
                const int j = i / 2 + 1;
                w[j * ch + c] =
                    static_cast<int16_t>(ReduceTaps(p(2 * j - 2), p(2 * j - 1), p(2 * j), p(2 * j + 1), p(2 * j + 2)));
            }
        }
    }
    // Border columns mirror the row about its end pixels; the last output sits on the last
    // source pixel whatever the parity of the width.
    for (int m = 0; m < sh; ++m) {
        const uint8_t* row = srcBits + m * sspan;
        int16_t* w = work + m * dspan;
        for (int c = 0; c < ch; ++c) {
            auto p = [&](int i) { return static_cast<int>(row[i * ch + c]); };
            w[c] = static_cast<int16_t>(ReduceEdgeTaps(p(0), p(1), p(2)));
            w[(dw - 1) * ch + c] = static_cast<int16_t>(ReduceEdgeTaps(p(sw - 1), p(sw - 2), p(sw - 3)));
        }
    }
    const int n = dw * ch;
    auto W = [&](int m, int e) { return static_cast<int>(work[m * dspan + e]); };
    for (int r = 1; 2 * r + 2 <= sh - 1; ++r) {
        uint8_t* out = dstBits + r * dspan;
        for (int e = 0; e < n; ++e) {
            out[e] = static_cast<uint8_t>(
                ReduceTaps(W(2 * r - 2, e), W(2 * r - 1, e), W(2 * r, e), W(2 * r + 1, e), W(2 * r + 2, e)) >>
                kReduceShift);
        }
    }
    uint8_t* first = dstBits;
    uint8_t* last = dstBits + (dh - 1) * dspan;
    for (int e = 0; e < n; ++e) {
        first[e] = static_cast<uint8_t>(ReduceEdgeTaps(W(0, e), W(1, e), W(2, e)) >> kReduceShift);
        last[e] = static_cast<uint8_t>(ReduceEdgeTaps(W(sh - 1, e), W(sh - 2, e), W(sh - 3, e)) >> kReduceShift);
    }
}

void ExpandPlain(const CImage& src, CImage& dst, int16_t* work) {
    const int ch = BytesPerPixel(src);
    const int sw = src.GetWidth(), sh = src.GetHeight(), dw = dst.GetWidth(), dh = dst.GetHeight();
    const int dspan = dst.GetSpan();

    // Rows through GetPtrXY (top row first). Within a row the edge values are written first
    // and the interior loop may overwrite position dw - 2 (odd destination widths).
    for (int y = 0; y < sh; ++y) {
        const uint8_t* row = varnoth::RowOf(src, y);
        int16_t* w = work + static_cast<size_t>(y) * dspan;
        for (int c = 0; c < ch; ++c) {
            auto p = [&](int i) { return static_cast<int>(row[i * ch + c]); };
            auto put = [&](int x, int value) { w[x * ch + c] = static_cast<int16_t>(value); };
            put(0, ExpandEdgeTaps(p(0), p(1)));
            put(dw - 2, ExpandEdgeTaps(p(sw - 1), p(sw - 2)));
            put(1, ExpandBetweenTaps(p(0), p(1)));
            put(dw - 1, ExpandBetweenTaps(p(sw - 1), p(sw - 2)));
            for (int i = 1; i <= sw - 2; ++i) {
                put(2 * i, ExpandOnSampleTaps(p(i - 1), p(i), p(i + 1)));
                put(2 * i + 1, ExpandBetweenTaps(p(i), p(i + 1)));
            }
        }
        // The padding of the destination rows comes out as 0.
        std::memset(w + dw * ch, 0, (dspan - dw * ch) * sizeof(int16_t));
    }
    auto W = [&](int m, int e) { return static_cast<int>(work[static_cast<size_t>(m) * dspan + e]); };
    for (int k = 0; k <= sh - 3; ++k) {
        uint8_t* even = varnoth::RowOf(dst, 2 * k + 2);
        uint8_t* odd = varnoth::RowOf(dst, 2 * k + 3);
        for (int e = 0; e < dspan; ++e) {
            even[e] = static_cast<uint8_t>(ExpandOnSampleTaps(W(k, e), W(k + 1, e), W(k + 2, e)) >> kExpandShift);
            odd[e] = static_cast<uint8_t>(ExpandBetweenTaps(W(k + 1, e), W(k + 2, e)) >> kExpandShift);
        }
    }
    // Border rows last, in this order: with a 2-row source they overwrite one another.
    uint8_t* row0 = varnoth::RowOf(dst, 0);
    for (int e = 0; e < dspan; ++e) row0[e] = static_cast<uint8_t>(ExpandEdgeTaps(W(0, e), W(1, e)) >> kExpandShift);
    uint8_t* row1 = varnoth::RowOf(dst, 1);
    for (int e = 0; e < dspan; ++e) row1[e] = static_cast<uint8_t>(ExpandBetweenTaps(W(0, e), W(1, e)) >> kExpandShift);
    uint8_t* rowBeforeLast = varnoth::RowOf(dst, dh - 2);
    for (int e = 0; e < dspan; ++e)
        rowBeforeLast[e] = static_cast<uint8_t>(ExpandBetweenTaps(W(sh - 2, e), W(sh - 1, e)) >> kExpandShift);
    uint8_t* rowLast = varnoth::RowOf(dst, dh - 1);
    for (int e = 0; e < dspan; ++e)
        rowLast[e] = static_cast<uint8_t>(ExpandEdgeTaps(W(sh - 1, e), W(sh - 2, e)) >> kExpandShift);
}

}  // namespace varnoth::pyramid
