/*
 * Pins down the results of the error measures and what the allocators and the fitting and filter
 * kernels do when a count is bad or memory runs out. Allocation failures are either real, by
 * asking for an impossible size, or forced by naming one work array through
 * failWorkArrayForTesting. Diagnostics arrive on two channels: allocation messages go to stderr,
 * captured around the call, while a refused count goes to a log file in a scratch directory.
 * Message text is compared literally, so rewording it in the numeric code breaks these tests.
 */
#include <gtest/gtest.h>
#include <limits.h>
#include <math.h>
#include <stdlib.h>

#include <functional>
#include <string>

#include "base/DEBUGMSG.h"
#include "numeric/MSE.h"
#include "numeric/allocate.h"
#include "numeric/median_filter.h"
#include "numeric/piecewise_lin_fit.h"
#include "support/scratch.h"

namespace {

// The only residual is 3 - 5 = -2, so the squares are 0, 0 and 4. Halving the last weight gives 2
// / 3, where dividing by the weights' sum of 2.5 would give 0.8.
TEST(WeightedError, MeanOverTheCountOfWeightedSquares) {
    const float observed[] = {1, 2, 3};
    const float fitted[] = {1, 2, 5};
    struct Case {
        float weights[3];
        double expected;
    } cases[] = {
        {{1, 1, 1}, 4.0 / 3.0},
        {{1, 1, 0.5f}, 2.0 / 3.0},  // divided by the count, not by the weights' sum
        {{0, 0, 0}, 0.0},
    };
    for (const Case& c : cases) EXPECT_DOUBLE_EQ(WMSE(3, observed, fitted, c.weights), c.expected);
    EXPECT_DOUBLE_EQ(MSE(3, observed, fitted), 4.0 / 3.0);
}

TEST(WeightedError, SquaresAreRoundedToFloat) {
    const float observed[] = {1.1f};
    const float fitted[] = {0.0f};
    const float weights[] = {0.3f};
    // The square of 1.1f does not fit in a float, so a square kept in double would fail the exact
    // comparisons below.
    const float square = 1.1f * 1.1f;
    EXPECT_EQ(MSE(1, observed, fitted), static_cast<double>(square));
    EXPECT_EQ(WMSE(1, observed, fitted, weights), static_cast<double>(static_cast<float>(square * 0.3f)));
}

TEST(WeightedError, CountOfZeroIsNotANumber) {
    const float v[1] = {1};
    EXPECT_TRUE(isnan(WMSE(0, v, v, v)));
    EXPECT_TRUE(isnan(MSE(0, v, v)));
}

// The logged name is sves, not WMSE: the vector subtraction inside refuses the count. The scratch
// directory must exist before the call so that the log lands in it.
TEST(WeightedError, NegativeCountIsRefusedAsNotANumber) {
    ScratchDir scratch;
    const float v[1] = {1};
    EXPECT_TRUE(isnan(WMSE(-1, v, v, v)));
    closeLogFile();
    EXPECT_EQ(readFile(scratch.log + "/VorelAgent.log"),
              "sves : the number of elements in the vector should be non-negative.\n"
              "  The Provided value is -1 \n");
}

TEST(Allocation, CountBelowOneIsReportedAndGoesAhead) {
    ::testing::internal::CaptureStderr();
    float* zero = float_array("smoothed_x", 0);
    int* negative = int_array("hingepts", -4);
    const std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(err, "trying to allocate smoothed_x with size 0 \ntrying to allocate hingepts with size -4 \n");
    ASSERT_NE(zero, nullptr);
    ASSERT_NE(negative, nullptr);
    // The two spare elements are there and zeroed.
    EXPECT_EQ(zero[0] + zero[1], 0.0f);
    EXPECT_EQ(negative[0] + negative[1], 0);
    free(zero);
    free(negative);
}

// The second size guards against wrapping: LONG_MAX / 2 floats plus the two spare ones take 2^64 +
// 4 bytes, which an unchecked 64-bit product would turn into 4.
TEST(Allocation, FailureIsReportedAndGivesNull) {
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(nullptr, allocate_array("Amatrix", LONG_MAX, sizeof(double)));
    EXPECT_EQ(nullptr, float_array("weights", LONG_MAX / 2));
    EXPECT_EQ(::testing::internal::GetCapturedStderr(),
              "Error allocating array Amatrix\nSizeof 8, n_elements 9223372036854775807\n"
              "Error allocating array weights\nSizeof 4, n_elements 4611686018427387903\n");
}

// Each kernel that allocates gives up its work when an array cannot be
// allocated, and says so in its result.
TEST(Allocation, KernelsReportAFailedWorkArray) {
    float x[8], y[8], out[8], ex[4], ey[4];
    for (int i = 0; i < 8; ++i) {
        x[i] = (float)i;
        y[i] = (float)(i * i);
    }
    const int hinge[1] = {3};
    const int candidates[3] = {2, 3, 4};
    struct Case {
        const char* array;
        std::function<bool()> failed;
    } cases[] = {
        {"buff", [&] { return median_filter(8, y, 3, 1, out) == -1; }},
        {"buff", [&] { return median_filter_with_border_effects(8, y, 3, 1, out) == -1; }},
        {"diff", [&] { return WMSE(8, y, x, x) == FIT_NO_MEMORY && MSE(8, y, x) == FIT_NO_MEMORY; }},
        {"Amatrix", [&] { return find_piec_lin_fit_ord(8, x, y, 1, hinge, ex, ey) == FIT_NO_MEMORY && isnan(ey[0]); }},
        {"WORK", [&] { return find_piec_lin_fit_ord(8, x, y, 1, hinge, ex, ey) == FIT_NO_MEMORY && isnan(ex[2]); }},
        {"WORK", [&] { return best_piecewise_fit(8, x, y, 3, candidates, 1, ex, ey) == FIT_NO_MEMORY && isnan(ey[1]); }},
        {"hinge_pos", [&] { return best_piecewise_fit(8, x, y, 3, candidates, 1, ex, ey) == FIT_NO_MEMORY; }},
    };
    for (const Case& c : cases) {
        ::testing::internal::CaptureStderr();
        // The setting outlasts a single allocation, since the diff case needs both WMSE and MSE to
        // fail. It must be cleared with nullptr before the repeated call at the end of the loop.
        failWorkArrayForTesting(c.array);
        const bool failed = c.failed();
        failWorkArrayForTesting(nullptr);
        const std::string err = ::testing::internal::GetCapturedStderr();
        EXPECT_TRUE(failed) << c.array;
        EXPECT_NE(std::string::npos, err.find(std::string("Error allocating array ") + c.array + "\n")) << err;
        // and the same call works once memory is there again
        EXPECT_FALSE(c.failed()) << c.array;
    }
}

}  // namespace
