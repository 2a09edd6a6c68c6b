/*
 * Runs a four- or two-shot method with trace output captured and turns the outcome into a string:
 * empty means success, anything else is the refusal reason. A four-shot run fails when the result
 * stays empty, falling back to a generic message if no reason was traced. A two-shot run fails
 * only when a reason was traced and image1 came back unchanged.
 */
#include "varnoth/MethodCalls.h"

#include <cstring>

#include "imagelib/Trace.h"
#include "varnoth/CaptureSets.h"

namespace {

// Requires the same size and depth, then compares only each row's pixel bytes, width times bytes
// per pixel, and nothing past them.
bool SamePixels(const CImage& a, const CImage& b) {
    if (a.GetWidth() != b.GetWidth() || a.GetHeight() != b.GetHeight() || a.GetBitCount() != b.GetBitCount())
        return false;
    const size_t rowBytes = static_cast<size_t>(a.GetWidth()) * static_cast<size_t>(a.GetBitCount() / 8);
    for (int y = 0; y < a.GetHeight(); ++y)
        if (std::memcmp(a.GetPtrXY(0, y), b.GetPtrXY(0, y), rowBytes) != 0) return false;
    return true;
}

}  // namespace

std::string RunFourImageMethod(const FourImageMethod& method, const CImage* const shots[4], CImage& result) {
    CHologramsRemove remover;
    imagelib::TraceCapture capture;
    method.run(remover, shots, result);
    if (!result.IsEmpty()) return {};
    const std::string reason = RefusalReason(capture.Lines());
    return reason.empty() ? std::string(method.name) + ": no result for these shots" : reason;
}

std::string RunTwoImageMethod(const TwoImageMethod& method, CImage& image1, CImage& image2, int top, int bottom) {
    // A full copy taken before the call, used afterwards to tell whether the method touched
    // image1.
    const CImage before = image1;
    CHologramsRemove remover;
    imagelib::TraceCapture capture;
    method.run(remover, image1, image2, top, bottom);
    const std::string reason = RefusalReason(capture.Lines());
    // A traced reason alone is not a refusal: if image1 changed, the run counts as done and the
    // reason is dropped.
    return !reason.empty() && SamePixels(image1, before) ? reason : std::string();
}
