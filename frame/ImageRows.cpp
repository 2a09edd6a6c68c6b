/*
 * Splits a row range into bands and runs them. PlanBands sizes the bands by bytes of work per row,
 * the thread limit and the caller's caps. RunBands then calls the body once per band: on the
 * calling thread when there is one band, and through imagelib::ParallelFor when there are more.
 */
#include "frame/ImageRowsInternal.h"

#include <algorithm>

#include "imagelib/Parallel.h"

namespace varnoth {

BandPlan PlanBands(int first, int last, int64_t rowBytes, int maxBands, int minRows) {
    BandPlan plan;
    plan.first = first;
    // In 64 bits: callers pass ranges such as [border, height - border) for any border.
    plan.rows = std::max<int64_t>(int64_t{last} - first, 0);
    if (plan.rows == 0) return plan;
    const int64_t bytes = std::max<int64_t>(rowBytes, 1);
    // A band holds at least minRows rows and at least 64 KiB of work: with 3000-byte rows, (65536
    // + 2999) / 3000 = 22 rows, so 100 rows give 100 / 22 = 4 bands.
    const int64_t rowsPerBand = std::max<int64_t>({1, minRows, (kMinBandBytes + bytes - 1) / bytes});
    const int64_t byWork = plan.rows / rowsPerBand;  // rounded down: no band falls short
    const int64_t byThreads = 8 * static_cast<int64_t>(std::max(1, imagelib::GetThreadLimit()));
    plan.bands = static_cast<int>(std::max<int64_t>(1, std::min({byWork, byThreads, int64_t{maxBands}})));
    return plan;
}

void RunBands(const BandPlan& plan, const BandBody& body) {
    if (plan.bands <= 0) return;
    if (plan.bands == 1) {
        // One band is run directly on the calling thread, with Begin(1) = first + rows as its end.
        body(plan.first, plan.Begin(1), 0);
        return;
    }
    imagelib::ParallelFor(0, plan.bands, [&](int first, int end) {
        for (int band = first; band < end; ++band) body(plan.Begin(band), plan.Begin(band + 1), band);
    });
}

}  // namespace varnoth
