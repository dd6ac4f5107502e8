/*
 * Checks the running medians of median_filter and median_filter_with_border_effects, and the
 * sorted-array searches BinSearch, FindSMGeq and FindLGLeq. Expected medians are either worked by
 * hand or come from bruteForceMedians, which sorts each window afresh; the filter helper runs the
 * real code and hands back its output in a form that compares directly with them. Tests that read
 * logged messages use the LoggedTest fixture, the others need no shared state.
 */
#include <gtest/gtest.h>
#include <math.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "base/DEBUGMSG.h"
#include "numeric/binSearch.h"
#include "numeric/median_filter.h"
#include "support/scratch.h"

namespace {

// The test framework builds a new fixture for each test, so each gets its own scratch member.
// TearDown runs before that member is destroyed, so the log file is closed first.
struct LoggedTest : ::testing::Test {
    ScratchDir scratch;
    void TearDown() override { closeLogFile(); }
    std::string debugLog() {
        // Flushed before reading, because a message still held in a buffer would be missing from
        // the returned text.
        DEBUGFLUSH();
        return readFile(scratch.log + "/VorelAgent.log");
    }
};

std::vector<float> ramp(int n) {
    std::vector<float> v(n);
    for (int i = 0; i < n; i++) v[i] = static_cast<float>(i);
    return v;
}

// The median as defined for the filter, from a freshly sorted copy of the
// window: the element at index size/2 (the upper middle for even windows).
std::vector<float> bruteForceMedians(const std::vector<float>& x, int w, int s) {
    std::vector<float> out;
    // The sum is unsigned and nothing is subtracted, so a series shorter than the window gives no
    // medians instead of wrapping round. With 103 inputs and w = s = 5 the last start is 95, which
    // makes 20 windows and leaves the last three inputs unused.
    for (size_t start = 0; start + w <= x.size(); start += s) {
        std::vector<float> window(x.begin() + start, x.begin() + start + w);
        std::sort(window.begin(), window.end());
        out.push_back(window[w / 2]);
    }
    return out;
}

std::vector<float> filter(const std::vector<float>& x, int w, int s, int* count) {
    // Slots the filter leaves unwritten keep -777, so a count that is too high shows up as a wrong
    // value in the comparison.
    std::vector<float> y(x.size() + 2, -777.0f);
    *count = median_filter(static_cast<int>(x.size()), x.data(), w, s, y.data());
    y.resize(*count > 0 ? *count : 0);
    return y;
}

TEST(MedianFilter, BlocksOfTheWindowAndStride) {
    struct Case {
        const char* name;
        std::vector<float> x;
        int w, s, count;
        std::vector<float> expected;
    } cases[] = {
        {"four values, even window takes the upper middle", {4, 1, 3, 2}, 4, 1, 1, {3}},
        {"equal values", {2, 2, 2, 2, 2}, 5, 5, 1, {2}},
        {"window of one takes every stride-th input", ramp(10), 1, 3, 3, {0, 3, 6}},
        {"fewer inputs than the window", ramp(4), 5, 5, 0, {}},
        {"overlapping windows", {5, 1, 4, 2, 3, 9, 0}, 3, 2, 3, {4, 3, 3}},
    };
    for (const Case& c : cases) {
        int count = -1;
        EXPECT_EQ(filter(c.x, c.w, c.s, &count), c.expected) << c.name;
        EXPECT_EQ(count, c.count) << c.name;
    }
}

TEST(MedianFilter, BlocksOfFiveOverHundredAndHundredThreeInputs) {
    for (int n : {100, 103}) {
        std::vector<float> x(n);
        // i / 5 is integer division, so each block of five is raised by another 0.5. All values
        // are multiples of one half, exact in float, so medians can be compared for equality.
        for (int i = 0; i < n; i++) x[i] = static_cast<float>((i * 37) % 11) + 0.5f * (i / 5);
        int count = 0;
        EXPECT_EQ(filter(x, 5, 5, &count), bruteForceMedians(x, 5, 5)) << n;
        EXPECT_EQ(count, 20) << n;
    }
}

// Random series with many repeated values, against medians of freshly
// sorted windows: insertion before equals and removal of one of several
// equal values must keep the sorted window exact.
TEST(MedianFilter, SlidingWindowMatchesSortedWindows) {
    std::mt19937 rng(7);
    std::uniform_int_distribution<int> small(0, 6);
    // The shapes cover odd and even windows, strides that overlap, touch, or skip inputs as {3, 7}
    // does. A window of one is left to the table above, which expects 0, 3, 6 from ten inputs at
    // stride 3, while bruteForceMedians would also return 9.
    const int shapes[][2] = {{5, 5}, {5, 1}, {4, 2}, {7, 3}, {2, 1}, {6, 6}, {3, 7}};
    for (const auto& shape : shapes) {
        std::vector<float> x(250);
        for (float& v : x) v = static_cast<float>(small(rng));
        int count = 0;
        EXPECT_EQ(filter(x, shape[0], shape[1], &count), bruteForceMedians(x, shape[0], shape[1]))
            << "w=" << shape[0] << " s=" << shape[1];
    }
}

// The null input would crash if it were read; the untouched y[0] shows that nothing is written
// either.
TEST(MedianFilter, ReadsNoInputWhenShorterThanTheWindow) {
    float y[2] = {-1, -1};
    EXPECT_EQ(median_filter(4, nullptr, 5, 5, y), 0);
    EXPECT_EQ(y[0], -1.0f);
}

TEST(MedianFilter, InPlaceWithWindowAndStrideOne) {
    std::vector<float> x = {3, 1, 2};
    EXPECT_EQ(median_filter(3, x.data(), 1, 1, x.data()), 3);
    EXPECT_EQ(x, (std::vector<float>{3, 1, 2}));
}

TEST_F(LoggedTest, InvalidWindowOrStrideYieldsNothing) {
    const std::vector<float> x = ramp(10);
    float y[12];
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(median_filter(10, x.data(), 0, 5, y), 0);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "trying to allocate buff with size 0 \n");
    EXPECT_EQ(median_filter(10, x.data(), 5, 0, y), 0);
    // The whole log is compared, so the two messages must come in call order, with no separator
    // and nothing else logged.
    EXPECT_EQ(debugLog(),
              "median_filter: the window size should be >=1"
              "median_filter: the window stride should be >=1");
}

// Values that compare unequal to themselves cannot be found again when they
// leave the window. The failure is logged with the buffer's contents and
// the filter carries on without writing past its buffer, however many
// removals fail.
TEST_F(LoggedTest, NotANumberInTheWindowIsLoggedAndNeverOverrunsTheBuffer) {
    std::vector<float> x = {1, 2, NAN, 4, 5, 6, 7, 8, 9, 10};
    float y[12];
    // Windows start at 0 to 7. The NaN at index 2 lies in the first three and has to be removed
    // for the fourth; the last window is {8, 9, 10}.
    EXPECT_EQ(median_filter(10, x.data(), 3, 1, y), 8);
    const std::string log = debugLog();
    EXPECT_NE(log.find("Median filtering, error in binary search BinSearch for\n"
                       "curr_window_size = 3, buffer = \n"),
              std::string::npos)
        << log;
    EXPECT_NE(log.find("nan \n"), std::string::npos) << log;
    // After the not-a-number has left the window, the medians are exact
    // again only if the filter kept its window in order.
    EXPECT_EQ(y[7], 9.0f);

    std::vector<float> many(200, NAN);
    // Every third value is a number, so each block of five holds three or four NaNs, and with
    // stride 5 they all have to leave at once. Only the count is checked here.
    for (size_t i = 0; i < many.size(); i += 3) many[i] = static_cast<float>(i);
    float out[202];
    EXPECT_EQ(median_filter(200, many.data(), 5, 5, out), 40);
}

// The shortened windows at the ends hold two values and take the upper middle: {9, 1} gives 9 and
// {7, 3} gives 7.
TEST(MedianFilterWithBorderEffects, CentredWindowsGrowAndShrinkAtTheEnds) {
    const std::vector<float> x = {9, 1, 8, 2, 7, 3};
    float y[8];
    // w = 3: windows {9,1}, {9,1,8}, {1,8,2}, {8,2,7}, {2,7,3}, {7,3}.
    EXPECT_EQ(median_filter_with_border_effects(6, x.data(), 3, 1, y), 6);
    EXPECT_EQ(std::vector<float>(y, y + 6), (std::vector<float>{9, 8, 2, 7, 3, 7}));
    EXPECT_EQ(median_filter_with_border_effects(6, x.data(), 3, 4, y), 2);  // centres 0 and 4
    EXPECT_EQ(std::vector<float>(y, y + 2), (std::vector<float>{9, 3}));
}

// FindSMGeq looks for the smallest element >= v and FindLGLeq for the largest <= v. Within a run
// of equals, the first stops at the end next to the smaller values, the second at the end next to
// the larger: for 2 in up, positions 1 and 3.
TEST(Searches, FindTheRequiredEndOfARun) {
    const float up[] = {1, 2, 2, 2, 5, 7};
    const float down[] = {7, 5, 2, 2, 2, 1};
    enum Which { Smgeq, Lgleq };
    struct Case {
        Which which;
        const float* a;
        int order;
        float v;
        // When nothing qualifies, pos is just outside the array on the side where such an element
        // would lie: 8 in up gives 6, in down -1.
        int found, pos;
    } cases[] = {
        {Smgeq, up, 1, 2, 1, 1},   {Smgeq, up, 1, 3, 1, 4},   {Smgeq, up, 1, 0, 1, 0},
        {Smgeq, up, 1, 8, 0, 6},   {Smgeq, down, 0, 2, 1, 4}, {Smgeq, down, 0, 3, 1, 1},
        {Smgeq, down, 0, 8, 0, -1}, {Smgeq, down, 0, 1, 1, 5}, {Lgleq, up, 1, 2, 1, 3},
        {Lgleq, up, 1, 4, 1, 3},   {Lgleq, up, 1, 0, 0, -1},  {Lgleq, up, 1, 9, 1, 5},
        {Lgleq, down, 0, 2, 1, 2}, {Lgleq, down, 0, 6, 1, 1}, {Lgleq, down, 0, 0, 0, 6},
        {Lgleq, down, 0, 7, 1, 0},
    };
    for (const Case& c : cases) {
        int pos = -99;
        const int found = c.which == Smgeq ? FindSMGeq(c.a, 6, c.v, c.order, &pos) : FindLGLeq(c.a, 6, c.v, c.order, &pos);
        EXPECT_EQ(found, c.found) << (c.which == Smgeq ? "FindSMGeq" : "FindLGLeq") << " order " << c.order << " v "
                                  << c.v;
        EXPECT_EQ(pos, c.pos) << (c.which == Smgeq ? "FindSMGeq" : "FindLGLeq") << " order " << c.order << " v "
                              << c.v;
    }
}

// Either position of the repeated 3 is accepted, since only the value at pos is checked.
TEST(Searches, BinarySearchFindsAnEqualElementOrNothing) {
    const float up[] = {1, 3, 3, 8, 9};
    const float down[] = {9, 8, 3, 3, 1};
    for (const float* a : {up, down}) {
        // Descending order is -1 here, whereas the FindSMGeq and FindLGLeq cases pass 0.
        const int order = a == up ? 1 : -1;
        for (float v : {1.0f, 3.0f, 8.0f, 9.0f}) {
            int pos = -1;
            ASSERT_EQ(BinSearch(a, 5, v, order, &pos), 1) << v;
            EXPECT_EQ(a[pos], v);
        }
        int pos = 42;
        EXPECT_EQ(BinSearch(a, 5, 4.0f, order, &pos), 0);
        EXPECT_EQ(BinSearch(a, 5, NAN, order, &pos), 0);
        EXPECT_EQ(pos, 42);
    }
}

// With no elements the position stays as it was, unlike a failed FindSMGeq or FindLGLeq on a
// filled array, which sets it to -1 or the length. A negative length counts as empty too.
TEST(Searches, EmptyArrayLeavesThePositionUntouched) {
    int pos = 42;
    EXPECT_EQ(BinSearch(nullptr, 0, 1.0f, 1, &pos), 0);
    EXPECT_EQ(FindSMGeq(nullptr, 0, 1.0f, 1, &pos), 0);
    EXPECT_EQ(FindLGLeq(nullptr, -3, 1.0f, 0, &pos), 0);
    EXPECT_EQ(pos, 42);
}

}  // namespace
