#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <utility>
#include <vector>

#include "common/SimdTargets.h"
#include "holograms/four_shot_plain.h"
#include "holograms/hostile_rows.h"
#include "holograms/fourshot/FourImageHsvInternal.h"
#include "holograms/fourshot/FourImagePyramidInternal.h"
#include "holograms/fourshot/FourImageStepsInternal.h"

using holo_test::HostileRows;

// The level rule's two passes over hostile rows (counts, thresholds, decision; saturation bounds
// 245/246) against the plain per-pixel rules, on every SIMD target, for widths around the vector
// lengths and with the counts of a band gathered over several rows.
TEST(FourImageFastKernels, HsvLevelRowsMatchThePlainRules) {
    struct Case { int width, rows; uint32_t seed; };
    const Case cases[] = {{1, 3, 1}, {7, 2, 2}, {31, 4, 3}, {64, 2, 4}, {97, 3, 5}, {260, 2, 6}};
    testing_images::ForEachSimdTarget([&](int64_t) {
        for (const Case& c : cases) {
            SCOPED_TRACE(testing::Message() << "width " << c.width);
            std::mt19937 rng(c.seed);
            std::vector<HostileRows> level;
            level.reserve(c.rows);  // the rows point into their own buffers
            for (int y = 0; y < c.rows; ++y)
                level.emplace_back(c.width, rng, std::initializer_list<int>{varnoth::holograms::kHsvSaturation});
            uint32_t plainS[256] = {}, plainV[256] = {}, fastS[256] = {}, fastV[256] = {};
            varnoth::holograms::SpreadCounts counts;
            varnoth::holograms::HsvRowWork work(c.width);
            for (const HostileRows& rows : level) {
                four_shot_plain::CountSpreadsRow(four_shot_plain::HsvRows(rows.detail, c.width).row, rows.bright, c.width, plainS, plainV);
                counts.CountRow(rows.detail, rows.bright, c.width, work);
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
                for (const HostileRows& rows : level) {
                    std::vector<unsigned char> plain(3 * static_cast<size_t>(c.width)), fast(plain.size());
                    const four_shot_plain::HsvRows hsv(rows.detail, c.width);
                    varnoth::holograms::DecideRowPlain(rows.detail, hsv.row, rows.bright, ts, tv, plain.data(), 0, c.width);
                    varnoth::holograms::DecideLevelRow(rows.detail, rows.bright, ts, tv, c.width, fast.data());
                    ASSERT_EQ(fast, plain) << "thresholds " << ts << ", " << tv;
                }
        }
    });
}

// The fold that reads the brightness as bytes against the plain fold of 24-bit pixels with
// that largest channel, over four steps from the reset state (step 0 onto any map bytes,
// step 1 after it, as the last step folds them) and from maps already folded, on hostile rows
// (saturation bounds 239/240, peaks around each other).
TEST(FourImageFastKernels, StepFoldOfBrightnessBytesMatchesThePlainFold) {
    struct Case { int width; bool fromReset; };
    const Case cases[] = {{1, true}, {17, true}, {64, false}, {100, true}, {129, false}};
    testing_images::ForEachSimdTarget([&](int64_t target) {
        std::mt19937 rng(static_cast<uint32_t>(target));
        for (const Case& c : cases) {
            SCOPED_TRACE(testing::Message() << "width " << c.width << (c.fromReset ? " from reset" : ""));
            four_shot_plain::StepMaps plainMaps(c.width), fastMaps(c.width);
            if (c.fromReset)
                for (uint8_t& b : fastMaps.bytes) b = static_cast<uint8_t>(rng());
            const HostileRows rows(c.width, rng, {varnoth::holograms::kSaturatedBrightness});  // a candidate a step
            for (int step = 0; step < 4; ++step) {
                varnoth::holograms::FoldRowPlain(plainMaps.row, step, rows.gauss[step], rows.detail[step], 0, c.width);
                varnoth::holograms::FoldBrightnessRowFast(fastMaps.row, step, rows.bright[step], rows.detail[step], c.width,
                                                          four_shot_plain::FoldStart(c.fromReset, step));
            }
            ASSERT_EQ(fastMaps.bytes, plainMaps.bytes);
        }
    });
}
