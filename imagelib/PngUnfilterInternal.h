#pragma once

#include <cstddef>

#include "imagelib/ImageLibExport.h"

namespace imagelib {

// Undoes one PNG row's filter in place: `row` holds the `n` filtered bytes after the filter
// byte, `prior` the unfiltered row above (zeros for the first row), `bpp` the bytes of a pixel
// (1 to 4 for the 8-bit layouts the whole-file reader takes). False for an unknown filter.
// PlainUnfilterPngRow is the definition, byte by byte; FastUnfilterPngRow gives the same bytes
// with vectors (a pixel's bytes as lanes, dispatched at run time). Both are exported only for
// the tests, which compare them on every SIMD target.
CIMAGE_API bool PlainUnfilterPngRow(int filter, unsigned char* row, const unsigned char* prior, size_t n, size_t bpp);
CIMAGE_API bool FastUnfilterPngRow(int filter, unsigned char* row, const unsigned char* prior, size_t n, size_t bpp);

}  // namespace imagelib
