#include <gtest/gtest.h>
#include <limits.h>
#include <math.h>
#include <stdlib.h>

#include <string>

#include "base/DEBUGMSG.h"
#include "numeric/MSE.h"
#include "numeric/allocate.h"
#include "support/scratch.h"

namespace {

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
    const float square = 1.1f * 1.1f;
    EXPECT_EQ(MSE(1, observed, fitted), static_cast<double>(square));
    EXPECT_EQ(WMSE(1, observed, fitted, weights), static_cast<double>(static_cast<float>(square * 0.3f)));
}

TEST(WeightedError, CountOfZeroIsNotANumber) {
    const float v[1] = {1};
    EXPECT_TRUE(isnan(WMSE(0, v, v, v)));
    EXPECT_TRUE(isnan(MSE(0, v, v)));
}

TEST(WeightedError, NegativeCountEndsTheProcess) {
    ScratchDir scratch;
    const float v[1] = {1};
    EXPECT_EXIT(WMSE(-1, v, v, v), ::testing::ExitedWithCode(1), "");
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

TEST(Allocation, FailureEndsTheProcessWithExitStatusOne) {
    EXPECT_EXIT(allocate_array("Amatrix", LONG_MAX, sizeof(double)), ::testing::ExitedWithCode(1),
                "Error allocating array Amatrix\nSizeof 8, n_elements 9223372036854775807\n");
}

}  // namespace
