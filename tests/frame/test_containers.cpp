#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstring>
#include <random>

#include "frame/Matrix.h"
#include "frame/SafeArray.h"

using ZentMatrix::CMatrix;

TEST(SafeArray, InitZeroesAndFreeEmpties) {
    CSafeArray<int> a;
    a.init(0);
    EXPECT_TRUE(a.count() == 0u && a.data() != nullptr);  // one element held, none reported
    a.free();
    EXPECT_TRUE(a.count() == 0u && a.data() == nullptr);
    struct Record { int a; float b; int c; };
    CSafeArray<Record> r(5);
    r[4].b = 2.0f;
    r.init(3);
    EXPECT_TRUE(r.count() == 3u && r[2].b == 0.0f);
}

TEST(Matrix, ConstructionSetsFillThenDiagonal) {
    CMatrix<float> m(2, 3, 5.0f, 1.0f);
    EXPECT_EQ((std::array{m(0, 0), m(1, 1), m(1, 2)}), (std::array{1.0f, 1.0f, 5.0f}));
    CMatrix<float> v(3, 1, 2.0f, 2.0f), w(3, 1, 3.0f, 3.0f);
    EXPECT_EQ(v.dot(w), 18.0f);
    v.scale(0.5f);
    EXPECT_EQ(v[2], 1.0f);
}

// A zero first pivot with the matrix as its own target, and the refusals.
TEST(Matrix, InverseInPlaceAndRefusalsLeavingTheTarget) {
    CMatrix<float> swap(2, 2);
    swap(0, 1) = 2.0f;
    swap(1, 0) = 4.0f;
    ASSERT_TRUE(swap.inverse(swap));
    EXPECT_EQ((std::array{swap(0, 1), swap(1, 0), swap(0, 0)}), (std::array{0.25f, 0.5f, 0.0f}));

    CMatrix<float> ones(2, 2, 1.0f, 1.0f), target(2, 2, 7.0f, 7.0f);
    EXPECT_TRUE(!ones.inverse(target) && target(0, 1) == 7.0f);
    CMatrix<float> tiny(1, 1, 1e-21f, 1e-21f), t1(1, 1, 3.0f, 3.0f);
    EXPECT_TRUE(!tiny.inverse(t1) && t1(0, 0) == 3.0f);
    CMatrix<float> wide(2, 3, 0.0f, 1.0f);
    EXPECT_FALSE(wide.inverse(target));
}

// The inverse pivots on the reduced column: matrices whose first columns tie or vanish after
// elimination are still inverted, and the 2 x 2 inverses keep their exact floats.
namespace {

// The row-at-a-time decomposition that chose its pivot from unreduced values, as the 2 x 2
// oracle: for two rows both choose the same pivot, so the floats must agree to the bit.
bool OldInverse2(const float a[4], float out[4]) {
    float lu[2][2] = {{a[0], a[1]}, {a[2], a[3]}};
    int perm[2] = {0, 1};
    if (std::abs(lu[1][0]) > std::abs(lu[0][0])) std::swap(lu[0], lu[1]), std::swap(perm[0], perm[1]);
    for (int c = 0; c < 2; ++c) lu[0][c] = lu[0][c] - 0.0f;
    if (std::abs(lu[0][0]) < 1e-20f) return false;
    lu[1][0] = (lu[1][0] - 0.0f) / lu[0][0];
    lu[1][1] = lu[1][1] - (0.0f + lu[1][0] * lu[0][1]);
    if (std::abs(lu[1][1]) < 1e-20f) return false;
    for (int c = 0; c < 2; ++c) {
        const float unit[2] = {c == 0 ? 1.0f : 0.0f, c == 1 ? 1.0f : 0.0f};
        const float y0 = unit[perm[0]] - 0.0f;
        const float y1 = unit[perm[1]] - (0.0f + lu[1][0] * y0);
        const float x1 = (y1 - 0.0f) / lu[1][1];
        const float x0 = (y0 - (0.0f + lu[0][1] * x1)) / lu[0][0];
        out[c] = x0;
        out[2 + c] = x1;
    }
    return true;
}

}  // namespace

TEST(MatrixPivot, NonsingularMatricesWithAVanishingReducedPivotAreInverted) {
    const float values[9] = {1, 1, 0, 1, 1, 1, 0, 1, 1};
    CMatrix<float> a(3, 3), ai(3, 3);
    for (int i = 0; i < 9; ++i) a(i / 3, i % 3) = values[i];
    ASSERT_TRUE(a.inverse(ai));
    const float expected[9] = {0, 1, -1, 1, -1, 1, -1, 1, 0};
    for (int i = 0; i < 9; ++i) EXPECT_NEAR(ai(i / 3, i % 3), expected[i], 1e-6f);
    CMatrix<float> singular(3, 3), target(3, 3, 5.0f, 5.0f);
    for (int i = 0; i < 9; ++i) singular(i / 3, i % 3) = static_cast<float>(i + 1);  // rank 2
    EXPECT_TRUE(!singular.inverse(target) && target(0, 0) == 5.0f);
}

TEST(MatrixPivot, TwoByTwoInversesAreUnchangedToTheBit) {
    std::mt19937 rng(8);
    std::uniform_int_distribution<int> small(-4, 4);
    std::uniform_real_distribution<float> real(-3.0f, 3.0f);
    for (int i = 0; i < 20000; ++i) {
        float a[4];
        for (float& v : a) v = i % 2 == 0 ? static_cast<float>(small(rng)) : real(rng);  // ties and zeros too
        if (i % 7 == 0) a[2] = -a[0];  // equal magnitudes in the pivot column
        float expected[4];
        const bool oldOk = OldInverse2(a, expected);
        CMatrix<float> m(2, 2), inv(2, 2);
        for (int k = 0; k < 4; ++k) m(k / 2, k % 2) = a[k];
        ASSERT_EQ(m.inverse(inv), oldOk) << a[0] << " " << a[1] << " " << a[2] << " " << a[3];
        if (!oldOk) continue;
        for (int k = 0; k < 4; ++k) {
            const float got = inv(k / 2, k % 2);
            ASSERT_EQ(std::memcmp(&got, &expected[k], sizeof got), 0) << i << " entry " << k;
        }
    }
}
