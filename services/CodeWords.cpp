#include "varnoth/CodeWords.h"

std::vector<int> PixelByteHistogram(const CImage& image) {
    std::vector<int> histogram(256, 0);
    const int rowBytes = image.GetWidth() * image.GetBitCount() / 8;
    for (int y = 0; y < image.GetHeight(); ++y) {
        const unsigned char* row = image.GetPtrXY(0, y);
        for (int i = 0; i < rowBytes; ++i) ++histogram[row[i]];
    }
    return histogram;
}

int CodeLength(unsigned code) { return 31 - __builtin_clz(code); }

std::string CodeWord(unsigned code) {
    std::string word;
    for (int bit = CodeLength(code) - 1; bit >= 0; --bit) word += ((code >> bit) & 1u) ? '1' : '0';
    return word;
}
