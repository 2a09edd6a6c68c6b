// PNG files of an A4 page at 300 dpi (2480 x 3508, 24-bit, one of the scene generator's shots):
// writing at the fast default level and at level 3 with libpng's adaptive filters (the former
// default), and reading four such files one after another and side by side, as `varnoth holo4`
// loads its shots. Files live in the temporary directory; the timed loops include the file
// system's page cache, not the disk. Arg = worker threads.

#include <benchmark/benchmark.h>

#include <unistd.h>

#include <filesystem>
#include <string>

#include "imagelib/CImage.h"
#include "imagelib/Parallel.h"
#include "imagelib/PngWriter.h"
#include "scene/Scene.h"

namespace {

const scene::Scene& shots() {
    static const scene::Scene s = scene::GenerateScene({2480, 3508, 7});
    return s;
}

std::string tempPng(const std::string& name) {
    return (std::filesystem::temp_directory_path() / ("varnoth_bench_" + std::to_string(getpid()) + "_" + name))
        .string();
}

void BM_WritePng(benchmark::State& state) {
    imagelib::SetThreadLimit(static_cast<int>(state.range(1)));
    const int level = static_cast<int>(state.range(0));
    const std::string path = tempPng("write.png");
    const CImage& shot = shots().shots[0];
    for (auto _ : state) benchmark::DoNotOptimize(imagelib::WritePngFile(shot, path, level));
    state.counters["MB"] = static_cast<double>(std::filesystem::file_size(path)) / 1e6;
    std::filesystem::remove(path);
    imagelib::SetThreadLimit(0);
}
BENCHMARK(BM_WritePng)
    ->ArgNames({"level", "threads"})
    ->Args({1, 1})
    ->Args({1, 2})
    ->Args({3, 1})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// range(0): 0 reads the four files one after another, 1 side by side.
void BM_ReadFourPngs(benchmark::State& state) {
    imagelib::SetThreadLimit(static_cast<int>(state.range(1)));
    std::string paths[4];
    for (int i = 0; i < 4; ++i) {
        paths[i] = tempPng("read" + std::to_string(i) + ".png");
        imagelib::WritePngFile(shots().shots[i], paths[i], imagelib::kPngFastLevel);
    }
    CImage images[4];
    for (auto _ : state) {
        if (state.range(0) == 0) {
            for (int i = 0; i < 4; ++i) images[i].ImportFile(paths[i]);
        } else {
            imagelib::TaskGroup readers;
            for (int i = 0; i < 4; ++i) readers.Run([&, i] { images[i].ImportFile(paths[i]); });
            readers.Wait();
        }
        benchmark::DoNotOptimize(images[3].GetBits());
    }
    for (const std::string& path : paths) std::filesystem::remove(path);
    imagelib::SetThreadLimit(0);
}
BENCHMARK(BM_ReadFourPngs)
    ->ArgNames({"parallel", "threads"})
    ->Args({0, 1})
    ->Args({1, 2})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace
