#pragma once

#include <cstddef>
#include <cstdint>

// Byte kernels of the image arithmetic: the plain definitions and their vector versions.
namespace varnoth {

void AddBytesPlain(const uint8_t* a, const uint8_t* b, uint8_t* out, size_t n);
void SubtractBytesPlain(const uint8_t* a, const uint8_t* b, uint8_t* out, size_t n);
void AddBytesFast(const uint8_t* a, const uint8_t* b, uint8_t* out, size_t n);
void SubtractBytesFast(const uint8_t* a, const uint8_t* b, uint8_t* out, size_t n);

}  // namespace varnoth
