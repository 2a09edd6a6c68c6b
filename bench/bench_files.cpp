// Image files of an A4 page at 300 dpi (2480 x 3508, 24-bit, the scene generator's shots):
// writing PNG at the fast default level, at level 0 and at level 3 with libpng's adaptive filters
// (the former default), and reading four files one after another and side by side, as
// `varnoth holo4` loads its shots. The four shots are written once in each kind of file:
//   file:0  PNG at our fast level (every row filtered by its upper neighbour),
//   file:1  PNG as other programs write them: libpng with its default adaptive row filters and
//           zlib's default level, written with libpng directly,
//   file:2  JPEG at quality 90 (libjpeg directly), file:3  TIFF (our writer, LZW).
// Each kind is read by our reader; the PNG kinds also by libpng's own reading and, when OpenCV
// is found, by cv::imread. Files live in the temporary directory; the timed loops include the
// file system's page cache, not the disk. threads = worker threads.

#include <benchmark/benchmark.h>
#include <png.h>
#include <unistd.h>

#include <cstdio>
// jpeglib.h needs FILE and size_t declared first.
#include <jpeglib.h>

#include <array>
#include <filesystem>
#include <string>
#include <vector>

#include "imagelib/CImage.h"
#include "imagelib/Parallel.h"
#include "imagelib/PngWriter.h"
#include "scene/Scene.h"

#ifdef VARNOTH_HAVE_OPENCV
#include <opencv2/imgcodecs.hpp>
#endif

namespace {

const scene::Scene& shots() {
    static const scene::Scene s = scene::GenerateScene({2480, 3508, 7});
    return s;
}

std::string tempFile(const std::string& name) {
    return (std::filesystem::temp_directory_path() / ("varnoth_bench_" + std::to_string(getpid()) + "_" + name))
        .string();
}

enum FileKind { kOurPng, kAdaptivePng, kJpeg, kTiff, kFileKinds };

// What libpng writes when a program leaves every choice to it: adaptive filters chosen row by
// row, zlib's default level, image data in chunks of libpng's default 8 KiB.
bool WriteDefaultLibpng(const CImage& image, const std::string& path) {
    FILE* f = std::fopen(path.c_str(), "wb");
    if (f == nullptr) return false;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    png_init_io(png, f);
    png_set_IHDR(png, info, image.GetWidth(), image.GetHeight(), 8, PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    png_set_bgr(png);
    for (int y = 0; y < image.GetHeight(); ++y) png_write_row(png, const_cast<png_bytep>(image.GetPtrXY(0, y)));
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    return std::fclose(f) == 0;
}

// Quality 90: a common default of cameras and scanning programs.
bool WriteJpeg90(const CImage& image, const std::string& path) {
    FILE* f = std::fopen(path.c_str(), "wb");
    if (f == nullptr) return false;
    jpeg_compress_struct cinfo;
    jpeg_error_mgr err;
    cinfo.err = jpeg_std_error(&err);
    jpeg_create_compress(&cinfo);
    jpeg_stdio_dest(&cinfo, f);
    cinfo.image_width = static_cast<JDIMENSION>(image.GetWidth());
    cinfo.image_height = static_cast<JDIMENSION>(image.GetHeight());
    cinfo.input_components = 3;
    cinfo.in_color_space = JCS_EXT_BGR;
    jpeg_set_defaults(&cinfo);
    jpeg_set_quality(&cinfo, 90, TRUE);
    jpeg_start_compress(&cinfo, TRUE);
    for (int y = 0; y < image.GetHeight(); ++y) {
        JSAMPROW row = const_cast<JSAMPROW>(image.GetPtrXY(0, y));
        jpeg_write_scanlines(&cinfo, &row, 1);
    }
    jpeg_finish_compress(&cinfo);
    jpeg_destroy_compress(&cinfo);
    return std::fclose(f) == 0;
}

bool WriteKind(FileKind kind, const CImage& image, const std::string& path) {
    switch (kind) {
        case kOurPng: return imagelib::WritePngFile(image, path, imagelib::kPngFastLevel);
        case kAdaptivePng: return WriteDefaultLibpng(image, path);
        case kJpeg: return WriteJpeg90(image, path);
        default: return image.ExportFile(path);
    }
}

// The four shots' files of one kind, written at the first use and removed at exit.
const std::array<std::string, 4>& files(FileKind kind) {
    static const char* const kExtensions[kFileKinds] = {".png", ".png", ".jpg", ".tif"};
    struct Files {
        std::array<std::array<std::string, 4>, kFileKinds> paths;
        std::array<bool, kFileKinds> written{};
        ~Files() {
            for (const auto& kindPaths : paths)
                for (const std::string& path : kindPaths)
                    if (!path.empty()) std::filesystem::remove(path);
        }
    };
    static Files all;
    if (!all.written[kind]) {
        for (int i = 0; i < 4; ++i) {
            all.paths[kind][i] = tempFile("read" + std::to_string(kind) + "_" + std::to_string(i) + kExtensions[kind]);
            WriteKind(kind, shots().shots[i], all.paths[kind][i]);
        }
        all.written[kind] = true;
    }
    return all.paths[kind];
}

double megabytes(const std::array<std::string, 4>& paths) {
    double bytes = 0;
    for (const std::string& path : paths) bytes += static_cast<double>(std::filesystem::file_size(path));
    return bytes / 1e6;
}

void BM_WritePng(benchmark::State& state) {
    imagelib::SetThreadLimit(static_cast<int>(state.range(1)));
    const int level = static_cast<int>(state.range(0));
    const std::string path = tempFile("write.png");
    const CImage& shot = shots().shots[0];
    for (auto _ : state) benchmark::DoNotOptimize(imagelib::WritePngFile(shot, path, level));
    state.counters["MB"] = static_cast<double>(std::filesystem::file_size(path)) / 1e6;
    std::filesystem::remove(path);
    imagelib::SetThreadLimit(0);
}
BENCHMARK(BM_WritePng)
    ->ArgNames({"level", "threads"})
    ->Args({0, 1})
    ->Args({1, 1})
    ->Args({1, 2})
    ->Args({3, 1})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// Our reader on four files of one kind; range(1): 0 reads them one after another, 1 side by side.
void BM_ReadFourFiles(benchmark::State& state) {
    imagelib::SetThreadLimit(static_cast<int>(state.range(2)));
    const auto& paths = files(static_cast<FileKind>(state.range(0)));
    CImage images[4];
    for (auto _ : state) {
        if (state.range(1) == 0) {
            for (int i = 0; i < 4; ++i) images[i].ImportFile(paths[i]);
        } else {
            imagelib::TaskGroup readers;
            for (int i = 0; i < 4; ++i) readers.Run([&, i] { images[i].ImportFile(paths[i]); });
            readers.Wait();
        }
        benchmark::DoNotOptimize(images[3].GetBits());
    }
    state.counters["MB"] = megabytes(paths);
    imagelib::SetThreadLimit(0);
}
BENCHMARK(BM_ReadFourFiles)
    ->ArgNames({"file", "parallel", "threads"})
    ->Args({kOurPng, 0, 1})
    ->Args({kAdaptivePng, 0, 1})
    ->Args({kJpeg, 0, 1})
    ->Args({kTiff, 0, 1})
    ->Args({kOurPng, 1, 2})
    ->Args({kAdaptivePng, 1, 2})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// libpng's own reading of the same files, through its simplified interface, into B, G, R rows.
void BM_Libpng_ReadFourPngs(benchmark::State& state) {
    const auto& paths = files(static_cast<FileKind>(state.range(0)));
    std::vector<unsigned char> pixels;
    for (auto _ : state) {
        for (const std::string& path : paths) {
            png_image image{};
            image.version = PNG_IMAGE_VERSION;
            if (!png_image_begin_read_from_file(&image, path.c_str())) continue;
            image.format = PNG_FORMAT_BGR;
            pixels.resize(PNG_IMAGE_SIZE(image));
            png_image_finish_read(&image, nullptr, pixels.data(), 0, nullptr);
            png_image_free(&image);
        }
        benchmark::DoNotOptimize(pixels.data());
    }
}
BENCHMARK(BM_Libpng_ReadFourPngs)
    ->ArgNames({"file"})
    ->Arg(kOurPng)
    ->Arg(kAdaptivePng)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

#ifdef VARNOTH_HAVE_OPENCV
void BM_OpenCV_ReadFourPngs(benchmark::State& state) {
    const int threads = cv::getNumThreads();
    cv::setNumThreads(1);
    const auto& paths = files(static_cast<FileKind>(state.range(0)));
    for (auto _ : state)
        for (const std::string& path : paths) benchmark::DoNotOptimize(cv::imread(path, cv::IMREAD_COLOR).data);
    cv::setNumThreads(threads);
}
BENCHMARK(BM_OpenCV_ReadFourPngs)
    ->ArgNames({"file"})
    ->Arg(kOurPng)
    ->Arg(kAdaptivePng)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
#endif

}  // namespace
