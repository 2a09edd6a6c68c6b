#pragma once

#include <string>

#include "holograms/CaptureReport.h"
#include "imagelib/CImage.h"
#include "varnoth/FourImageMethods.h"
#include "varnoth/TwoImageMethods.h"

// The glare methods run for a host that must tell a refusal apart from a result (the batch
// command, the Python module): each returns the library's reason for refusing, empty when the
// method did its work. The library refuses by leaving its output alone and writing a trace line;
// the calls' own sub-steps may trace refusals too and carry on, so only an untouched output
// counts as a refusal.

//
// With a `report`, the method also fills it (CaptureReport: what it could not recover; set
// report->wantMasks first for the masks); only the methods for which MakesCaptureReport holds
// can, the others are refused with a reason naming them.

// Composes `result` from the shots top, bottom, left, right.
std::string RunFourImageMethod(const FourImageMethod& method, const CImage* const shots[4], CImage& result,
                               CaptureReport* report = nullptr);

// Separates the glare of two aligned 24-bit shots over the rows [top, bottom); the result is
// left in image1 (image2 may change too).
std::string RunTwoImageMethod(const TwoImageMethod& method, CImage& image1, CImage& image2, int top, int bottom,
                              CaptureReport* report = nullptr);

// The methods that report what they could not recover: the robust compositions, which know per
// pixel which shots clipped or shone; the others pick pixels without such a record.
constexpr const char* kReportingMethod = "robust";
bool MakesCaptureReport(const FourImageMethod& method);
bool MakesCaptureReport(const TwoImageMethod& method);
