#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include "imagelib/CImage.h"
#include "imagelib/ImageLibExport.h"

namespace imagelib {

// The memory a run of file reads keeps from one file to the next: a PNG file read whole and its
// inflated rows. A batch worker that reads set after set of one size allocates them once, instead
// of mapping and faulting in some 40 MB afresh for every A4 shot.
struct CIMAGE_API FileReadBuffers {
    std::vector<unsigned char> file;
    std::unique_ptr<unsigned char[]> rows;
    size_t rowsCapacity = 0;
};

// Reads `path` into `image` as CImage::ImportFile does, keeping `buffers` and, where the file has
// the image's geometry, the image's own pixels for the next read. Unlike ImportFile, a failed read
// may leave `image` changed: it is for a worker's own buffers, not for a caller's picture.
CIMAGE_API bool ReadImageFileReusing(const std::string& path, CImage& image, FileReadBuffers& buffers,
                                     std::string* error = nullptr);

}  // namespace imagelib
