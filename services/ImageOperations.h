#pragma once

#include <string>
#include <vector>

#include "channels/CheatIR.h"
#include "imagelib/CImage.h"
#include "imagelib/Types.h"
#include "services/Refusal.h"

// insert, ir and match-channels for the tool and the Python module, with their refusals.

// `source` copied into `target` with its top-left pixel at `at`, only where `mask` (of the
// source's geometry) is 0 when given; refuses a source that does not fit.
void InsertInto(NamedImage source, CImage& target, const std::string& targetName, CPoint at, const CImage* mask);

// The colour planes 0 = red, 1 = green, 2 = blue: three grey images of one size.
// The synthetic infrared picture of the planes.
CImage MakeInfrared(CImage planes[3]);
// How planes 0 and 2 line up with plane 1, per dark stroke segment of plane 1.
std::vector<SSegmentGrades> MatchPlanes(CImage planes[3]);
