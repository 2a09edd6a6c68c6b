#pragma once

#include <string>
#include <vector>

#include "imagelib/CImage.h"

// The Huffman table as the tool prints it and the Python module returns it, built once.

// Frequencies of every pixel byte (all three bytes of a colour pixel; row padding left out).
std::vector<int> PixelByteHistogram(const CImage& image);

// Length of a code word: the code holds its bits below a leading 1 marker bit.
int CodeLength(unsigned code);

// The code word as '0' and '1' characters, first bit first; empty for the lone symbol's code.
std::string CodeWord(unsigned code);

// A code word lives in the 32 bits of SHuffmanCode::code below its marker bit.
constexpr int kMaxCodeLength = 31;

// One symbol that occurs (a frequency of at least 1), with its code.
struct HuffmanRow {
    int symbol;
    int count;
    int length;
    std::string code;
};

// The codes of a histogram of one frequency per symbol; a Refusal when it is empty or the tree
// cannot be built (deeper than kMaxCodeLength levels, or a total frequency beyond an int).
std::vector<HuffmanRow> BuildHuffmanTable(const std::vector<int>& frequencies);
