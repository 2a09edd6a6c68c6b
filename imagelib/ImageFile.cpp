// Image files: the format chosen by a file's first bytes when reading and by the extension when
// writing. Each format has a file of its own (BmpFile, PngFile with PngReader and PngWriter,
// JpegFile, TiffFile); whole files are saved by SaveFile.cpp.
#include <cctype>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>

#include "imagelib/CImage.h"
#include "imagelib/DumpPath.h"
#include "imagelib/ImageFileInternal.h"
#include "imagelib/PngWriter.h"
#include "imagelib/ReadBuffers.h"

namespace imagelib::files {

std::string Extension(const std::string& path) {
    const size_t dot = path.find_last_of('.');
    const size_t slash = path.find_last_of('/');
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return "";
    std::string ext = path.substr(dot + 1);
    for (char& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return ext;
}

uint64_t FileSize(const std::string& path) {
    std::error_code ec;
    const uintmax_t size = std::filesystem::file_size(path, ec);
    return ec ? 0 : static_cast<uint64_t>(size);
}

bool WriteFormat(const CImage& img, const std::string& path, const std::string& ext, int pngLevel) {
    if (ext == "bmp") return WriteBmp(img, path);
    if (ext == "png") return WritePng(img, path, pngLevel);
    if (ext == "jpg" || ext == "jpeg") return WriteJpeg(img, path);
    if (ext == "tif" || ext == "tiff") return WriteTiff(img, path);
    return false;
}

}  // namespace imagelib::files

namespace {

bool WriteByExtension(const CImage& img, const std::string& path) {
    return imagelib::files::WriteFormat(img, path, imagelib::files::Extension(path), imagelib::kPngFastLevel);
}

}  // namespace

using namespace imagelib::files;

bool CImage::ExportFile(const wchar_t* path) const {
    if (path == nullptr) return false;
    const std::optional<std::string> target = imagelib::ResolveOutputPath(path);
    if (!target) return false;  // a debug dump with no dump directory: nothing to do
    if (imagelib::IsDumpPath(path)) {
        // Dumps name fixed folders ("results", "zentlogdir") that a fresh dump directory lacks.
        std::error_code ec;
        const std::filesystem::path parent = std::filesystem::path(*target).parent_path();
        if (!parent.empty()) std::filesystem::create_directories(parent, ec);
    }
    return ExportFile(*target);
}

bool CImage::ExportFile(const std::string& path) const {
    if (m_pixels == nullptr || path.empty() || HasNul(path)) return false;
    try {
        std::error_code ec;
        const bool ok = WriteByExtension(*this, path);
        if (!ok) std::filesystem::remove(path, ec);
        return ok;
    } catch (...) {
        return false;
    }
}

namespace {

// The file at `path` into `target`: whole on success, untouched on failure, unless `kept` lends
// the readers its buffers (then a common PNG is read in place).
bool ReadImageFile(const std::string& path, CImage& target, std::string* error, imagelib::FileReadBuffers* kept) {
    try {
        if (HasNul(path)) return SetError(error, "the path contains a NUL byte"), false;
        std::error_code ec;
        if (!std::filesystem::is_regular_file(path, ec)) return SetError(error, "no such file"), false;
        FilePtr f = OpenFile(path, "rb");
        unsigned char magic[4] = {0, 0, 0, 0};
        if (!f || std::fread(magic, 1, 4, f.get()) < 2) return SetError(error, "cannot read file"), false;
        f.reset();
        CImage img;
        bool ok;
        if (magic[0] == 'B' && magic[1] == 'M') {
            ok = ReadBmp(path, img, error);
        } else if (magic[0] == 0x89 && magic[1] == 'P') {
            if (kept != nullptr) return ReadPng(path, target, error, kept);
            ok = ReadPng(path, img, error);
        } else if (magic[0] == 0xFF && magic[1] == 0xD8) {
            ok = ReadJpeg(path, img, error);
        } else if ((magic[0] == 'I' && magic[1] == 'I') || (magic[0] == 'M' && magic[1] == 'M')) {
            ok = ReadTiff(path, img, error);
        } else {
            return SetError(error, "unsupported file format (expected PNG, JPEG, BMP or TIFF)"), false;
        }
        if (ok) target = std::move(img);
        return ok;
    } catch (const std::exception& e) {
        return SetError(error, e.what()), false;
    }
}

}  // namespace

bool CImage::ImportFile(const std::string& path, std::string* error) {
    return ReadImageFile(path, *this, error, nullptr);
}

bool imagelib::ReadImageFileReusing(const std::string& path, CImage& image, FileReadBuffers& buffers,
                                    std::string* error) {
    return ReadImageFile(path, image, error, &buffers);
}
