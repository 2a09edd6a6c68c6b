/*
 * Holds a fixed table of six named four-shot composition methods. Each entry pairs a name and help
 * text with a function that takes the shots as an array ordered top, bottom, left, right and
 * writes one result image. Five entries forward to CHologramsRemove members. The robust entry
 * ignores the remover and calls ComposeGlareFreeFour. Lookup by exact name and the '|'-joined name
 * list both walk this table in its declared order.
 */
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "holograms/HologramsRemove.h"
#include "holograms/RobustComposite.h"
#include "imagelib/CImage.h"

// The four-image glare removal methods the tool and the demo offer, by name.
struct FourImageMethod {
    // name is matched exactly by FindFourImageMethod and joined into FourImageMethodNames;
    // description is appended to the holo4 help text.
    const char* name;
    const char* description;
    // shots in the order top, bottom, left, right
    void (*run)(CHologramsRemove& remover, const CImage* const shots[4], CImage& result);
};

inline const std::vector<FourImageMethod>& FourImageMethods() {
    // A function-local static built once on first use, so the returned reference and the pointers
    // FindFourImageMethod hands out stay valid for the rest of the program.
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
             // The same remover and output go to each of the four calls, with step 0 to 3 matching
             // the shot order, so whatever the calls accumulate carries over from one step to the
             // next.
             for (uint16_t step = 0; step < 4; ++step) r.HologramsRemove4ImgInSteps(*s[step], step, out);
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
             ComposeGlareFreeFour(*s[0], *s[1], *s[2], *s[3], out);
         }},
    };
    return methods;
}

// Linear, case-sensitive search returning the table entry's address; "Pyramid" or an empty name
// finds nothing and gives null.
inline const FourImageMethod* FindFourImageMethod(const std::string& name) {
    for (const FourImageMethod& m : FourImageMethods())
        if (name == m.name) return &m;
    return nullptr;
}

// Yields "pyramid|pyramid3|steps|hsv|brightness|robust": a '|' is added before every name except
// the first, while the string is still empty.
inline std::string FourImageMethodNames() {
    std::string names;
    for (const FourImageMethod& m : FourImageMethods()) {
        if (!names.empty()) names += '|';
        names += m.name;
    }
    return names;
}
