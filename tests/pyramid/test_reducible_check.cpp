/*
 * Checks that RequireReducible accepts an image only when both sides allow the given level count,
 * writing nothing on success and one trace line on refusal. The 65/64 cases sit on the boundary
 * for seven levels, and a 1x1 image with one level needs no reduction.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "imagelib/Trace.h"
#include "pyramid/PyramidLevelsInternal.h"

// Seven levels need 65 pixels a side: 64 halves to 2 before the last reduction.
TEST(RequireReducible, PassesSilentlyOrNamesTheSizeAndLevels) {
    struct Case {
        int width, height, levels;
        const wchar_t* line;  // null: accepted
    };
    const Case cases[] = {
        {65, 65, 7, nullptr},
        {64, 65, 7, L"Op: refused, 64x65 is too small for 7 pyramid levels\n"},
        {65, 64, 7, L"Op: refused, 65x64 is too small for 7 pyramid levels\n"},
        {1, 1, 1, nullptr},
    };
    for (const Case& c : cases) {
        imagelib::TraceCapture capture;
        // Each case gets its own capture, so lines from one case never reach the next.
        const bool accepted = varnoth::pyramid::RequireReducible(L"Op", CImage(c.width, c.height, 24), c.levels);
        EXPECT_EQ(accepted, c.line == nullptr) << c.width << "x" << c.height;
        const std::vector<std::wstring> expected =
            c.line ? std::vector<std::wstring>{c.line} : std::vector<std::wstring>{};
        EXPECT_EQ(capture.Lines(), expected) << c.width << "x" << c.height;
    }
}
