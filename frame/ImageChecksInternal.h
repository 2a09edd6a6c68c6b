#pragma once

// The checks every operation makes of its images before it touches a pixel, and the one trace
// line of a refusal. Internal to the library (tests reach it through the object libraries).

#include <initializer_list>

#include "imagelib/CImage.h"
#include "imagelib/Trace.h"

namespace varnoth {

inline int BytesPerPixel(const CImage& image) { return image.GetBitCount() / 8; }

inline bool SameSize(const CImage& a, const CImage& b) {
    return a.GetWidth() == b.GetWidth() && a.GetHeight() == b.GetHeight();
}

inline bool SameGeometry(const CImage& a, const CImage& b) {
    return SameSize(a, b) && a.GetBitCount() == b.GetBitCount();
}

// A non-empty image of the given depth.
inline bool HasDepth(const CImage& image, int bits) {
    return image.GetBitCount() == bits && !image.IsEmpty() && image.GetWidth() > 0 && image.GetHeight() > 0;
}

// A non-empty image of one of the given depths.
inline bool HasDepthIn(const CImage& image, std::initializer_list<int> depths) {
    for (int bits : depths)
        if (HasDepth(image, bits)) return true;
    return false;
}

// True when `output` is one of `inputs`: an operation that reads the inputs while writing the
// output must copy first or refuse.
inline bool IsOneOf(const CImage& output, std::initializer_list<const CImage*> inputs) {
    for (const CImage* input : inputs)
        if (input == &output) return true;
    return false;
}

// One trace line naming the operation and why it did nothing; always returns true so that
// callers can write `if (bad && Refuse(...)) return;`.
inline bool Refuse(const wchar_t* operation, const char* reason) {
    Trace(L"%ls: refused, %s\n", operation, reason);
    return true;
}

}  // namespace varnoth
