#pragma once

#include <stdexcept>
#include <string>
#include <vector>

#include "imagelib/CImage.h"
#include "imagelib/Trace.h"

// Bad input, or a call the library refused, with the message a user sees: the tool prints it as
// "varnoth: error: <message>" and exits with code 2, the Python module raises ValueError with it
// (pybind11 turns std::invalid_argument into ValueError, also when thrown without the GIL).
struct Refusal : std::invalid_argument {
    using std::invalid_argument::invalid_argument;
};

// An image with the name messages give it: a path in the tool, an argument name in Python.
struct NamedImage {
    const CImage& image;
    const std::string& name;
};

// How a front end spells an argument in its messages: the tool's option ("--top-left") or the
// Python keyword ("top_left"). Rules take the keyword in Python's spelling.
enum class Front { Tool, Python };
std::string ArgumentName(Front front, const std::string& keyword);
// An argument with a value, as the user writes it: "--method robust", "method='robust'".
std::string ArgumentWithValue(Front front, const std::string& keyword, const std::string& value);

// The reason a library call refused its work, from the trace lines it wrote: the last line
// that is not a report of a successful run (timings, pixel counts, skipped records); empty
// when there is none.
std::string RefusalReason(const std::vector<std::wstring>& traceLines);

// Throws Refusal with the reason the call traced into `capture`, or `fallback` when it traced none.
[[noreturn]] void RefuseFromTrace(const imagelib::TraceCapture& capture, const std::string& fallback);
