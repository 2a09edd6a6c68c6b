// The robust glare-free compositions on generated shots of an A4 page at 300 dpi (2480 x 3508,
// 24-bit), beside the pyramid method they are held to (at most 1.5 times its time), and beside
// what one would otherwise reach for in OpenCV: Mertens exposure fusion of the four shots, and
// Telea inpainting of the first of two shots where it clips. Arg = worker threads.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstring>

#include "holograms/HologramsRemove.h"
#include "holograms/RobustComposite.h"
#include "imagelib/CImage.h"
#include "imagelib/Parallel.h"
#include "scene/Scene.h"

#ifdef VARNOTH_HAVE_OPENCV
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>
#include <opencv2/photo.hpp>
#endif

namespace {

// Generated once, on first call, and shared by every benchmark here, so building the scene never
// falls inside a timed loop.
const scene::Scene& A4Glare() {
    static const scene::Scene s = scene::GenerateScene(scene::HardOptions(2480, 3508, 7));
    return s;
}

void BM_RobustFour(benchmark::State& state) {
    // The argument caps the worker threads; the cap is set to 0 after the loop, which restores the
    // default, so later benchmarks do not inherit it.
    imagelib::SetThreadLimit(static_cast<int>(state.range(0)));
    const scene::Scene& s = A4Glare();
    CImage result;
    // The result image lives outside the loop, so each iteration times only the composition, and
    // DoNotOptimize keeps that work from being dropped.
    for (auto _ : state) {
        ComposeGlareFreeFour(s.shots[0], s.shots[1], s.shots[2], s.shots[3], result);
        benchmark::DoNotOptimize(result.GetBits());
    }
    imagelib::SetThreadLimit(0);
}
BENCHMARK(BM_RobustFour)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond)->UseRealTime();

// The same shots and thread cap as BM_RobustFour, so these two rows compare directly against the
// 1.5 times limit.
void BM_PyramidFourBesideRobust(benchmark::State& state) {
    imagelib::SetThreadLimit(static_cast<int>(state.range(0)));
    const scene::Scene& s = A4Glare();
    CHologramsRemove remover;
    CImage result;
    for (auto _ : state) {
        remover.HologramsRemove4Img(s.shots[0], s.shots[1], s.shots[2], s.shots[3], result);
        benchmark::DoNotOptimize(result.GetBits());
    }
    imagelib::SetThreadLimit(0);
}
BENCHMARK(BM_PyramidFourBesideRobust)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_RobustTwo(benchmark::State& state) {
    imagelib::SetThreadLimit(static_cast<int>(state.range(0)));
    const scene::Scene& s = A4Glare();
    CImage result;
    for (auto _ : state) {
        // Only the two shots lit from the left and from the right are used.
        ComposeGlareFreeTwo(s.shots[scene::LightLeft], s.shots[scene::LightRight], result);
        benchmark::DoNotOptimize(result.GetBits());
    }
    imagelib::SetThreadLimit(0);
}
BENCHMARK(BM_RobustTwo)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond)->UseRealTime();

#ifdef VARNOTH_HAVE_OPENCV

cv::Mat AsMat(const CImage& img) {
    cv::Mat m(img.GetHeight(), img.GetWidth(), CV_8UC3);
    // Copies each row's 3 * width bytes into a packed Mat, so any padding at the end of a CImage
    // row is dropped; the copy assumes 24-bit shots.
    for (int y = 0; y < img.GetHeight(); ++y) std::memcpy(m.ptr(y), img.GetPtrXY(0, y), 3 * img.GetWidth());
    return m;
}

void BM_OpenCV_MergeMertensFour(benchmark::State& state) {
    cv::setNumThreads(static_cast<int>(state.range(0)));
    const scene::Scene& s = A4Glare();
    std::vector<cv::Mat> shots;
    // The conversions happen before the timed loop, as the CImage benchmarks keep their inputs
    // outside it.
    for (const CImage& shot : s.shots) shots.push_back(AsMat(shot));
    cv::Ptr<cv::MergeMertens> merge = cv::createMergeMertens();
    cv::Mat fused;
    for (auto _ : state) {
        merge->process(shots, fused);
        benchmark::DoNotOptimize(fused.data);
    }
    // -1 restores OpenCV's default thread count.
    cv::setNumThreads(-1);
}
BENCHMARK(BM_OpenCV_MergeMertensFour)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond)->UseRealTime();

// Shot 1's clipped pixels (largest channel 250 or more), inpainted.
void BM_OpenCV_InpaintTeleaTwo(benchmark::State& state) {
    cv::setNumThreads(static_cast<int>(state.range(0)));
    const scene::Scene& s = A4Glare();
    const cv::Mat first = AsMat(s.shots[scene::LightLeft]);
    cv::Mat mask(first.rows, first.cols, CV_8UC1);
    for (int y = 0; y < first.rows; ++y)
        for (int x = 0; x < first.cols; ++x) {
            const cv::Vec3b a = first.at<cv::Vec3b>(y, x);
            // A pixel goes into the mask when its largest channel is at least 250: (250, 10, 10)
            // gives 255, while (249, 249, 249) gives 0.
            mask.at<uint8_t>(y, x) = std::max({a[0], a[1], a[2]}) >= 250 ? 255 : 0;
        }
    cv::Mat repaired;
    for (auto _ : state) {
        // Inpaints with a neighbourhood radius of 3 pixels.
        cv::inpaint(first, mask, repaired, 3.0, cv::INPAINT_TELEA);
        benchmark::DoNotOptimize(repaired.data);
    }
    cv::setNumThreads(-1);
}
// Set to a fixed single iteration per thread count.
BENCHMARK(BM_OpenCV_InpaintTeleaTwo)->Arg(1)->Arg(2)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

#endif  // VARNOTH_HAVE_OPENCV

}  // namespace
