// The checks of frame/ImageChecksInternal.h: each rule, and the one refusal line they trace.
#include "frame/ImageChecksInternal.h"

#include <cstdarg>
#include <cstdio>
#include <string>

#include "imagelib/Trace.h"

namespace varnoth {

namespace {

// A reason names at most a few images, sizes and depths; longer ones are cut, never overrun.
constexpr size_t kReasonCapacity = 256;

// "24-bit" or "8- or 24-bit".
std::string DepthsText(std::initializer_list<int> depths) {
    // Joins the depths with ", " and a final " or ", and ends only the last one with "-bit": {8,
    // 24} gives "8-", then " or 24-bit", so "8- or 24-bit"; {24} alone gives "24-bit".
    std::string text;
    size_t i = 0;
    for (int bits : depths) {
        if (i > 0) text += i + 1 == depths.size() ? " or " : ", ";
        text += std::to_string(bits) + (i + 1 == depths.size() ? "-bit" : "-");
        ++i;
    }
    return text;
}

}  // namespace

// A silent operation traces nothing, and a fixed line is traced as it stands in place of the name
// and reason. In every case the result is true, so a caller's `bad && Refuse(...)` is true exactly
// when `bad` is.
bool Refuse(const Operation& operation, const char* reasonFormat, ...) {
    if (operation.IsSilent()) return true;
    if (operation.FixedLine() != nullptr) {
        Trace(L"%ls", operation.FixedLine());
        return true;
    }
    // vsnprintf cuts a reason longer than 255 characters and still ends it with a terminator, so a
    // long name can only shorten the line.
    char reason[kReasonCapacity];
    va_list arguments;
    va_start(arguments, reasonFormat);
    std::vsnprintf(reason, sizeof reason, reasonFormat, arguments);
    va_end(arguments);
    Trace(L"%ls: refused, %s\n", operation.Name(), reason);
    return true;
}

// The || skips Refuse while the rule holds; when it fails, Refuse returns true, so the negation
// makes the result false after one line is traced.
bool Require(const Operation& operation, bool holds, const char* reason) {
    return holds || !Refuse(operation, "%s", reason);
}

bool RequireNotEmpty(const Operation& operation, const char* name, const CImage& image) {
    return !IsEmptyImage(image) || !Refuse(operation, "%s is empty", name);
}

bool RequireBitCount(const Operation& operation, const char* name, const CImage& image,
                     std::initializer_list<int> depths) {
    // An empty image passes when its bit count is listed; RequireDepth adds the emptiness check.
    for (int bits : depths)
        if (image.GetBitCount() == bits) return true;
    return !Refuse(operation, "%s is %d-bit, not %s", name, image.GetBitCount(), DepthsText(depths).c_str());
}

bool RequireDepth(const Operation& operation, const char* name, const CImage& image,
                  std::initializer_list<int> depths) {
    // Emptiness is checked first, so an empty image is refused as "is empty" rather than for its
    // depth, and only one line is traced.
    return RequireNotEmpty(operation, name, image) && RequireBitCount(operation, name, image, depths);
}

bool RequireSameSize(const Operation& operation, const char* nameA, const CImage& a, const char* nameB,
                     const CImage& b) {
    // The reason names b before a, so the second image named at the call site is the one reported
    // first.
    return SameSize(a, b) || !Refuse(operation, "%s is %dx%d, %s is %dx%d", nameB, b.GetWidth(), b.GetHeight(), nameA,
                                     a.GetWidth(), a.GetHeight());
}

bool RequireSameDepth(const Operation& operation, const char* nameA, const CImage& a, const char* nameB,
                      const CImage& b) {
    return a.GetBitCount() == b.GetBitCount() ||
           !Refuse(operation, "%s is %d-bit, %s is %d-bit", nameB, b.GetBitCount(), nameA, a.GetBitCount());
}

bool RequireSameGeometry(const Operation& operation, const char* nameA, const CImage& a, const char* nameB,
                         const CImage& b) {
    // The && stops at the first failing rule, so a mismatch in both size and depth traces only the
    // size line.
    return RequireSameSize(operation, nameA, a, nameB, b) && RequireSameDepth(operation, nameA, a, nameB, b);
}

bool RequireGeometry(const Operation& operation, const char* name, const CImage& image, int width, int height,
                     int bits) {
    if (HasGeometry(image, width, height, bits)) return true;
    return !Refuse(operation, "%s is %dx%d %d-bit, not %dx%d %d-bit", name, image.GetWidth(), image.GetHeight(),
                   image.GetBitCount(), width, height, bits);
}

bool RequireDistinct(const Operation& operation, const char* name, const CImage& output,
                     std::initializer_list<const CImage*> inputs) {
    // Compares objects by address: two distinct CImage objects are never caught here.
    return !IsOneOf(output, inputs) || !Refuse(operation, "%s is also an input", name);
}

bool RequireDistinct(const Operation& operation, const char* nameA, const CImage& a, const char* nameB,
                     const CImage& b) {
    return &a != &b || !Refuse(operation, "%s and %s are one image", nameA, nameB);
}

bool RequireOneGeometry(const Operation& operation, int bits, const NamedImage* images, size_t count) {
    for (size_t i = 0; i < count; ++i) {
        const NamedImage& image = images[i];
        if (!RequireDepth(operation, image.name, *image.image, {bits})) return false;
        // Image 0 is compared with itself and always passes. Each later image is measured against
        // it, the first failure ends the walk with one traced line, and a count of 0 returns true.
        if (!RequireSameSize(operation, images[0].name, *images[0].image, image.name, *image.image)) return false;
    }
    return true;
}

}  // namespace varnoth
