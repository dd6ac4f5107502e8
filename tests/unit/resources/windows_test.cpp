/*
 * Checks the rings that hold each Link's samples: how their length follows from WindowSize and
 * msecpersample, how pushSample wraps, how the warm start refills them from the archive, and which
 * windows are logged as too short. A test puts Links into a Clasp's chain, settles automatic
 * values (-1) where it uses them, calls allocatecircularbuffers, and then pushes samples or calls
 * refreshcircularbuffers. The order matters because the length is fixed at allocation from the
 * window and interval of that moment. Results are read from the Link's fields and from the log
 * file in a scratch directory.
 */
#include <gtest/gtest.h>
#include <ctype.h>
#include <string.h>
#include <time.h>

#include <string>
#include <utility>
#include <vector>

#include "base/DEBUGMSG.h"
#include "resources/chain.h"
#include "resources/windows.h"
#include "support/links.h"
#include "support/scratch.h"

namespace {

// The global pResourceClasp points into the fixture while a test runs, so TearDown frees the Links
// and clears the pointer before clasp goes away. The log file is closed on both sides, so that a
// test does not go on writing to the log of the one before.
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
        // The local Link is a template whose data is copied into the chain, so callers must work
        // with the returned Link. That is the chain's last one, which is the new one only if RIDs
        // are added in ascending order.
        Link l = makeLink(1, {object, "_Total", "Pct", "-2", nullptr}, rid, &clasp);
        l.WindowSize = window;
        EXPECT_EQ(1, CreateLinkInChainAndCopyData(&l));
        return clasp.pLastLink;
    }
    std::string log() {
        // Flush first, or messages still held back would be missing from the text read here.
        DEBUGFLUSH();
        return readFile(scratch.log + "/VorelAgent.log");
    }
};

TEST_F(WindowsTest, RingFillsThenOverwritesTheOldestSlot) {
    Link* l = add(1, 1.0);
    clasp.msecpersample = 1200000;  // three samples per hour
    ASSERT_EQ(1, allocatecircularbuffers(&clasp));
    ASSERT_EQ(3u, l->BufferLength);
    // Five samples go to slots 0, 1, 2, 0, 1. The count stays at 3, and RingIndex ends at 2, the
    // slot of the oldest sample (30) and the next to be overwritten.
    for (int i = 1; i <= 5; ++i) pushSample(l, 10.0 * i, 100.0 + i);
    EXPECT_EQ(3u, l->SampleCount);
    EXPECT_EQ(2u, l->RingIndex);
    EXPECT_EQ((std::vector<double>{40, 50, 30}), std::vector<double>(l->pSampleValues, l->pSampleValues + 3));
    EXPECT_EQ((std::vector<double>{104, 105, 103}), std::vector<double>(l->pSampleTimes, l->pSampleTimes + 3));
}

TEST_F(WindowsTest, RingOfLengthZeroTakesNothing) {
    // A window of 0 hours gives no slots. pushSample must then leave count and index alone, as
    // there is no buffer to write to.
    Link* l = add(1, 0.0);
    clasp.msecpersample = 1000;
    ASSERT_EQ(1, allocatecircularbuffers(&clasp));
    ASSERT_EQ(0u, l->BufferLength);
    pushSample(l, 1.0, 2.0);
    EXPECT_EQ(0u, l->SampleCount);
    EXPECT_EQ(0u, l->RingIndex);
}

TEST_F(WindowsTest, AutomaticWindowsAndIntervalFollowTheLargestWindow) {
    // An automatic window is a tenth of MaxForecastHours: 168 h gives 16.8 h. An automatic
    // interval divides the largest window into 300 samples: 60,480,000 ms / 300 = 201600 ms. A 2 h
    // window then holds 7,200,000 / 201600 = 35.7, cut to 35 samples. With a fixed interval of
    // 60000 ms the same windows hold 120 and 1008.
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
        // The cases share one Clasp, so the chain is emptied first; Links left over would take
        // part in finding the largest window and shift the index used below.
        ScanUpChainDeletingAllLinks(&clasp);
        clasp.MaxForecastHours = 168;
        clasp.msecpersample = c.msec;
        for (size_t i = 0; i < c.windows.size(); ++i) add((int)i + 1, c.windows[i]);
        EXPECT_EQ(1, AutoSizeWindows(&clasp));
        EXPECT_EQ(c.settledMsec, clasp.msecpersample);
        // A result of 1 means that no window had to be changed; the next test shows -2 for a
        // correction.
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

// 0.01 h is 36 s, less than the 60 s interval, so the window is replaced by the automatic size,
// 16.8 h or 60480 s. A window of exactly one interval is kept: the comparison must not reject
// equality.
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
    // Four pushes into three slots make the ring wrap, so count, index and contents are all
    // non-zero before the second allocation. Halving the interval then doubles the length from 3
    // to 6, and nothing of the old samples may survive.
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
    // 1e12 h at 1 ms per sample would be 3.6e18 samples, while a 32-bit count ends near 4.29e9.
    // The length must become 0 and not a truncated number.
    clasp.msecpersample = 1;
    ASSERT_EQ(1, allocatecircularbuffers(&clasp));
    EXPECT_EQ(0u, l->BufferLength);
}

// The samples of a ring in time order, as (time, value) pairs.
std::vector<std::pair<double, double>> ringInOrder(const Link* l) {
    std::vector<std::pair<double, double>> samples;
    // Once the ring is full, the oldest sample is at RingIndex: with length 3 and index 2 the
    // slots are read as 2, 0, 1. Before that, samples lie from slot 0 upwards. A ring of length 0
    // counts as full, but the loop then runs zero times, so the modulo never divides by zero.
    bool full = l->SampleCount >= l->BufferLength;
    for (uint32_t k = 0; k < (full ? l->BufferLength : l->SampleCount); ++k) {
        uint32_t slot = full ? (l->RingIndex + k) % l->BufferLength : k;
        samples.emplace_back(l->pSampleTimes[slot], l->pSampleValues[slot]);
    }
    return samples;
}

// The warm start on small archives, with times relative to now: "@-60"
// stands for now - 60 at the start of a line.
TEST_F(WindowsTest, WarmStartTakesTheNewestSamplesOfEachWindow) {
    using Samples = std::vector<std::pair<double, double>>;
    // The kind decides what a gap in the archive does. A single resource keeps its samples on both
    // sides of a line that lacks its RID. A disk instance keeps just those since its last absence:
    // present at -40, missing at -30 and back at -20, it resumes with -20 and -10. If it is
    // missing from the newest line, it takes nothing.
    struct Ring {
        int rid;
        double hours;
        char kind;         // 's' single resource, 'd' disk instance, 't' family, 'u' not predicted
        Samples expected;  // times relative to now
    };
    struct Case {
        const char* what;
        int msec;
        std::vector<Ring> rings;
        std::string archive;
        int result;
        std::vector<std::string> logged;  // texts the log must hold ("": no warm start line at all)
    } cases[] = {
        {"newest last, up to the ring's length", 1200000,
         {{3, 1.0, 's', {{-30, 3.0}, {-20, 4.0}, {-10, 5.0}}}},
         "@-50 3 0 1.00 \n@-40 3 0 2.00 \n@-30 3 0 3.00 \n@-20 3 0 4.00 \n@-10 3 0 5.00 \n", 1,
         {"Warm start from archive ARCHIVE: 3 lines read from its end; 1 rings took 3 samples from time @-30 to "
          "@-10\n"}},
        {"the window counts from the archive's newest time, for a RID missing from the newest lines too", 60000,
         {{3, 1.0, 's', {{-4320, 1.0}, {-1800, 2.0}}}, {7, 1.0, 's', {}}},
         "@-9360 3 0 0.50 7 0 9.00 \n@-7200 7 0 8.00 \n@-4320 3 0 1.00 \n@-1800 3 0 2.00 \n", 1, {}},
        {"lines that cannot be read are skipped and counted once; so is a part line at the end", 60000,
         {{3, 1.0, 's', {{-60, 1.0}, {-40, 2.0}, {-20, 3.0}}}},
         "@-60 3 0 1.00 \n@-55 3 0 \n@-50 3 x 1.00\nzz\n\n@-45 3 0 1.00 rest\n-5 3 0 1.00\n@-42 3 0 nan \n"
         "@-40 3 0 2.00 \n@-30 3 0 1.5e3 \n@-20 3 0 3.00 \n@-10 3 0 9.9",
         1, {"Warm start: 9 lines of archive ARCHIVE could not be read and were skipped\n"}},
        {"a decimal comma, as a host in another numeric locale writes it", 60000,
         {{3, 1.0, 's', {{-20, 12.5}, {-10, 0.25}}}, {7, 1.0, 's', {{-20, 3.25}, {-10, -0.5}}}},
         "@-20 3 0 12,50 7 0 3.25 \n@-10 3 0 0,25 7 0 -0,50 \n", 1, {}},
        {"a newest time after now leaves every ring empty", 60000, {{3, 1.0, 's', {}}},
         "@-20 3 0 1.00 \n@100 3 0 2.00 \n", 1,
         {"Warm start: the newest line of archive ARCHIVE has time @100, after the present time "}},
        {"a window that ended longer than its span ago starts empty; a longer one resumes", 60000,
         {{3, 1.0, 's', {}}, {7, 10.0, 's', {{-10800, 1.0}, {-7200, 2.0}}}},
         "@-10800 3 0 5.00 7 0 1.00 \n@-7200 3 0 6.00 7 0 2.00 \n", 1,
         {"Warm start: the newest line of archive ARCHIVE has time @-7200, ",
          " s ago; 1 rings whose window is not longer than that start empty\n"}},
        {"the lines before a step back of the clock are left out", 60000,
         {{3, 1.0, 's', {{-200, 3.0}, {-150, 4.0}}}},
         "@-100 3 0 1.00 \n@-50 3 0 2.00 \n@-200 3 0 3.00 \n@-150 3 0 4.00 \n", 1,
         {"Warm start: archive ARCHIVE goes back in time from @-50 to @-200; the lines before that are not used\n"}},
        {"-1.00 keeps its slot as a sample-less one, as in the cycle", 60000,
         {{3, 1.0, 's', {{-30, 1.0}, {-20, -1.0}, {-10, 2.0}}}},
         "@-30 3 0 1.00 \n@-20 3 0 -1.00 \n@-10 3 0 2.00 \n", 1, {}},
        {"a disk instance resumes only since it was last missing (retired); a single resource skips the gap", 60000,
         {{3, 1.0, 's', {{-40, 1.0}, {-30, 2.0}, {-20, 3.0}}}, {4, 1.0, 'd', {{-20, 30.0}, {-10, 40.0}}},
          {5, 1.0, 'd', {}}},
         "@-40 3 0 1.00 4 0 10.00 5 0 1.00 \n@-30 3 0 2.00 5 0 1.00 \n@-20 3 0 3.00 4 0 30.00 5 0 1.00 \n"
         "@-10 4 0 40.00 \n",
         1, {}},
        {"families and resources that are not predicted take nothing", 60000,
         {{3, 1.0, 't', {}}, {4, 1.0, 'u', {}}, {5, 1.0, 's', {{-10, 5.0}}}}, "@-10 3 0 3.00 4 0 4.00 5 0 5.00 \n",
         1, {}},
        {"an empty archive: nothing is taken and nothing logged", 60000, {{3, 1.0, 's', {}}}, "", 1, {""}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ScanUpChainDeletingAllLinks(&clasp);
        clasp.msecpersample = c.msec;
        for (const Ring& r : c.rings) {
            // A family differs from a disk instance by its empty instance name and the "-1" in
            // place of "-2". Kind 'u' is built like a single resource and differs just in its
            // AnalyticalMethod of 0, set below.
            Link l = r.kind == 'd' ? makeLink(2, {"LogicalDisk", "/dev/sda1 /", "PercentFreeSpaceUsed", "-2", "Disk"})
                     : r.kind == 't' ? makeLink(2, {"LogicalDisk", "", "PercentFreeSpaceUsed", "-1", "Disk"})
                                     : makeLink(1, {"PercentSwapSpaceUsed", "_Total", "Pct", "-2", "Swap"});
            l.RID = r.rid;
            l.pClasp = &clasp;
            l.WindowSize = r.hours;
            l.AnalyticalMethod = r.kind == 'u' ? 0 : 1;
            ASSERT_EQ(1, CreateLinkInChainAndCopyData(&l));
        }
        ASSERT_EQ(1, allocatecircularbuffers(&clasp));
        // Taken once per case, so the archive, the expected samples and the log texts are built
        // from the same second even if the clock moves on during the refresh.
        long now = (long)time(nullptr);
        // "@N" stands for the time now + N, ARCHIVE in a log text for the archive's path.
        std::string path = scratch.data + "archive.dat";
        // With now at 1000, "@-50 3 0 2.00" becomes "950 3 0 2.00". A time written without "@"
        // stays as it is, which is how the line starting with "-5" keeps its negative time.
        auto expand = [now, &path](std::string text) {
            for (size_t at = text.find("ARCHIVE"); at != std::string::npos; at = text.find("ARCHIVE", at))
                text.replace(at, 7, path);
            for (size_t at = text.find('@'); at != std::string::npos; at = text.find('@', at)) {
                size_t end = at + 1;
                while (end < text.size() && (text[end] == '-' || isdigit((unsigned char)text[end]))) ++end;
                std::string figure = std::to_string(now + std::stol(text.substr(at + 1, end - at - 1)));
                text.replace(at, end - at, figure);
                // Continue behind the inserted figure, whose length differs from that of the text
                // it replaced.
                at += figure.size();
            }
            return text;
        };
        std::string archive = expand(c.archive);
        ASSERT_TRUE(writeFile(path, archive));
        clasp.HardDriveArchive = strdup(path.c_str());
        // The log is closed before it is removed; a file still open would go on taking messages
        // after its name is gone, and log() would not find them. Each case thus sees its own
        // messages alone.
        closeLogFile();
        remove((scratch.log + "/VorelAgent.log").c_str());
        EXPECT_EQ(c.result, refreshcircularbuffers(&clasp));
        std::string logged = log();
        EXPECT_EQ(archive, readFile(path)) << "the archive is only read";
        size_t i = 0;
        // The chain is in RID order, so the rings of a case must be listed by ascending RID for
        // index i to name the right one.
        for (Link* l = clasp.pFirstLink; l != nullptr; l = l->pNextLink, ++i) {
            Samples expected;
            for (const auto& s : c.rings[i].expected) expected.emplace_back(now + s.first, s.second);
            EXPECT_EQ(expected, ringInOrder(l)) << "RID " << l->RID;
            // A refreshed ring starts at slot 0 whether it is full, as with 3 samples in 3 slots,
            // or only partly filled.
            EXPECT_EQ(0u, l->RingIndex);
        }
        for (const std::string& line : c.logged) {
            if (line.empty())
                EXPECT_EQ(std::string::npos, logged.find("Warm start")) << logged;
            else
                EXPECT_NE(std::string::npos, logged.find(expand(line))) << expand(line) << "\nin\n" << logged;
        }
        free(clasp.HardDriveArchive);
        // The Clasp outlives the loop pass, so it must not keep the freed path.
        clasp.HardDriveArchive = nullptr;
    }
}

// No archive is a fresh tree: nothing is taken or logged. An archive that
// cannot be read is logged and leaves the rings empty.
TEST_F(WindowsTest, WarmStartWithoutAReadableArchive) {
    clasp.msecpersample = 60000;
    Link* l = add(3, 1.0);
    // The Link has to be a predicted one; otherwise its ring would stay empty for that reason and
    // the last check would prove nothing.
    l->AnalyticalMethod = 1;
    ASSERT_EQ(1, allocatecircularbuffers(&clasp));
    std::string missing = scratch.data + "none.dat";
    clasp.HardDriveArchive = strdup(missing.c_str());
    EXPECT_EQ(1, refreshcircularbuffers(&clasp));
    EXPECT_EQ(std::string::npos, log().find("Warm start")) << log();
    free(clasp.HardDriveArchive);
    clasp.HardDriveArchive = strdup(scratch.data.c_str());  // a directory
    EXPECT_EQ(-1, refreshcircularbuffers(&clasp));
    EXPECT_NE(std::string::npos, log().find("Warm start: cannot read archive " + scratch.data + " (errno ")) << log();
    EXPECT_EQ(0u, l->SampleCount);
    free(clasp.HardDriveArchive);
    clasp.HardDriveArchive = nullptr;
}

// An archive read from its end in several blocks, with lines of every
// length across the block edges: every sample arrives once, in order.
TEST_F(WindowsTest, WarmStartReadsAcrossBlocksInOrder) {
    // One hour at 1000 ms gives 3600 slots, more than the 3000 lines written at one per second, so
    // neither the ring's length nor its window may drop a sample.
    clasp.msecpersample = 1000;
    Link* a = add(3, 1.0);
    Link* b = add(40, 1.0);
    a->AnalyticalMethod = b->AnalyticalMethod = 1;
    ASSERT_EQ(1, allocatecircularbuffers(&clasp));
    ASSERT_EQ(3600u, a->BufferLength);
    long now = (long)time(nullptr);
    std::string archive;
    const int lines = 3000;
    for (int i = 0; i < lines; ++i) {
        archive += std::to_string(now - lines + i) + " 3 0 " + std::to_string(i) + ".25 ";
        // Zero to sixteen extra entries of 9 characters vary the line length, so that block edges
        // fall at different places within a line.
        for (int k = 0; k < i % 17; ++k) archive += "9 0 1.00 ";  // a RID no Link holds
        // RID 40 is on the even lines alone and gets 1500 samples. It is a single resource, so its
        // absence from every second line, the newest included, does not cut its history. The
        // fractions .25 and .50 are exact in binary, which lets the pairs be compared with ==.
        if (i % 2 == 0) archive += "40 0 " + std::to_string(i) + ".50 ";
        archive += "\n";
    }
    ASSERT_GT(archive.size(), 3u * 65536);
    std::string path = scratch.data + "archive.dat";
    ASSERT_TRUE(writeFile(path, archive));
    clasp.HardDriveArchive = strdup(path.c_str());
    EXPECT_EQ(1, refreshcircularbuffers(&clasp));
    std::vector<std::pair<double, double>> expectedA, expectedB;
    for (int i = 0; i < lines; ++i) {
        expectedA.emplace_back(now - lines + i, i + 0.25);
        if (i % 2 == 0) expectedB.emplace_back(now - lines + i, i + 0.5);
    }
    EXPECT_EQ(expectedA, ringInOrder(a));
    EXPECT_EQ(expectedB, ringInOrder(b));
    free(clasp.HardDriveArchive);
    clasp.HardDriveArchive = nullptr;
}
// The fourth push overwrites slot 0, so the slots hold 4, 2, 3. The dump must start with 2, and
// its first column counts positions in time, not slots: value 2 is listed as 0 though it lies in
// slot 1. RID, time and value follow.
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
    // 24 h of forecast gives a window of 2.4 h, or 8,640,000 ms: 144 samples at 60000 ms, and
    // exactly 200 at 43200 ms, which is not reported. In the last case the interval follows the
    // 16.8 h window, so 200 samples take 200 * 201600 ms = 11.2 h, the WindowSize the message asks
    // for.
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
        // The steps above may log too. Their output is dropped here because the whole file is
        // compared below, not searched for a text.
        closeLogFile();
        remove((scratch.log + "/VorelAgent.log").c_str());
        EXPECT_EQ(c.logged.empty() ? 0 : 1, ReportShortWindows(&clasp));
        closeLogFile();
        // If nothing is reported, the log may not exist at all; the comparison relies on readFile
        // giving an empty text then.
        EXPECT_EQ(c.logged, readFile(scratch.log + "/VorelAgent.log"));
        // The Links belong to this pass's local Clasp and must be freed before it goes out of
        // scope.
        ScanUpChainDeletingAllLinks(&clasp);
    }
}
