/*
 * Checks that a CHologramsRemove deletes each blob it holds when destroyed, passing over null
 * entries, and that Barrel leaves a solid image unchanged; CountedBlob records its own destruction
 * through a shared counter.
 */
#include <gtest/gtest.h>

#include "holograms/test_support.h"

using namespace holo_test;

namespace {

struct CountedBlob : CHologramBlob {
    explicit CountedBlob(int* deaths) : m_deaths(deaths) { m_pixelOffsets = new int32_t[3]; }
    // Each destroyed blob adds one, so the count equals the deletions.
    ~CountedBlob() override { ++*m_deaths; }
    int* m_deaths;
};

}  // namespace

TEST(HologramsRemoveObject, OwnsItsBlobsAndSkipsNullEntries) {
    { CHologramsRemove fresh; }  // nothing to release
    int deaths = 0;
    {
        CHologramsRemove remover;
        remover.m_holoBlobs.Add(new CountedBlob(&deaths));
        remover.m_holoBlobs.Add(nullptr);
        remover.m_holoBlobs.Add(new CountedBlob(&deaths));
    }
    // Two blobs were added around a null entry, so exactly two deletions are expected.
    EXPECT_EQ(deaths, 2);
}

TEST(HologramsRemoveObject, BarrelLeavesTheImageAlone) {
    CHologramsRemove remover;
    CImage img = Solid(5, 4, {1, 2, 3});
    remover.Barrel(img, 1, 2, 0.5f, 0.5f, 0.5f, 0.5f);
    // The far corner pixel still holds the solid colour.
    EXPECT_EQ(At(img, 4, 3), (Bgr{1, 2, 3}));
}
