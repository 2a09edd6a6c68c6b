#pragma once

#include <string>

#include "services/Refusal.h"

// What the front ends share about the images they are given: the one rule for images that must
// match, and the one grey value of a colour pixel.

// An image's size and channels as a message names it: the tool reads files ("a.png is 640x480
// 24-bit"), Python holds arrays ("a is 480 x 640 x 3", numpy's order).
struct ImageShape {
    std::string name;
    int width = 0, height = 0, channels = 0;
};

// Throws Refusal unless `b` has `a`'s width and height, and its channels too unless `anyDepth`.
void RequireSameShape(Front front, const ImageShape& a, const ImageShape& b, bool anyDepth = false);

// The grey value of a colour pixel: luma with weights 0.114, 0.587 and 0.299 for blue, green and
// red in 8-bit fixed point (29 + 150 + 77 = 256), rounded.
inline unsigned char LumaOf(unsigned char blue, unsigned char green, unsigned char red) {
    return static_cast<unsigned char>((29 * blue + 150 * green + 77 * red + 128) >> 8);
}
