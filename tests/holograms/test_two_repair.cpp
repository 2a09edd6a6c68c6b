#include <algorithm>
#include <array>

#include "holograms/test_support.h"

using namespace holo_test;
using TwoRepair = holo_test::WithRemover;

TEST_F(TwoRepair, SmallBlobsGoDiagonalNeighboursConnect) {
    CImage mask(12, 12, 8);
    mask.GetPtrXY(2, 2)[0] = 255;  // single pixel
    mask.GetPtrXY(6, 6)[0] = 230;  // three pixels touching only diagonally
    mask.GetPtrXY(7, 7)[0] = 230;
    mask.GetPtrXY(8, 6)[0] = 230;
    mask.GetPtrXY(10, 2)[0] = 200;  // not above 200: not a blob at all
    remover.ClearHologramsDirth(mask, 3, 1);
    ExpectBytes({{&mask, 2, 2, 0}, {&mask, 6, 6, 230}, {&mask, 7, 7, 230}, {&mask, 8, 6, 230}, {&mask, 10, 2, 200}});
}

TEST_F(TwoRepair, ColourMaskBlobRemovalCountsRemovedPixels) {
    CImage mask(12, 12, 24);
    Put(mask, 2, 2, {5, 6, 7});
    Put(mask, 5, 5, {1, 0, 0});
    Put(mask, 6, 5, {1, 0, 0});
    for (int x = 8; x < 11; ++x) Put(mask, x, 9, {9, 9, 9});
    Put(mask, 0, 0, {0, 50, 50});  // first byte 0: not marked
    int count = 100;
    remover.ClearHologramsDirth_24(mask, 3, 1, count);
    EXPECT_EQ(count, 97);
    ExpectPixels({{&mask, 2, 2, {0, 0, 0}}, {&mask, 9, 9, {9, 9, 9}}, {&mask, 0, 0, {0, 50, 50}}});
}

TEST_F(TwoRepair, GrowthByOneAndByIterations) {
    CImage mask(9, 9, 8);
    mask.GetPtrXY(4, 4)[0] = 250;
    remover.ExpandHologramsBolbs(mask, 250, 0);  // border 0: edge neighbours are simply absent
    ExpectBytes({{&mask, 5, 4, 249}, {&mask, 4, 5, 249}});
    EXPECT_TRUE(mask.GetPtrXY(6, 4)[0] == 0 && mask.GetPtrXY(5, 5)[0] == 0);  // grown pixels do not grow again

    CImage colour(11, 11, 24);
    Put(colour, 5, 5, {0, 90, 30});  // normalised: first byte 3
    remover.ExpandHologramsBolbsN(colour, 1, 2);
    EXPECT_EQ(CountMarked(colour), 13);
    ExpectPixels({{&colour, 5, 3, {3, 90, 30}}, {&colour, 6, 6, {3, 90, 30}}});
    EXPECT_EQ(At(colour, 6, 7).b, 0);
}

TEST_F(TwoRepair, RecordsListMarkedPixelsWithTheirColours) {
    CImage i1 = Solid(10, 10, {1, 2, 3}), a1 = Solid(10, 10, {4, 5, 6}), i2 = Solid(10, 10, {7, 8, 9}),
           a2 = Solid(10, 10, {10, 11, 12}), diff = Solid(10, 10, {13, 14, 15}), m1(10, 10, 24), m2(10, 10, 24);
    Put(m1, 4, 5, {1, 0, 0});
    Put(m2, 4, 5, {1, 0, 0});
    Put(m2, 6, 5, {1, 0, 0});
    Put(m1, 7, 5, {0, 1, 1});  // first byte 0: not marked
    remover.CollectHologramsPixels_New(i1, a1, i2, a2, m1, m2, diff, 3);
    ASSERT_EQ(remover.m_holoPixels.GetSize(), 2);
    const HOLOGRAM_PIXEL& both = remover.m_holoPixels[0];
    // The averages are stored R first, the image and the difference B first.
    EXPECT_EQ((std::array<int, 7>{both.byteColumn, both.row, both.flags, both.average1[0], both.image2[2], both.difference[0],
                                  remover.m_holoPixels[1].flags}),
              (std::array{12, 5, 3, 6, 7, 13, 2}));
}

namespace {

HOLOGRAM_PIXEL Record(int x, int y, int flags, int average1, int average2, int difference) {
    HOLOGRAM_PIXEL r{};
    r.byteColumn = 3 * x, r.row = y, r.flags = static_cast<uint8_t>(flags);
    std::fill_n(r.average1, 3, static_cast<uint8_t>(average1));
    std::fill_n(r.average2, 3, static_cast<uint8_t>(average2));
    std::fill_n(r.difference, 3, static_cast<uint8_t>(difference));
    return r;
}

}  // namespace

TEST_F(TwoRepair, FullResolutionRepairByMode) {
    remover.m_avDifVal = 128;
    CImage i1 = Solid(12, 12, {160, 160, 160}), i2 = Solid(12, 12, {110, 110, 110});
    remover.m_holoPixels.Add(Record(1, 1, 2, 100, 100, 200));  // skipped in mode 1
    remover.m_holoPixels.Add(Record(2, 2, 1, 100, 100, 0));    // difference 0: no correction
    remover.m_holoPixels.Add(Record(3, 2, 1, 100, 100, 168));  // correction (168 - 128) >> 1 = 20
    remover.m_holoPixels.Add(Record(3, 3, 3, 100, 100, 128));  // both: e1 = 60, e2 = 10
    remover.m_holoPixels.Add(Record(9, 9, 1, 100, 100, 0));    // block outside the image
    remover.FixRealImages_24_New(i1, i2, 3, 1);
    // Record (x, y) covers columns 3x - 1 ... 3x + 1 and rows 3y - 3 ... 3y - 1.
    ExpectPixels({{&i1, 2, 0, {160, 160, 160}}, {&i1, 5, 3, {110, 110, 110}}, {&i1, 7, 5, {110, 110, 110}},
                  {&i1, 10, 5, {90, 90, 90}}, {&i1, 8, 3, {90, 90, 90}}, {&i1, 10, 8, {110, 110, 110}},
                  {&i1, 11, 5, {160, 160, 160}}});

    // Mode 2: image 1's detail moves onto image 2; a negative excess is halved toward -inf.
    CImage j1 = Solid(12, 12, {105, 105, 105}), j2 = Solid(12, 12, {220, 220, 220});
    remover.m_holoPixels.RemoveAll();
    remover.m_holoPixels.Add(Record(2, 2, 2, 100, 200, 97));  // t = -31 -> -16
    remover.FixRealImages_24_New(j1, j2, 3, 2);
    EXPECT_EQ(At(j2, 5, 5), (Bgr{200 + 5 - 16, 189, 189}));
}

TEST_F(TwoRepair, DownscaledRepairAndItsBothMarkedRule) {
    remover.m_avDifVal = 128;
    CImage s1 = Solid(8, 8, {160, 160, 160}), a1 = Solid(8, 8, {100, 100, 100});
    CImage s2 = Solid(8, 8, {110, 110, 110}), a2 = Solid(8, 8, {100, 100, 100});
    CImage m1(8, 8, 24), m2(8, 8, 24), diff = Solid(8, 8, {128, 128, 128});
    Put(m1, 3, 3, {1, 0, 0});
    Put(m2, 3, 3, {1, 0, 0});  // e1 = 60, e2 = 10: image 1 is replaced by 100 + 10
    Put(m1, 4, 4, {1, 0, 0});  // only image 1
    Put(s1, 5, 5, {100, 100, 100});
    Put(s2, 5, 5, {170, 170, 170});
    Put(m1, 5, 5, {1, 0, 0});
    Put(m2, 5, 5, {1, 0, 0});  // e1 = 0, e2 = 70: image 1 keeps, image 2 is replaced
    remover.FixSmlImages_24_New(s1, a1, s2, a2, m1, m2, diff, 3);
    ExpectPixels({{&s1, 3, 3, {110, 110, 110}}, {&s1, 4, 4, {110, 110, 110}}, {&s1, 5, 5, {100, 100, 100}},
                  {&s2, 5, 5, {100, 100, 100}}, {&s1, 2, 2, {160, 160, 160}}});
}
