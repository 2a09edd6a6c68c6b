#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "holograms/CaptureReport.h"
#include "holograms/HologramsRemove.h"
#include "imagelib/CImage.h"
#include "services/Refusal.h"

// The glare removal methods the tool, the batch, the demo, the benchmarks and the Python module
// offer, by name: one table for four shots and one for two, each entry with its description
// (the help text of both front ends) and its call into the library.

// Shots in the order top, bottom, left, right.
struct FourImageMethod {
    const char* name;
    const char* description;
    void (*run)(CHologramsRemove& remover, const CImage* const shots[4], CImage& result);
    // Only a method that takes one shot a call: shot `index` handed over, the method working in
    // its pixels. The shot is left holding a buffer of its size to read the next shot into, or
    // as it was.
    void (*takeShot)(CHologramsRemove& remover, CImage&& shot, uint16_t index, CImage& result) = nullptr;
};

// Two aligned 24-bit shots of one size and the document rows [top, bottom); the glare-free
// result is left in image 1 (image 2 may change too).
struct TwoImageMethod {
    const char* name;
    const char* description;
    void (*run)(CHologramsRemove& remover, CImage& image1, CImage& image2, int top, int bottom);
};

const std::vector<FourImageMethod>& FourImageMethods();
const std::vector<TwoImageMethod>& TwoImageMethods();
const FourImageMethod* FindFourImageMethod(const std::string& name);
const TwoImageMethod* FindTwoImageMethod(const std::string& name);
// The names joined by '|', for help texts and messages.
std::string FourImageMethodNames();
std::string TwoImageMethodNames();

// The method called `name`, or a Refusal naming the argument `keyword` and the methods there are
// ("unknown --method 'x' (use pyramid|...)").
const FourImageMethod& RequireFourImageMethod(const std::string& name, Front front,
                                              const std::string& keyword = "method");
const TwoImageMethod& RequireTwoImageMethod(const std::string& name, Front front,
                                            const std::string& keyword = "method");

// The methods that report what they could not recover: the robust compositions, which know per
// pixel which shots clipped or shone; the others pick pixels without such a record.
constexpr const char* kReportingMethod = "robust";
bool MakesCaptureReport(const FourImageMethod& method);
bool MakesCaptureReport(const TwoImageMethod& method);
// A Refusal when a report is asked for of a method that makes none; `asked` says so with its
// verb ("--report and --mask need", "report=True needs").
void RequireReportingMethod(const FourImageMethod& method, const std::string& asked, Front front);
void RequireReportingMethod(const TwoImageMethod& method, const std::string& asked, Front front);

// The glare methods run for a host that must tell a refusal apart from a result: each returns
// the library's reason for refusing, empty when the method did its work. The library refuses by
// leaving its output alone and writing a trace line; the calls' own sub-steps may trace refusals
// too and carry on, so only an untouched output counts as a refusal.
//
// With a `report`, the method also fills it (CaptureReport: what it could not recover; set
// report->wantMasks first for the masks); only the methods for which MakesCaptureReport holds
// can, the others are refused with a reason naming them.
//
// A `remover` kept by the caller from one four-shot call to the next keeps its pyramids and
// work buffers, so a run of shots of one size (a batch worker's sets) allocates them once;
// without one, each call makes and frees its own.

// Composes `result` from the shots top, bottom, left, right.
std::string RunFourImageMethod(const FourImageMethod& method, const CImage* const shots[4], CImage& result,
                               CaptureReport* report = nullptr, CHologramsRemove* remover = nullptr);

// Reads shot `index` (top, bottom, left, right) into `shot`, reusing its buffer where it can;
// throws when it cannot.
using ShotReader = std::function<void(int index, CImage& shot)>;

// RunFourImageMethod on shots its caller gives up, read by `read` into `shots` (whose buffers
// the caller may keep from one call to the next; their pixels are unspecified afterwards). A
// method that takes one shot a call has each read into shots[0] just before its step and works
// in its pixels, so no shot is held beside the pyramid the method made of it; the others have
// all four read first.
std::string RunFourImageMethodOnShotsRead(const FourImageMethod& method, const ShotReader& read, CImage shots[4],
                                          CImage& result, CaptureReport* report = nullptr,
                                          CHologramsRemove* remover = nullptr);

// Separates the glare of two aligned 24-bit shots over the rows [top, bottom); the result is
// left in image1 (image2 may change too).
std::string RunTwoImageMethod(const TwoImageMethod& method, CImage& image1, CImage& image2, int top, int bottom,
                              CaptureReport* report = nullptr);
