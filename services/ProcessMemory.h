#pragma once

// How the process holding our front ends (the tool, the Python module) hands freed pages back.
//
// The C library's allocator raises its threshold for mapping a block from the system to the size
// of the last mapped block freed. After the first page-sized image is freed, every later image
// comes from the heap, which keeps freed memory for reuse: `varnoth holo4 --method pyramid` on A4
// shots peaked at 269 MB that way, 218 MB with the threshold held (four shots and the result are
// 130 MB). Held at a mebibyte, images and pyramid levels are mapped and unmapped, smaller blocks
// stay on the heap. Called once, before any image is made.
void HoldLargeBlocksOutOfTheHeap();
