#include "services/Files.h"

#include <fstream>

#include "imagelib/SaveFile.h"
#include "services/Refusal.h"

namespace {

// A path goes to the C library as a C string, which a NUL byte would cut short: 'cut\0tail.png'
// would write the file 'cut'. The message shows the byte as \0, so that it is not cut short too.
void RequireFileName(const std::string& path) {
    if (!path.empty() && path.find('\0') == std::string::npos) return;
    std::string shown;
    for (char c : path) shown += c == '\0' ? std::string("\\0") : std::string(1, c);
    throw Refusal("'" + shown + "': not a file name");
}

}  // namespace

CImage LoadImageFile(const std::string& path) {
    CImage image;
    std::string reason;
    if (!image.ImportFile(path, &reason)) throw Refusal(path + ": " + reason);
    return image;
}

void LoadImageFileInto(const std::string& path, CImage& image, imagelib::FileReadBuffers& buffers) {
    std::string reason;
    if (!imagelib::ReadImageFileReusing(path, image, buffers, &reason)) throw Refusal(path + ": " + reason);
}

void SaveImageFile(const CImage& image, const std::string& path, int pngLevel) {
    RequireFileName(path);
    const std::string reason = imagelib::SaveFileAtomically(image, path, pngLevel);
    if (!reason.empty()) throw Refusal(path + ": " + reason);
}

void SaveTextFile(const std::string& text, const std::string& path) {
    RequireFileName(path);
    const std::string reason = imagelib::SaveAtomically(path, [&](const std::string& at) {
        std::ofstream file(at, std::ios::binary | std::ios::trunc);
        file.write(text.data(), static_cast<std::streamsize>(text.size()));
        file.close();
        return !file.fail();
    });
    if (!reason.empty()) throw Refusal(path + ": " + reason);
}
