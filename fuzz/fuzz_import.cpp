// The importer on arbitrary bytes: every format it recognises (BMP, PNG, JPEG, TIFF, picked by
// the first bytes), written to a file as a capture program would find it. A read must either
// succeed with a consistent image or fail leaving the target untouched.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "imagelib/CImage.h"
#include "imagelib/Parallel.h"

namespace {

std::string ScratchPath() {
    const char* dir = std::getenv("TMPDIR");
    return std::string(dir != nullptr ? dir : "/tmp") + "/varnoth-fuzz-import-" + std::to_string(getpid()) + ".img";
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const std::string path = ScratchPath();
    FILE* f = std::fopen(path.c_str(), "wb");
    if (f == nullptr) return 0;
    const bool written = std::fwrite(data, 1, size, f) == size;
    std::fclose(f);
    if (!written) return 0;

    CImage image(3, 2, 8);
    image.Set(77);
    std::string error;
    if (image.ImportFile(path, &error)) {
        if (image.IsEmpty() || (image.GetBitCount() != 8 && image.GetBitCount() != 24) || !error.empty()) std::abort();
        // The corners are inside the allocation (ASan checks the reads).
        const int last = image.GetWidth() * image.GetBitCount() / 8 - 1;
        volatile unsigned char corner = image.GetPtrXY(0, 0)[0];
        corner = image.GetPtrXY(0, image.GetHeight() - 1)[last];
        (void)corner;
    } else {
        if (image.GetWidth() != 3 || image.GetPtrXY(2, 1)[0] != 77 || error.empty()) std::abort();
    }
    return 0;
}
