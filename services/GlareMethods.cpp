/*
 * Holds the two tables of glare removal methods by name and runs a chosen method so that the host
 * can tell a refusal from a result. Lookup goes through FindMethod and MethodNames, shared by both
 * tables. The Run functions wrap each library call in an imagelib::TraceCapture and return the
 * traced reason, empty when the method did its work. A report is served only by the method named
 * kReportingMethod, through the report-taking overloads of the robust compositions; every other
 * method goes through its table entry's run or takeShot function.
 */
#include "services/GlareMethods.h"

#include <cstdint>
#include <cstring>
#include <utility>

#include "holograms/RobustComposite.h"
#include "holograms/TwoShotGlare.h"
#include "imagelib/Trace.h"

namespace {

// Linear search by exact, case-sensitive name; the first match wins, and an unknown name gives
// nullptr.
template <class Method>
const Method* FindMethod(const std::vector<Method>& methods, const std::string& name) {
    for (const Method& m : methods)
        if (name == m.name) return &m;
    return nullptr;
}

// Joins the names with '|' in table order, e.g. "pyramid|pyramid3|steps|hsv|brightness|robust" for
// the four-shot table.
template <class Method>
std::string MethodNames(const std::vector<Method>& methods) {
    std::string names;
    for (const Method& m : methods) {
        if (!names.empty()) names += '|';
        names += m.name;
    }
    return names;
}

template <class Method>
const Method& RequireMethod(const std::vector<Method>& methods, const std::string& name, Front front,
                            const std::string& keyword) {
    if (const Method* method = FindMethod(methods, name)) return *method;
    throw Refusal("unknown " + ArgumentName(front, keyword) + " '" + name + "' (use " + MethodNames(methods) + ")");
}

// The message starts with `asked`, then the method argument set to kReportingMethod, then the name
// that was given and why it cannot report.
template <class Method>
void RequireReporting(const Method& method, const std::string& asked, Front front) {
    if (MakesCaptureReport(method)) return;
    throw Refusal(asked + " " + ArgumentWithValue(front, "method", kReportingMethod) + " (got '" + method.name +
                  "': it keeps no record of what it could not recover)");
}

}  // namespace

const std::vector<FourImageMethod>& FourImageMethods() {
    // A function-local static: built once on the first call, even when several threads make that
    // call at once, and returned by reference, so the pointers FindFourImageMethod hands out stay
    // valid for the rest of the program.
    static const std::vector<FourImageMethod> methods = {
        {"pyramid", "choose or synthesise each detail pixel by brightness, saturation and detail strength",
         [](CHologramsRemove& r, const CImage* const s[4], CImage& out) {
             r.HologramsRemove4Img(*s[0], *s[1], *s[2], *s[3], out);
         }},
        {"pyramid3", "take the weakest detail among the candidates below brightness 250",
         [](CHologramsRemove& r, const CImage* const s[4], CImage& out) {
             r.HologramsRemove4Img3(*s[0], *s[1], *s[2], *s[3], out);
         }},
        {"steps", "the pyramid rules fed one shot per call, deciding from running per-pixel statistics",
         [](CHologramsRemove& r, const CImage* const s[4], CImage& out) {
             r.HologramsRemove4ImgStepsAtOnce(*s[0], *s[1], *s[2], *s[3], out);
         },
         [](CHologramsRemove& r, CImage&& shot, uint16_t step, CImage& out) {
             // This second function fills takeShot; "steps" is the only entry of this table with
             // one, so only it takes the one-shot path of RunFourImageMethodOnShotsRead.
             r.HologramsRemove4ImgInSteps(std::move(shot), step, out);
         }},
        {"hsv", "lowest saturation among the unsaturated shots, hue and value of a chosen one, per pyramid level",
         [](CHologramsRemove& r, const CImage* const s[4], CImage& out) {
             r.HologramsRemove4Img4(*s[0], *s[1], *s[2], *s[3], out);
         }},
        {"brightness", "one raster pass: rebuild from the smoothest gradients, then the shot of closest colour",
         [](CHologramsRemove& r, const CImage* const s[4], CImage& out) {
             r.HologramsRemove4Img2(*s[0], *s[1], *s[2], *s[3], out);
         }},
        {"robust",
         "per pixel, the average of the shots that neither clip nor shine above the darkest one, after "
         "registering the shots to the first and levelling each shot's fitted illumination",
         [](CHologramsRemove&, const CImage* const s[4], CImage& out) {
             // This entry ignores the remover; RunFourImageMethod calls the same composition with
             // the report overload when a report is asked for.
             ComposeGlareFreeFour(*s[0], *s[1], *s[2], *s[3], out);
         }},
    };
    return methods;
}

const std::vector<TwoImageMethod>& TwoImageMethods() {
    static const std::vector<TwoImageMethod> methods = {
        {"detect",
         "detect glare on the shots downscaled by 3, repair the shot with less glare at full resolution from the "
         "other shot's local detail",
         [](CHologramsRemove& r, CImage& a, CImage& b, int top, int bottom) {
             // The third output argument is not part of this table's contract and is discarded
             // when the lambda returns.
             CImage unused;
             r.HologramsSeperation(a, b, unused, top, bottom);
         }},
        {"pyramid", "per pixel of a 7-level Laplacian pyramid, the detail of the shot whose largest channel is lower",
         [](CHologramsRemove& r, CImage& a, CImage& b, int top, int bottom) {
             CImage unused;
             r.HologramsSeperation2(a, b, unused, top, bottom);
         }},
        {"grow", "grow glare regions from colour seeds in shot 2 and repair them from shot 1's local detail",
         [](CHologramsRemove& r, CImage& a, CImage& b, int top, int bottom) {
             CImage unused;
             r.HologramsSeperation3(a, b, unused, top, bottom);
         }},
        {"votes",
         "neighbourhood-vote detector on the shots downscaled by 3 (averages over 45, radius 8 and 16 rings of "
         "growth per 200 downscaled pixels of width); the shot with the lower detect score is repaired: its vote "
         "mask loses specks under 3 pixels and grows, each blob gets a linear colour transfer from the other shot "
         "fitted on its rim and is painted over at full resolution",
         RepairGlareByVotes},
        {"robust",
         "per pixel, after each shot's white reflection (measured per block against the other shot) is taken "
         "out, the darker shot where the two disagree beyond noise and fitted illumination, their average where "
         "they agree; where both clip, their own white, or a smooth fill where their glare lobes overlap; works on "
         "the whole shots (the rows are not used)",
         [](CHologramsRemove&, CImage& a, CImage& b, int, int) {
             CImage result;
             // On failure `a` keeps its pixels, matching the rule that an untouched output is a
             // refusal.
             if (ComposeGlareFreeTwo(a, b, result)) a = std::move(result);
         }},
    };
    return methods;
}

const FourImageMethod* FindFourImageMethod(const std::string& name) { return FindMethod(FourImageMethods(), name); }
const TwoImageMethod* FindTwoImageMethod(const std::string& name) { return FindMethod(TwoImageMethods(), name); }
std::string FourImageMethodNames() { return MethodNames(FourImageMethods()); }
std::string TwoImageMethodNames() { return MethodNames(TwoImageMethods()); }

const FourImageMethod& RequireFourImageMethod(const std::string& name, Front front, const std::string& keyword) {
    return RequireMethod(FourImageMethods(), name, front, keyword);
}
const TwoImageMethod& RequireTwoImageMethod(const std::string& name, Front front, const std::string& keyword) {
    return RequireMethod(TwoImageMethods(), name, front, keyword);
}

namespace {

// Different width, height or depth is never the same; otherwise each row's pixel bytes are
// compared from GetPtrXY(0, y), e.g. 30 bytes for a 10-pixel 24-bit row.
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
std::string TracedRefusal(const imagelib::TraceCapture& capture, const char* method) {
    // When the library refused without tracing a reason, the fallback reads "NAME: no result for
    // these shots".
    const std::string reason = RefusalReason(capture.Lines());
    return reason.empty() ? std::string(method) + ": no result for these shots" : reason;
}

// Runs `compose`; a result it leaves empty is a refusal, told by the library's traced reason.
template <class Compose>
std::string RefusalOf(const char* method, const CImage& result, Compose compose) {
    // The capture exists before compose runs and until its lines are read, so it holds what the
    // call traced; a result left non-empty returns "" even when sub-steps traced refusals.
    imagelib::TraceCapture capture;
    compose();
    return result.IsEmpty() ? TracedRefusal(capture, method) : std::string();
}

// Runs `compose`, a call that writes no result (a step before the last): the reason it traced,
// if any, is its refusal.
template <class Compose>
std::string TracedRefusalOf(Compose compose) {
    // Used for steps 0 to 2 of a one-shot method, which leave the result unwritten, so only a
    // traced reason can mark their refusal.
    imagelib::TraceCapture capture;
    compose();
    return RefusalReason(capture.Lines());
}

}  // namespace

// Matched by name against kReportingMethod, so in each table only the "robust" entry qualifies.
bool MakesCaptureReport(const FourImageMethod& method) { return std::strcmp(method.name, kReportingMethod) == 0; }
bool MakesCaptureReport(const TwoImageMethod& method) { return std::strcmp(method.name, kReportingMethod) == 0; }

void RequireReportingMethod(const FourImageMethod& method, const std::string& asked, Front front) {
    RequireReporting(method, asked, front);
}
void RequireReportingMethod(const TwoImageMethod& method, const std::string& asked, Front front) {
    RequireReporting(method, asked, front);
}

std::string RunFourImageMethod(const FourImageMethod& method, const CImage* const shots[4], CImage& result,
                               CaptureReport* report, CHologramsRemove* remover) {
    // The robust composition is called here directly with the report instead of through the table;
    // its false return is the refusal, and the reason comes from the trace captured around it.
    if (report) {
        if (!MakesCaptureReport(method)) return NoReportReason(method.name);
        imagelib::TraceCapture capture;
        return ComposeGlareFreeFour(*shots[0], *shots[1], *shots[2], *shots[3], result, *report)
                   ? std::string()
                   : TracedRefusal(capture, method.name);
    }
    // A local remover exists even when the caller lends one, but then only the lent one is used;
    // the local one lives for this call only.
    CHologramsRemove ownRemover;
    return RefusalOf(method.name, result, [&] { method.run(remover ? *remover : ownRemover, shots, result); });
}

std::string RunFourImageMethodOnShotsRead(const FourImageMethod& method, const ShotReader& read, CImage shots[4],
                                          CImage& result, CaptureReport* report, CHologramsRemove* remover) {
    // All four shots are read first when the method cannot take one shot a call, or when a report
    // is wanted, since the report path runs the composition on all four at once.
    if (method.takeShot == nullptr || report != nullptr) {
        for (int i = 0; i < 4; ++i) read(i, shots[i]);
        const CImage* const order[4] = {&shots[0], &shots[1], &shots[2], &shots[3]};
        return RunFourImageMethod(method, order, result, report, remover);
    }
    CHologramsRemove ownRemover;
    CHologramsRemove& used = remover ? *remover : ownRemover;
    std::string refusal;
    // Steps 0 to 2 are judged by their trace alone; step 3 writes `result`, so it is judged as
    // RunFourImageMethod judges a whole run, by whether `result` is still empty.
    for (uint16_t i = 0; i < 4; ++i) {
        read(i, shots[0]);
        // After a refused step the set is still read to its end (each shot once, in order, as
        // the caller's reader expects), but no shot is handed over: the later steps would only
        // be refused as out of order, and the first refusal is the reason, as with shots lent.
        if (!refusal.empty()) continue;
        // The shot is moved into the method, which leaves shots[0] holding a buffer of its size,
        // so the next read into shots[0] can reuse it.
        const auto step = [&] { method.takeShot(used, std::move(shots[0]), i, result); };
        refusal = i < 3 ? TracedRefusalOf(step) : RefusalOf(method.name, result, step);
    }
    return refusal;
}

std::string RunTwoImageMethod(const TwoImageMethod& method, CImage& image1, CImage& image2, int top, int bottom,
                              CaptureReport* report) {
    // A report asked of a non-reporting method is refused before any work; the robust method then
    // runs its composition directly, with or without the report.
    if (report && !MakesCaptureReport(method)) return NoReportReason(method.name);
    if (MakesCaptureReport(method)) {
        // Composes the whole shots, as the robust entry of the method table does, and takes its
        // answer: identical shots come back unchanged, which is no refusal.
        imagelib::TraceCapture capture;
        CImage result;
        const bool composed =
            report ? ComposeGlareFreeTwo(image1, image2, result, *report) : ComposeGlareFreeTwo(image1, image2, result);
        if (!composed) return TracedRefusal(capture, method.name);
        image1 = std::move(result);
        return {};
    }
    // image1 is kept as it was so that a traced refusal counts only when image1 comes back pixel
    // for pixel unchanged; sub-steps may trace refusals and still change image1, and then the
    // result stands.
    const CImage before = image1;
    CHologramsRemove remover;
    imagelib::TraceCapture capture;
    method.run(remover, image1, image2, top, bottom);
    const std::string reason = RefusalReason(capture.Lines());
    // Reason "x" with image1 unchanged returns "x"; reason "x" with image1 changed returns ""; no
    // traced reason returns "" whatever happened to image1.
    return !reason.empty() && SamePixels(image1, before) ? reason : std::string();
}
