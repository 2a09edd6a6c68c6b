#include "scene/Measures.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "imagelib/Parallel.h"

namespace scene {
namespace {

// A difference from the truth whose channels spread by 30 levels is a colour difference of
// CIE 1976 Delta E*ab 9 to 25 (computed through sRGB for greys from 60 to 230, tinted toward
// every primary and secondary colour): past the Delta E of about 5 that print proofing
// tolerates and around or above 10, where two colours are told apart at a glance. An even change
// of brightness spreads the channels by nothing and is no tint.
constexpr int kFoilTint = 30;

bool Fits(const Scene& scene, const CImage& image) {
    return image.GetWidth() == scene.truth.GetWidth() && image.GetHeight() == scene.truth.GetHeight() &&
           image.GetBitCount() == 24;
}

double Psnr(double mse) { return mse > 0.0 ? 10.0 * std::log10(255.0 * 255.0 / mse) : 99.0; }

// Luma of a B, G, R pixel (Rec. 601 weights).
float Luma(const unsigned char* p) { return 0.114f * p[0] + 0.587f * p[1] + 0.299f * p[2]; }

std::vector<float> LumaPlane(const CImage& image) {
    const int w = image.GetWidth(), h = image.GetHeight();
    std::vector<float> plane(static_cast<size_t>(w) * h);
    for (int y = 0; y < h; ++y) {
        const unsigned char* p = image.GetPtrXY(0, y);
        for (int x = 0; x < w; ++x) plane[static_cast<size_t>(y) * w + x] = Luma(p + 3 * x);
    }
    return plane;
}

// Separable Gaussian blur, 11 taps of sigma 1.5, edges repeated.
std::vector<float> Blur(const std::vector<float>& in, int w, int h) {
    float taps[11];
    float total = 0.0f;
    for (int i = 0; i < 11; ++i) total += taps[i] = std::exp(-((i - 5) * (i - 5)) / (2.0f * 1.5f * 1.5f));
    for (float& t : taps) t /= total;
    std::vector<float> across(in.size()), out(in.size());
    imagelib::ParallelFor(0, h, [&](int begin, int end) {
        for (int y = begin; y < end; ++y)
            for (int x = 0; x < w; ++x) {
                float s = 0.0f;
                for (int i = 0; i < 11; ++i) s += taps[i] * in[static_cast<size_t>(y) * w + std::clamp(x + i - 5, 0, w - 1)];
                across[static_cast<size_t>(y) * w + x] = s;
            }
    }, 16);
    imagelib::ParallelFor(0, h, [&](int begin, int end) {
        for (int y = begin; y < end; ++y)
            for (int x = 0; x < w; ++x) {
                float s = 0.0f;
                for (int i = 0; i < 11; ++i) s += taps[i] * across[static_cast<size_t>(std::clamp(y + i - 5, 0, h - 1)) * w + x];
                out[static_cast<size_t>(y) * w + x] = s;
            }
    }, 16);
    return out;
}

std::vector<float> Product(const std::vector<float>& a, const std::vector<float>& b) {
    std::vector<float> p(a.size());
    for (size_t i = 0; i < a.size(); ++i) p[i] = a[i] * b[i];
    return p;
}

}  // namespace

bool IsFoilColour(const unsigned char* pixel, const unsigned char* truthPixel) {
    int lo = 255, hi = -255;
    for (int c = 0; c < 3; ++c) {
        const int d = pixel[c] - truthPixel[c];
        lo = std::min(lo, d);
        hi = std::max(hi, d);
    }
    return hi - lo >= kFoilTint;
}

// Calls visit(result byte, truth byte) for channel c of every document pixel, in raster order.
template <typename Visit>
void ForEachDocumentSample(const Scene& scene, const CImage& result, int c, Visit visit) {
    const int w = scene.truth.GetWidth(), h = scene.truth.GetHeight();
    for (int y = 0; y < h; ++y) {
        const unsigned char* d = scene.document.GetPtrXY(0, y);
        const unsigned char* t = scene.truth.GetPtrXY(0, y);
        const unsigned char* p = result.GetPtrXY(0, y);
        for (int x = 0; x < w; ++x)
            if (d[x]) visit(p[3 * x + c], t[3 * x + c]);
    }
}

double FittedPsnr(const Scene& scene, const CImage& result) {
    if (!Fits(scene, result)) return 0.0;
    double sumSq = 0.0;
    long samples = 0;
    for (int c = 0; c < 3; ++c) {
        // truth = gain * result + offset, by least squares
        double n = 0, sp = 0, st = 0, spp = 0, spt = 0;
        ForEachDocumentSample(scene, result, c, [&](double a, double b) {
            n += 1;
            sp += a;
            st += b;
            spp += a * a;
            spt += a * b;
        });
        if (n == 0) continue;
        const double variance = spp - sp * sp / n;
        const double gain = variance > 0.0 ? (spt - sp * st / n) / variance : 0.0;
        const double offset = (st - gain * sp) / n;
        ForEachDocumentSample(scene, result, c, [&](double a, double b) {
            const double e = gain * a + offset - b;
            sumSq += e * e;
            ++samples;
        });
    }
    return Psnr(samples ? sumSq / samples : 0.0);
}

double LumaSsim(const Scene& scene, const CImage& result) {
    if (!Fits(scene, result)) return 0.0;
    const int w = scene.truth.GetWidth(), h = scene.truth.GetHeight();
    const std::vector<float> a = LumaPlane(result), b = LumaPlane(scene.truth);
    const std::vector<float> ma = Blur(a, w, h), mb = Blur(b, w, h);
    const std::vector<float> aa = Blur(Product(a, a), w, h), bb = Blur(Product(b, b), w, h),
                             ab = Blur(Product(a, b), w, h);
    constexpr double c1 = (0.01 * 255) * (0.01 * 255), c2 = (0.03 * 255) * (0.03 * 255);
    double sum = 0.0;
    long count = 0;
    for (int y = 0; y < h; ++y) {
        const unsigned char* d = scene.document.GetPtrXY(0, y);
        for (int x = 0; x < w; ++x) {
            if (!d[x]) continue;
            const size_t i = static_cast<size_t>(y) * w + x;
            const double mx = ma[i], my = mb[i];
            const double vx = aa[i] - mx * mx, vy = bb[i] - my * my, cxy = ab[i] - mx * my;
            sum += ((2 * mx * my + c1) * (2 * cxy + c2)) / ((mx * mx + my * my + c1) * (vx + vy + c2));
            ++count;
        }
    }
    return count ? sum / count : 0.0;
}

namespace {

// Of the pixels marked in `marks` (some shot's bit set) where some shot is clean (neither glares
// nor is tinted by the foil) and the truth is not white, the share where `left` holds.
template <class Left>
double RecoverableShare(const Scene& scene, const CImage& marks, const CImage& result, int shots, Left left) {
    if (!Fits(scene, result) || scene.glare.IsEmpty() || scene.foil.IsEmpty()) return 1.0;
    const int w = scene.truth.GetWidth(), h = scene.truth.GetHeight();
    const int all = (1 << shots) - 1;
    long marked = 0, still = 0;
    for (int y = 0; y < h; ++y) {
        const unsigned char* m = marks.GetPtrXY(0, y);
        const unsigned char* g = scene.glare.GetPtrXY(0, y);
        const unsigned char* f = scene.foil.GetPtrXY(0, y);
        const unsigned char* d = scene.document.GetPtrXY(0, y);
        const unsigned char* t = scene.truth.GetPtrXY(0, y);
        const unsigned char* p = result.GetPtrXY(0, y);
        for (int x = 0; x < w; ++x) {
            const int spoilt = (g[x] | f[x]) & all;
            if (!(m[x] & all) || spoilt == all || !d[x] || IsWhite(t + 3 * x)) continue;
            ++marked;
            if (left(p + 3 * x, t + 3 * x)) ++still;
        }
    }
    return marked ? static_cast<double>(still) / marked : 0.0;
}

}  // namespace

double RecoverableGlareShare(const Scene& scene, const CImage& result, int shots) {
    return RecoverableShare(scene, scene.glare, result, shots, IsGlare);
}

double RecoverableFoilShare(const Scene& scene, const CImage& result, int shots) {
    return RecoverableShare(scene, scene.foil, result, shots, IsFoilColour);
}

Scores Score(const Scene& scene, const CImage& result, int shots) {
    Scores s;
    if (!Fits(scene, result)) return s;
    s.psnr = Evaluate(scene, result).psnr;
    s.fittedPsnr = FittedPsnr(scene, result);
    s.ssim = LumaSsim(scene, result);
    s.glareLeft = RecoverableGlareShare(scene, result, shots);
    s.foilLeft = RecoverableFoilShare(scene, result, shots);
    return s;
}

}  // namespace scene
