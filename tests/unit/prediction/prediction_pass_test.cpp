/*
 * Checks the path of samples through a prediction pass: out of a Link's ring as time and value
 * pairs, through the choice of limits, and on to the log and files that predictor leaves. The ring
 * tests push samples into one Link and read them back with collectSamplePairs. The pass tests hang
 * Links on a Clasp whose home is a scratch directory, fill their rings, run predictor and then
 * read the run's fields, the log and the home directory. The log grows through a test, so some
 * checks compare positions in it or only the newly added part.
 */
#include <gtest/gtest.h>
#include <math.h>
#include <stdlib.h>
#include <string.h>

#include <string>
#include <utility>
#include <vector>

#include "base/DEBUGMSG.h"
#include "diagnosis/diagnose.h"
#include "numeric/allocate.h"
#include "prediction/predictor.h"
#include "resources/windows.h"
#include "support/links.h"
#include "support/scratch.h"

namespace {

// A Link with its own ring of `length` slots, filled as the cycle fills it.
struct Ring {
    Link link{};
    SampleRing ring;
    // Pushing needs the ring attached first, so the constructor does it; a length of 0 gives a
    // Link without slots.
    explicit Ring(uint32_t length) { ring.attach(&link, length); }
    void push(double value, double time) { pushSample(&link, value, time); }
    std::vector<std::pair<double, double>> pairs() {
        // Room for a pair per slot and one pair more, so that data() is a usable pointer even for
        // a ring of length 0. The filler -5.0 occurs in no sample here, so a pair that was counted
        // but not written would show up in a comparison.
        std::vector<double> flat(2 * ring.values.size() + 2, -5.0);
        int n = collectSamplePairs(&link, flat.data());
        std::vector<std::pair<double, double>> out;
        // The time comes first in each pair and the value second, the reverse of the arguments of
        // push.
        for (int i = 0; i < n; ++i) out.emplace_back(flat[2 * i], flat[2 * i + 1]);
        return out;
    }
};

TEST(SamplePairs, AFillingRingGivesItsValidSlotsInSlotOrder) {
    Ring ring(300);
    // The slots 7, 32, up to 232 hold the empty mark, ten of the 250, which leaves 240 pairs.
    // Their times must be skipped too, or later values would pair with the wrong times.
    for (int i = 0; i < 250; ++i) ring.push(i % 25 == 7 ? -1.0 : 10.0 + i, 1000.0 + i);
    std::vector<std::pair<double, double>> got = ring.pairs();
    ASSERT_EQ(240u, got.size());
    std::vector<std::pair<double, double>> expected;
    for (int i = 0; i < 250; ++i)
        if (i % 25 != 7) expected.emplace_back(1000.0 + i, 10.0 + i);
    EXPECT_EQ(expected, got);
}

TEST(SamplePairs, AFullRingStartsAtItsOldestSlot) {
    Ring ring(300);
    for (int i = 0; i < 420; ++i) ring.push(i, 5000.0 + i);  // 120 overwritten
    // After 420 pushes into 300 slots the index stands at 420 - 300 = 120. That slot is the next
    // to be overwritten and so holds the oldest sample, value 120 at time 5120, where the pairs
    // must start.
    ASSERT_EQ(120u, ring.link.RingIndex);
    std::vector<std::pair<double, double>> got = ring.pairs();
    ASSERT_EQ(300u, got.size());
    for (int k = 0; k < 300; ++k) EXPECT_EQ(std::make_pair(5120.0 + k, 120.0 + k), got[k]) << k;
}

TEST(SamplePairs, EmptyOrUnallocatedRingsGiveNoPairs) {
    Ring empty(300);
    EXPECT_TRUE(empty.pairs().empty());
    Ring none(0);
    // The count claims three samples where there is no slot, so the count alone must not decide
    // how much is read.
    none.link.SampleCount = 3;
    EXPECT_TRUE(none.pairs().empty());
    Ring unallocated(10);
    unallocated.push(1, 1);
    unallocated.link.pSampleValues = nullptr;
    EXPECT_TRUE(unallocated.pairs().empty());
    // a sample that is not a number is a sample; only -1.0 marks an empty slot
    Ring odd(4);
    odd.push(nan(""), 1);
    odd.push(-1.0, 2);
    odd.push(-1.0000001, 3);
    std::vector<std::pair<double, double>> got = odd.pairs();
    ASSERT_EQ(2u, got.size());
    EXPECT_TRUE(std::isnan(got[0].second));
    EXPECT_EQ(-1.0000001, got[1].second);
}

TEST(Limits, FollowTheAnalyticalMethod) {
    // A limit of -1 means that there is none: method 1 has the upper limit, 2 the lower, 3 both,
    // and the other values tried have neither.
    struct Case {
        int method;
        float lower, upper;
    } cases[] = {{1, -1, 100}, {2, 0, -1}, {3, 0, 100}, {4, -1, -1}, {-1, -1, -1}, {0, -1, -1}};
    for (const Case& c : cases) {
        // Starting from 7, which is no expected limit, shows that both outputs are written even
        // for a method without limits.
        float lower = 7, upper = 7;
        limitsForMethod(c.method, &lower, &upper);
        EXPECT_EQ(c.lower, lower) << c.method;
        EXPECT_EQ(c.upper, upper) << c.method;
    }
}

struct PassTest : ::testing::Test {
    ScratchDir scratch;
    // Declared before clasp, whose initializer takes the address of its first character; members
    // are initialized in the order of declaration.
    std::string home = scratch.data;
    Clasp clasp = claspWithHome(&home[0]);
    PredictionRun run{};
    // References into run, so a test reads what the latest pass stored without copying it.
    const double& InnerTolerance = run.InnerTolerance;
    const double& OuterTolerance = run.OuterTolerance;
    const int& NumberOfValidDataPoints = run.NumberOfValidDataPoints;
    char text[DURATION_TEXT_SIZE];
    // Every call overwrites the same buffer, so a result has to be checked before the next call.
    const char* Getdays(double seconds) { return ::Getdays(seconds, text, sizeof text); }
    void SetUp() override { closeLogFile(); }
    void TearDown() override {
        releasePredictionRun(&run);
        closeLogFile();
    }
    std::string log() { return readFile(scratch.log + "/VorelAgent.log"); }
};

TEST_F(PassTest, GetdaysSplitsADurationAndMarksNegativeOnes) {
    struct Case {
        double seconds;
        const char* text;
        const char* logged;
    } cases[] = {
        {86400 + 3600 + 60 + 1.7, "1 day(s) 1 hr(s) 1 min(s) and 1 sec(s)", ""},
        {59.9, "0 day(s) 0 hr(s) 0 min(s) and 59 sec(s)", ""},
        {-3600, "- 0 day(s) 1 hr(s) 0 min(s) and 0 sec(s)", "- "},
        {0, "0 day(s) 0 hr(s) 0 min(s) and 0 sec(s)", ""},
        {10 * 86400 + 23 * 3600 + 59 * 60 + 59, "10 day(s) 23 hr(s) 59 min(s) and 59 sec(s)", ""},
        {-0.5, "- 0 day(s) 0 hr(s) 0 min(s) and 0 sec(s)", "- "},
    };
    // The text logged so far; what follows it is the output of the latest call alone. A negative
    // duration also logs its sign, even -0.5, whose parts all truncate to zero.
    std::string before;
    for (const Case& c : cases) {
        EXPECT_STREQ(c.text, Getdays(c.seconds)) << c.seconds;
        std::string all = log();
        EXPECT_EQ(c.logged, all.substr(before.size())) << c.seconds;
        before = all;
    }
    // not a number or beyond the range of the parts: a text, no undefined conversion
    EXPECT_NE(nullptr, strstr(Getdays(nan("")), "day(s)"));
    EXPECT_NE(nullptr, strstr(Getdays(1e300), "day(s)"));
    // a short buffer takes what fits, and nothing past it
    char shortText[12];
    memset(shortText, 'x', sizeof shortText);
    // A size of 8 leaves seven characters and the terminator, so index 8 is the first byte that
    // must stay untouched.
    EXPECT_EQ(shortText, ::Getdays(10 * 86400.0, shortText, 8));
    EXPECT_STREQ("10 day(", shortText);
    EXPECT_EQ('x', shortText[8]);
}

TEST_F(PassTest, HorizonAndTheLinksThatArePredicted) {
    clasp.MinForecastHours = 1;
    clasp.MaxForecastHours = 48;
    Link links[3] = {
        makeLink(0, {"PercentFileDescriptorsUsed", "", "", "-2", "PercentFileDescriptorsUsed"}, 1, &clasp),
        makeLink(0, {"LogicalDisk", "", "PercentFreeSpaceUsed", "-1", "Disks"}, 2, &clasp),
        makeLink(0, {"PercentSwapSpaceUsed", "x", "", "-2", "PercentSwapSpaceUsed"}, 3, &clasp),
    };
    // The third Link has a ring-free method 0 and is to be passed over, while the second has
    // method 1 and is left out although its method would allow it.
    int methods[3] = {1, 1, 0};
    for (int i = 0; i < 3; ++i) links[i].AnalyticalMethod = methods[i];
    hangInOrder(&clasp, links, 3);
    SampleRing ring;
    ring.attach(&links[0], 50);
    for (int i = 0; i < 30; ++i) pushSample(&links[0], 20.0 + i, 1e9 + 60 * i);
    // Differs from the newest pushed value, 49, so the logged 49.26 can only come from the Link's
    // own sample.
    setLinkSample(&links[0], 49.257);

    EXPECT_EQ(1, predictor(&run, &clasp, 1700000000));
    EXPECT_EQ(3600.0, InnerTolerance);
    EXPECT_EQ(172800.0, OuterTolerance);
    std::string log = this->log();
    // The hours are also shown as days, 1/24 as 0.04. The empty instance leaves two spaces before
    // the colon.
    EXPECT_EQ(0u, log.find("Alert if exhaustion between 1 and 48 hours (0.04 and 2.00 days):\n"
                           "\nPercentFileDescriptorsUsed  : 30/50 points Last Sample = 49.26\n"));
    EXPECT_NE(std::string::npos, log.find("Selected model:Not enough data: no model selected\n"));
    EXPECT_EQ(30, NumberOfValidDataPoints);
    // the template and the unanalysed Link are neither logged nor diagnosed
    EXPECT_EQ(std::string::npos, log.find("LogicalDisk"));
    EXPECT_EQ(std::string::npos, log.find("\nPercentSwapSpaceUsed"));
    // The culprit report is written although the 30 samples are too few for a model.
    EXPECT_TRUE(fileExists(home + "PercentFileDescriptorsUsed.cul"));
    EXPECT_FALSE(fileExists(home + "PercentSwapSpaceUsed.cul"));
    // too few samples: no trend files
    EXPECT_FALSE(fileExists(home + "PercentFileDescriptorsUsedBM.ini"));
}

// A resource whose work arrays cannot be allocated is left out of the
// cycle with one log line; the pass goes on with the next resource, which
// is predicted as usual.
TEST_F(PassTest, AResourceWhoseArraysCannotBeAllocatedIsLeftOutAndThePassGoesOn) {
    clasp.MinForecastHours = 0;
    clasp.MaxForecastHours = 48;
    Link links[2] = {
        makeLink(0, {"PercentFileDescriptorsUsed", "", "", "-2", "PercentFileDescriptorsUsed"}, 1, &clasp),
        makeLink(0, {"PercentSwapSpaceUsed", "", "", "-2", "PercentSwapSpaceUsed"}, 2, &clasp),
    };
    hangInOrder(&clasp, links, 2);
    SampleRing rings[2];
    for (int l = 0; l < 2; ++l) {
        links[l].AnalyticalMethod = 1;
        rings[l].attach(&links[l], 300);
        for (int i = 0; i < 300; ++i) pushSample(&links[l], 20.0 + 0.1 * i, 1e9 + 60 * i);
    }
    ::testing::internal::CaptureStderr();
    failWorkArrayForTesting("smoothed_y", 1);  // the first resource's only
    EXPECT_EQ(1, predictor(&run, &clasp, 1700000000));
    // Ends the forced failure, which would otherwise outlast this test.
    failWorkArrayForTesting(nullptr);
    EXPECT_EQ("Error allocating array smoothed_y\nSizeof 4, n_elements 63\n", ::testing::internal::GetCapturedStderr());
    std::string log = this->log();
    const std::string leftOut =
        "The prediction of PercentFileDescriptorsUsed  is left out in this cycle: its work arrays cannot be allocated\n";
    size_t first = log.find(leftOut), second = log.find("\nPercentSwapSpaceUsed  : 300/300 points");
    ASSERT_NE(std::string::npos, first) << log;
    ASSERT_NE(std::string::npos, second) << log;
    EXPECT_LT(first, second);
    // exactly one line for the resource left out, and no model line of its own
    EXPECT_EQ(std::string::npos, log.find(leftOut, first + 1));
    // The first model line in the whole log comes after the second resource's heading, so the
    // first resource got none.
    EXPECT_GT(log.find("Selected model:"), second);
    EXPECT_NE(std::string::npos, log.find("Selected model:simple linear regression\n", second));
    EXPECT_FALSE(fileExists(home + "PercentFileDescriptorsUsedBM.ini"));
    EXPECT_TRUE(fileExists(home + "PercentSwapSpaceUsedBM.ini"));
}

}  // namespace
