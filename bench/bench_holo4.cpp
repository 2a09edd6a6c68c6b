// Four-image glare removal on four shots of an A4 page at 300 dpi (2480 x 3508, 24-bit), on
// three kinds of shots: the scene generator's card (glare of a card's foil and specular
// spots), a document page without glare, and the same page with a saturated glare disc at
// another place in each shot. Arg = worker threads, the cap of both libraries.
//
// Peers (OpenCV), on the same shots with their buffers kept outside the timed loop like ours:
// - four 7-level Laplacian pyramids (pyrDown, pyrUp, 8-bit subtract): a lower bound, the work
//   every pyramid method has to do before any per-pixel rule;
// - Mertens exposure fusion: a different algorithm, what one would otherwise reach for.
// BM_Holo4VsPyramids times a method and the four peer pyramids alternately in one loop and
// reports their ratio, which holds up better than two rows on a machine shared with others.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "holograms/HologramsRemove.h"
#include "imagelib/CImage.h"
#include "imagelib/Parallel.h"
#include "scene/Scene.h"
#include "services/GlareMethods.h"

#ifdef VARNOTH_HAVE_OPENCV
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>
#include <opencv2/photo.hpp>
#endif

namespace {

constexpr int kPageWidth = 2480, kPageHeight = 3508;

struct Shots {
    CImage images[4];
};

// The page kinds in order after the card; the last is the glaring page with a camera's noise.
constexpr int kKinds = 4;

const char* shotsOfName(int kind) {
    static const char* const names[kKinds] = {"card", "page", "page+disc", "page+disc+noise"};
    return names[kind];
}

const Shots& cardShots() {
    static const Shots shots = [] {
        scene::Scene s = scene::GenerateScene({kPageWidth, kPageHeight, 7});
        Shots out;
        for (int i = 0; i < 4; ++i) out.images[i] = std::move(s.shots[i]);
        return out;
    }();
    return shots;
}

// A printed page: paper lit from one side (a gentle ramp across the page), lines of dark
// words, a few coloured boxes; with `disc`, a saturated glare disc whose centre depends on the
// light, as a glossy page under a lamp shows it.
class PageMaker {
public:
    PageMaker(int light, bool noisy) : m_light(light), m_noisy(noisy) {}

    CImage Make(bool disc) const {
        CImage page(kPageWidth, kPageHeight, 24);
        for (int y = 0; y < kPageHeight; ++y) {
            unsigned char* row = page.GetPtrXY(0, y);
            for (int x = 0; x < kPageWidth; ++x) {
                PaintPixel(row + 3 * x, x, y, disc);
                if (m_noisy) AddSensorNoise(row + 3 * x, x, y);
            }
        }
        return page;
    }

private:
    // A camera's shot noise and read noise: each channel moves by -4..4 levels (the sum of two
    // uniform -2..2 draws, a tent about 2 levels wide, as phone and document cameras show on
    // paper at this brightness), independently per channel and per shot. Flat paper then has
    // detail and colour in every pixel, as a real capture has, and no method can skip it.
    void AddSensorNoise(unsigned char* p, int x, int y) const {
        for (int c = 0; c < 3; ++c) {
            uint32_t h = static_cast<uint32_t>(x) * 0x9E3779B1u ^ static_cast<uint32_t>(y) * 0x85EBCA77u ^
                         static_cast<uint32_t>(c * 4 + m_light) * 0xC2B2AE3Du;
            h ^= h >> 15, h *= 0x2C1B3C6Du, h ^= h >> 12;
            const int noise = static_cast<int>(h % 5) + static_cast<int>((h >> 8) % 5) - 4;
            p[c] = static_cast<unsigned char>(std::clamp(p[c] + noise, 0, 255));
        }
    }

    // Paper tone from the light's side (about 20 levels across the page), ink where a word is.
    void PaintPixel(unsigned char* p, int x, int y, bool disc) const {
        const int along = m_light < 2 ? y * 20 / kPageHeight : x * 20 / kPageWidth;
        const int paper = 232 - ((m_light % 2 == 0) ? along : 20 - along);
        int b = paper, g = paper, r = paper - 6;
        if (IsInk(x, y)) b = g = r = 30 + (x * 7 + y * 3) % 25;
        if (IsColourBox(x, y)) b = 180, g = 90 + (m_light * 10), r = 40;
        if (disc) {
            const int dx = x - DiscX(), dy = y - DiscY();
            const int64_t d2 = static_cast<int64_t>(dx) * dx + static_cast<int64_t>(dy) * dy;
            // A saturated core of radius 300 px (2.5 cm at 300 dpi) and a 60 px halo.
            if (d2 < 300 * 300) {
                b = g = r = 255;
            } else if (d2 < 360 * 360) {
                b = std::min(255, b + 60), g = std::min(255, g + 60), r = std::min(255, r + 60);
            }
        }
        p[0] = static_cast<unsigned char>(b), p[1] = static_cast<unsigned char>(g), p[2] = static_cast<unsigned char>(r);
    }
    static bool IsInk(int x, int y) {
        // 12 pt lines every 60 px with 35 px high glyph rows, words of varying length.
        if (x < 200 || x >= kPageWidth - 200 || y < 250 || y >= kPageHeight - 250) return false;
        if ((y - 250) % 60 >= 35) return false;
        const int word = (x - 200) / 90, inWord = (x - 200) % 90;
        const int wordLength = 40 + (word * 37 + (y - 250) / 60 * 11) % 45;
        return inWord < wordLength && ((x / 4 + y / 5) % 3 != 0);
    }
    static bool IsColourBox(int x, int y) { return x > 1800 && x < 2200 && y > 300 && y < 600; }
    int DiscX() const { return m_light == scene::LightLeft ? 700 : m_light == scene::LightRight ? 1780 : 1240; }
    int DiscY() const { return m_light == scene::LightTop ? 900 : m_light == scene::LightBottom ? 2600 : 1754; }

    int m_light;
    bool m_noisy;
};

// kind 1: the plain page, 2: with the glare disc, 3: with the disc and a camera's noise.
const Shots& pageShots(int kind) {
    static Shots pages[kKinds];
    Shots& s = pages[kind];
    if (s.images[0].GetWidth() == 0)
        for (int i = 0; i < 4; ++i) s.images[i] = PageMaker(i, kind == 3).Make(kind >= 2);
    return s;
}

const Shots& shotsOf(int kind) { return kind == 0 ? cardShots() : pageShots(kind); }

void BM_Holo4(benchmark::State& state, const FourImageMethod* method, int kind) {
    imagelib::SetThreadLimit(static_cast<int>(state.range(0)));
    const Shots& s = shotsOf(kind);
    const CImage* const shots[4] = {&s.images[0], &s.images[1], &s.images[2], &s.images[3]};
    CHologramsRemove remover;
    CImage result;
    for (auto _ : state) {
        method->run(remover, shots, result);
        benchmark::DoNotOptimize(result.GetBits());
    }
    imagelib::SetThreadLimit(0);
}

#ifdef VARNOTH_HAVE_OPENCV

cv::Mat asMat(const CImage& img) {
    cv::Mat m(img.GetHeight(), img.GetWidth(), CV_8UC3);
    for (int y = 0; y < img.GetHeight(); ++y) std::memcpy(m.ptr(y), img.GetPtrXY(0, y), 3 * img.GetWidth());
    return m;
}

const std::vector<cv::Mat>& matsOf(int kind) {
    static std::vector<cv::Mat> mats[kKinds];
    if (mats[kind].empty())
        for (const CImage& shot : shotsOf(kind).images) mats[kind].push_back(asMat(shot));
    return mats[kind];
}

// Four 7-level 8-bit Laplacian pyramids whose buffers live as long as the object, so that
// repeated builds reuse them as our remover reuses its pyramids.
class OpenCvPyramids {
public:
    void Build(const std::vector<cv::Mat>& shots) {
        for (size_t i = 0; i < shots.size(); ++i) {
            std::vector<cv::Mat>& gauss = m_gauss[i];
            std::vector<cv::Mat>& lap = m_lap[i];
            lap.resize(7);
            cv::buildPyramid(shots[i], gauss, 6);
            for (int k = 0; k < 6; ++k) {
                cv::pyrUp(gauss[k + 1], m_up[k], gauss[k].size());
                cv::subtract(gauss[k], m_up[k], lap[k]);
            }
            gauss[6].copyTo(lap[6]);
            benchmark::DoNotOptimize(lap[0].data);
        }
    }

private:
    std::vector<cv::Mat> m_gauss[4], m_lap[4];
    cv::Mat m_up[6];
};

void BM_OpenCV_FourLaplacianPyramids(benchmark::State& state, int kind) {
    cv::setNumThreads(static_cast<int>(state.range(0)));
    const std::vector<cv::Mat>& shots = matsOf(kind);
    OpenCvPyramids pyramids;
    for (auto _ : state) pyramids.Build(shots);
    cv::setNumThreads(-1);
}

void BM_OpenCV_MergeMertens(benchmark::State& state, int kind) {
    cv::setNumThreads(static_cast<int>(state.range(0)));
    const std::vector<cv::Mat>& shots = matsOf(kind);
    cv::Ptr<cv::MergeMertens> merge = cv::createMergeMertens();
    cv::Mat fused;
    for (auto _ : state) {
        merge->process(shots, fused);
        benchmark::DoNotOptimize(fused.data);
    }
    cv::setNumThreads(-1);
}

double processCpuMs() {
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_nsec) * 1e-6;
}

// The method and the four peer pyramids in turn, each warmed up once; `ratio` is the
// method's time over the peer's.
void BM_Holo4VsPyramids(benchmark::State& state, const FourImageMethod* method, int kind) {
    const int threads = static_cast<int>(state.range(0));
    imagelib::SetThreadLimit(threads);
    cv::setNumThreads(threads);
    const Shots& s = shotsOf(kind);
    const CImage* const shots[4] = {&s.images[0], &s.images[1], &s.images[2], &s.images[3]};
    const std::vector<cv::Mat>& mats = matsOf(kind);
    CHologramsRemove remover;
    CImage result;
    OpenCvPyramids pyramids;
    method->run(remover, shots, result);
    pyramids.Build(mats);
    using Clock = std::chrono::steady_clock;
    double ours = 0.0, peer = 0.0, oursCpu = 0.0, peerCpu = 0.0;
    for (auto _ : state) {
        const Clock::time_point t0 = Clock::now();
        const double c0 = processCpuMs();
        method->run(remover, shots, result);
        benchmark::DoNotOptimize(result.GetBits());
        const Clock::time_point t1 = Clock::now();
        const double c1 = processCpuMs();
        pyramids.Build(mats);
        const Clock::time_point t2 = Clock::now();
        const double c2 = processCpuMs();
        ours += std::chrono::duration<double, std::milli>(t1 - t0).count();
        peer += std::chrono::duration<double, std::milli>(t2 - t1).count();
        oursCpu += c1 - c0;
        peerCpu += c2 - c1;
    }
    const double n = static_cast<double>(state.iterations());
    state.counters["ours_ms"] = ours / n;
    state.counters["cv_pyramids_ms"] = peer / n;
    state.counters["ratio"] = ours / peer;
    // Processor time of all threads: steadier than wall time on a machine shared with other
    // work, though it counts a thread's waiting for memory as work too.
    state.counters["cpu_ratio"] = oursCpu / peerCpu;
    cv::setNumThreads(-1);
    imagelib::SetThreadLimit(0);
}

#endif

[[maybe_unused]] const bool registered = [] {
    for (int kind = 0; kind < kKinds; ++kind) {
        const std::string scene = shotsOfName(kind);
        for (const FourImageMethod& m : FourImageMethods())
            benchmark::RegisterBenchmark(("BM_Holo4/" + scene + "/" + m.name).c_str(), BM_Holo4, &m, kind)
                ->Arg(1)
                ->Arg(2)
                ->Unit(benchmark::kMillisecond)
                ->UseRealTime();
#ifdef VARNOTH_HAVE_OPENCV
        benchmark::RegisterBenchmark(("BM_OpenCV_FourLaplacianPyramids_LowerBound/" + scene).c_str(),
                                     BM_OpenCV_FourLaplacianPyramids, kind)
            ->Arg(1)
            ->Arg(2)
            ->Unit(benchmark::kMillisecond)
            ->UseRealTime();
        for (const FourImageMethod& m : FourImageMethods())
            benchmark::RegisterBenchmark(("BM_Holo4VsPyramids/" + scene + "/" + m.name).c_str(), BM_Holo4VsPyramids,
                                         &m, kind)
                ->Arg(1)
                ->Arg(2)
                ->Unit(benchmark::kMillisecond)
                ->UseRealTime();
        if (kind == 0)
            benchmark::RegisterBenchmark(("BM_OpenCV_MergeMertens_OtherAlgorithm/" + scene).c_str(),
                                         BM_OpenCV_MergeMertens, kind)
                ->Arg(1)
                ->Arg(2)
                ->Unit(benchmark::kMillisecond)
                ->UseRealTime()
                ->Iterations(2);
#endif
    }
    return true;
}();

}  // namespace
