// Saving whole files so that no reader and no killed writer ever sees a partial one: written
// unnamed and linked into place, or written under a temporary name and renamed.
#include <fcntl.h>
#include <sys/types.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>

#include "imagelib/ImageFileInternal.h"
#include "imagelib/SaveFile.h"

namespace {

constexpr const char* kCannotWrite = "cannot write this image in that format or place";
constexpr const char* kCannotWriteFile = "cannot write the file there";
constexpr const char* kTemporaryMark = ".tmp";

std::string HostName() {
    char name[256] = "";
    if (gethostname(name, sizeof name - 1) != 0 || name[0] == '\0') return "localhost";
    return name;
}

// ".STEM.tmpPID-N@HOST.EXT": unique per process and call (threads save at once), and telling
// which process on which machine writes it.
std::string TemporaryName(const std::filesystem::path& target) {
    static std::atomic<unsigned> counter{0};
    // Built by appending: GCC 12 warns falsely (-Wrestrict) on chained operator+ of strings.
    std::string name = ".";
    name += target.stem().string();
    name += kTemporaryMark;
    name += std::to_string(getpid());
    name += "-";
    name += std::to_string(counter++);
    name += "@";
    name += HostName();
    name += target.extension().string();
    return name;
}

std::string ErrnoReason() { return std::string("cannot write: ") + std::strerror(errno); }

std::string RenameIntoPlace(const std::filesystem::path& temp, const std::filesystem::path& target) {
    std::error_code ec, cleanup;  // the rename's reason is the one to report
    std::filesystem::rename(temp, target, ec);
    if (!ec) return "";
    std::filesystem::remove(temp, cleanup);
    return "cannot write: " + ec.message();
}

// The complete unnamed file behind `procPath` gets the target's name: linked there directly when
// the name is free, else linked under a temporary name and renamed over the old file.
std::string LinkIntoPlace(const std::string& procPath, const std::filesystem::path& target) {
    if (linkat(AT_FDCWD, procPath.c_str(), AT_FDCWD, target.c_str(), AT_SYMLINK_FOLLOW) == 0) return "";
    if (errno != EEXIST) return ErrnoReason();
    const std::filesystem::path temp = target.parent_path() / TemporaryName(target);
    if (linkat(AT_FDCWD, procPath.c_str(), AT_FDCWD, temp.c_str(), AT_SYMLINK_FOLLOW) != 0) return ErrnoReason();
    return RenameIntoPlace(temp, target);
}

// The process `pid` is gone (not merely someone else's: that would give EPERM).
bool ProcessGone(long pid) { return pid > 0 && pid <= INT32_MAX && kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH; }

// The writing process of a temporary file name of this machine, or 0.
long TemporaryFileWriter(const std::string& name, const std::string& host) {
    const size_t dot = name.rfind('.');
    const size_t mark = name.rfind(kTemporaryMark, dot);
    if (name.size() < 2 || name[0] != '.' || dot == std::string::npos || mark == std::string::npos || mark == 0)
        return 0;
    const std::string tail = name.substr(mark + 4, dot - mark - 4);  // PID-N@HOST
    const size_t dash = tail.find('-'), at = tail.find('@');
    if (dash == std::string::npos || at == std::string::npos || dash == 0 || at < dash + 2 || tail.substr(at + 1) != host)
        return 0;
    for (size_t i = 0; i < at; ++i)
        if (i != dash && (tail[i] < '0' || tail[i] > '9')) return 0;
    return dash > 9 ? 0 : std::stol(tail.substr(0, dash));
}

}  // namespace

std::string imagelib::SaveFileAtomically(const CImage& image, const std::string& path, int pngLevel) {
    const std::string ext = imagelib::files::Extension(path);
    if (ext.empty()) return "no file extension (use .png, .jpg, .bmp or .tif)";
    if (image.IsEmpty()) return kCannotWrite;
    const std::string reason =
        SaveAtomically(path, [&](const std::string& at) { return imagelib::files::WriteFormat(image, at, ext, pngLevel); });
    return reason == kCannotWriteFile ? kCannotWrite : reason;
}

std::string imagelib::SaveAtomically(const std::string& path, const std::function<bool(const std::string&)>& write) {
    namespace fs = std::filesystem;
    if (path.empty()) return "no file name";
    if (imagelib::files::HasNul(path)) return "the path contains a NUL byte";
    try {
        const fs::path target(path);
        const fs::path folder = target.parent_path().empty() ? fs::path(".") : target.parent_path();
        const int fd = open(folder.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0666);
        if (fd >= 0) {
            // The writers open files by name; the unnamed one has a name under /proc.
            const std::string procPath = "/proc/self/fd/" + std::to_string(fd);
            std::string reason = "no /proc";
            if (access(procPath.c_str(), W_OK) == 0)
                reason = write(procPath) ? LinkIntoPlace(procPath, target) : kCannotWriteFile;
            close(fd);  // an unnamed file not linked is freed here
            if (reason != "no /proc") return reason;
        }
        const fs::path temp = folder / TemporaryName(target);
        if (!write(temp.string())) {
            std::error_code ec;
            fs::remove(temp, ec);
            return kCannotWriteFile;
        }
        return RenameIntoPlace(temp, target);
    } catch (const std::exception& e) {
        return e.what();
    }
}

int imagelib::RemoveStaleTemporaryFiles(const std::string& folder) {
    namespace fs = std::filesystem;
    const std::string host = HostName();
    int removed = 0;
    std::error_code ec;
    for (fs::directory_iterator entry(folder, ec), end; !ec && entry != end; entry.increment(ec)) {
        const long writer = TemporaryFileWriter(entry->path().filename().string(), host);
        std::error_code ignored;
        if (writer != 0 && ProcessGone(writer) && fs::remove(entry->path(), ignored)) ++removed;
    }
    return removed;
}
