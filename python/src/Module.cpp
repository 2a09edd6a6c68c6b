// varnoth: the library for Python, on numpy arrays as OpenCV-Python holds them.
#include <pybind11/pybind11.h>

#include "Bindings.h"
#include "services/ProcessMemory.h"

PYBIND11_MODULE(_varnoth, module) {
    HoldLargeBlocksOutOfTheHeap();
    module.doc() =
        "Image processing for multi-shot document scans, on numpy arrays as OpenCV-Python holds them:\n"
        "H x W x 3 uint8 in B, G, R order, or H x W uint8 grey. Results are new arrays showing the library's\n"
        "images (rows bottom-up, a negative row stride), which later calls read without a copy. Every call\n"
        "releases the GIL; a refusal of the library raises ValueError with its reason.";
    // Each docstring starts with its own signature, in Python's terms (None, tuples) rather than C++ types.
    pybind11::options options;
    options.disable_function_signatures();
    varnoth_py::RegisterHologramBindings(module);
    varnoth_py::RegisterPyramidBindings(module);
    varnoth_py::RegisterChannelBindings(module);
    varnoth_py::RegisterGeometryBindings(module);
    varnoth_py::RegisterCodingBindings(module);
    varnoth_py::RegisterFrameBindings(module);
    varnoth_py::RegisterFileBindings(module);
}
