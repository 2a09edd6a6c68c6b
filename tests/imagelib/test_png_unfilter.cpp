// PNG row unfiltering: rows filtered by the encoder's rule come back as they were, by the plain
// definition and by the vector form (a row alone and two rows together) on every SIMD target.
#include <gtest/gtest.h>

#include <cstdlib>
#include <random>
#include <set>
#include <vector>

#include "common/SimdTargets.h"
#include "imagelib/PngUnfilterInternal.h"

namespace {

using Bytes = std::vector<unsigned char>;

// The predictor as the format states it: of left, above and upper left, the one nearest
// left + above - upper left, ties to left, then above. `won` notes which won, and whether by a tie.
int Paeth(int a, int b, int c, std::set<int>& won) {
    const int p = a + b - c, pa = std::abs(p - a), pb = std::abs(p - b), pc = std::abs(p - c);
    if (pa <= pb && pa <= pc) return won.insert(pa == pb ? 1 : pa == pc ? 2 : 0), a;
    if (pb <= pc) return won.insert(pb == pc ? 4 : 3), b;
    return won.insert(5), c;
}

// `row` filtered over `prior` (the unfiltered row above), as an encoder writes it.
Bytes Filtered(int filter, const Bytes& row, const Bytes& prior, size_t bpp, std::set<int>& won) {
    Bytes out(row.size());
    for (size_t i = 0; i < row.size(); ++i) {
        const int a = i >= bpp ? row[i - bpp] : 0, b = prior[i], c = i >= bpp ? prior[i - bpp] : 0;
        const int predictor[] = {0, a, b, (a + b) / 2, Paeth(a, b, c, won)};
        out[i] = static_cast<unsigned char>(row[i] - predictor[filter]);
    }
    return out;
}

}  // namespace

// Filters 0 to 4 and an unknown one; 1 to 4 bytes a pixel; widths 1 to 33 pixels; the first row
// (zeros above) and one below it; bytes near both ends, so sums wrap round, drawn from few
// values, so the predictor's ties are common, and bytes of any value.
TEST(PngUnfilter, VectorFormMatchesTheDefinitionOnEveryTarget) {
    std::set<int> won;
    testing_images::ForEachSimdTarget([&](int64_t) {
        std::mt19937 random(7);
        for (const Bytes& values : {Bytes{0, 1, 2, 3, 253, 254, 255}, Bytes{}})
            for (size_t bpp = 1; bpp <= 4; ++bpp)
                for (size_t width : {1, 2, 3, 5, 16, 33})
                    for (int filter = 0; filter <= 5; ++filter) {
                        Bytes zeros(width * bpp, 0), above(zeros.size()), row(zeros.size());
                        for (Bytes* r : {&above, &row})
                            for (auto& v : *r) v = values.empty() ? random() & 255 : values[random() % values.size()];
                        Bytes pair0 = filter < 5 ? Filtered(filter, above, zeros, bpp, won) : above;
                        Bytes pair1 = filter < 5 ? Filtered(filter, row, above, bpp, won) : row;
                        EXPECT_EQ(imagelib::UnfilterPngRowPairFast(filter, pair0.data(), pair1.data(), zeros.data(), row.size(), bpp), filter < 5);
                        EXPECT_TRUE(filter == 5 || (pair0 == above && pair1 == row)) << "pair: filter " << filter << ", bpp " << bpp << ", width " << width;
                        for (const auto& [original, prior] : {std::pair{&above, &zeros}, std::pair{&row, &above}}) {
                            Bytes plain = filter < 5 ? Filtered(filter, *original, *prior, bpp, won) : *original, fast = plain;
                            EXPECT_EQ(imagelib::UnfilterPngRowPlain(filter, plain.data(), prior->data(), plain.size(), bpp), filter < 5);
                            EXPECT_EQ(imagelib::UnfilterPngRowFast(filter, fast.data(), prior->data(), fast.size(), bpp), filter < 5);
                            EXPECT_EQ(plain, filter < 5 ? *original : plain) << "filter " << filter << ", bpp " << bpp;
                            EXPECT_EQ(fast, plain) << "filter " << filter << ", bpp " << bpp << ", width " << width;
                        }
                    }
    });
    EXPECT_EQ(won, (std::set<int>{0, 1, 2, 3, 4, 5})) << "every predictor choice and tie reached";
}
