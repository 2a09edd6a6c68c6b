#include "varnoth/ToolIO.h"

#include "imagelib/Parallel.h"
#include "imagelib/SaveFile.h"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <filesystem>
#include <sstream>

CImage LoadImage(const std::string& path) {
    CImage image;
    std::string reason;
    if (!image.ImportFile(path, &reason)) throw ToolError(path + ": " + reason);
    return image;
}

namespace {

CImage ToGrey(const CImage& colour) {
    CImage grey(colour.GetWidth(), colour.GetHeight(), 8);
    for (int y = 0; y < colour.GetHeight(); ++y) {
        const unsigned char* in = colour.GetPtrXY(0, y);
        unsigned char* out = grey.GetPtrXY(0, y);
        for (int x = 0; x < colour.GetWidth(); ++x, in += 3)
            out[x] = static_cast<unsigned char>((29 * in[0] + 150 * in[1] + 77 * in[2] + 128) >> 8);
    }
    return grey;
}

CImage ToColour(const CImage& grey) {
    CImage colour(grey.GetWidth(), grey.GetHeight(), 24);
    for (int y = 0; y < grey.GetHeight(); ++y) {
        const unsigned char* in = grey.GetPtrXY(0, y);
        unsigned char* out = colour.GetPtrXY(0, y);
        for (int x = 0; x < grey.GetWidth(); ++x) out[3 * x] = out[3 * x + 1] = out[3 * x + 2] = in[x];
    }
    return colour;
}

}  // namespace

CImage LoadImageAs(const std::string& path, int bits, bool convert) {
    CImage image = LoadImage(path);
    if (image.GetBitCount() == bits) return image;
    if (!convert)
        throw ToolError(path + ": expected a " + std::to_string(bits) + "-bit image, got " +
                        std::to_string(image.GetBitCount()) + "-bit");
    return bits == 8 ? ToGrey(image) : ToColour(image);
}

void SaveImage(const CImage& image, const std::string& path, int pngCompression) {
    const std::string reason = imagelib::SaveFileAtomically(image, path, pngCompression);
    if (!reason.empty()) throw ToolError(path + ": " + reason);
}

namespace {

// Writes all of `text` to `fd`; false on a write error (a full disk, a quota).
bool WriteAll(int fd, const std::string& text) {
    for (size_t done = 0; done < text.size();) {
        const ssize_t n = write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += static_cast<size_t>(n);
    }
    return true;
}

std::string HostName() {
    char name[256] = "";
    if (gethostname(name, sizeof name - 1) != 0 || name[0] == '\0') return "localhost";
    return name;
}

// ".STEM.tmpPID-N@HOST.EXT", the temporary names of imagelib::SaveFileAtomically, so that
// imagelib::RemoveStaleTemporaryFiles knows those of killed writers too.
std::filesystem::path TemporaryPath(const std::filesystem::path& target) {
    static std::atomic<unsigned> counter{0};
    std::string name = ".";
    name += target.stem().string();
    name += ".tmp";
    name += std::to_string(getpid());
    name += "-";
    name += std::to_string(counter++);
    name += "@";
    name += HostName();
    name += target.extension().string();
    return target.parent_path() / name;
}

// "" or why the complete file `from` could not take the name `to` (`from` is then removed).
std::string RenameIntoPlace(const std::filesystem::path& from, const std::filesystem::path& to) {
    std::error_code ec, ignored;
    std::filesystem::rename(from, to, ec);
    if (!ec) return "";
    std::filesystem::remove(from, ignored);
    return "cannot write: " + ec.message();
}

// Unnamed (Linux O_TMPFILE) and linked into place when complete: "" when done, "fallback" when
// the folder's file system cannot, or the reason of a failure.
std::string SaveTextUnnamed(const std::string& text, const std::filesystem::path& target,
                            const std::filesystem::path& folder) {
    const int fd = open(folder.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0666);
    if (fd < 0) return "fallback";
    const std::string procPath = "/proc/self/fd/" + std::to_string(fd);
    std::string reason;
    if (!WriteAll(fd, text)) {
        reason = std::string("cannot write: ") + std::strerror(errno);
    } else if (linkat(AT_FDCWD, procPath.c_str(), AT_FDCWD, target.c_str(), AT_SYMLINK_FOLLOW) != 0) {
        if (errno == ENOENT && access("/proc/self/fd", F_OK) != 0) {
            reason = "fallback";
        } else if (errno != EEXIST) {
            reason = std::string("cannot write: ") + std::strerror(errno);
        } else {
            // An older file of that name: linked beside it and renamed over it.
            const std::filesystem::path temp = TemporaryPath(target);
            reason = linkat(AT_FDCWD, procPath.c_str(), AT_FDCWD, temp.c_str(), AT_SYMLINK_FOLLOW) == 0
                         ? RenameIntoPlace(temp, target)
                         : std::string("cannot write: ") + std::strerror(errno);
        }
    }
    close(fd);  // an unnamed file never linked is freed here
    return reason;
}

}  // namespace

void SaveText(const std::string& text, const std::string& path) {
    namespace fs = std::filesystem;
    if (path.empty() || path.find('\0') != std::string::npos) throw ToolError("'" + path + "': not a file name");
    const fs::path target(path);
    const fs::path folder = target.parent_path().empty() ? fs::path(".") : target.parent_path();
    std::string reason = SaveTextUnnamed(text, target, folder);
    if (reason == "fallback") {
        const fs::path temp = TemporaryPath(target);
        const int fd = open(temp.c_str(), O_CREAT | O_EXCL | O_WRONLY | O_CLOEXEC, 0666);
        if (fd < 0) throw ToolError(path + ": cannot write: " + std::strerror(errno));
        const bool written = WriteAll(fd, text);
        const int writeError = errno;
        if (close(fd) == 0 && written) {
            reason = RenameIntoPlace(temp, target);
        } else {
            std::error_code ignored;
            fs::remove(temp, ignored);
            reason = std::string("cannot write: ") + std::strerror(written ? errno : writeError);
        }
    }
    if (!reason.empty()) throw ToolError(path + ": " + reason);
}

void RequireSameGeometry(const CImage& a, const std::string& aPath, const CImage& b, const std::string& bPath) {
    if (a.GetWidth() == b.GetWidth() && a.GetHeight() == b.GetHeight() && a.GetBitCount() == b.GetBitCount()) return;
    std::ostringstream text;
    text << bPath << ": is " << b.GetWidth() << "x" << b.GetHeight() << " " << b.GetBitCount() << "-bit, but "
         << aPath << " is " << a.GetWidth() << "x" << a.GetHeight() << " " << a.GetBitCount() << "-bit";
    throw ToolError(text.str());
}

std::vector<double> ParseNumberList(const std::string& text, size_t count, const std::string& what) {
    std::vector<double> values;
    std::stringstream in(text);
    std::string item;
    while (std::getline(in, item, ',')) {
        char* end = nullptr;
        errno = 0;
        const double v = std::strtod(item.c_str(), &end);
        if (item.empty() || end == nullptr || *end != '\0' || errno != 0)
            throw ToolError(what + ": '" + item + "' is not a number");
        values.push_back(v);
    }
    if (values.size() != count)
        throw ToolError(what + ": expected " + std::to_string(count) + " comma-separated numbers, got '" + text + "'");
    return values;
}

namespace {

template <class Load>
std::vector<CImage> LoadSideBySide(const std::vector<std::string>& paths, const Load& load) {
    std::vector<CImage> images(paths.size());
    std::vector<std::exception_ptr> failures(paths.size());
    imagelib::TaskGroup decoders;
    for (size_t i = 0; i < paths.size(); ++i) {
        decoders.Run([&, i] {
            try {
                images[i] = load(paths[i]);
            } catch (...) {
                failures[i] = std::current_exception();
            }
        });
    }
    decoders.Wait();
    for (const std::exception_ptr& failure : failures)
        if (failure) std::rethrow_exception(failure);
    return images;
}

}  // namespace

std::vector<CImage> LoadImages(const std::vector<std::string>& paths) {
    return LoadSideBySide(paths, [](const std::string& path) { return LoadImage(path); });
}

std::vector<CImage> LoadImagesAs(const std::vector<std::string>& paths, int bits, bool convert) {
    return LoadSideBySide(paths, [=](const std::string& path) { return LoadImageAs(path, bits, convert); });
}
