#pragma once

#include <string>

#include "imagelib/CImage.h"
#include "varnoth/FourImageMethods.h"
#include "varnoth/TwoImageMethods.h"

// The glare methods run for a host that must tell a refusal apart from a result (the batch
// command, the Python module): each returns the library's reason for refusing, empty when the
// method did its work. The library refuses by leaving its output alone and writing a trace line;
// the calls' own sub-steps may trace refusals too and carry on, so only an untouched output
// counts as a refusal.

// Composes `result` from the shots top, bottom, left, right.
std::string RunFourImageMethod(const FourImageMethod& method, const CImage* const shots[4], CImage& result);

// Separates the glare of two aligned 24-bit shots over the rows [top, bottom); the result is
// left in image1 (image2 may change too).
std::string RunTwoImageMethod(const TwoImageMethod& method, CImage& image1, CImage& image2, int top, int bottom);
