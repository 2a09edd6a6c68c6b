/*
 * Tests the platform layer: trace lines go through a replaceable handler or a per-scope capture,
 * rectangle helpers treat edges as exclusive, rounding sends halves away from zero, and a thread
 * limit sets how many threads the parallel calls use. The tests share process-wide state: the
 * trace handler is swapped and then restored, and each test that changes the thread limit sets it
 * back to 0 before it ends.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <climits>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include "imagelib/Parallel.h"
#include "imagelib/Round.h"
#include "imagelib/Trace.h"
#include "imagelib/Types.h"

namespace {
// A sink that is not thread-safe on purpose: the runtime must serialise calls into it.
std::vector<std::wstring> g_unsafeSink;
// Appends with no lock, so two threads calling at once would corrupt the vector; the count checked
// at the end depends on Trace never calling the handler from two threads at the same moment.
void CollectUnsafe(const wchar_t* line) { g_unsafeSink.emplace_back(line); }
}  // namespace

TEST(Trace, SinkReceivesFormattedLinesNeverFromTwoThreadsAtOnceAndCanBeRestored) {
    g_unsafeSink.clear();
    // SetTraceHandler returns the handler it replaces; the test puts that one back later, and the
    // return value of that call shows CollectUnsafe was the one in place.
    const TraceHandler previous = SetTraceHandler(CollectUnsafe);
    Trace(L"Pyramid creation time: %f\n", 1.5);
    Trace(L"%3d-%s\n", 7, "x");
    EXPECT_EQ(g_unsafeSink, (std::vector<std::wstring>{L"Pyramid creation time: 1.500000\n", L"  7-x\n"}));
    imagelib::SetThreadLimit(2);
    imagelib::ParallelFor(0, 4000, [](int b, int e) { for (int i = b; i < e; ++i) Trace(L"line %d\n", i); });
    imagelib::SetThreadLimit(0);
    EXPECT_EQ(SetTraceHandler(previous), &CollectUnsafe);
    // Two direct lines plus 4000 from the ParallelFor give 4002; an append lost to a race would
    // show up as a smaller count.
    EXPECT_EQ(g_unsafeSink.size(), 4002u);
}

TEST(Rect, TouchingEdgesDoNotOverlap) {
    // `out` starts non-zero so the test can see it cleared when there is no overlap.
    RECT a{0, 0, 5, 5}, b{5, 0, 9, 5}, c{4, 4, 9, 9}, out{1, 1, 1, 1};
    // a's right edge (5) equals b's left edge, so with exclusive right edges they share no pixel.
    EXPECT_FALSE(IntersectRect(&out, &a, &b));
    EXPECT_EQ(out, RECT{});
    EXPECT_TRUE(IntersectRect(&out, &a, &c));
    // The overlap of a and c is x from 4 to 5 and y from 4 to 5, one pixel.
    EXPECT_EQ(out, (RECT{4, 4, 5, 5}));
    RECT thin{2, 0, 2, 9};  // one pixel wide as a box: overlaps nothing
    EXPECT_FALSE(IntersectRect(&out, &a, &thin));
    EXPECT_TRUE(UnionRect(&out, &a, &c));
    EXPECT_EQ(out, (RECT{0, 0, 9, 9}));
    SetRectEmpty(&out);
    EXPECT_TRUE(IsRectEmpty(&out));
}

TEST(Round, HalvesGoAwayFromZero) {
    EXPECT_EQ(imagelib::round(2.5f), 3);
    EXPECT_EQ(imagelib::round(-2.5f), -3);
    EXPECT_EQ(imagelib::round(2.49f), 2);
}

// Every index and every task runs once at any thread limit. A limit becomes the size of a task
// arena: huge ones, from the call or the environment, are bounded instead of crashing the next
// parallel call.
TEST(Parallel, HugeThreadLimitsAreBoundedAndWork) {
    // Keeps the caller's VARNOTH_THREADS so the loop can overwrite it and the value can be
    // restored afterwards.
    const char* saved = std::getenv("VARNOTH_THREADS");
    const std::string savedValue = saved != nullptr ? saved : "";
    const std::pair<int, bool> limits[] = {{1, false}, {2, false}, {0, false}, {10'000'000, false},
        {10'000'000, true}, {INT_MAX, false}, {INT_MAX, true}};  // (limit, set through the environment)
    for (const auto& [limit, fromEnvironment] : limits) {
        SCOPED_TRACE(testing::Message() << limit << (fromEnvironment ? " from the environment" : ""));
        if (fromEnvironment) setenv("VARNOTH_THREADS", std::to_string(limit).c_str(), 1);
        // A limit taken from the environment is tested by passing 0, so the value comes from the
        // variable set just above.
        imagelib::SetThreadLimit(fromEnvironment ? 0 : limit);
        // Limits above 2, including INT_MAX, must be clamped to MaxThreadLimit rather than used as
        // given.
        if (limit > 2) {
            EXPECT_EQ(imagelib::GetThreadLimit(), imagelib::MaxThreadLimit());
        }
        std::vector<std::atomic<int>> hits(1001);
        imagelib::ParallelFor(0, 1001, [&](int b, int e) { for (int i = b; i < e; ++i) ++hits[i]; }, 7);
        // Each of the 1001 indices must be counted exactly once, with no gaps and no overlaps
        // between chunks.
        for (auto& h : hits) ASSERT_EQ(h.load(), 1);
        std::atomic<int> done{0};
        imagelib::TaskGroup group;
        for (int t = 0; t < 3; ++t) group.Run([&] { ++done; });
        group.Wait();
        EXPECT_EQ(done.load(), 3);
    }
    if (saved != nullptr) setenv("VARNOTH_THREADS", savedValue.c_str(), 1);
    else unsetenv("VARNOTH_THREADS");
    imagelib::SetThreadLimit(0);
    EXPECT_GE(imagelib::MaxThreadLimit(), 64);
}

TEST(Trace, CaptureTakesTheLinesOfItsOwnCallsIncludingTheirWorkers) {
    imagelib::SetThreadLimit(2);
    std::vector<std::wstring> seen[2];
    std::string last[2];
    imagelib::TaskGroup callers;  // two "hosts" calling at the same time
    for (int who = 0; who < 2; ++who) {
        callers.Run([&, who] {
            // The capture is created on this caller's thread, and lines from the workers its
            // ParallelFor starts must be credited to it, not to the other caller.
            imagelib::TraceCapture capture;
            for (int round = 0; round < 50; ++round) {
                imagelib::ParallelFor(0, 8, [who](int b, int e) {
                    for (int i = b; i < e; ++i) Trace(L"caller %d item %d\n", who, i);
                });
            }
            seen[who] = capture.Lines();
            last[who] = capture.LastLine();
        });
    }
    callers.Wait();
    imagelib::SetThreadLimit(0);
    for (int who = 0; who < 2; ++who) {
        // 50 rounds of 8 items give 400 lines, all prefixed with this caller's number.
        ASSERT_EQ(seen[who].size(), 400u);
        const std::wstring mine = L"caller " + std::to_wstring(who);
        for (const std::wstring& line : seen[who]) ASSERT_EQ(line.rfind(mine, 0), 0u) << who;
        EXPECT_EQ(last[who].rfind("caller " + std::to_string(who) + " item ", 0), 0u);
        // LastLine returns a narrow string without the trailing newline.
        EXPECT_NE(last[who].back(), '\n');
    }
    // Once both captures have gone out of scope, this thread has no current capture.
    EXPECT_EQ(imagelib::TraceCapture::Current(), nullptr);
}

TEST(Trace, NestedCapturesCollectInTheInnermostAndRestoreTheOuter) {
    imagelib::TraceCapture outer;
    {
        imagelib::TraceCapture inner;
        Trace(L"inner\n");
        EXPECT_EQ(inner.Lines().size(), 1u);
    }
    Trace(L"outer\n");
    // The inner line stays in the inner capture, so the outer one holds only its own line.
    ASSERT_EQ(outer.Lines().size(), 1u);
    EXPECT_EQ(outer.LastLine(), "outer");
}
