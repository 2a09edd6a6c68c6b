#pragma once

#include "imagelib/CImage.h"

// What anyone could do in a few lines with the same shots: the yardsticks the glare removal
// methods are compared with. The shots are 24-bit and of one size (2 to 4 of them).
namespace scene {

// Per channel, the smallest value of the shots.
CImage PerChannelMinimum(const CImage* const shots[], int count);

// Per channel, the median of the shots (the rounded mean of the middle two for an even count).
CImage PerChannelMedian(const CImage* const shots[], int count);

// Per channel, the image whose gradient is the per-pixel median of the shots' gradients
// (reflections move with the light, print does not), solved as a Poisson equation with
// mirrored edges by discrete cosine transforms; its mean is the median image's.
CImage MedianGradientPoisson(const CImage* const shots[], int count);

}  // namespace scene
