#pragma once

#include <cstddef>

#include "imagelib/ImageLibExport.h"

namespace imagelib {

// Undoes one PNG row's filter in place: `row` holds the `n` filtered bytes after the filter
// byte, `prior` the unfiltered row above (zeros for the first row), `bpp` the bytes of a pixel
// (1 to 4 for the 8-bit layouts the whole-file reader takes). False for an unknown filter.
// UnfilterPngRowPlain is the definition, byte by byte; UnfilterPngRowFast gives the same bytes
// with vectors (a pixel's bytes as lanes, dispatched at run time). Both are exported only for
// the tests, which compare them on every SIMD target.
CIMAGE_API bool UnfilterPngRowPlain(int filter, unsigned char* row, const unsigned char* prior, size_t n, size_t bpp);
CIMAGE_API bool UnfilterPngRowFast(int filter, unsigned char* row, const unsigned char* prior, size_t n, size_t bpp);

// The same for two adjacent rows of one filter, `row1` under `row0`: in one pass where the
// vector form handles that filter (its chains of left neighbours overlap), else one by one.
CIMAGE_API bool UnfilterPngRowPairFast(int filter, unsigned char* row0, unsigned char* row1, const unsigned char* prior,
                                       size_t n, size_t bpp);

}  // namespace imagelib
