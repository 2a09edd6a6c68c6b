// read_image, write_image, find_capture_sets, the thread limit: what a batch of files needs.
#include <pybind11/stl.h>

#include "Arrays.h"
#include "Bindings.h"
#include "Calls.h"
#include "imagelib/Parallel.h"
#include "imagelib/SaveFile.h"
#include "services/CaptureSets.h"
#include "services/Files.h"

namespace varnoth_py {

namespace {

// A path goes to the C library as a C string, which a NUL byte would cut short: 'cut\0tail.png'
// would write the file 'cut'.
void RequirePath(const std::string& path, const char* argument) {
    // Checked before any library call, so the path is never passed on with a NUL byte.
    if (path.find('\0') != std::string::npos)
        throw py::value_error(std::string(argument) + ": the path contains a NUL byte");
}

py::array ReadImage(const std::string& path) {
    RequirePath(path, "path");
    // The file is decoded without the GIL; the CImage is turned into an array once the GIL is
    // back.
    return ToArray(WithoutGil([&] { return LoadImageFile(path); }));
}

// Written as the tool writes its files (SaveImageFile): a reader never sees a half-written image.
void WriteImage(const std::string& path, const ImageArg& image) {
    // Both the path and the size are checked with the GIL held, before anything touches the disk.
    RequirePath(path, "path");
    const ArrayImage view = ViewArray(image, "image");
    // Nothing is written that read_image would refuse.
    if (!imagelib::FileSizeAcceptable(static_cast<uint64_t>(view.width), static_cast<uint64_t>(view.height)))
        throw py::value_error("image: " + std::to_string(view.height) + " x " + std::to_string(view.width) +
                              " is larger than image files are read (at most " +
                              std::to_string(imagelib::kMaxFileSide) + " pixels a side and 2**28 pixels)");
    // BorrowOrCopy's temporary lives until the end of the full expression, so the image stays
    // valid for the whole of SaveImageFile.
    WithoutGil([&] { SaveImageFile(*BorrowOrCopy(view), path); });
}

py::list FindSets(const std::string& folder) {
    RequirePath(folder, "folder");
    std::vector<CaptureSet> sets = WithoutGil([&] {
        // Runs without the GIL. The exception leaves the lambda after the release object's
        // destructor has taken the GIL back.
        try {
            return FindCaptureSets(folder);
        } catch (const std::runtime_error& e) {
            // pybind11 turns std::invalid_argument into ValueError. A folder that cannot be
            // scanned therefore raises ValueError rather than RuntimeError.
            throw std::invalid_argument(e.what());
        }
    });
    py::list list;
    for (const CaptureSet& set : sets) {
        py::dict d;
        d["name"] = set.name;
        d["shots"] = set.shots;
        // An empty problem string means the set is complete and is reported as None.
        d["problem"] = set.problem.empty() ? py::object(py::none()) : py::object(py::str(set.problem));
        list.append(std::move(d));
    }
    return list;
}

void SetThreadLimit(int threads) {
    // Only negative values are refused here; 0 and any positive value go on to imagelib.
    if (threads < 0) throw py::value_error("threads must be 0 (all cores) or more");
    imagelib::SetThreadLimit(threads);
}

}  // namespace

// Names starting with an underscore are registered without a usage line in their docstring and are
// not listed in Bindings.h.
void RegisterFileBindings(py::module_& module) {
    module.def("read_image", &ReadImage, py::arg("path"),
               "read_image(path) -> ndarray\n\n"
               "Reads a PNG, JPEG, BMP or TIFF file as the tool does: H x W x 3 (B, G, R) or H x W grey.\n"
               "Its rows are the library's bottom-up image memory; numpy.ascontiguousarray gives a C-ordered copy.");
    module.def("write_image", &WriteImage, py::arg("path"), py::arg("image"),
               "write_image(path, image) -> None\n\n"
               "Writes an image (format by extension: .png, .jpg, .bmp, .tif) through a temporary file renamed\n"
               "into place, so a failure or a stop never leaves a half-written file.");
    module.def("find_capture_sets", &FindSets, py::arg("folder"),
               "find_capture_sets(folder) -> list of dict\n\n"
               "The capture sets of a folder as `varnoth batch` finds them: four shots NAME_top, NAME_bottom,\n"
               "NAME_left, NAME_right or two shots NAME_1, NAME_2, in any format read_image reads. Each dict\n"
               "holds name, shots (paths in that order) and problem (None, or why the set is incomplete).");
    module.def("set_thread_limit", &SetThreadLimit, py::arg("threads"),
               "set_thread_limit(threads) -> None\n\nCaps the worker threads of later calls (0 = all cores); a limit\n"
               "above four times the hardware threads (at least 64) is taken as that.");
    // OutputFolderProblem and RemoveStaleTemporaryFiles are bound directly, with no GIL release
    // and no argument checks of their own.
    module.def("_output_folder_problem", &OutputFolderProblem, py::arg("in_dir"), py::arg("out_dir"),
               "Why results of the sets of in_dir cannot go to out_dir, or '' when they can.");
    module.def("_remove_stale_temporary_files", &imagelib::RemoveStaleTemporaryFiles, py::arg("folder"),
               "Removes the temporary files of writers on this machine that were killed while writing.");
    module.def("get_thread_limit", &imagelib::GetThreadLimit,
               "get_thread_limit() -> int\n\nThe worker threads later calls may use.");
}

}  // namespace varnoth_py
