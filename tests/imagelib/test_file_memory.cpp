// Small files that claim large things: the readers' allocations stay within what the file can
// back. Memory is measured as the largest single allocation requested while a file is read, so
// an allocation that is made but never touched (which the resident size does not show) counts.
#include <gtest/gtest.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "common/TempDir.h"
#include "common/TestImages.h"
#include "imagelib/CImage.h"

namespace {

std::atomic<size_t> g_largestRequest{0};

void NoteRequest(size_t size) {
    size_t seen = g_largestRequest.load(std::memory_order_relaxed);
    while (size > seen && !g_largestRequest.compare_exchange_weak(seen, size, std::memory_order_relaxed)) {
    }
}

}  // namespace

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
// The sanitizer owns malloc; it reports each allocation that succeeds to a hook (declared here:
// GCC installs no header for it).
extern "C" int __sanitizer_install_malloc_and_free_hooks(void (*malloc_hook)(const volatile void*, size_t),
                                                         void (*free_hook)(const volatile void*));
namespace {
void SanitizerMallocHook(const volatile void*, size_t size) { NoteRequest(size); }
void SanitizerFreeHook(const volatile void*) {}
const int g_hooksInstalled = __sanitizer_install_malloc_and_free_hooks(SanitizerMallocHook, SanitizerFreeHook);
}  // namespace
#else
// Every request of the process, libpng's and operator new's included, passes through here on
// its way to the C library's allocator, which also frees it.
extern "C" {
void* __libc_malloc(size_t size);
void* __libc_calloc(size_t count, size_t size);
void* __libc_realloc(void* p, size_t size);

void* malloc(size_t size) noexcept {
    NoteRequest(size);
    return __libc_malloc(size);
}
void* calloc(size_t count, size_t size) noexcept {
    NoteRequest(count * size);
    return __libc_calloc(count, size);
}
void* realloc(void* p, size_t size) noexcept {
    NoteRequest(size);
    return __libc_realloc(p, size);
}
}
#endif

namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<unsigned char>;

void PutBigEndian(Bytes& b, uint32_t v) {
    for (int shift = 24; shift >= 0; shift -= 8) b.push_back(static_cast<unsigned char>(v >> shift));
}

// Signature and the header of a `width` x `height` 8-bit colour image.
Bytes PngStart(uint32_t width, uint32_t height) {
    Bytes b = {137, 80, 78, 71, 13, 10, 26, 10};
    PutBigEndian(b, 13);
    const size_t type = b.size();
    b.insert(b.end(), {'I', 'H', 'D', 'R'});
    PutBigEndian(b, width);
    PutBigEndian(b, height);
    b.insert(b.end(), {8, 2, 0, 0, 0});
    PutBigEndian(b, static_cast<uint32_t>(crc32(0, &b[type], 17)));
    return b;
}

class FileMemoryTest : public testing_images::TempDirTest {
protected:
    // Reads `name` and returns the largest single allocation requested meanwhile.
    size_t LargestRequestReading(const std::string& name, bool expectRead) {
        CImage img;
        std::string error;
        g_largestRequest = 0;
        const bool read = img.ImportFile(Path(name), &error);
        const size_t largest = g_largestRequest.load();
        EXPECT_EQ(read, expectRead) << name << ": " << error;
        EXPECT_EQ(img.IsEmpty(), !expectRead) << name;
        return largest;
    }
    void Write(const std::string& name, const Bytes& bytes) const {
        std::ofstream(Path(name), std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    }
};

}  // namespace

// 8 MiB: ten times what any of these files' pixels and the readers' working buffers need, and
// a hundredth of what each file claims.
constexpr size_t kBudget = size_t(8) << 20;

TEST_F(FileMemoryTest, PngClaimsCostNoMoreThanTheFileBacks) {
    // A 44-byte file whose text chunk claims 2^31 - 1 bytes.
    Bytes text = PngStart(16, 16);
    PutBigEndian(text, 0x7FFFFFFFu);
    text.insert(text.end(), {'t', 'E', 'X', 't', 'a', 'b', 'c'});
    ASSERT_EQ(text.size(), 44u);
    Write("text.png", text);
    // The first 69 bytes of a real file (into its image data), its header patched to claim
    // 16384 x 16384 pixels (768 MB).
    ASSERT_TRUE(testing_images::RandomImage(8, 8, 24, 3).ExportFile(Path("small.png")));
    Bytes claim(69);
    std::ifstream(Path("small.png"), std::ios::binary).read(reinterpret_cast<char*>(claim.data()), 69);
    const Bytes header = PngStart(16384, 16384);
    std::copy(header.begin(), header.end(), claim.begin());
    Write("claim.png", claim);
    for (const char* name : {"text.png", "claim.png"}) EXPECT_LT(LargestRequestReading(name, false), kBudget) << name;
}

TEST_F(FileMemoryTest, BmpIsReadAsFarAsItsHeaderSays) {
    const CImage small = testing_images::RandomImage(16, 16, 24, 4);
    ASSERT_TRUE(small.ExportFile(Path("padded.bmp")));
    fs::resize_file(Path("padded.bmp"), uintmax_t(256) << 20);  // a sparse tail of 256 MiB
    EXPECT_LT(LargestRequestReading("padded.bmp", true), kBudget);
    CImage back;
    ASSERT_TRUE(back.ImportFile(Path("padded.bmp")));
    EXPECT_TRUE(testing_images::SamePixels(back, small));
}
