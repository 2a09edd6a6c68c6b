/*
 * Builds the Huffman table from a byte histogram. PixelByteHistogram counts the pixel bytes,
 * CHuffman builds the codes, and BuildHuffmanTable turns each coded symbol into a row. Each row's
 * length and text come from the code's leading marker bit.
 */
#include "services/CodeWords.h"

#include "coding/Huffman.h"
#include "services/Refusal.h"

std::vector<int> PixelByteHistogram(const CImage& image) {
    std::vector<int> histogram(256, 0);
    // Only pixel bytes are counted: a width of 5 at 24 bits gives 15 bytes per row.
    const int rowBytes = image.GetWidth() * image.GetBitCount() / 8;
    for (int y = 0; y < image.GetHeight(); ++y) {
        const unsigned char* row = image.GetPtrXY(0, y);
        for (int i = 0; i < rowBytes; ++i) ++histogram[row[i]];
    }
    return histogram;
}

// For example, code 0b1101 has its marker at bit 3, so its length is 3 and CodeWord gives "101".
int CodeLength(unsigned code) { return 31 - __builtin_clz(code); }  // the marker's bit index

std::string CodeWord(unsigned code) {
    std::string word;
    for (int bit = CodeLength(code) - 1; bit >= 0; --bit) word += ((code >> bit) & 1u) ? '1' : '0';
    return word;
}

std::vector<HuffmanRow> BuildHuffmanTable(const std::vector<int>& frequencies) {
    if (frequencies.empty()) throw Refusal("no frequencies in the histogram");
    CHuffman huffman;
    if (!huffman.CodeBuild(frequencies.data(), static_cast<int>(frequencies.size())))
        throw Refusal("the codes cannot be built: the code tree would be deeper than " +
                      std::to_string(kMaxCodeLength) + " levels or its total frequency exceeds 2^31 - 1");
    std::vector<HuffmanRow> rows;
    const SHuffmanCode* codes = huffman.GetCodes();
    for (int i = 0; i < huffman.GetSymbolCount(); ++i) {
        // Entries with a negative symbol get no row. A row's symbol is the index i into the
        // frequencies.
        if (codes[i].symbol < 0) continue;
        rows.push_back({i, frequencies[i], CodeLength(codes[i].code), CodeWord(codes[i].code)});
    }
    return rows;
}
