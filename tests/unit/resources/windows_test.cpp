#include <gtest/gtest.h>
#include <string.h>
#include <time.h>

#include <string>
#include <vector>

#include "base/DEBUGMSG.h"
#include "resources/chain.h"
#include "resources/windows.h"
#include "support/links.h"
#include "support/scratch.h"

namespace {

struct WindowsTest : ::testing::Test {
    ScratchDir scratch;
    Clasp clasp{};
    void SetUp() override {
        closeLogFile();
        pResourceClasp = &clasp;
    }
    void TearDown() override {
        ScanUpChainDeletingAllLinks(&clasp);
        pResourceClasp = nullptr;
        closeLogFile();
    }
    // Appends a Link with the given window and RID (the chain keeps RID order).
    Link* add(int rid, double window, const char* object = "PercentSwapSpaceUsed") {
        Link l = makeLink(1, {object, "_Total", "Pct", "-2", nullptr}, rid, &clasp);
        l.WindowSize = window;
        EXPECT_EQ(1, CreateLinkInChainAndCopyData(&l));
        return clasp.pLastLink;
    }
    std::string log() {
        DEBUGFLUSH();
        return readFile(scratch.log + "/VorelAgent.log");
    }
};

TEST_F(WindowsTest, RingFillsThenOverwritesTheOldestSlot) {
    Link* l = add(1, 1.0);
    clasp.msecpersample = 1200000;  // three samples per hour
    ASSERT_EQ(1, allocatecircularbuffers(&clasp));
    ASSERT_EQ(3u, l->BufferLength);
    for (int i = 1; i <= 5; ++i) pushSample(l, 10.0 * i, 100.0 + i);
    EXPECT_EQ(3u, l->SampleCount);
    EXPECT_EQ(2u, l->RingIndex);
    EXPECT_EQ((std::vector<double>{40, 50, 30}), std::vector<double>(l->pSampleValues, l->pSampleValues + 3));
    EXPECT_EQ((std::vector<double>{104, 105, 103}), std::vector<double>(l->pSampleTimes, l->pSampleTimes + 3));
}

TEST_F(WindowsTest, RingOfLengthZeroTakesNothing) {
    Link* l = add(1, 0.0);
    clasp.msecpersample = 1000;
    ASSERT_EQ(1, allocatecircularbuffers(&clasp));
    ASSERT_EQ(0u, l->BufferLength);
    pushSample(l, 1.0, 2.0);
    EXPECT_EQ(0u, l->SampleCount);
    EXPECT_EQ(0u, l->RingIndex);
}

TEST_F(WindowsTest, AutomaticWindowsAndIntervalFollowTheLargestWindow) {
    struct Case {
        std::vector<double> windows;
        int msec;
        std::vector<double> settled;
        int settledMsec;
        std::vector<uint32_t> lengths;
    } cases[] = {
        {{-1.0, -1.0}, -1, {16.8, 16.8}, 201600, {300, 300}},
        {{2.0, -1.0}, -1, {2.0, 16.8}, 201600, {35, 300}},
        {{2.0, -1.0}, 60000, {2.0, 16.8}, 60000, {120, 1008}},
    };
    for (const Case& c : cases) {
        ScanUpChainDeletingAllLinks(&clasp);
        clasp.MaxForecastHours = 168;
        clasp.msecpersample = c.msec;
        for (size_t i = 0; i < c.windows.size(); ++i) add((int)i + 1, c.windows[i]);
        EXPECT_EQ(1, AutoSizeWindows(&clasp));
        EXPECT_EQ(c.settledMsec, clasp.msecpersample);
        EXPECT_EQ(1, SanityCheckChain(&clasp));
        ASSERT_EQ(1, allocatecircularbuffers(&clasp));
        size_t i = 0;
        for (Link* l = clasp.pFirstLink; l; l = l->pNextLink, ++i) {
            EXPECT_DOUBLE_EQ(c.settled[i], l->WindowSize);
            EXPECT_EQ(c.lengths[i], l->BufferLength);
        }
    }
    EXPECT_NE(std::string::npos, log().find("minwindowsize = 16.800000, msecpersample = 201600\n"));
}

TEST_F(WindowsTest, WindowShorterThanOneIntervalIsCorrected) {
    clasp.MaxForecastHours = 168;
    clasp.msecpersample = 60000;
    Link* tooShort = add(1, 0.01);
    Link* exact = add(2, 60.0 / 3600.0);
    EXPECT_EQ(-2, SanityCheckChain(&clasp));
    EXPECT_DOUBLE_EQ(16.8, tooShort->WindowSize);
    EXPECT_DOUBLE_EQ(60.0 / 3600.0, exact->WindowSize);
    EXPECT_NE(std::string::npos,
              log().find("***Error: Sample interval of 60.00 sec is greater than window size of 36.00 sec for "
                         "PercentSwapSpaceUsed _Total Pct>>>>>>Setting window size to 60480.00 sec\n"));
}

TEST_F(WindowsTest, AllocationEmptiesAndClearsEveryRing) {
    Link* l = add(1, 1.0);
    clasp.msecpersample = 1200000;
    ASSERT_EQ(1, allocatecircularbuffers(&clasp));
    for (int i = 0; i < 4; ++i) pushSample(l, 7.0, 8.0);
    clasp.msecpersample = 600000;
    ASSERT_EQ(1, allocatecircularbuffers(&clasp));
    EXPECT_EQ(6u, l->BufferLength);
    EXPECT_EQ(0u, l->SampleCount);
    EXPECT_EQ(0u, l->RingIndex);
    for (uint32_t i = 0; i < l->BufferLength; ++i) {
        EXPECT_EQ(0.0, l->pSampleValues[i]);
        EXPECT_EQ(0.0, l->pSampleTimes[i]);
    }
}

TEST_F(WindowsTest, IntervalThatGivesNoCountBuffersNothing) {
    // A zero automatic window gives an interval of 0 ms: no division by zero,
    // and every ring is empty.
    clasp.MaxForecastHours = 0;
    clasp.msecpersample = -1;
    Link* l = add(1, -1.0);
    AutoSizeWindows(&clasp);
    EXPECT_EQ(0, clasp.msecpersample);
    ASSERT_EQ(1, allocatecircularbuffers(&clasp));
    EXPECT_EQ(0u, l->BufferLength);
    // A window far larger than a 32-bit count holds.
    l->WindowSize = 1e12;
    clasp.msecpersample = 1;
    ASSERT_EQ(1, allocatecircularbuffers(&clasp));
    EXPECT_EQ(0u, l->BufferLength);
}

TEST_F(WindowsTest, RefreshLoadsOnlySamplesInsideTheWindow) {
    clasp.msecpersample = 60000;
    Link* a = add(3, 1.0);
    Link* b = add(7, 10.0);
    clasp.MaximumRIDValue = 7;
    ASSERT_EQ(1, allocatecircularbuffers(&clasp));
    int now = (int)time(nullptr);
    std::string archive = std::to_string(now - 5 * 3600) + " 3 0 1.00 7 0 2.00 \n" + std::to_string(now - 600) +
                          " 3 0 3.50 7 0 4.25 \n";
    std::string path = scratch.data + "archive.txt";
    ASSERT_TRUE(writeFile(path, archive));
    clasp.HardDriveArchive = strdup(path.c_str());
    EXPECT_EQ(1, refreshcircularbuffers(&clasp));
    ASSERT_EQ(1u, a->SampleCount);
    EXPECT_EQ(3.5, a->pSampleValues[0]);
    EXPECT_EQ(now - 600, a->pSampleTimes[0]);
    ASSERT_EQ(2u, b->SampleCount);
    EXPECT_EQ(2.0, b->pSampleValues[0]);
    EXPECT_EQ(4.25, b->pSampleValues[1]);

    // A line cut inside a triple, or text that is no number.
    for (const char* bad : {" 3 0 \n", " 3 x 1.0\n", " zz\n"}) {
        ASSERT_TRUE(writeFile(path, std::to_string(now) + bad));
        EXPECT_EQ(-1, refreshcircularbuffers(&clasp)) << bad;
    }
    EXPECT_NE(std::string::npos, log().find("Unexpected EOF in refreshcircularbuffers.\n"));

    remove(path.c_str());
    EXPECT_EQ(1, refreshcircularbuffers(&clasp));
    free(clasp.HardDriveArchive);
    clasp.HardDriveArchive = nullptr;
}

TEST_F(WindowsTest, DumpListsSamplesInTimeOrder) {
    Link* l = add(4, 1.0);
    clasp.msecpersample = 1200000;
    ASSERT_EQ(1, allocatecircularbuffers(&clasp));
    for (int i = 1; i <= 4; ++i) pushSample(l, i, 10.0 * i);
    EXPECT_EQ(1, dumpallcircularbuffers(&clasp));
    EXPECT_NE(std::string::npos, log().find("0 4 20.000000 2.000000\n1 4 30.000000 3.000000\n2 4 40.000000 4.000000\n"));
}

}  // namespace

// Predicted Links whose ring can never hold the 200 samples of a model are
// logged once each at start-up, with the count and the setting that helps.
TEST(ShortWindows, EachPredictedLinkBelowTwoHundredSamplesIsLoggedOnce) {
    struct Case {
        const char* what;
        int msec, maxForecastHours;
        std::vector<double> windows;  // -1: automatic
        std::vector<int> methods;
        std::string logged;
    } cases[] = {
        {"60 s per sample, 24 h forecast: the automatic 2.4 h window holds 144",
         60000, 24, {-1.0}, {1},
         "Short window: Swap (PercentSwapSpaceUsed _Total Pct): its window of 2.40 h holds 144 samples at 60000 ms "
         "per sample, fewer than the 200 a prediction needs; msecpersample -1 gives 300 samples per window\n"},
        {"the automatic interval gives 300", -1, 24, {-1.0}, {1}, ""},
        {"exactly 200 is enough", 43200, 24, {2.4}, {1}, ""},
        {"a Link that is not predicted is not reported", 60000, 24, {-1.0}, {0}, ""},
        {"a small window beside a large one needs a larger WindowSize too", -1, 168, {2.0, -1.0}, {1, 0},
         "Short window: Swap (PercentSwapSpaceUsed _Total Pct): its window of 2.00 h holds 35 samples at 201600 ms "
         "per sample, fewer than the 200 a prediction needs; msecpersample -1 gives 300 samples per window of the "
         "largest size (16.80 h), so this one also needs a WindowSize of at least 11.20 h\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ScratchDir scratch;
        closeLogFile();
        Clasp clasp{};
        clasp.msecpersample = c.msec;
        clasp.MaxForecastHours = c.maxForecastHours;
        for (size_t i = 0; i < c.windows.size(); ++i) {
            Link l = makeLink(1, {"PercentSwapSpaceUsed", "_Total", "Pct", "-2", "Swap"}, (int)i + 1, &clasp);
            l.WindowSize = c.windows[i];
            l.AnalyticalMethod = c.methods[i];
            ASSERT_EQ(1, CreateLinkInChainAndCopyData(&l));
        }
        AutoSizeWindows(&clasp);
        ASSERT_EQ(1, allocatecircularbuffers(&clasp));
        closeLogFile();
        remove((scratch.log + "/VorelAgent.log").c_str());
        EXPECT_EQ(c.logged.empty() ? 0 : 1, ReportShortWindows(&clasp));
        closeLogFile();
        EXPECT_EQ(c.logged, readFile(scratch.log + "/VorelAgent.log"));
        ScanUpChainDeletingAllLinks(&clasp);
    }
}
