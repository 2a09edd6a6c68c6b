#include "services/ProcessMemory.h"

#include <malloc.h>

namespace {

// Blocks of a mebibyte and more are images, pyramid levels or row buffers of whole images; below
// it the heap's reuse spares fresh page faults.
constexpr int kLeastMappedBlock = 1 << 20;

}  // namespace

void HoldLargeBlocksOutOfTheHeap() { mallopt(M_MMAP_THRESHOLD, kLeastMappedBlock); }
