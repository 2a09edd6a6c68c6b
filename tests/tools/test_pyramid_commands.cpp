// varnoth fuse and stitch: refusals reach the user without output. The bytes: python/tests/
// test_bindings.py; the rules: tests/services.
#include "tools/ToolTestSupport.h"

namespace {

using PyramidCommands = ToolFixture;

TEST_F(PyramidCommands, BadInputIsRefusedWithoutOutput) {
    WriteNoise("small.png", 20, 36, 24, 4);
    ExpectRefused("fuse a.png missing.png --levels 3 -o out.png", "missing.png");
    ExpectRefused("fuse a.png b.png --levels 3 --map a.png -o out.png", "a.png: expected a 8-bit image");
    ExpectRefused("fuse a.png b.png --levels 31 -o out.png", "--levels");
    ExpectRefused("fuse a.png b.png -o out.png", "too small for 6 levels");  // 40 x 36 needs more than 64
    ExpectRefused("stitch a.png b.png a.png b.png --offsets 1,2 --levels 3 -o out.png", "--offsets");
    ExpectRefused("stitch a.png b.png a.png small.png --offsets 0,0,0,0,0,0,0,0 --levels 3 -o out.png", "small.png");
}

}  // namespace
