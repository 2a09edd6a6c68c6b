#pragma once

// The size rule behind every pyramid of a fixed depth: the glare methods, the two-shot
// separation and the fusion ask it before building levels.
namespace varnoth::pyramid {

// True when a width x height image keeps at least 3 x 3 pixels on every level that is
// reduced into a coarser one, so that a pyramid of `levels` levels is fully built.
bool ReducibleToLevels(int width, int height, int levels);

}  // namespace varnoth::pyramid
