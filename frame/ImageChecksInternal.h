#pragma once

// The checks every operation makes of its images and arguments before it touches a pixel, and
// the one trace line of a refusal: "<operation>: refused, <reason>". Each Require... returns
// true when its rule holds; otherwise it traces that line and returns false, so call sites read
// `if (!RequireDepth(...)) return;`. Internal to the library (tests reach it through the object
// libraries).

#include <cstddef>
#include <initializer_list>

#include "imagelib/CImage.h"

namespace varnoth {

inline int BytesPerPixel(const CImage& image) { return image.GetBitCount() / 8; }

inline bool SameSize(const CImage& a, const CImage& b) {
    return a.GetWidth() == b.GetWidth() && a.GetHeight() == b.GetHeight();
}

inline bool SameGeometry(const CImage& a, const CImage& b) {
    return SameSize(a, b) && a.GetBitCount() == b.GetBitCount();
}

inline bool IsEmptyImage(const CImage& image) {
    return image.IsEmpty() || image.GetWidth() <= 0 || image.GetHeight() <= 0;
}

inline bool HasGeometry(const CImage& image, int width, int height, int bits) {
    return image.GetWidth() == width && image.GetHeight() == height && image.GetBitCount() == bits;
}

// A non-empty image of the given depth.
inline bool HasDepth(const CImage& image, int bits) { return image.GetBitCount() == bits && !IsEmptyImage(image); }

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

// The operation a check speaks for: its name, or, where the library's interface fixes the
// wording of a refusal, the whole line to trace instead, or, where the interface says a refusal
// is only its return value (the pyramid, the fusion, the correlation table), no line at all.
class Operation {
public:
    Operation(const wchar_t* name) : m_name(name) {}  // implicit: call sites pass L"Name"
    static Operation WithFixedLine(const wchar_t* line) {
        Operation operation(nullptr);
        operation.m_fixedLine = line;
        return operation;
    }
    static Operation Silent(const wchar_t* name) {
        Operation operation(name);
        operation.m_silent = true;
        return operation;
    }
    const wchar_t* Name() const { return m_name; }
    const wchar_t* FixedLine() const { return m_fixedLine; }
    bool IsSilent() const { return m_silent; }

private:
    const wchar_t* m_name;
    const wchar_t* m_fixedLine = nullptr;
    bool m_silent = false;
};

// Traces the refusal line of `operation` with a printf-formatted reason; always returns true so
// that argument checks read `if (bad && Refuse(...)) return;`.
bool Refuse(const Operation& operation, const char* reasonFormat, ...) __attribute__((format(printf, 2, 3)));

// The general rule: `holds`, else a refusal for `reason`.
bool Require(const Operation& operation, bool holds, const char* reason);

// A non-empty image (`name` says which, e.g. "the mask").
bool RequireNotEmpty(const Operation& operation, const char* name, const CImage& image);

// An image of one of `depths` bits, empty or not (for operations that pass an empty image through).
bool RequireBitCount(const Operation& operation, const char* name, const CImage& image,
                     std::initializer_list<int> depths);

// A non-empty image of one of `depths` bits.
bool RequireDepth(const Operation& operation, const char* name, const CImage& image, std::initializer_list<int> depths);

// Two images of one width and height.
bool RequireSameSize(const Operation& operation, const char* nameA, const CImage& a, const char* nameB,
                     const CImage& b);

// Two images of one depth.
bool RequireSameDepth(const Operation& operation, const char* nameA, const CImage& a, const char* nameB,
                      const CImage& b);

// Two images of one width, height and depth.
bool RequireSameGeometry(const Operation& operation, const char* nameA, const CImage& a, const char* nameB,
                         const CImage& b);

// An image of a given width, height and depth (one the object was set up for).
bool RequireGeometry(const Operation& operation, const char* name, const CImage& image, int width, int height,
                     int bits);

// An output that is none of the inputs it would overwrite while reading them.
bool RequireDistinct(const Operation& operation, const char* name, const CImage& output,
                     std::initializer_list<const CImage*> inputs);

// Two images the operation writes (or reads and writes) that must not be one object.
bool RequireDistinct(const Operation& operation, const char* nameA, const CImage& a, const char* nameB,
                     const CImage& b);

// Images that must all be non-empty, of `bits` bits and of the first one's size (the shots of
// one capture, or the working images of one stage); the first that is not is named.
struct NamedImage {
    const char* name;
    const CImage* image;
};
bool RequireOneGeometry(const Operation& operation, int bits, const NamedImage* images, size_t count);
inline bool RequireOneGeometry(const Operation& operation, int bits, std::initializer_list<NamedImage> images) {
    return RequireOneGeometry(operation, bits, images.begin(), images.size());
}

}  // namespace varnoth
