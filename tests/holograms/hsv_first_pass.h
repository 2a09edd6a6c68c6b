#pragma once

#include <bit>
#include <cstddef>
#include <vector>

#include "holograms/fourshot/FourImageHsvInternal.h"

namespace holo_test {

// One row's first pass of the HSV level rule with buffers of its own: the spreads, the
// saturation choice and, when deciding ahead, the row decided ahead and its open pixels.
struct HsvFirstPass {
    HsvFirstPass(const unsigned char* const lap[4], const unsigned char* const bright[4], int width, bool ahead)
        : width(width), work(width), choice(3 * width, 0xA5), decided(3 * width, 0x5A), bits((width + 63) / 64 * 8) {
        out = work.Out(width, choice.data(), ahead ? decided.data() : nullptr, bits.data());
        open = varnoth::holograms::FirstPassRowFast(lap, bright, out);
    }
    HsvFirstPass(const HsvFirstPass&) = delete;  // `out` points into the buffers

    // The row decided ahead with its open pixels settled by the thresholds (not negative).
    std::vector<unsigned char> Settled(int thresholdS, int thresholdV) const {
        std::vector<unsigned char> row = decided;
        const varnoth::holograms::OpenRead read = {out.open.bits, out.open.spreadS, out.open.spreadV,
                                                   out.open.b,    out.open.g,       out.open.r};
        varnoth::holograms::SettleOpenPixels(read, width, thresholdS, thresholdV, row.data());
        return row;
    }
    // How many pixels the bits set open.
    size_t OpenBits() const {
        size_t set = 0;
        for (unsigned char byte : bits) set += static_cast<size_t>(std::popcount(byte));
        return set;
    }
    std::vector<unsigned char> Spreads(int k) const {
        const unsigned char* plane[3] = {out.spreadS, out.spreadV, out.any};
        std::vector<unsigned char> bytes(plane[k], plane[k] + width);
        if (k == 2)
            for (auto& flag : bytes) flag = flag != 0;
        return bytes;
    }

    int width;
    varnoth::holograms::HsvRowWork work;
    std::vector<unsigned char> choice, decided, bits;
    varnoth::holograms::FirstPassOut out;
    size_t open = 0;  // as the first pass counted them
};

}  // namespace holo_test
