#pragma once

#include <algorithm>
#include <initializer_list>
#include <random>
#include <vector>

namespace holo_test {

// Four candidates' rows of `width` pixels on which the plain and the vector forms of the
// four-shot row rules are compared, made so that every case of those rules is common. Per
// pixel 0 to 4 candidates are saturated: their brightness is at least the first of `bounds`,
// often a bound itself or 255; the others sit just below it or share one brightness (ties).
// Detail peaks sit near 127 and within a few levels of each other (spreads either side of 7),
// or anywhere; the detail takes every shape the rules tell apart: the pixel's base colour (H, S
// and V tied), its channels rotated (S and V tied, another hue), a little brighter (same S, V
// up) or with its smaller channels raised (same V, S lower), scaled, grey (no hue), black, a
// zero channel, half the peak in the other channels (equal ratios), a primary or a mix of two
// (hue bounds), or anything.
struct HostileRows {
    std::vector<unsigned char> detailBytes[4], gaussBytes[4], brightBytes[4];
    const unsigned char* detail[4];  // 3 bytes a pixel
    const unsigned char* gauss[4];   // 3 bytes a pixel, the largest channel the brightness
    const unsigned char* bright[4];  // 1 byte a pixel

    HostileRows(int width, std::mt19937& rng, std::initializer_list<int> bounds) : m_rng(rng) {
        for (int v : bounds) m_bounds.push_back(v - 1), m_bounds.push_back(v);
        m_bounds.push_back(255);
        for (int i = 0; i < 4; ++i) detailBytes[i].resize(3 * width), gaussBytes[i].resize(3 * width), brightBytes[i].resize(width);
        for (int x = 0; x < width; ++x) FillPixel(x, *bounds.begin());
        for (int i = 0; i < 4; ++i)
            detail[i] = detailBytes[i].data(), gauss[i] = gaussBytes[i].data(), bright[i] = brightBytes[i].data();
    }

private:
    int Draw(int n) { return static_cast<int>(m_rng() % static_cast<unsigned>(n)); }
    static unsigned char Byte(int v) { return static_cast<unsigned char>(std::clamp(v, 0, 255)); }

    int Brightness(bool saturated, int saturation, int shared) {
        if (!saturated) return Draw(2) ? shared : Draw(saturation);
        const int bound = m_bounds[Draw(static_cast<int>(m_bounds.size()))];
        return Draw(2) && bound >= saturation ? bound : saturation + Draw(256 - saturation);
    }

    void FillPixel(int x, int saturation) {
        const int saturatedCount = Draw(5), shared = Draw(2) ? saturation - 1 : Draw(saturation);
        // A third of the pixels with peaks near 127 and within a few levels of each other, a
        // third near 127 of any shape, a third anywhere.
        const int spread = Draw(3), top = spread < 2 ? 120 + Draw(16) : Draw(256);
        const int base[3] = {Draw(top + 1), Draw(top + 1), top};
        static const unsigned char kHueBounds[8][3] = {{0, 0, 255},   {0, 255, 255}, {0, 255, 0},   {255, 255, 0},
                                                       {255, 0, 0},   {255, 0, 255}, {0, 128, 128}, {1, 0, 255}};
        for (int i = 0; i < 4; ++i) {
            const int b = Brightness((i + x) % 4 < saturatedCount, saturation, shared);
            unsigned char* g = &gaussBytes[i][3 * x];
            for (int c = 0; c < 3; ++c) g[c] = static_cast<unsigned char>(Draw(b + 1));
            g[Draw(3)] = static_cast<unsigned char>(b);
            brightBytes[i][x] = static_cast<unsigned char>(b);
            const int kind = Draw(spread == 0 ? 7 : 11), step = Draw(9);  // shapes 0 to 6 keep the peak
            unsigned char* p = &detailBytes[i][3 * x];
            for (int c = 0; c < 3; ++c) {
                const int own = base[(c + x) % 3], peakHere = (c + x) % 3 == 2;
                const int shapes[10] = {own, base[(c + x + i) % 3], own + step, peakHere ? own : std::min(top, own + step),
                                        top + step, peakHere ? top : top / 2, (c + x) % 3 == 0 ? 0 : own,
                                        own * (8 + step) / 8, 0, kHueBounds[(x + i) % 8][c]};
                p[c] = kind < 10 ? Byte(shapes[kind]) : static_cast<unsigned char>(m_rng());  // the last: anything
            }
        }
    }

    std::mt19937& m_rng;
    std::vector<int> m_bounds;
};

}  // namespace holo_test
