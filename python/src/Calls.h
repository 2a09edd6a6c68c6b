#pragma once

#include <pybind11/pybind11.h>

#include <stdexcept>
#include <string>
#include <utility>

#include "imagelib/Trace.h"
#include "varnoth/CaptureSets.h"

namespace varnoth_py {

namespace py = pybind11;

// Runs `call` with the GIL released, so Python threads run library calls in parallel.
template <class Call>
decltype(auto) WithoutGil(Call&& call) {
    py::gil_scoped_release release;
    return std::forward<Call>(call)();
}

// A library refusal as Python sees it: a ValueError with the reason the call traced, or
// `fallback` when it traced none. std::invalid_argument becomes ValueError on the way out and
// may be thrown without the GIL.
[[noreturn]] inline void Refuse(const imagelib::TraceCapture& capture, const std::string& fallback) {
    const std::string reason = RefusalReason(capture.Lines());
    throw std::invalid_argument(reason.empty() ? fallback : reason);
}

}  // namespace varnoth_py
