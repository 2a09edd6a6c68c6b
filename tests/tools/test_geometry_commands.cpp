// varnoth warp affine, warp radial, seam and hills. The bytes and sizes of every command:
// python/tests/test_bindings.py; the rules: tests/services.
#include <algorithm>

#include "tools/ToolTestSupport.h"

namespace {

using GeometryCommands = ToolFixture;

// The identity warp's file holds the source's bytes (the bilinear weights cap at 254).
TEST_F(GeometryCommands, TheIdentityWarpCopiesWithBytesCappedAt254) {
    CImage source;
    ASSERT_TRUE(source.ImportFile(Path("a.png")));
    const CImage copy = RunForImage("warp affine a.png --matrix 1,0,0,0,1,0 -o out.png");
    ASSERT_EQ(Geometry(copy), Geometry(source));
    for (int y = 0; y < source.GetHeight(); ++y)
        for (int i = 0; i < 3 * source.GetWidth(); ++i)
            ASSERT_EQ(copy.GetPtrXY(0, y)[i], std::min<int>(source.GetPtrXY(0, y)[i], 254)) << i << "," << y;
}

TEST_F(GeometryCommands, BadInputIsRefusedWithoutOutput) {
    ExpectRefused("warp affine missing.png --matrix 1,0,0,0,1,0 -o out.png", "missing.png");
    ExpectRefused("warp affine a.png --matrix 1,2 -o out.png", "--matrix");
    ExpectRefused("warp affine a.png --matrix 0,0,0,0,0,0 --fit -o out.png", "--matrix");  // singular
    // The fitted output would take gigabytes: refused before anything is allocated.
    ExpectRefused("warp affine a.png --matrix 0.001,0,0,0,0.001,0 --fit -o out.png", "--matrix");
    ExpectRefused("warp radial a.png --k 0,0,0 --scale 0x5 -o out.png", "--scale");
    ExpectRefused("hills grey.png --threshold 20 -o text.png/out.png", "text.png/out.png");  // cannot be written
}

}  // namespace
