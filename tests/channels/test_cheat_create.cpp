#include <gtest/gtest.h>

#include <array>

#include "channels/cheat_ir_test_access.h"
#include "frame/Errors.h"

using namespace testpics;

namespace {

struct Planes {
    CImage p[3];
    Planes(int w, int h, uint8_t v) {
        for (CImage& plane : p) plane = Grey(w, h, v);
    }
};

// A dark pixel p in plane 0 and q in plane 1, on backgrounds of 200 and `plane1`.
Planes DarkDot(uint8_t p, uint8_t q, uint8_t plane1 = 200) {
    Planes planes(21, 21, 200);
    planes.p[1].Set(plane1);
    planes.p[0].GetPtrXY(0, 10)[10] = p;
    planes.p[1].GetPtrXY(0, 10)[10] = q;
    return planes;
}

TEST(CheatCreate, SmallOrUniformPlanesComeOutAsPlane0) {
    Planes small(10, 10, 0);
    testing_images::ForEachPixel(small.p[0], [](int x, int y, uint8_t* p) { *p = static_cast<uint8_t>(x * 25 + y * 3); });
    CCheatIR cheat;
    EXPECT_TRUE(cheat.CheatCreate(small.p) && SamePixels(cheat.GetCheat(), small.p[0]));

    Planes uniform(30, 25, 90);
    Fill(uniform.p[1], 10, 10, 12, 12, 0);  // plane 1 alone cannot make a candidate
    EXPECT_TRUE(cheat.CheatCreate(uniform.p) && SamePixels(cheat.GetCheat(), uniform.p[0]));
}

TEST(CheatCreate, RefusesPlanesOfWrongDepthOrSize) {
    const Planes good = DarkDot(100, 100);
    CCheatIR cheat;
    ASSERT_TRUE(cheat.CheatCreate(good.p));
    const CImage before = cheat.GetCheat();
    for (int bad = 0; bad < 3; ++bad) {
        Planes planes = DarkDot(100, 100);
        planes.p[bad].Reallocate(21, 21, 24);
        EXPECT_FALSE(cheat.CheatCreate(planes.p)) << "plane " << bad;
        EXPECT_THROW(CCheatIR{planes.p}, CCheatIRCreateErrT);
    }
    for (int bad = 1; bad < 3; ++bad) {
        Planes planes = DarkDot(100, 100);
        planes.p[bad] = Grey(21, 20, 200);  // would be read outside its rows
        EXPECT_FALSE(cheat.CheatCreate(planes.p));
        CImage empty[3];
        EXPECT_FALSE(cheat.MatchChannels(empty) || cheat.MatchChannels(planes.p));
    }
    EXPECT_FALSE(cheat.CheatCreate(nullptr));
    EXPECT_TRUE(SamePixels(cheat.GetCheat(), before));
}

// Only the centre may change: darkened by d = S / 184 (S from the plane 1 neighbourhood, raised
// to 0 when negative), or left where it is no dark candidate.
TEST(CheatCreate, MarksOnlyDarkCandidatesWithinBounds) {
    struct Case { uint8_t p, q, plane1, expected; } cases[] = {
        {100, 100, 200, 79},   // S = -40 * (100 - 200) = 4000, d = 21
        {149, 150, 200, 139},  // S = 2000, d = 10
        {100, 151, 200, 100},  // plane 1 too bright
        {150, 100, 200, 150},  // plane 0 too bright
        {180, 100, 200, 180},  // neighbours only 20 brighter: no candidate
        {100, 150, 50, 100},   // plane 1 brighter than around: S = -40 * 100, d = 0
    };
    for (const Case& c : cases) {
        const Planes planes = DarkDot(c.p, c.q, c.plane1);
        CCheatIR cheat(planes.p);
        CImage expected = planes.p[0];
        expected.GetPtrXY(0, 10)[10] = c.expected;
        EXPECT_TRUE(SamePixels(cheat.GetCheat(), expected)) << int(c.p) << "/" << int(c.q);
        CCheatIR copy(cheat), assigned;
        assigned = cheat;
        EXPECT_TRUE(SamePixels(copy.GetCheat(), expected) &&
                    SamePixels(static_cast<const CCheatIR&>(assigned).GetCheat(), expected));
    }
}

TEST(CheatCreate, DarkensEachMarkedPixelFromThePlane1Neighbourhood) {
    Planes planes(25, 25, 200);
    Fill(planes.p[0], 11, 11, 13, 13, 60);
    Fill(planes.p[1], 11, 11, 13, 13, 150);
    CCheatIR cheat(planes.p);
    // Centre: the inner 3 x 3 weights sum to -184, so S = -184 * (150 - 200) = 9200, d = 50.
    // Corner: the square covers weights -40, -24, 0, -24, -12, 3, 0, 3, 5 = -89; S = 4450, d = 24.
    // Edge middle: -24-40-24 -12-24-12 +3+0+3 = -130; S = 6500, d = 35. Outside: unchanged.
    for (auto [x, y, v] : {std::array{12, 12, 10}, {11, 11, 36}, {12, 11, 25}, {10, 10, 200}})
        EXPECT_EQ(At(cheat.GetCheat(), x, y), v) << x << "," << y;
}

}  // namespace
