#include "varnoth/MethodCalls.h"

#include <cstring>
#include <utility>

#include "holograms/RobustComposite.h"
#include "imagelib/Trace.h"
#include "varnoth/CaptureSets.h"

namespace {

bool SamePixels(const CImage& a, const CImage& b) {
    if (a.GetWidth() != b.GetWidth() || a.GetHeight() != b.GetHeight() || a.GetBitCount() != b.GetBitCount())
        return false;
    const size_t rowBytes = static_cast<size_t>(a.GetWidth()) * static_cast<size_t>(a.GetBitCount() / 8);
    for (int y = 0; y < a.GetHeight(); ++y)
        if (std::memcmp(a.GetPtrXY(0, y), b.GetPtrXY(0, y), rowBytes) != 0) return false;
    return true;
}

std::string NoReportReason(const char* method) {
    return std::string("the ") + method + " method makes no capture report (only " + kReportingMethod + " does)";
}

// A refused call's reason from its trace, or a fallback naming the method.
std::string Refusal(const imagelib::TraceCapture& capture, const char* method) {
    const std::string reason = RefusalReason(capture.Lines());
    return reason.empty() ? std::string(method) + ": no result for these shots" : reason;
}

}  // namespace

bool MakesCaptureReport(const FourImageMethod& method) { return std::strcmp(method.name, kReportingMethod) == 0; }
bool MakesCaptureReport(const TwoImageMethod& method) { return std::strcmp(method.name, kReportingMethod) == 0; }

std::string RunFourImageMethod(const FourImageMethod& method, const CImage* const shots[4], CImage& result,
                               CaptureReport* report) {
    if (report) {
        if (!MakesCaptureReport(method)) return NoReportReason(method.name);
        imagelib::TraceCapture capture;
        return ComposeGlareFreeFour(*shots[0], *shots[1], *shots[2], *shots[3], result, *report)
                   ? std::string()
                   : Refusal(capture, method.name);
    }
    CHologramsRemove remover;
    imagelib::TraceCapture capture;
    method.run(remover, shots, result);
    return result.IsEmpty() ? Refusal(capture, method.name) : std::string();
}

std::string RunTwoImageMethod(const TwoImageMethod& method, CImage& image1, CImage& image2, int top, int bottom,
                              CaptureReport* report) {
    if (report && !MakesCaptureReport(method)) return NoReportReason(method.name);
    if (MakesCaptureReport(method)) {
        // Composes the whole shots, as the robust entry of the method table does, and takes its
        // answer: identical shots come back unchanged, which is no refusal.
        imagelib::TraceCapture capture;
        CImage result;
        const bool composed =
            report ? ComposeGlareFreeTwo(image1, image2, result, *report) : ComposeGlareFreeTwo(image1, image2, result);
        if (!composed) return Refusal(capture, method.name);
        image1 = std::move(result);
        return {};
    }
    const CImage before = image1;
    CHologramsRemove remover;
    imagelib::TraceCapture capture;
    method.run(remover, image1, image2, top, bottom);
    const std::string reason = RefusalReason(capture.Lines());
    return !reason.empty() && SamePixels(image1, before) ? reason : std::string();
}
