#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstring>
#include <queue>
#include <random>
#include <string>
#include <vector>

#include "coding/CorresTable.h"
#include "coding/CorresTableInternal.h"
#include "coding/Huffman.h"
#include "common/SimdTargets.h"
#include "common/TestImages.h"
#include "imagelib/Trace.h"

namespace {

using varnoth::coding::SearchArea;

using testing_images::Grey;

CImage Noise(int w, int h, unsigned seed, int lo = 0) { return testing_images::RandomImage(w, h, 8, seed, lo); }

std::vector<float> Entries(const CCorresTable& table) {
    std::vector<float> out(static_cast<size_t>(table.GetEntryCount()));
    for (size_t i = 0; i < out.size(); ++i) out[i] = table.GetTable(static_cast<int>(i));
    return out;
}

TEST(CorresTable, CorrelationCalcIsTheMeanProductOverTheClippedWindow) {
    CImage a = Grey(9, 7, 10), b = Grey(6, 8, 20);
    CPoint pb(5, 0);
    for (CPoint pa : {CPoint(4, 3), CPoint(0, 0), CPoint(8, 6)})
        for (int n : {0, 1, 3, 10}) EXPECT_EQ(CCorresTable::CorrelationCalc(a, b, pa, pb, n), 200.0f) << n;
    // A window that leaves an image entirely has no terms.
    CPoint inside(2, 2), outside(-5, 2);
    EXPECT_EQ(CCorresTable::CorrelationCalc(a, b, outside, inside, 2), 0.0f);
    // Clipping keeps only the overlap: a 1-pixel window at a's corner sees one product.
    CImage c = Noise(5, 5, 1), d = Noise(5, 5, 2);
    CPoint corner(0, 0), far(4, 4);
    EXPECT_EQ(CCorresTable::CorrelationCalc(c, d, corner, far, 4),
              static_cast<float>(*c.GetPtrXY(0, 0) * *d.GetPtrXY(4, 4)));
}

TEST(CorresTable, BlackImagesGiveZeroEntriesAndRadiusZeroOtherwiseOne) {
    CImage bright = Grey(20, 20, 50), black = Grey(20, 20, 0);
    CCorresTable zero(0, 2), two(2, 1);
    zero.BuildTable(bright, bright, CPoint(5, 5), CPoint(0, 0));
    EXPECT_TRUE(zero.IsBuilt() && zero.GetTable(0) == 1.0f);
    zero.BuildTable(black, bright, CPoint(5, 5), CPoint(0, 0));
    EXPECT_TRUE(zero.IsBuilt() && zero.GetTable(0) == 0.0f);
    two.BuildTable(black, black, CPoint(10, 10), CPoint(1, -1));
    EXPECT_TRUE(two.IsBuilt() && Entries(two) == std::vector<float>(25, 0.0f));
}

TEST(CorresTable, RefusedBuildLeavesTheTable) {
    CImage a = Noise(20, 20, 3), b = Noise(20, 20, 4);
    CCorresTable table(2, 3);
    table.BuildTable(a, b, CPoint(10, 10), CPoint(0, 0));
    ASSERT_TRUE(table.IsBuilt());
    const std::vector<float> before = Entries(table);

    // The centre p + q is tested against a: (10 + 7) + 3 reaches a's last column. Huge shifts
    // must not wrap around into the image.
    CImage colour(20, 20, 24);
    struct Refused { CImage* b; CPoint p, q; };
    for (const Refused& r : {Refused{&b, {10, 10}, {7, 0}}, {&b, {2, 10}, {0, 0}}, {&colour, {10, 10}, {0, 0}},
                             {&b, {10, 10}, {0x7fffffff, 0x7fffffff}}}) {
        table.BuildTable(a, *r.b, r.p, r.q);
        EXPECT_FALSE(table.IsBuilt()) << r.p.x << " + " << r.q.x;
        EXPECT_EQ(Entries(table), before);
    }

    CCorresTable empty;
    empty.BuildTable(a, b, CPoint(10, 10), CPoint(0, 0));
    EXPECT_FALSE(empty.IsBuilt());
}

TEST(CorresTable, ClippedSearchAreaPacksEntriesAndFillsTheTail) {
    // b is narrower than a, so the area around c = (3, 8) loses a column at b's left edge
    // and columns past b's right edge; p's own window is clipped by a's top.
    CImage a = Noise(16, 16, 5), b = Noise(6, 16, 6);
    b.GetPtrXY(0, 6)[0] = 0;  // some scores may come out 0.0 and become 1.0
    const int r = 4, n = 2, s = 2 * r + 1;
    CCorresTable table(r, n);
    CPoint p(2, 1), q(1, 7);
    table.BuildTable(a, b, p, q);
    ASSERT_TRUE(table.IsBuilt());

    std::vector<float> expected;
    for (int v = 4; v <= 12; ++v)
        for (int u = 0; u <= 5; ++u) {
            CPoint pb(u, v);
            expected.push_back(CCorresTable::CorrelationCalc(a, b, p, pb, n));
        }
    float sum = 0.0f;
    for (float e : expected) sum += e;
    sum += static_cast<float>(s * s - static_cast<int>(expected.size()));
    expected.resize(s * s, 1.0f);
    for (float& e : expected) e = (e == 0.0f ? 1.0f : e) / sum;

    const std::vector<float> entries = Entries(table);
    ASSERT_EQ(entries.size(), expected.size());
    EXPECT_EQ(0, std::memcmp(entries.data(), expected.data(), entries.size() * sizeof(float)));
    EXPECT_EQ(entries.back(), 1.0f / sum);
}

TEST(CorresTable, SumTablesNeedsOneRadius) {
    CImage a = Noise(20, 20, 7), b = Noise(20, 20, 8);
    CCorresTable two(2, 1), twoB(2, 2), three(3, 1);
    two.BuildTable(a, b, CPoint(9, 9), CPoint(0, 0));
    twoB.BuildTable(a, b, CPoint(8, 9), CPoint(1, 1));
    three.BuildTable(a, b, CPoint(9, 9), CPoint(0, 0));

    const std::vector<float> threeBefore = Entries(three);
    two.SumTables(three, three);
    three.SumTables(two, three);
    EXPECT_EQ(Entries(three), threeBefore);

    CCorresTable out(2, 0);
    two.SumTables(twoB, out);
    for (int i = 0; i < 25; ++i) EXPECT_EQ(out.GetTable(i), twoB.GetTable(i) + two.GetTable(i));
    EXPECT_FALSE(out.IsBuilt());

    // A default table also has radius 0 but no array: nothing is read or written.
    CCorresTable none, zero(0, 1);
    zero.SumTables(none, zero);
    none.SumTables(zero, zero);
    EXPECT_EQ(zero.GetTable(0), 0.0f);
}

// The fast scorer must reproduce the plain score bit for bit: clipped windows on every
// side, odd and even sizes, windows wider than a vector, and bright images whose sums
// pass 2^24 (where float rounding starts).
TEST(CorresTable, FastScoresMatchPlainScores) {
    struct Case { int wa, ha, wb, hb, lo; CPoint p; SearchArea area; int n; };
    const Case cases[] = {
        {31, 30, 29, 32, 0, {15, 14}, {5, 25, 4, 24}, 7},
        {31, 30, 29, 32, 0, {1, 28}, {0, 28, 0, 31}, 7},
        {17, 18, 20, 19, 0, {8, 9}, {0, 19, 0, 18}, 0},
        {17, 18, 20, 19, 0, {8, 9}, {3, 16, 2, 15}, 1},
        {40, 41, 41, 40, 200, {20, 20}, {10, 30, 11, 29}, 12},  // sums past 2^24
        {40, 41, 41, 40, 250, {20, 20}, {0, 40, 0, 39}, 8},
        {24, 23, 22, 25, 0, {11, 11}, {0, 21, 0, 24}, 11},
        {12, 12, 12, 12, 0, {-3, 5}, {0, 11, 0, 11}, 2},        // p's window outside a
        {300, 8, 300, 8, 230, {150, 4}, {60, 240, 2, 5}, 91},   // beyond the fast width
    };
    testing_images::ForEachSimdTarget([&](int64_t) {
        unsigned seed = 11;
        for (const Case& c : cases) {
            CImage a = Noise(c.wa, c.ha, seed++, c.lo), b = Noise(c.wb, c.hb, seed++, c.lo);
            const size_t count = static_cast<size_t>(c.area.Rows()) * c.area.Columns();
            std::vector<float> plain(count, -1.0f), fast(count, -2.0f);
            varnoth::coding::ScoreSearchAreaPlain(a, b, c.p, c.area, c.n, plain.data());
            varnoth::coding::ScoreSearchAreaFast(a, b, c.p, c.area, c.n, fast.data());
            EXPECT_EQ(0, std::memcmp(plain.data(), fast.data(), count * sizeof(float))) << "window " << c.n;
        }
    });
}

// Negative radii and radii whose table cannot be addressed are refused, leaving the table;
// tables without an array read as zeros.
TEST(CorresTable, RadiusWhoseTableCannotBeAddressedIsRefusedLeavingTheTable) {
    CCorresTable table;
    EXPECT_TRUE(table.GetEntryCount() == 0 && table.GetTable(0) == 0.0f);
    ASSERT_TRUE(table.Init(3, 1));
    for (int radius : {-1, INT_MAX, INT_MAX / 2, (1 << 29) + 1}) {
        EXPECT_FALSE(table.Init(radius, 1));
        EXPECT_TRUE(table.GetRadius() == 3 && table.GetEntryCount() == 49) << radius;
        EXPECT_THROW(CCorresTable(radius, 1), CCorresTableInitErrT);
    }
    EXPECT_TRUE(table.GetTable(-1) == 0.0f && table.GetTable(49) == 0.0f);
}

struct Entry { int symbol; unsigned code; bool operator==(const Entry&) const = default; };

std::vector<Entry> Build(const std::vector<int>& histogram, bool expectOk = true) {
    CHuffman huffman;
    EXPECT_EQ(huffman.CodeBuild(histogram.data(), static_cast<int>(histogram.size())), expectOk);
    std::vector<Entry> out;
    for (int i = 0; i < huffman.GetSymbolCount(); ++i)
        out.push_back({huffman.GetCodes()[i].symbol, huffman.GetCodes()[i].code});
    return out;
}

int CodeLength(unsigned code) { return 31 - __builtin_clz(code); }

std::string CodeWord(unsigned code) {
    std::string word;
    for (int bit = CodeLength(code) - 1; bit >= 0; --bit) word += ((code >> bit) & 1) ? '1' : '0';
    return word;
}

TEST(Huffman, KnownHistogramsGiveTheirExactCodes) {
    EXPECT_EQ(Build({5, 3}), (std::vector<Entry>{{0, 3}, {1, 2}}));
    EXPECT_EQ(Build({1, 1, 1}), (std::vector<Entry>{{0, 6}, {1, 7}, {2, 2}}));
    EXPECT_EQ(Build({1, 2, 4, 8}), (std::vector<Entry>{{0, 8}, {1, 9}, {2, 5}, {3, 3}}));
    EXPECT_EQ(Build({3, 0, 3, 3, 3}), (std::vector<Entry>{{0, 4}, {-1, 0}, {2, 6}, {3, 5}, {4, 7}}));
    EXPECT_EQ(Build({7}), (std::vector<Entry>{{0, 1}}));
    EXPECT_EQ(Build({0, 0}), (std::vector<Entry>{{-1, 0}, {-1, 0}}));
    EXPECT_EQ(Build({3, -2, 3, INT_MIN}), (std::vector<Entry>{{0, 2}, {-1, 0}, {2, 3}, {-1, 0}}));
    EXPECT_TRUE(Build({}).empty());
}

TEST(Huffman, UnrepresentableTreesAreRefused) {
    imagelib::TraceCapture capture;
    // Fibonacci frequencies give a tree one level deeper per symbol: 34 symbols need 33 bits.
    std::vector<int> fibonacci = {1, 1};
    while (fibonacci.size() < 34) fibonacci.push_back(fibonacci[fibonacci.size() - 1] + fibonacci[fibonacci.size() - 2]);
    Build(fibonacci, false);
    // 33 symbols need 32 bits, one too many; 32 symbols need 31 and fit.
    fibonacci.resize(33);
    Build(fibonacci, false);
    fibonacci.resize(32);
    int longest = 0;
    for (const Entry& e : Build(fibonacci, true)) longest = std::max(longest, CodeLength(e.code));
    EXPECT_EQ(longest, 31);
    Build({INT_MAX, INT_MAX}, false);  // the root weight overflows 32 bits
    EXPECT_EQ(capture.Lines(), std::vector<std::wstring>(3, L"CHuffman: error in building the codes table\n"));

    CHuffman huffman;
    EXPECT_FALSE(huffman.CodeBuild(nullptr, 3) || huffman.CodeBuild(fibonacci.data(), -1));
    EXPECT_TRUE(huffman.GetCodes() == nullptr && capture.Lines().size() == 5u);  // one line for each refusal
}

// Cost of an optimal prefix code: the sum of the weights of all merges.
long long OptimalCost(const std::vector<int>& histogram) {
    std::priority_queue<long long, std::vector<long long>, std::greater<>> queue;
    for (int f : histogram)
        if (f > 0) queue.push(f);
    long long cost = 0;
    while (queue.size() > 1) {
        const long long a = queue.top();
        queue.pop();
        const long long b = queue.top();
        queue.pop();
        cost += a + b;
        queue.push(a + b);
    }
    return cost;
}

TEST(Huffman, RandomHistogramsGetOptimalPrefixFreeCodes) {
    std::mt19937 rng(2024);
    for (int round = 0; round < 200; ++round) {
        const int size = 1 + static_cast<int>(rng() % 300);
        const int spread = round % 3 == 0 ? 4 : 100000;  // few distinct counts: many ties
        std::vector<int> histogram(size);
        for (int& f : histogram) f = rng() % 5 == 0 ? -static_cast<int>(rng() % 3) : static_cast<int>(rng() % spread);

        CHuffman huffman;
        ASSERT_TRUE(huffman.CodeBuild(histogram.data(), size));
        long long cost = 0;
        std::vector<std::string> words;
        for (int i = 0; i < size; ++i) {
            const SHuffmanCode& code = huffman.GetCodes()[i];
            if (histogram[i] < 1) {
                EXPECT_TRUE(code.symbol == -1 && code.code == 0u) << i;
                continue;
            }
            ASSERT_TRUE(code.symbol == i && code.code >= 1u) << i;
            cost += static_cast<long long>(histogram[i]) * CodeLength(code.code);
            words.push_back(CodeWord(code.code));
        }
        EXPECT_EQ(cost, OptimalCost(histogram)) << "round " << round;
        std::sort(words.begin(), words.end());
        for (size_t i = 1; i < words.size(); ++i)
            EXPECT_NE(words[i].compare(0, words[i - 1].size(), words[i - 1]), 0)
                << words[i - 1] << " is a prefix of " << words[i];
    }
}

}  // namespace
