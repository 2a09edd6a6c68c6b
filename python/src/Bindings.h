#pragma once

#include <pybind11/pybind11.h>

// Each family of library services registers its functions on the module.
namespace varnoth_py {

void RegisterHologramBindings(pybind11::module_& module);  // holo4, holo2, glare_scores, edges
void RegisterPyramidBindings(pybind11::module_& module);   // fuse, stitch
void RegisterChannelBindings(pybind11::module_& module);   // ir, match_channels
void RegisterGeometryBindings(pybind11::module_& module);  // warp_affine, warp_radial, seam, hills
void RegisterCodingBindings(pybind11::module_& module);    // correlate, huffman
void RegisterFrameBindings(pybind11::module_& module);     // add, subtract, stretch, insert
void RegisterFileBindings(pybind11::module_& module);      // read_image, write_image, find_capture_sets, threads

}  // namespace varnoth_py
