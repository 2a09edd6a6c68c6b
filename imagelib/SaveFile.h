#pragma once

#include <functional>
#include <string>

#include "imagelib/CImage.h"
#include "imagelib/ImageLibExport.h"
#include "imagelib/PngWriter.h"

namespace imagelib {

// Writes `image` to `path` (format by extension: .bmp, .png, .jpg/.jpeg, .tif/.tiff; PNG at
// zlib level `pngLevel`) so that neither a reader nor a killed writer ever leaves a partial
// file there. The file is written unnamed (Linux O_TMPFILE) and linked into place when complete,
// so a process killed meanwhile leaves nothing; where the file system cannot do that, it is
// written as ".STEM.tmpPID-N@HOST.EXT" beside the target and renamed into place. An existing
// file is replaced. Returns "" on success, else the reason (the target is then as it was).
CIMAGE_API std::string SaveFileAtomically(const CImage& image, const std::string& path, int pngLevel = kPngFastLevel);

// The same for a file of any content: `write(at)` writes the whole file at the path `at` and
// says whether it succeeded. Returns "" on success, else the reason.
CIMAGE_API std::string SaveAtomically(const std::string& path, const std::function<bool(const std::string&)>& write);

// Removes from `folder` the temporary files of SaveFileAtomically written on this machine by a
// process that is gone (killed while writing); files of running writers and of other machines
// sharing the folder are left. Returns how many were removed.
CIMAGE_API int RemoveStaleTemporaryFiles(const std::string& folder);

}  // namespace imagelib
