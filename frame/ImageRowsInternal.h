#pragma once

// The shared layer under every operation's row loop: a non-virtual view of an image's rows and
// one runner that splits rows into bands for the worker threads. An operation's file keeps its
// row rule and what makes it special; walking rows and splitting them among threads live here.
// Internal to the library (tests reach it through the object libraries).

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <functional>
#include <utility>

#include <hwy/cache_control.h>

#include "frame/ImageChecksInternal.h"
#include "imagelib/CImage.h"

namespace varnoth {

// Rows of one image without a virtual call per row. Rows are stored bottom-up, so row y + 1
// lies one span lower in memory: the stride is negative. Built once per call, then read by
// value in the hot loops.
class ImageRows {
public:
    ImageRows() = default;
    explicit ImageRows(const CImage& image)
        : m_bits(const_cast<unsigned char*>(image.GetBits())),
          m_width(image.GetWidth()),
          m_height(image.GetHeight()),
          m_bytesPerPixel(image.GetBitCount() / 8),
          m_span(image.GetSpan()) {}

    unsigned char* Row(int y) const { return m_bits + static_cast<ptrdiff_t>(m_height - 1 - y) * m_span; }
    // Row y as elements of a wider pixel type (16-bit labels and derivatives).
    template <typename T>
    T* RowAs(int y) const {
        return reinterpret_cast<T*>(Row(y));
    }
    unsigned char* At(int x, int y) const { return Row(y) + static_cast<ptrdiff_t>(x) * m_bytesPerPixel; }
    // Byte offset of pixel (x, y) from the start of the buffer.
    size_t Offset(int x, int y) const {
        return static_cast<size_t>(m_height - 1 - y) * static_cast<size_t>(m_span) +
               static_cast<size_t>(x) * static_cast<size_t>(m_bytesPerPixel);
    }
    bool Inside(int x, int y) const { return x >= 0 && y >= 0 && x < m_width && y < m_height; }
    // Bytes from row y to row y + 1 (negative: rows are stored bottom-up).
    ptrdiff_t Stride() const { return -static_cast<ptrdiff_t>(m_span); }

    unsigned char* Bits() const { return m_bits; }
    int Width() const { return m_width; }
    int Height() const { return m_height; }
    int BytesPerPixel() const { return m_bytesPerPixel; }
    int Span() const { return m_span; }

private:
    unsigned char* m_bits = nullptr;
    int m_width = 0;
    int m_height = 0;
    int m_bytesPerPixel = 0;
    int m_span = 0;
};

// Row y (top-down) of an image, for loops that touch a row or two of several images.
inline unsigned char* RowOf(CImage& image, int y) { return ImageRows(image).Row(y); }
inline const unsigned char* RowOf(const CImage& image, int y) { return ImageRows(image).Row(y); }
// Asks for row y of an image ahead of its use. Row walks over large images read rows longer
// than a memory page (an A4 colour row is 7440 bytes), bottom-up, so the hardware's stream
// detection starts afresh at each page: without asking, a row's first reads wait on memory
// (on A4 page shots the subtraction that first reads a shot row in the HSV composition fell
// from 15 % of a run's samples to 10 %).
inline void PrefetchRow(const CImage& image, int y) {
    // The cache line of current x86 and ARM cores; another size only asks more or less often.
    constexpr size_t kCacheLine = 64;
    const unsigned char* row = RowOf(image, y);
    const size_t bytes = static_cast<size_t>(image.GetWidth()) * static_cast<size_t>(image.GetBitCount() / 8);
    for (size_t offset = 0; offset < bytes; offset += kCacheLine) hwy::Prefetch(row + offset);
}
// Sets the bytes between the end of each row's pixels and the next row to 0, as a fresh
// image has them.
inline void ZeroRowPadding(CImage& image) {
    const size_t used = static_cast<size_t>(image.GetWidth()) * static_cast<size_t>(image.GetBitCount() / 8);
    const size_t span = static_cast<size_t>(image.GetSpan());
    if (image.IsEmpty() || used == span) return;
    for (int y = 0; y < image.GetHeight(); ++y) std::memset(RowOf(image, y) + used, 0, span - used);
}
// Where a composition writes its result: the caller's result image itself when it has the
// result's geometry and is none of the inputs (composed in place, so that page after page no
// new image is faulted in; its row padding made 0, as a fresh image's is), else a fresh image,
// which Deliver() moves into the result (a result that is also an input is then read intact).
class ResultImage {
public:
    ResultImage(CImage& result, const CImage* const inputs[], int count, int width, int height, int bits)
        : m_result(result) {
        bool isAnInput = false;
        for (int k = 0; k < count; ++k) isAnInput = isAnInput || result.GetBits() == inputs[k]->GetBits();
        m_inPlace = !isAnInput && HasGeometry(result, width, height, bits) && !result.IsEmpty();
        if (m_inPlace)
            ZeroRowPadding(result);
        else
            m_fresh = CImage(width, height, bits);
    }
    CImage& Image() { return m_inPlace ? m_result : m_fresh; }
    void Deliver() {
        if (!m_inPlace) m_result = std::move(m_fresh);
    }

private:
    CImage& m_result;
    CImage m_fresh;
    bool m_inPlace = false;
};
// Row y as elements of a wider pixel type (16-bit labels and derivatives).
template <typename T>
T* RowAs(CImage& image, int y) {
    return ImageRows(image).RowAs<T>(y);
}
template <typename T>
const T* RowAs(const CImage& image, int y) {
    return ImageRows(image).RowAs<T>(y);
}

// How rows are split among the workers: bands of whole rows, each carrying at least
// kMinBandBytes of work so that a band's scheduling (about a microsecond) stays small beside
// its work, and no more than 8 bands a thread, enough to even out rows of unequal cost.
// Results never depend on the split: every band writes only its own rows.
struct BandPlan {
    int first = 0;
    int64_t rows = 0;  // last - first, which may not fit an int for a range the caller clamps itself
    int bands = 0;
    // Rows [Begin(b), Begin(b + 1)) form band b.
    int Begin(int band) const { return static_cast<int>(first + rows * band / bands); }
};

// 64 KiB: a band's rows then stay in the core's second-level cache while it works on them.
inline constexpr int64_t kMinBandBytes = 64 * 1024;

// The plan for rows [first, last) of `rowBytes` bytes of work each, in at most `maxBands` bands
// (the number of scratch slices a caller has, for instance) of at least `minRows` rows (where
// a band has a setup cost of its own, such as priming running sums).
BandPlan PlanBands(int first, int last, int64_t rowBytes, int maxBands = 1 << 20, int minRows = 1);

using BandBody = std::function<void(int begin, int end, int band)>;

// Runs body(begin, end, band) for every band of the plan, in parallel; returns when all are
// done. `band` numbers the band, so a body can take band b's slice of a scratch buffer.
void RunBands(const BandPlan& plan, const BandBody& body);

// Rows [first, last), each of `rowBytes` bytes of work, in bands on the workers.
inline void ForEachRowBand(int first, int last, int64_t rowBytes, const std::function<void(int, int)>& body) {
    RunBands(PlanBands(first, last, rowBytes), [&body](int begin, int end, int) { body(begin, end); });
}

}  // namespace varnoth
