/*
 * Tests the refusal helpers from ImageChecksInternal.h. Each Require* call returns true without
 * output when its rule holds. Otherwise it returns false and traces exactly one line made of the
 * operation name, "refused" and a reason. A table of CheckCase entries is run through
 * ExpectOutcome, which captures the trace around one call and compares both the result and the
 * captured lines. A second test passes a 1000-character name to show that an over-long reason is
 * cut rather than written past the line buffer.
 */
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "frame/ImageChecksInternal.h"
#include "imagelib/Trace.h"

using namespace varnoth;

namespace {

// One check: what it is called with, and the one line it traces (none when it passes).
struct CheckCase {
    // Label streamed into each failure message, so a failing row of the table can be found.
    const char* what;
    // The call under test. The lambdas capture the test's images by reference, so the table must
    // not outlive them.
    std::function<bool()> check;
    // The exact expected trace line, including its trailing newline; nullptr means the check must
    // pass and trace nothing.
    const wchar_t* line;
};

// The capture is created before the call, so only lines traced by this one check are collected;
// the expected vector is empty for a pass and holds one element for a refusal.
void ExpectOutcome(const CheckCase& c) {
    imagelib::TraceCapture capture;
    const bool passed = c.check();
    // A pass must come with no expected line and a refusal with one, so a case whose line
    // disagrees with the returned value fails here.
    EXPECT_EQ(passed, c.line == nullptr) << c.what;
    const std::vector<std::wstring> expected = c.line ? std::vector<std::wstring>{c.line} : std::vector<std::wstring>{};
    EXPECT_EQ(capture.Lines(), expected) << c.what;
}

}  // namespace

TEST(ImageChecks, EachRulePassesSilentlyOrTracesOneRefusalLine) {
    // The pairs differ in one property each: colour and wide only in width, grey and colour only
    // in depth. Grey and wide differ in both, and the expected line names the size, so size is
    // compared before depth. An empty image given to RequireDepth reports emptiness, not a depth.
    const CImage grey(4, 3, 8), colour(4, 3, 24), wide(5, 3, 24), deep(4, 3, 16), empty;
    const CheckCase cases[] = {
        {"rule holds", [] { return Require(L"Op", true, "negative border"); }, nullptr},
        {"rule fails", [] { return Require(L"Op", false, "negative border"); }, L"Op: refused, negative border\n"},
        {"not empty", [&] { return RequireNotEmpty(L"Op", "the mask", grey); }, nullptr},
        {"empty", [&] { return RequireNotEmpty(L"Op", "the mask", empty); }, L"Op: refused, the mask is empty\n"},
        {"depth in the set", [&] { return RequireDepth(L"Op", "the mask", grey, {8, 24}); }, nullptr},
        {"depth outside the set", [&] { return RequireDepth(L"Op", "the mask", colour, {8}); },
         L"Op: refused, the mask is 24-bit, not 8-bit\n"},
        {"depth of an empty image", [&] { return RequireDepth(L"Op", "the mask", empty, {8, 24}); },
         L"Op: refused, the mask is empty\n"},
        {"bit count in the set", [&] { return RequireBitCount(L"Op", "src", colour, {8, 24}); }, nullptr},
        {"bit count outside the set", [&] { return RequireBitCount(L"Op", "src", deep, {8, 24}); },
         L"Op: refused, src is 16-bit, not 8- or 24-bit\n"},
        {"same size", [&] { return RequireSameSize(L"Op", "a", grey, "b", colour); }, nullptr},
        {"other size", [&] { return RequireSameSize(L"Op", "a", colour, "b", wide); },
         L"Op: refused, b is 5x3, a is 4x3\n"},
        {"same depth", [&] { return RequireSameDepth(L"Op", "a", colour, "b", wide); }, nullptr},
        {"other depth", [&] { return RequireSameDepth(L"Op", "a", grey, "b", colour); },
         L"Op: refused, b is 24-bit, a is 8-bit\n"},
        {"same geometry", [&] { return RequireSameGeometry(L"Op", "a", colour, "b", CImage(4, 3, 24)); }, nullptr},
        {"other geometry: the size is named first",
         [&] { return RequireSameGeometry(L"Op", "a", grey, "b", wide); }, L"Op: refused, b is 5x3, a is 4x3\n"},
        {"the set-up geometry", [&] { return RequireGeometry(L"Op", "the image", grey, 4, 3, 8); }, nullptr},
        {"another geometry", [&] { return RequireGeometry(L"Op", "the image", grey, 4, 3, 24); },
         L"Op: refused, the image is 4x3 8-bit, not 4x3 24-bit\n"},
        {"output apart", [&] { return RequireDistinct(L"Op", "the output", wide, {&grey, &colour}); }, nullptr},
        {"output is an input", [&] { return RequireDistinct(L"Op", "the output", colour, {&grey, &colour}); },
         L"Op: refused, the output is also an input\n"},
        {"two outputs apart", [&] { return RequireDistinct(L"Op", "map 1", grey, "map 2", colour); }, nullptr},
        {"two outputs are one", [&] { return RequireDistinct(L"Op", "map 1", grey, "map 2", grey); },
         L"Op: refused, map 1 and map 2 are one image\n"},
        {"shots of one geometry",
         [&] { return RequireOneGeometry(L"Op", 24, {{"top", &colour}, {"left", &colour}}); }, nullptr},
        {"a later shot of another size",
         [&] { return RequireOneGeometry(L"Op", 24, {{"top", &colour}, {"bottom", &colour}, {"left", &wide}}); },
         L"Op: refused, left is 5x3, top is 4x3\n"},
        {"a later shot of another depth",
         [&] { return RequireOneGeometry(L"Op", 24, {{"top", &colour}, {"left", &grey}}); },
         L"Op: refused, left is 8-bit, not 24-bit\n"},
        {"a line fixed by the interface",
         [&] { return RequireSameDepth(Operation::WithFixedLine(L"Op - wrong dimensions\n"), "a", grey, "b", colour); },
         L"Op - wrong dimensions\n"},
    };
    // Each case gets its own capture inside ExpectOutcome, so a line from one case cannot leak
    // into the next.
    for (const CheckCase& c : cases) ExpectOutcome(c);
}

// A reason longer than the line buffer is cut, not written past it.
TEST(ImageChecks, LongReasonsAreCut) {
    // 1000 characters exceed the line buffer, which forces the cut.
    const std::string name(1000, 'x');
    imagelib::TraceCapture capture;
    EXPECT_FALSE(RequireNotEmpty(L"Op", name.c_str(), CImage()));
    ASSERT_EQ(capture.Lines().size(), 1u);
    const std::wstring& line = capture.Lines()[0];
    // rfind at position 0 returns 0 only when the line starts with this prefix, so the opening of
    // the message is kept intact.
    EXPECT_EQ(line.rfind(L"Op: refused, xxx", 0), 0u);
    // The traced line is shorter than the name alone, which proves the reason was truncated.
    EXPECT_LT(line.size(), name.size());
}
