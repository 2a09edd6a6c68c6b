/*
 * Builds the mismatch message of RequireSameShape in each front end's style: file names with width
 * x height and bit depth for the tool, numpy order with a closing rule for Python.
 */
#include "services/ImageShapes.h"

namespace {

// For 640 wide, 480 high and 3 channels, Python gives "480 x 640 x 3" and the tool "640x480
// 24-bit"; any channel count other than 3 drops the " x 3" in Python.
std::string Describe(Front front, const ImageShape& shape) {
    if (front == Front::Python)
        return std::to_string(shape.height) + " x " + std::to_string(shape.width) + (shape.channels == 3 ? " x 3" : "");
    return std::to_string(shape.width) + "x" + std::to_string(shape.height) + " " + std::to_string(8 * shape.channels) +
           "-bit";
}

}  // namespace

void RequireSameShape(Front front, const ImageShape& a, const ImageShape& b, bool anyDepth) {
    if (a.width == b.width && a.height == b.height && (anyDepth || a.channels == b.channels)) return;
    // `b` is named first, as the image at fault: the tool prints "b.png: is 640x480 24-bit, but
    // a.png is ...".
    const std::string separator = front == Front::Tool ? ": is " : " is ";
    std::string text = b.name + separator + Describe(front, b) + ", but " + a.name + " is " + Describe(front, a);
    if (front == Front::Python) text += anyDepth ? " (they must have one size)" : " (they must have one shape)";
    throw Refusal(text);
}
