/*
 * Compares the strided vector routines with plain loops that find each element through at(),
 * exactly and without tolerance. Expected values are worked out in double and rounded to float
 * once per element, so a routine that rounds at another point fails. The remaining tests cover the
 * order of summation, indexed copies, the logarithm and exponential, and the refusal of negative
 * counts. The logarithm keeps shared state: the first slogx call sets the global smlnum, so the
 * test of that first call needs a process of its own.
 */
#include <float.h>
#include <gtest/gtest.h>
#include <math.h>

#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "base/DEBUGMSG.h"
#include "numeric/vector_matrix_op.h"
#include "support/scratch.h"

namespace {

// Index of element j of a strided vector of n elements, written from the
// convention itself rather than from the routines' running index.
long at(int n, int inc, int j) { return inc > 0 ? static_cast<long>(j) * inc : static_cast<long>(n - 1 - j) * -inc; }

// Room for n elements at stride inc (|inc| = 0 needs one element).
size_t room(int n, int inc) { return n == 0 ? 1 : static_cast<size_t>((n - 1) * (inc < 0 ? -inc : inc) + 1); }

// The values differ from one another at the sizes used here, so an element taken from the wrong
// position shows up in the comparison.
std::vector<float> series(size_t size, float base) {
    std::vector<float> v(size);
    for (size_t i = 0; i < size; i++) v[i] = base + 0.37f * static_cast<float>(i) - 0.011f * i * i;
    return v;
}

// A negative stride starts at the far end: with n = 3 and incx = -2 the walk visits positions 4, 2
// and 0, so {1, 2, 3, 4, 5} is copied as {5, 3, 1}.
TEST(StridedCopy, FollowsTheBlasStrideConvention) {
    struct Case {
        const char* name;
        int n, incx, incy;
        std::vector<float> x, expected;
    } cases[] = {
        {"backwards source", 3, -1, 1, {1, 2, 3}, {3, 2, 1}},
        {"zero stride repeats the first element", 4, 0, 1, {7, 8, 9, 10}, {7, 7, 7, 7}},
        {"backwards destination", 3, 1, -1, {1, 2, 3}, {3, 2, 1}},
        {"gather every second", 3, 2, 1, {1, 2, 3, 4, 5}, {1, 3, 5}},
        {"backwards by two", 3, -2, 1, {1, 2, 3, 4, 5}, {5, 3, 1}},
    };
    for (const Case& c : cases) {
        std::vector<float> y(c.expected.size(), -99.0f);
        scopy(c.n, c.x.data(), c.incx, y.data(), c.incy);
        EXPECT_EQ(y, c.expected) << c.name;
    }
}

// Every strided routine against a plain one-element-at-a-time loop, for
// counts around the four-fold unrolling and strides of every sign.
TEST(StridedRoutines, UnrolledLoopsEqualThePlainLoop) {
    const int strides[] = {-3, -1, 0, 1, 2};
    // Counts from 0 to 11 cover zero, one and two full blocks of four, each with every remainder
    // from 0 to 3. At 0 the loops below do nothing, so outputs must stay unchanged and the sum
    // must be 0.
    for (int n = 0; n <= 11; n++) {
        for (int incx : strides) {
            for (int incy : strides) {
                SCOPED_TRACE("n=" + std::to_string(n) + " incx=" + std::to_string(incx) +
                             " incy=" + std::to_string(incy));
                const std::vector<float> x = series(room(n, incx), 1.5f);
                const std::vector<float> y0 = series(room(n, incy), -2.25f);
                const int incz = incx == 0 ? 1 : -incx;  // a third, different walk for z
                const float a = 1.7f, b = -0.3f;

                // Whole buffers are compared, so with a stride of 2 the elements in between must
                // also keep their old values.
                std::vector<float> got = y0, want = y0;
                scopy(n, x.data(), incx, got.data(), incy);
                // With incy = 0 all writes hit one element and the last one stays, so the routine
                // must also run through j in ascending order.
                for (int j = 0; j < n; j++) want[at(n, incy, j)] = x[at(n, incx, j)];
                EXPECT_EQ(got, want) << "scopy";

                got = y0, want = y0;
                saxpy(n, a, x.data(), incx, got.data(), incy);
                for (int j = 0; j < n; j++)  // a zero stride accumulates into one element
                    want[at(n, incy, j)] = static_cast<float>(static_cast<double>(a) * x[at(n, incx, j)] +
                                                              want[at(n, incy, j)]);
                EXPECT_EQ(got, want) << "saxpy";

                // Unlike saxpy, smadd ignores the old contents of y, so a zero stride leaves the
                // last result instead of accumulating.
                got = y0, want = y0;
                smadd(a, b, n, x.data(), incx, got.data(), incy);
                for (int j = 0; j < n; j++)
                    want[at(n, incy, j)] = static_cast<float>(static_cast<double>(a) * x[at(n, incx, j)] + b);
                EXPECT_EQ(got, want) << "smadd";

                std::vector<float> z(room(n, incz), 5.0f), zwant = z;
                sves(n, x.data(), incx, y0.data(), incy, z.data(), incz);
                for (int j = 0; j < n; j++)
                    zwant[at(n, incz, j)] = static_cast<float>(static_cast<double>(x[at(n, incx, j)]) -
                                                               y0[at(n, incy, j)]);
                EXPECT_EQ(z, zwant) << "sves";

                std::fill(z.begin(), z.end(), 5.0f);
                zwant = z;
                svem(n, x.data(), incx, y0.data(), incy, z.data(), incz);
                for (int j = 0; j < n; j++)
                    zwant[at(n, incz, j)] = static_cast<float>(static_cast<double>(x[at(n, incx, j)]) *
                                                               y0[at(n, incy, j)]);
                EXPECT_EQ(z, zwant) << "svem";

                double sum = 0.0;
                for (int j = 0; j < n; j++) sum += x[at(n, incx, j)];
                EXPECT_EQ(ssum(n, x.data(), incx), sum) << "ssum";
                // A count of 0 is left out because the mean would be not a number, which never
                // compares equal to itself.
                if (n > 0) EXPECT_EQ(smean(n, x.data(), incx), sum / n) << "smean";
            }
        }
    }
}

TEST(Sums, AddStrictlyInIndexOrderInDouble) {
    // In index order: 1e20 + 1 = 1e20, - 1e20 = 0, + 1 = 1. Any regrouping
    // of the four-fold block ((x0 + x2) + (x1 + x3) = 2) or a reversed walk
    // (0) gives another result.
    const float x[] = {1e20f, 1.0f, -1e20f, 1.0f, 0.0f};
    // Near 1e20 neighbouring doubles are 16384 apart, so adding 1 changes nothing. The call with 5
    // elements adds the remainder step after the block of four.
    EXPECT_EQ(ssum(4, x, 1), 1.0);
    EXPECT_EQ(ssum(5, x, 1), 1.0);
    EXPECT_EQ(ssum(4, x, -1), 0.0);  // walks x[3], x[2], x[1], x[0]

    std::vector<float> tenths(10, 0.1f);
    double inDouble = 0.0;
    float inFloat = 0.0f;
    for (float v : tenths) {
        inDouble += v;
        inFloat += v;
    }
    EXPECT_EQ(ssum(10, tenths.data(), 1), inDouble);
    // Confirms that float and double accumulation really differ for this input; without that, the
    // check above could not tell them apart.
    EXPECT_NE(ssum(10, tenths.data(), 1), static_cast<double>(inFloat));
}

TEST(Sums, MeanOfACountOfZeroIsNotANumber) {
    const float x[] = {1, 2, 3, 4};
    EXPECT_EQ(smean(4, x, 1), 2.5);
    EXPECT_EQ(ssum(0, x, 1), 0.0);
    EXPECT_TRUE(isnan(smean(0, x, 1)));
}

// The count is the number of indices, not the length of the source. Indices may come in any order
// and repeat, as 2 does here.
TEST(Gathers, CopyTheIndexedElements) {
    const float src[] = {10, 11, 12, 13, 14};
    const int isrc[] = {20, 21, 22, 23, 24};
    const int idx[] = {4, 0, 2, 2};
    float dst[4] = {};
    int idst[4] = {};
    sCopySelEls(4, src, idx, dst);
    iCopySelEls(4, isrc, idx, idst);
    EXPECT_EQ(std::vector<float>(dst, dst + 4), (std::vector<float>{14, 10, 12, 12}));
    EXPECT_EQ(std::vector<int>(idst, idst + 4), (std::vector<int>{24, 20, 22, 22}));
}

TEST(Logarithm, MapsNonPositiveAndNotANumberToPositiveZero) {
    const float x[] = {0.0f, -1.0f, NAN, 1.0f, static_cast<float>(M_E), -0.0f};
    float y[6];
    // This call has to come before the check of smlnum, which stays at -1 until slogx has run
    // once.
    slogx(6, x, 1, y, 1);
    EXPECT_EQ(smlnum, DBL_MIN);  // dlamch("S") of IEEE double
    for (int i : {0, 1, 2, 5}) {
        EXPECT_EQ(y[i], 0.0f) << i;
        // The sign needs its own check, because -0.0f == 0.0f holds and the comparison above would
        // accept a negative zero.
        EXPECT_FALSE(signbit(y[i])) << i;
    }
    EXPECT_EQ(y[3], 0.0f);
    EXPECT_FLOAT_EQ(y[4], 1.0f);

    float back[6];
    sexpx(6, y, 1, back, 1);
    EXPECT_FLOAT_EQ(back[4], static_cast<float>(M_E));
    // Source and destination are the same array here, so each element must be read before its
    // result is stored.
    sexpx(6, y, 1, y, 1);  // in place
    EXPECT_EQ(std::vector<float>(y, y + 6), std::vector<float>(back, back + 6));
}

// Unlike the copy and arithmetic routines, slogx and sexpx do not walk backwards. One call has the
// negative stride on the input and the other on the output, and the -5 values must survive both.
TEST(Logarithm, NegativeStridesAreRefusedWithoutTouchingTheOutput) {
    const float x[] = {1, 2, 3};
    float y[3] = {-5, -5, -5};
    slogx(3, x, -1, y, 1);
    sexpx(3, x, 1, y, -1);
    EXPECT_EQ(std::vector<float>(y, y + 3), (std::vector<float>{-5, -5, -5}));
}

TEST(Logarithm, FirstCallSetsTheSafeMinimumOnce) {
    // The threadsafe style starts the test binary again for the child, so slogx calls made by
    // earlier tests have not set smlnum there. The child reports its outcome through the exit
    // code, 0 or 3.
    GTEST_FLAG_SET(death_test_style, "threadsafe");  // a fresh process: smlnum not yet set
    EXPECT_EXIT(
        {
            const bool unsetBefore = smlnum == -1.0;
            const float x[] = {0.0f};
            float y[1];
            slogx(1, x, 1, y, 1);
            const bool setAfter = smlnum == DBL_MIN;
            slogx(1, x, 1, y, 1);
            exit(unsetBefore && setAfter && smlnum == DBL_MIN ? 0 : 3);
        },
        ::testing::ExitedWithCode(0), "");
}

// The count check refuses a negative count, leaving its two lines in the
// debug log of the working directory: nothing is written and the process
// goes on.
TEST(CountCheck, NegativeCountIsRefusedAndLogged) {
    float v[4] = {1, 2, 3, 4};
    // The name is the one written to the log, which for ssum and smean is "sum" and "mean" rather
    // than the function's own name.
    struct Case {
        const char* name;
        std::function<void()> call;
    } cases[] = {
        {"scopy", [&] { scopy(-1, v, 1, v + 1, 1); }},
        {"saxpy", [&] { saxpy(-1, 1.0f, v, 1, v, 1); }},
        {"smadd", [&] { smadd(1.0f, 0.0f, -1, v, 1, v, 1); }},
        {"sves", [&] { sves(-1, v, 1, v, 1, v, 1); }},
        {"svem", [&] { svem(-1, v, 1, v, 1, v, 1); }},
        {"sum", [&] { EXPECT_EQ(0.0, ssum(-1, v, 1)); }},
        {"mean", [&] { EXPECT_TRUE(std::isnan(smean(-1, v, 1))); }},
    };
    for (const Case& c : cases) {
        // Each case gets its own directory, so the log holds just that case's two lines. Closing
        // the log before reading it also lets the next case start a new file.
        ScratchDir scratch;
        c.call();
        EXPECT_EQ(std::vector<float>(v, v + 4), (std::vector<float>{1, 2, 3, 4})) << c.name;
        closeLogFile();
        EXPECT_EQ(readFile(scratch.log + "/VorelAgent.log"),
                  std::string(c.name) +
                      " : the number of elements in the vector should be non-negative.\n"
                      "  The Provided value is -1 \n")
            << c.name;
    }
}

}  // namespace
