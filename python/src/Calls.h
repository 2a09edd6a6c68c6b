#pragma once

#include <pybind11/pybind11.h>

#include <utility>

#include "imagelib/Trace.h"
#include "services/Refusal.h"

namespace varnoth_py {

namespace py = pybind11;

// Runs `call` with the GIL released, so Python threads run library calls in parallel.
template <class Call>
decltype(auto) WithoutGil(Call&& call) {
    py::gil_scoped_release release;
    return std::forward<Call>(call)();
}

}  // namespace varnoth_py
