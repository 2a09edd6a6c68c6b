/*
 * Wraps the library's insertion, infrared and plane-matching calls, turning their false return
 * into a Refusal. For the two CCheatIR calls the reason is looked up in the trace captured around
 * the call, with the text passed to RefuseFromTrace for that call.
 */
#include "services/ImageOperations.h"

#include "frame/ImageArithmetic.h"

void InsertInto(NamedImage source, CImage& target, const std::string& targetName, CPoint at, const CImage* mask) {
    if (!InsertImage(source.image, target, at, mask))
        throw Refusal(source.name + ": does not fit into " + targetName +
                      " at that position (it must stay one pixel inside the right and bottom edges, with the same "
                      "depth)");
}

CImage MakeInfrared(CImage planes[3]) {
    CCheatIR cheat;
    imagelib::TraceCapture capture;
    // The capture must exist before CheatCreate runs for it to hold that call's trace lines.
    if (!cheat.CheatCreate(planes)) RefuseFromTrace(capture, "the planes cannot make a synthetic infrared picture");
    return CImage(cheat.GetCheat());
}

std::vector<SSegmentGrades> MatchPlanes(CImage planes[3]) {
    CCheatIR cheat;
    std::vector<SSegmentGrades> grades;
    imagelib::TraceCapture capture;
    if (!cheat.MatchChannels(planes, &grades)) RefuseFromTrace(capture, "the planes cannot be matched");
    return grades;
}
