#include <gtest/gtest.h>
#include <math.h>
#include <stdlib.h>
#include <string.h>

#include <string>
#include <utility>
#include <vector>

#include "base/DEBUGMSG.h"
#include "diagnosis/diagnose.h"
#include "prediction/predictor.h"
#include "support/scratch.h"

namespace {

// A Link with its own ring of `length` slots.
struct Ring {
    Link link{};
    std::vector<double> values, times;
    explicit Ring(uint32_t length) : values(length, 0.0), times(length, 0.0) {
        link.BufferLength = length;
        link.pSampleValues = values.data();
        link.pSampleTimes = times.data();
    }
    // Pushes as the sampling cycle does.
    void push(double value, double time) {
        uint32_t slot;
        if (link.SampleCount < link.BufferLength) {
            slot = link.SampleCount++;
        } else {
            slot = link.RingIndex;
            link.RingIndex = (link.RingIndex + 1) % link.BufferLength;
        }
        values[slot] = value;
        times[slot] = time;
    }
    std::vector<std::pair<double, double>> pairs() {
        std::vector<double> flat(2 * values.size() + 2, -5.0);
        int n = collectSamplePairs(&link, flat.data());
        std::vector<std::pair<double, double>> out;
        for (int i = 0; i < n; ++i) out.emplace_back(flat[2 * i], flat[2 * i + 1]);
        return out;
    }
};

TEST(SamplePairs, AFillingRingGivesItsValidSlotsInSlotOrder) {
    Ring ring(300);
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
    ASSERT_EQ(120u, ring.link.RingIndex);
    std::vector<std::pair<double, double>> got = ring.pairs();
    ASSERT_EQ(300u, got.size());
    for (int k = 0; k < 300; ++k) EXPECT_EQ(std::make_pair(5120.0 + k, 120.0 + k), got[k]) << k;
}

TEST(SamplePairs, EmptyOrUnallocatedRingsGiveNoPairs) {
    Ring empty(300);
    EXPECT_TRUE(empty.pairs().empty());
    Ring none(0);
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
    struct Case {
        int method;
        float lower, upper;
    } cases[] = {{1, -1, 100}, {2, 0, -1}, {3, 0, 100}, {4, -1, -1}, {-1, -1, -1}, {0, -1, -1}};
    for (const Case& c : cases) {
        float lower = 7, upper = 7;
        limitsForMethod(c.method, &lower, &upper);
        EXPECT_EQ(c.lower, lower) << c.method;
        EXPECT_EQ(c.upper, upper) << c.method;
    }
}

struct PassTest : ::testing::Test {
    ScratchDir scratch;
    Clasp clasp{};
    std::string home;
    void SetUp() override {
        closeLogFile();
        home = scratch.data;
        clasp.DataHomeDirectory = &home[0];
    }
    void TearDown() override { closeLogFile(); }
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
}

TEST_F(PassTest, HorizonAndTheLinksThatArePredicted) {
    clasp.MinForecastHours = 1;
    clasp.MaxForecastHours = 48;
    Link links[3] = {};
    const char* names[3][5] = {
        // Descriptor0, Descriptor1, Descriptor2, Descriptor3, NameIs
        {"PercentFileDescriptorsUsed", "", "", "-2", "PercentFileDescriptorsUsed"},
        {"LogicalDisk", "", "PercentFreeSpaceUsed", "-1", "Disks"},
        {"PercentSwapSpaceUsed", "x", "", "-2", "PercentSwapSpaceUsed"},
    };
    int methods[3] = {1, 1, 0};
    for (int i = 0; i < 3; ++i) {
        strcpy(links[i].Descriptor0, names[i][0]);
        strcpy(links[i].Descriptor1, names[i][1]);
        strcpy(links[i].Descriptor2, names[i][2]);
        strcpy(links[i].Descriptor3, names[i][3]);
        strcpy(links[i].NameIs, names[i][4]);
        links[i].AnalyticalMethod = methods[i];
        links[i].pClasp = &clasp;
        links[i].RID = i + 1;
        if (i > 0) {
            links[i].pPrevLink = &links[i - 1];
            links[i - 1].pNextLink = &links[i];
        }
    }
    clasp.pFirstLink = &links[0];
    clasp.pLastLink = &links[2];
    std::vector<double> values(50, 0.0), times(50, 0.0);
    links[0].BufferLength = 50;
    links[0].pSampleValues = values.data();
    links[0].pSampleTimes = times.data();
    for (int i = 0; i < 30; ++i) {
        values[i] = 20.0 + i;
        times[i] = 1e9 + 60 * i;
    }
    links[0].SampleCount = 30;
    setLinkSample(&links[0], 49.257);

    EXPECT_EQ(1, predictor(&clasp, 1700000000));
    EXPECT_EQ(3600.0, InnerTolerance);
    EXPECT_EQ(172800.0, OuterTolerance);
    std::string log = this->log();
    EXPECT_EQ(0u, log.find("Alert if exhaustion between 1 and 48 hours (0.04 and 2.00 days):\n"
                           "\nPercentFileDescriptorsUsed  : 30/50 points Last Sample = 49.26\n"));
    EXPECT_NE(std::string::npos, log.find("Selected model:Not enough data: no model selected\n"));
    EXPECT_EQ(30, NumberOfValidDataPoints);
    // the template and the unanalysed Link are neither logged nor diagnosed
    EXPECT_EQ(std::string::npos, log.find("LogicalDisk"));
    EXPECT_EQ(std::string::npos, log.find("\nPercentSwapSpaceUsed"));
    EXPECT_TRUE(fileExists(home + "PercentFileDescriptorsUsed.cul"));
    EXPECT_FALSE(fileExists(home + "PercentSwapSpaceUsed.cul"));
    // too few samples: no trend files
    EXPECT_FALSE(fileExists(home + "PercentFileDescriptorsUsedBM.ini"));
}

}  // namespace
