/*
 * Tests the stages of segment finding that follow row grouping. These are the merging of label
 * pairs (iterative and union-find), relabelling by pair scan and by lookup, building and merging
 * boxes, choosing segments, sampling outline points, and SegmentsFind end to end with its
 * groups.bmp picture. Several tests run two implementations on random input with fixed seeds, so a
 * failing case repeats the same way, and each trial's number is printed. The label and box helpers
 * are called directly from varnoth::channels; SegmentsFind is reached through CCheatIRTestAccess.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <random>
#include <vector>

#include "channels/cheat_ir_test_access.h"

using namespace testpics;
using varnoth::channels::kUnlabelled;

namespace {

std::deque<SLabelPair> Grouped(std::deque<SLabelPair> pairs, bool iterative) {
    // Both groupings rewrite the deque in place, so the caller's pairs are taken by value and the
    // result is returned.
    iterative ? varnoth::channels::GroupLabelPairsIterative(pairs) : varnoth::channels::GroupLabelPairs(pairs);
    return pairs;
}

TEST(LabelGrouping, ChainsAndFansEndInOnePairPerMergedLabel) {
    for (bool iterative : {true, false}) {
        // Labels 2 and 3 both end tied to 1, the smallest member of their group, with one pair for
        // each merged label.
        EXPECT_EQ(Grouped({{1, 3}, {2, 3}}, iterative), (std::deque<SLabelPair>{{1, 2}, {1, 3}}));
        EXPECT_EQ(Grouped({{0, 1}, {1, 2}}, iterative), (std::deque<SLabelPair>{{0, 1}, {0, 2}}));
        EXPECT_TRUE(Grouped({}, iterative).empty());
    }
}

TEST(LabelGrouping, UnionFindEndsWithTheIterationsList) {
    std::mt19937 random(7);
    for (int trial = 0; trial < 300; ++trial) {
        std::deque<SLabelPair> pairs;
        // There are 2 to 41 labels and 1 to 30 draws; self-pairs are dropped, duplicates may
        // remain, and every pair is ordered smaller first.
        const int labels = 2 + trial % 40, count = 1 + static_cast<int>(random() % 30);
        for (int i = 0; i < count; ++i) {
            const uint16_t a = static_cast<uint16_t>(random() % labels), b = static_cast<uint16_t>(random() % labels);
            if (a != b) pairs.push_back({std::min(a, b), std::max(a, b)});
        }
        ASSERT_EQ(Grouped(pairs, true), Grouped(pairs, false)) << "trial " << trial;
    }
}

TEST(LabelGrouping, RelabellingByLookupMatchesThePairScan) {
    CImage scanned(30, 20, 16);
    std::mt19937 random(3);
    for (int y = 0; y < 20; ++y)
        for (int x = 0; x < 30; ++x)
            varnoth::RowAs<uint16_t>(scanned, y)[x] = random() % 3 == 0 ? kUnlabelled : static_cast<uint16_t>(random() % 12);
    CImage looked = scanned;
    // The groups are {1, 5, 9} under 1, {2, 3} under 2 and {0, 11} under 0.
    const std::deque<SLabelPair> pairs = Grouped({{1, 5}, {5, 9}, {2, 3}, {0, 11}}, false);
    varnoth::channels::RelabelByPairScan(scanned, pairs);
    // 12 is the number of labels, one past the largest label drawn.
    varnoth::channels::RelabelByLookup(looked, pairs, 12);
    EXPECT_TRUE(SamePixels(scanned, looked));
    testing_images::ForEachPixel(looked, [&](int x, int y, uint8_t*) {
        for (uint16_t merged : {3, 5, 9, 11}) EXPECT_NE(Label(looked, x, y), merged) << x << "," << y;  // into 2, 1, 1, 0
    });
}

void SetBoxes(CSafeArray<RECT>& boxes, const std::vector<RECT>& rects) {
    boxes.init(static_cast<uint32_t>(rects.size()));
    // init sizes the array to the number of rects before the copy fills it.
    std::copy(rects.begin(), rects.end(), boxes.data());
}

std::vector<RECT> Merged(const std::vector<RECT>& rects) {
    CSafeArray<RECT> boxes;
    SetBoxes(boxes, rects);
    varnoth::channels::MergeOverlappingBoxes(boxes);
    // The merged list keeps the input's count: boxes merged away remain as empty RECTs.
    return {boxes.data(), boxes.data() + boxes.count()};
}

TEST(GroupBoxes, OnlyOverlappingBoxesMerge) {
    // Box 1 touches box 0 only; box 2 overlaps box 0, after which box 0 overlaps box 1.
    EXPECT_EQ(Merged({{0, 0, 10, 10}, {10, 0, 20, 10}, {9, 5, 20, 15}, {}}),
              (std::vector<RECT>{{0, 0, 20, 15}, {}, {}, {}}));
    // Sharing only the edge x = 10 is not an overlap, so both boxes stay.
    EXPECT_EQ(Merged({{0, 0, 10, 10}, {10, 0, 20, 10}}), (std::vector<RECT>{{0, 0, 10, 10}, {10, 0, 20, 10}}));
}

TEST(GroupBoxes, BoxesHoldTheirLabelsExtent) {
    CImage labels = Unlabelled(12, 10);
    for (auto [x, y] : {std::pair{7, 2}, {3, 6}, {5, 4}}) varnoth::RowAs<uint16_t>(labels, y)[x] = 1;
    CSafeArray<RECT> boxes(2);
    varnoth::channels::BuildGroupBoxes(labels, boxes);
    // Boxes are indexed by label. Box 1 bounds its three pixels inclusively, and box 0 has no
    // pixels and stays empty.
    EXPECT_TRUE(boxes[0] == RECT{} && boxes[1] == (RECT{3, 2, 7, 6}));
}

TEST(SegmentSelection, KeepsBoxesReachingTheMiddleHalfOrderedLeftToRight) {
    // Box 3 lies wholly in the top quarter of 100, box 4 starts in the bottom quarter, box 5 just
    // reaches the middle half.
    const std::vector<RECT> boxes = {{40, 30, 50, 60}, {10, 30, 30, 60}, {10, 20, 20, 60}, {0, 0, 5, 25}, {0, 75, 5, 90}, {60, 24, 70, 26}};
    CSafeArray<RECT> array;
    SetBoxes(array, boxes);
    std::deque<SSegment> segments;
    // 100 is the image height, whose middle half runs from 25 to 75. A box ending at 25 misses it,
    // one starting at 75 misses it, and box 5 spanning 24..26 reaches it. The two boxes at left 10
    // come out as box 2 and then box 1.
    varnoth::channels::SelectSegments(array, 100, segments);
    std::vector<RECT> kept;
    for (const SSegment& s : segments) kept.push_back(s.rect);
    EXPECT_EQ(kept, (std::vector<RECT>{boxes[2], boxes[1], boxes[0], boxes[5]}));
}

TEST(OutlineSampling, SamplesEveryTenthColumnAndRowOfTheMiddle) {
    // An 80-wide segment: columns left + 10 .. left + 60; column 35 has no labels at all.
    CImage labels = Unlabelled(100, 80);
    for (int y = 20; y <= 60; ++y)
        for (int x = 5; x <= 85; ++x)
            if (x != 35) varnoth::RowAs<uint16_t>(labels, y)[x] = 0;
    SSegment segment;
    segment.rect = RECT{5, 20, 85, 60};
    varnoth::channels::SampleOutline(labels, segment);
    std::deque<CPoint> expected;
    // The sampled columns are 15 to 65 in steps of 10, skipping 35; each gives a point on the top
    // and bottom rows of the box.
    for (int x : {15, 25, 45, 55, 65}) expected.emplace_back(x, 20), expected.emplace_back(x, 60);
    // b = min(60, 70) - max(20, 10) = 40, sy = 5: rows 25, 35, 45 (below 60 - 5).
    for (int y : {25, 35, 45}) expected.emplace_back(5, y), expected.emplace_back(85, y);
    // Each sampled row gives a point at both side columns, 5 and 85.
    EXPECT_EQ(segment.points, expected);
}

TEST(SegmentsFind, PlaneWithoutStrokesGivesNoSegmentsAndAWhitePicture) {
    DumpDir dumps("varnoth_channels_groups");
    CCheatIR cheat;
    // A uniform source has no edges, so nothing is grouped.
    CCheatIRTestAccess::SegmentsFind(cheat, Grey(40, 30, 180));
    EXPECT_TRUE(CCheatIRTestAccess::Segments(cheat).empty());
    CImage picture;
    ASSERT_TRUE(picture.ImportFile(dumps.File("groups.bmp")));
    // The picture has the source's width and is plain white paper.
    EXPECT_TRUE(picture.GetWidth() == 40 && AllBytes(picture, 255));
}

TEST(SegmentsFind, RingBecomesOneSegmentWithOutlinePoints) {
    CImage src = Grey(80, 80, 200);
    Fill(src, 20, 20, 59, 59, 30);
    Fill(src, 25, 25, 54, 54, 200);  // a ring 5 wide
    // Bars to the right and below close the ring's last runs; being last runs themselves,
    // they are never labelled.
    Fill(src, 70, 0, 72, 79, 30);
    Fill(src, 0, 70, 79, 72, 30);
    DumpDir dumps("varnoth_channels_ring");
    CCheatIR cheat;
    CCheatIRTestAccess::SegmentsFind(cheat, src);
    const std::deque<SSegment>& segments = CCheatIRTestAccess::Segments(cheat);
    ASSERT_EQ(segments.size(), 1u);
    // The picture: white paper, the group's label 0 times 240 / n, the box in red.
    CImage picture;
    ASSERT_TRUE(picture.ImportFile(dumps.File("groups.bmp")));
    ASSERT_EQ(picture.GetBitCount(), 24);  // the red palette entry makes it colour
    auto bgr = [&](int x, int y) {
        const uint8_t* p = picture.GetPtrXY(x, y);
        // The bytes are packed in stored order (blue, green, red), so 0x0000FF is pure red.
        return (p[0] << 16) | (p[1] << 8) | p[2];
    };
    // (5, 5) is paper, (40, 20) and (59, 40) lie on the red box outline, and (22, 40) lies inside
    // the ring's label-0 stroke, drawn black.
    for (auto [x, y, colour] : {std::array{5, 5, 0xFFFFFF}, {40, 20, 0x0000FF}, {59, 40, 0x0000FF}, {22, 40, 0}})
        EXPECT_EQ(bgr(x, y), colour) << x << "," << y;
    EXPECT_EQ(segments[0].rect, (RECT{20, 20, 59, 59}));
    ASSERT_FALSE(segments[0].points.empty() || segments[0].points.front() != CPoint(24, 20));  // sx = 39 / 8 = 4
    // Every sampled outline point lies on the dark ring itself.
    for (const CPoint& p : segments[0].points) EXPECT_EQ(At(src, p.x, p.y), 30) << p.x << "," << p.y;
}

}  // namespace
