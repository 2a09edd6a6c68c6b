#include <array>
#include <climits>

#include "holograms/test_support.h"

using namespace holo_test;
using TwoBlobs = holo_test::WithRemover;

namespace {

// A 3 x 3 blob at (4..6, 4..6): its centre has eight glare neighbours, the other eight pixels
// form the rim.
CImage SquareMask(int w, int h) {
    CImage mask(w, h, 8);
    for (int y = 4; y <= 6; ++y)
        for (int x = 4; x <= 6; ++x) mask.GetPtrXY(x, y)[0] = 255;
    return mask;
}

TEST_F(TwoBlobs, EqualRimsGiveTheIdentityAndPaintingCopiesImageTwo) {
    CImage mask = SquareMask(12, 12), i1 = RandomImage(12, 12, 24, 31), i2 = i1;
    remover.CollectHologramsBlobs_24(i1, i2, mask, 1);
    ASSERT_EQ(remover.m_holoBlobs.GetSize(), 1);
    const CHologramBlob& blob = *remover.m_holoBlobs[0];
    EXPECT_EQ((std::array{blob.m_pixelCount, blob.m_rimCount, blob.m_gainR, blob.m_gainB, blob.m_offsetG}),
              (std::array{9, 8, 65536, 65536, 0}));

    // Painted at scale 2 into images twice the size: blob pixel (x, y) covers 2x ... 2x + 1.
    CImage big1 = Solid(24, 24, {1, 2, 3}), big2 = RandomImage(24, 24, 24, 32), unused;
    remover.MergeImages_24(big1, big2, i1, unused, 2);
    ExpectPixels({{&big1, 8, 8, At(big2, 8, 8)}, {&big1, 13, 13, At(big2, 13, 13)}});
    ExpectPixels({{&big1, 14, 13, {1, 2, 3}}, {&big1, 7, 8, {1, 2, 3}}});
}

TEST_F(TwoBlobs, HalfRimIsRejectedByTheGreyCollectorAndKeptAsGainOneHalf) {
    CImage mask = SquareMask(12, 12), i2 = Grey(12, 12, 100), i1 = Grey(12, 12, 50);
    i2.GetPtrXY(4, 4)[0] = 120;  // image 2 not constant on the rim: a true fit of a = 0.5
    i1.GetPtrXY(4, 4)[0] = 60;
    remover.CollectHologramsBlobs_8(i1, i2, mask, 1);
    EXPECT_EQ(remover.m_holoBlobs.GetSize(), 0);

    CImage c1 = Solid(12, 12, {50, 50, 50}), c2 = Solid(12, 12, {100, 100, 100});
    remover.CollectHologramsBlobs_24(c1, c2, mask, 1);  // constant on the rim: the pure gain
    ASSERT_EQ(remover.m_holoBlobs.GetSize(), 1);
    EXPECT_TRUE(remover.m_holoBlobs[0]->m_gainG == 32768 && remover.m_holoBlobs[0]->m_offsetG == 0);
}

TEST_F(TwoBlobs, ImplausibleOffsetFallsBackToTheRatio) {
    // A two-pixel blob, both on the rim, where image 1 = 1.1 * image 2 + 30: grey and in colour.
    CImage mask(12, 12, 8), i1 = Grey(12, 12, 0), i2 = Grey(12, 12, 0), c1 = Solid(12, 12, {0, 0, 0}), c2 = c1;
    for (auto [x, v2, v1] : {std::array{5, 100, 140}, {6, 120, 162}}) {
        mask.GetPtrXY(x, 5)[0] = 255;
        i2.GetPtrXY(x, 5)[0] = static_cast<unsigned char>(v2), i1.GetPtrXY(x, 5)[0] = static_cast<unsigned char>(v1);
        Put(c2, x, 5, {v2, v2, v2}), Put(c1, x, 5, {v1, v1, v1});
    }
    remover.CollectHologramsBlobs_8(i1, i2, mask, 1);  // 302 / 220 = 1.37: rejected after the fallback
    EXPECT_EQ(remover.m_holoBlobs.GetSize(), 0);
    remover.CollectHologramsBlobs_24(c1, c2, mask, 1);
    ASSERT_EQ(remover.m_holoBlobs.GetSize(), 1);
    EXPECT_TRUE(remover.m_holoBlobs[0]->m_gainR == static_cast<int>(302.0f / 220.0f * 65536.0f) &&
                remover.m_holoBlobs[0]->m_offsetR == 0);
}

TEST_F(TwoBlobs, TinyRimsKeepTheIdentityAndCollectionsAppend) {
    CImage mask(12, 12, 8), i1 = Solid(12, 12, {200, 200, 200}), i2 = Solid(12, 12, {0, 0, 0});
    mask.GetPtrXY(5, 5)[0] = 255;  // one pixel: a rim of one, no fit
    mask.GetPtrXY(9, 9)[0] = 201;
    remover.CollectHologramsBlobs_24(i1, i2, mask, 1);
    ASSERT_EQ(remover.m_holoBlobs.GetSize(), 2);
    EXPECT_TRUE(remover.m_holoBlobs[0]->m_gainB == 65536 && remover.m_holoBlobs[0]->m_offsetB == 0);
    remover.CollectHologramsBlobs_24(i1, i2, mask, 1);
    EXPECT_EQ(remover.m_holoBlobs.GetSize(), 4);
}

TEST_F(TwoBlobs, PaintingSkipsForeignOffsetsAndSaturates) {
    CImage mask = SquareMask(40, 40), i1 = Solid(40, 40, {9, 9, 9}), unused;
    remover.CollectHologramsBlobs_24(i1, i1, mask, 1);
    ASSERT_EQ(remover.m_holoBlobs.GetSize(), 1);
    remover.m_holoBlobs[0]->m_gainB = INT_MAX;  // 64-bit products: saturate, never wrap
    remover.m_holoBlobs[0]->m_offsetR = -(300 << 16);

    CImage small1 = Solid(8, 8, {1, 1, 1}), small2 = Solid(8, 8, {200, 200, 200});
    remover.MergeImages_24(small1, small2, i1, unused, 3);  // blocks at 12 ... 20 lie outside
    EXPECT_TRUE(CountMarked(small1) == 64 && At(small1, 7, 7) == (Bgr{1, 1, 1}));

    CImage big1 = Solid(40, 40, {1, 1, 1}), big2 = Solid(40, 40, {200, 200, 200});
    remover.MergeImages_24(big1, big2, i1, unused, 1);
    EXPECT_EQ(At(big1, 5, 5), (Bgr{255, 200, 0}));

    CImage grey(40, 40, 8);
    remover.MergeImages_24(big1, big2, grey, unused, 1);  // the reference's depth does not match
    remover.MergeImages_8(big1, big2, mask, unused, 0);   // scale 0
    EXPECT_EQ(At(big1, 5, 5), (Bgr{255, 200, 0}));
}

struct CountedBlob : CHologramBlob {
    explicit CountedBlob(int* deaths) : m_deaths(deaths) { m_pixelOffsets = new int32_t[3]; }
    ~CountedBlob() override { ++*m_deaths; }
    int* m_deaths;
};

TEST_F(TwoBlobs, TheRemoverOwnsItsBlobsAndSkipsNullEntries) {
    { CHologramsRemove fresh; }  // nothing to release
    int deaths = 0;
    {
        CHologramsRemove owner;
        owner.m_holoBlobs.Add(new CountedBlob(&deaths));
        owner.m_holoBlobs.Add(nullptr);
        owner.m_holoBlobs.Add(new CountedBlob(&deaths));
    }
    EXPECT_EQ(deaths, 2);
}

}  // namespace
