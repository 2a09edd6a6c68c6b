#pragma once

#include <string>
#include <vector>

#include "imagelib/CImage.h"

// What the tool and the Python module print of a Huffman table, written once.

// Frequencies of every pixel byte (all three bytes of a colour pixel; row padding left out).
std::vector<int> PixelByteHistogram(const CImage& image);

// Length of a code word: the code holds its bits below a leading 1 marker bit.
int CodeLength(unsigned code);

// The code word as '0' and '1' characters, first bit first; empty for the lone symbol's code.
std::string CodeWord(unsigned code);
