/*
 * Checks the Huffman code builder on hand-worked histograms, on trees too deep or too heavy for
 * 32-bit codes, and on random histograms against an independently computed optimal cost with a
 * prefix-freedom check. Build collects each entry's symbol and code, and CodeLength and CodeWord
 * treat the highest set bit as a marker placed before the word.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <memory>
#include <queue>
#include <random>
#include <string>
#include <vector>

#include "coding/Huffman.h"
#include "imagelib/Trace.h"

namespace {

struct Entry { int symbol; unsigned code; bool operator==(const Entry&) const = default; };

std::vector<Entry> Build(const std::vector<int>& histogram, bool expectOk = true) {
    CHuffman huffman;
    EXPECT_EQ(huffman.CodeBuild(histogram.data(), static_cast<int>(histogram.size())), expectOk);
    std::vector<Entry> out;
    for (int i = 0; i < huffman.GetSymbolCount(); ++i)
        out.push_back({huffman.GetCodes()[i].symbol, huffman.GetCodes()[i].code});
    return out;
}

// The highest set bit only marks where the word starts, so code 1 is the empty word of a lone
// symbol and code 6 (binary 110) is the two-bit word 10; code must be nonzero.
int CodeLength(unsigned code) { return 31 - __builtin_clz(code); }

std::string CodeWord(unsigned code) {
    std::string word;
    for (int bit = CodeLength(code) - 1; bit >= 0; --bit) word += ((code >> bit) & 1) ? '1' : '0';
    return word;
}

TEST(Huffman, KnownHistogramsGiveTheirExactCodes) {
    // For {5, 3}, code 3 is word 1 for the more frequent symbol and code 2 is word 0; counts of
    // zero or below, INT_MIN included, give symbol -1 and code 0.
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
    auto capture = std::make_unique<imagelib::TraceCapture>();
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
    // With the marker bit, a 31-bit word fills all 32 bits of the code.
    EXPECT_EQ(longest, 31);
    Build({INT_MAX, INT_MAX}, false);  // the root weight overflows 32 bits
    EXPECT_EQ(capture->Lines(), std::vector<std::wstring>(3, L"CHuffman: error in building the codes table\n"));

    CHuffman huffman;
    capture.reset();  // captures end before the next begins
    capture = std::make_unique<imagelib::TraceCapture>();
    // The || stops after a true first result, so the two captured lines checked below also show
    // that both calls ran and refused.
    EXPECT_FALSE(huffman.CodeBuild(nullptr, 3) || huffman.CodeBuild(fibonacci.data(), -1));
    EXPECT_TRUE(huffman.GetCodes() == nullptr && capture->Lines().size() == 2u);
}

// Cost of an optimal prefix code: the sum of the weights of all merges.
long long OptimalCost(const std::vector<int>& histogram) {
    // Long long sums keep large counts from overflowing, and a lone positive count costs 0,
    // matching its empty code word.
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
        // About one count in five is 0, -1 or -2, and the others may be 0 too, so skipped symbols
        // are mixed in.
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
        // Matching the greedy merge cost shows the lengths are optimal, whichever way ties were
        // broken.
        EXPECT_EQ(cost, OptimalCost(histogram)) << "round " << round;
        std::sort(words.begin(), words.end());
        // After sorting, a word that is a prefix of another is also a prefix of the word right
        // after it, so checking neighbours finds every prefix pair, duplicates included.
        for (size_t i = 1; i < words.size(); ++i)
            EXPECT_NE(words[i].compare(0, words[i - 1].size(), words[i - 1]), 0)
                << words[i - 1] << " is a prefix of " << words[i];
    }
}

}  // namespace
