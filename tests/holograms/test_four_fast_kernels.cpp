#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <memory>
#include <random>
#include <utility>
#include <vector>

#include "common/SimdTargets.h"
#include "holograms/four_shot_plain.h"
#include "holograms/hostile_rows.h"
#include "holograms/hsv_first_pass.h"
#include "holograms/fourshot/FourImageHsvInternal.h"
#include "holograms/fourshot/FourImagePyramidInternal.h"
#include "holograms/fourshot/FourImageStepsInternal.h"

using holo_test::HostileRows;

// How rows are turned grey: each candidate at its own peak (S 0, V kept), all at the first
// candidate's peak (both spreads 0), or at their own peaks with the last candidate's blue one
// below where its peak is 64 or more (S 4 or less: alike to a grey one, and a source the rule
// may rebuild at S 0 although its channels differ).
enum class Grey { kOwnPeak, kAgreeing, kTinted };

// Turns every detail pixel of the rows grey apart from pixel `keep` (none when negative), as
// where the paper is even and one pixel is not.
static void MakeGreyApartFrom(HostileRows& rows, int width, int keep, Grey grey) {
    for (int x = 0; x < width; ++x) {
        if (x == keep) continue;
        const unsigned char* first = &rows.detailBytes[0][3 * static_cast<size_t>(x)];
        const unsigned char firstPeak = std::max({first[0], first[1], first[2]});
        for (auto& bytes : rows.detailBytes) {
            unsigned char* p = &bytes[3 * static_cast<size_t>(x)];
            p[0] = p[1] = p[2] = grey == Grey::kAgreeing ? firstPeak : std::max({p[0], p[1], p[2]});
        }
        unsigned char* last = &rows.detailBytes[3][3 * static_cast<size_t>(x)];
        if (grey == Grey::kTinted && last[0] >= 64) --last[0];
    }
}

// The level rule's two passes over hostile rows (counts, thresholds, decision; saturation bounds
// 245/246) against the plain per-pixel rules, on every SIMD target, for widths around the vector
// lengths and with the counts of a band gathered over several rows; also on rows turned grey
// but for none or one pixel (first, last of a vector of 16 or 64 bytes, in a run of 16 counts,
// in the tail), which take the vector rule's shortcuts for grey blocks and zero spreads.
TEST(FourImageFastKernels, HsvLevelRowsMatchThePlainRules) {
    constexpr int kHostile = -2, kAllGrey = -1;
    struct Case { int width, rows; uint32_t seed; int greyApartFrom; Grey grey; };
    const Grey own = Grey::kOwnPeak, agreeing = Grey::kAgreeing, tinted = Grey::kTinted;
    const Case cases[] = {{1, 3, 1, kHostile, own},    {7, 2, 2, kHostile, own},     {31, 4, 3, kHostile, own},
                          {64, 2, 4, kHostile, own},   {97, 3, 5, kHostile, own},    {260, 2, 6, kHostile, own},
                          {260, 2, 7, kAllGrey, own},  {260, 2, 8, 0, own},          {260, 2, 9, 15, own},
                          {260, 2, 10, 63, own},       {260, 2, 11, 258, own},       {260, 2, 12, kAllGrey, agreeing},
                          {260, 2, 13, 17, agreeing},  {260, 2, 14, 70, agreeing},   {260, 2, 15, kAllGrey, tinted},
                          {260, 2, 16, 40, tinted}};
    testing_images::ForEachSimdTarget([&](int64_t) {
        for (const Case& c : cases) {
            SCOPED_TRACE(testing::Message() << "width " << c.width << ", grey apart from " << c.greyApartFrom
                                            << ", grey kind " << static_cast<int>(c.grey));
            std::mt19937 rng(c.seed);
            std::vector<HostileRows> level;
            level.reserve(c.rows);  // the rows point into their own buffers
            for (int y = 0; y < c.rows; ++y) {
                level.emplace_back(c.width, rng, std::initializer_list<int>{varnoth::holograms::kHsvSaturation});
                if (c.greyApartFrom != kHostile) MakeGreyApartFrom(level.back(), c.width, c.greyApartFrom, c.grey);
            }
            uint32_t plainS[256] = {}, plainV[256] = {}, fastS[256] = {}, fastV[256] = {};
            varnoth::holograms::SpreadCounts counts;
            // Each row's first pass: its saturation choice and the row decided ahead, as the
            // first pass leaves them for the second.
            std::vector<std::unique_ptr<holo_test::HsvFirstPass>> first;
            for (size_t y = 0; y < level.size(); ++y) {
                const HostileRows& rows = level[y];
                four_shot_plain::CountSpreadsRow(four_shot_plain::HsvRows(rows.detail, c.width).row, rows.bright, c.width, plainS, plainV);
                first.push_back(std::make_unique<holo_test::HsvFirstPass>(rows.detail, rows.bright, c.width, true));
                counts.CountRow(first.back()->work, c.width);
            }
            counts.AddTo(fastS, fastV);
            for (int bin = 0; bin < 256; ++bin) {
                ASSERT_EQ(fastS[bin], plainS[bin]) << "S bin " << bin;
                ASSERT_EQ(fastV[bin], plainV[bin]) << "V bin " << bin;
            }
            const std::pair<int, int> t = varnoth::holograms::SpreadThresholds(fastS, fastV, int64_t{c.width} * c.rows);
            // The level's own thresholds, and the ends where every pixel rebuilds or none does
            // by its spreads alone.
            const std::pair<int, int> thresholds[] = {t, {-1, -1}, {255, 255}, {0, 40}};
            for (const auto& [ts, tv] : thresholds)
                for (size_t y = 0; y < level.size(); ++y) {
                    const HostileRows& rows = level[y];
                    std::vector<unsigned char> plain(3 * static_cast<size_t>(c.width)), fast(plain.size());
                    const four_shot_plain::HsvRows hsv(rows.detail, c.width);
                    varnoth::holograms::DecideRowPlain(rows.detail, hsv.row, rows.bright, ts, tv, plain.data(), 0, c.width);
                    varnoth::holograms::DecideByChoiceRowFast(rows.detail, first[y]->choice.data(), ts, tv,
                                                              fast.data(), c.width);
                    ASSERT_EQ(fast, plain) << "thresholds " << ts << ", " << tv;
                    if (ts >= 0) {
                        ASSERT_EQ(first[y]->Settled(ts, tv), plain) << "ahead, thresholds " << ts << ", " << tv;
                    }
                }
        }
    });
}

// The last step's fused row (fold of four candidates from the reset state, then the decision)
// against the plain fold of 24-bit pixels with the same largest channel and the plain
// decision, also written over the first candidate's detail and with every brightness as bytes,
// on hostile rows (saturation bounds 239/240, peaks around each other), on every target, for
// widths around the vector lengths. The widest row must reach each case of the decision: a
// saturated pick, the peak, synthesis.
TEST(FourImageFastKernels, LastStepRowsMatchThePlainFoldAndDecision) {
    const int widths[] = {1, 2, 15, 16, 17, 31, 33, 64, 65, 100, 129, 1001};
    testing_images::ForEachSimdTarget([&](int64_t target) {
        std::mt19937 rng(static_cast<uint32_t>(target));
        for (int width : widths) {
            SCOPED_TRACE(testing::Message() << "width " << width);
            const HostileRows rows(width, rng, {varnoth::holograms::kSaturatedBrightness});  // a candidate a step
            four_shot_plain::StepMaps maps(width);
            for (int step = 0; step < 4; ++step)
                varnoth::holograms::FoldRowPlain(maps.row, step, rows.gauss[step], rows.detail[step], 0, width);
            std::array<int, 3> cases{};
            for (int x = 0; x < width; ++x) {
                const int saturated = maps.row[0][x] & 0x0F;
                const bool narrow = maps.row[5][x] - maps.row[7][x] < varnoth::holograms::kPeakSpread;
                ++cases[saturated >= 3 ? 0 : (saturated == 0 && narrow) ? 1 : 2];
            }
            std::vector<unsigned char> plain(3 * static_cast<size_t>(width)), fast(plain.size(), 7);
            varnoth::holograms::DecideRowPlain(maps.row, rows.detail, plain.data(), 0, width);
            varnoth::holograms::FoldFourAndDecideRowFast(rows.bright, rows.gauss[3], rows.detail, fast.data(), width);
            ASSERT_EQ(fast, plain);
            // With step 3's brightness as bytes too, as the whole-set composition gives it.
            std::vector<unsigned char> fromBytes(plain.size(), 7);
            varnoth::holograms::FoldFourAndDecideBrightRowFast(rows.detail, rows.bright, fromBytes.data(), width);
            ASSERT_EQ(fromBytes, plain);
            // Decided over the first candidate's detail row, as step 3 decides level 0.
            std::vector<unsigned char> overFirst(rows.detail[0], rows.detail[0] + plain.size());
            const unsigned char* const detailOverFirst[4] = {overFirst.data(), rows.detail[1], rows.detail[2],
                                                             rows.detail[3]};
            varnoth::holograms::FoldFourAndDecideRowFast(rows.bright, rows.gauss[3], detailOverFirst, overFirst.data(),
                                                         width);
            ASSERT_EQ(overFirst, plain);
            if (width > 1000) {
                for (int count : cases) EXPECT_GT(count, width / 20);
            }
        }
    });
}
