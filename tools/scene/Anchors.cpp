/*
 * Builds three baseline composites from two to four shots of one size, worked on as 24-bit: the
 * per-channel minimum, the per-channel median, and an image rebuilt from the median of the shots'
 * gradients. The first two share PerChannel, which gathers one byte from each shot and rounds the
 * combined value back to a byte. The Poisson method uses the median image only for its mean level.
 * For each channel it takes median forward differences, forms their divergence on a padded grid
 * and solves through one cosine-transform plan pair. That pair is made once and reused for all
 * three channels.
 */
#include "scene/Anchors.h"

#include <fftw3.h>

#include <algorithm>
#include <cmath>
#include <vector>

namespace scene {
namespace {

constexpr double kPi = 3.14159265358979323846;

// The values sorted in place (at most four).
void SortFew(double* v, int count) {
    for (int i = 1; i < count; ++i)
        for (int j = i; j > 0 && v[j] < v[j - 1]; --j) std::swap(v[j], v[j - 1]);
}

// Reorders the caller's array; three values give the middle one, four give the mean of the second
// and third after sorting.
double MedianOf(double* v, int count) {
    SortFew(v, count);
    return count % 2 ? v[count / 2] : 0.5 * (v[count / 2 - 1] + v[count / 2]);
}

// Rounds half away from zero, then clamps: 255.6 becomes 256 and then 255, and -0.4 becomes 0.
unsigned char ToByte(double v) { return static_cast<unsigned char>(std::clamp(std::lround(v), 0l, 255l)); }

// The fixed arrays of four cap count at 4; combine sees the count values of one byte position
// across the shots.
template <class Combine>
CImage PerChannel(const CImage* const shots[], int count, Combine combine) {
    const int w = shots[0]->GetWidth(), h = shots[0]->GetHeight();
    CImage out(w, h, 24);
    for (int y = 0; y < h; ++y) {
        const unsigned char* rows[4];
        for (int k = 0; k < count; ++k) rows[k] = shots[k]->GetPtrXY(0, y);
        unsigned char* o = out.GetPtrXY(0, y);
        // Runs over bytes, not pixels, so B, G and R are combined separately.
        for (int i = 0; i < 3 * w; ++i) {
            double v[4];
            for (int k = 0; k < count; ++k) v[k] = rows[k][i];
            o[i] = ToByte(combine(v));
        }
    }
    return out;
}

// One channel's values as doubles, row-major.
std::vector<double> Plane(const CImage& image, int c) {
    const int w = image.GetWidth(), h = image.GetHeight();
    std::vector<double> p(static_cast<size_t>(w) * h);
    for (int y = 0; y < h; ++y) {
        const unsigned char* r = image.GetPtrXY(0, y);
        for (int x = 0; x < w; ++x) p[static_cast<size_t>(y) * w + x] = r[3 * x + c];
    }
    return p;
}

// The smallest size of at least n whose only prime factors are 2, 3, 5 and 7: FFTW's cosine
// transforms are slow on sizes with a large prime factor (1754 = 2 x 877).
int SmoothSize(int n) {
    for (int m = n;; ++m) {
        int r = m;
        for (int p : {2, 3, 5, 7})
            while (r % p == 0) r /= p;
        if (r == 1) return m;
    }
}

}  // namespace

CImage PerChannelMinimum(const CImage* const shots[], int count) {
    return PerChannel(shots, count, [count](double* v) { return *std::min_element(v, v + count); });
}

CImage PerChannelMedian(const CImage* const shots[], int count) {
    return PerChannel(shots, count, [count](double* v) { return MedianOf(v, count); });
}

CImage MedianGradientPoisson(const CImage* const shots[], int count) {
    const int w = shots[0]->GetWidth(), h = shots[0]->GetHeight();
    // Solved on a larger grid of a size FFTW transforms fast; the extra pixels carry no gradient
    // of their own, so the solution differs from the image-sized one only near the image's edges
    // (the table around the card, outside the measured document).
    const int pw = SmoothSize(w), ph = SmoothSize(h);
    const size_t n = static_cast<size_t>(w) * h, padded = static_cast<size_t>(pw) * ph;
    CImage out(w, h, 24);
    const CImage median = PerChannelMedian(shots, count);
    std::vector<double> div(padded), spectrum(padded);
    // REDFT10 (DCT-II) forward and REDFT01 (DCT-III) inverse give the mirrored edges. Both plans
    // are bound to div and spectrum, so those vectors must not be resized before the plans are
    // destroyed.
    fftw_plan forward = fftw_plan_r2r_2d(ph, pw, div.data(), spectrum.data(), FFTW_REDFT10, FFTW_REDFT10, FFTW_ESTIMATE);
    fftw_plan inverse = fftw_plan_r2r_2d(ph, pw, spectrum.data(), div.data(), FFTW_REDFT01, FFTW_REDFT01, FFTW_ESTIMATE);
    for (int c = 0; c < 3; ++c) {
        std::vector<std::vector<double>> planes;
        for (int k = 0; k < count; ++k) planes.push_back(Plane(*shots[k], c));
        std::vector<double> gx(n, 0.0), gy(n, 0.0);
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                const size_t i = static_cast<size_t>(y) * w + x;
                double vx[4], vy[4];
                for (int k = 0; k < count; ++k) {
                    // The last column and row get a zero gradient, which is the mirrored boundary.
                    vx[k] = x + 1 < w ? planes[k][i + 1] - planes[k][i] : 0.0;
                    vy[k] = y + 1 < h ? planes[k][i + w] - planes[k][i] : 0.0;
                }
                // An edge that moves with the light appears in only some shots, so the median
                // across shots keeps the edges that stay put.
                gx[i] = MedianOf(vx, count);
                gy[i] = MedianOf(vy, count);
            }
        // Cleared for each channel, because the inverse transform left the previous channel's
        // solution here and the padding must hold zeros.
        std::fill(div.begin(), div.end(), 0.0);
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                const size_t i = static_cast<size_t>(y) * w + x;
                // Backward differences of the forward gradients, written with row stride pw;
                // padded cells stay 0.
                div[static_cast<size_t>(y) * pw + x] = gx[i] - (x > 0 ? gx[i - 1] : 0.0) + gy[i] - (y > 0 ? gy[i - w] : 0.0);
            }
        fftw_execute(forward);
        for (int j = 0; j < ph; ++j)
            for (int i = 0; i < pw; ++i) {
                const size_t at = static_cast<size_t>(j) * pw + i;
                // Eigenvalues of the discrete Laplacian under this transform; only (0,0) gives
                // zero, so the constant term is dropped and the shift sets it later.
                const double eigen = 2.0 * std::cos(kPi * i / pw) + 2.0 * std::cos(kPi * j / ph) - 4.0;
                spectrum[at] = (i == 0 && j == 0) ? 0.0 : spectrum[at] / eigen;
            }
        fftw_execute(inverse);
        const std::vector<double> level = Plane(median, c);
        // The unnormalised DCT-II and DCT-III pair multiplies by 2N in each dimension, giving 4 x
        // pw x ph.
        const double scale = 4.0 * pw * ph;
        double mean = 0.0, target = 0.0;
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                mean += div[static_cast<size_t>(y) * pw + x] / scale;
                target += level[static_cast<size_t>(y) * w + x];
            }
        // Sets the mean over the w x h image pixels to the median image's mean.
        const double shift = (target - mean) / n;
        for (int y = 0; y < h; ++y) {
            unsigned char* o = out.GetPtrXY(0, y);
            for (int x = 0; x < w; ++x) o[3 * x + c] = ToByte(div[static_cast<size_t>(y) * pw + x] / scale + shift);
        }
    }
    fftw_destroy_plan(forward);
    fftw_destroy_plan(inverse);
    return out;
}

}  // namespace scene
