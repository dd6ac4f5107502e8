// The three /proc counters, read from fixture trees (exact figures) and from
// the real /proc (plausible figures).
#include <gtest/gtest.h>
#include <string.h>
#include <sys/stat.h>

#include <string>

#include "acquisition/LX_DAQ_Subs.h"
#include "base/procfs.h"
#include "base/DEBUGMSG.h"
#include "support/links.h"
#include "support/scratch.h"

namespace {

// Runs ReadRawData on the three system objects, first against canned /proc trees and last against
// the machine's own, and checks the return code, the sample, the system limit and the debug log. A
// test picks its tree and kernel header through the two ForTesting setters, then calls read, which
// fills the fixture's link and passes it on. The setters and the log file outlive a single test,
// so TearDown resets them. A result of 1 means a sample was formed; 155 means none was, and the
// link must then still hold the sample it had before.
const std::string kFixtures = std::string(VATIX_FIXTURES) + "/acquisition";
// No share expected in these tests equals it, so an overwritten sample cannot pass for an
// untouched one.
const double kPrevious = -7.5;  // a sample that a failed read must leave alone

// All reads of a test share the one link, so its sample, limits and raw figures carry over from
// call to call unless the test resets them.
struct CounterTest : ::testing::Test {
    DiskRun disks{};
    ScratchDir scratch;
    Link link{};
    void SetUp() override {
        closeLogFile();  // the log follows this test's scratch dir
        link = makeLink(1, {nullptr, nullptr, nullptr, "-2", nullptr});
        setLinkSample(&link, kPrevious);
    }
    void TearDown() override {
        closeLogFile();
        // The last test picks no tree and depends on these resets to see the real /proc.
        setProcRootForTesting(nullptr);
        setTasksHeaderForTesting(nullptr);
    }
    // Without a header name the path points at a file that does not exist in the scratch
    // directory, so the outcome does not depend on kernel headers installed on the machine.
    void useTree(const std::string& tree, const std::string& header = "") {
        setProcRootForTesting((kFixtures + "/" + tree).c_str());
        setTasksHeaderForTesting((header.empty() ? scratch.root + "/no-such-header.h" : kFixtures + "/headers/" + header).c_str());
    }
    // An upperLimitAbs of 0 leaves the share to the system's own limit. A configured one replaces
    // that limit in the share, cut to a whole number, but UpperLimitCalc still reports the
    // system's figure.
    int read(const char* object, double upperLimitAbs = 0.0) {
        strcpy(link.Descriptor0, object);
        link.UpperLimitAbs = upperLimitAbs;
        return ReadRawData(&disks, &link);
    }
    std::string log() { return readFile(scratch.log + "/VorelAgent.log"); }
};

// A row with result 155 expects kPrevious as its value. Its upperLimitCalc is checked all the
// same, because the system figure is stored even when no share can be formed from it.
struct FixtureCase {
    const char* what;
    const char* tree;
    const char* header;  // "" = no kernel header
    const char* object;
    double upperLimitAbs;
    int result;
    double value;           // expected sample on success
    double upperLimitCalc;  // expected system figure
};

// Swap and handles are used amounts over the limit: 800 total and 600 free give 200/800 = 25%, and
// a configured 500 gives (500-600)/500 = -20%. File-nr 1024 24 8192 gives 1000/8192 =
// 12.20703125%. Tasks are the count after the slash in loadavg, 97/4096 = 2.3681640625%.
TEST_F(CounterTest, FixtureFiguresGiveTheirShares) {
    // A double cannot hold 2^63-1; the literal rounds to 2^63, just as the converted maximum does,
    // so the two compare equal.
    const double wideMax = 9223372036854775807.0;
    const FixtureCase cases[] = {
        {"3/97 tasks, NR_TASKS 4096", "proc", "tasks.h", "PercentProcessesUsed", 0, 1, 2.3681640625, 4096},
        {"no header: min(896000/32, threads-max 900)", "proc", "", "PercentProcessesUsed", 0, 1, 97.0 / 900 * 100, 900},
        {"no header: MemTotal 9600 gives 300", "proc-smallmem", "", "PercentProcessesUsed", 0, 1, 200.0, 300},
        {"configured 512.9 truncates to 512", "proc-smallmem", "tasks.h", "PercentProcessesUsed", 512.9, 1, 117.1875,
         4096},
        {"configured 0.5 truncates to 0: no share", "proc-smallmem", "tasks.h", "PercentProcessesUsed", 0.5, 155,
         kPrevious, 4096},
        {"huge MemTotal, large threads-max", "proc-wide", "", "PercentProcessesUsed", 0, 1, 447.0 / 28000 * 100,
         28000},
        {"swap 800 total 600 free", "proc", "", "PercentSwapSpaceUsed", 0, 1, 25.0, 800},
        {"swap with configured total 960", "proc", "", "PercentSwapSpaceUsed", 960, 1, 37.5, 800},
        {"configured total below free goes negative", "proc", "", "PercentSwapSpaceUsed", 500, 1, -20.0, 800},
        {"no swap, no limit", "proc-smallmem", "", "PercentSwapSpaceUsed", 0, 155, kPrevious, 0},
        {"no swap, configured limit", "proc-smallmem", "", "PercentSwapSpaceUsed", 400, 1, 100.0, 0},
        {"swap figures above 2^32 kB", "proc-wide", "", "PercentSwapSpaceUsed", 0, 1, 75.0, 8589934592.0},
        {"file-nr 1024 24 8192", "proc", "", "PercentFileDescriptorsUsed", 0, 1, 12.20703125, 8192},
        {"file-nr with configured maximum", "proc", "", "PercentFileDescriptorsUsed", 2000.7, 1, 50.0, 8192},
        {"file-nr maximum 0", "proc-smallmem", "", "PercentFileDescriptorsUsed", 0, 155, kPrevious, 0},
        {"file-nr maximum 2^63-1", "proc-wide", "", "PercentFileDescriptorsUsed", 0, 1, 0.0, wideMax},
        {"file-nr 2^63-1 with configured 8192", "proc-wide", "", "PercentFileDescriptorsUsed", 8192, 1,
         447.0 / 8192 * 100, wideMax},
    };
    for (const FixtureCase& c : cases) {
        SCOPED_TRACE(c.what);
        setLinkSample(&link, kPrevious);
        // No row expects -1, so a read that fails to store the system figure shows up, even in the
        // rows that expect 0.
        link.UpperLimitCalc = -1;
        useTree(c.tree, c.header);
        EXPECT_EQ(c.result, read(c.object, c.upperLimitAbs));
        // The tolerance also lets the 2^63-1 row expect 0.0: 447 handles over that maximum come to
        // about 5e-15 percent.
        EXPECT_NEAR(c.value, getLinkSample(&link), 1e-9);
        EXPECT_DOUBLE_EQ(c.upperLimitCalc, link.UpperLimitCalc);
        // a share that was formed comes with the figures behind it
        if (c.result == 1) {
            const char* unit = strcmp(c.object, "PercentProcessesUsed") == 0       ? "tasks"
                               : strcmp(c.object, "PercentSwapSpaceUsed") == 0 ? "bytes"
                                                                                 : "handles";
            EXPECT_EQ(1, link.RawKnown);
            EXPECT_STREQ(unit, link.RawUnit);
            // The raw pair has to reproduce the share that was actually formed, so with a
            // configured total of 960 it must give 37.5 and not the 25 of the system's 800. A
            // ratio says nothing about the scale of the two figures.
            EXPECT_NEAR(c.value, link.RawValue / link.RawLimit * 100.0, 1e-9);
        }
        // Cleared so that the next row's check sees only what its own read has set.
        link.RawKnown = 0;
    }
}

// The fallback to memory and threads-max is meant for a header that cannot be opened. One that
// opens but holds no limit ends the read with 155, and the absence of meminfo in the log proves
// that the fallback was not tried.
TEST_F(CounterTest, HeaderWithoutTaskLimitFailsWithoutConsultingMemory) {
    useTree("proc", "tasks-without-limit.h");
    EXPECT_EQ(155, read("PercentProcessesUsed"));
    EXPECT_DOUBLE_EQ(kPrevious, getLinkSample(&link));
    std::string text = log();
    // The log gives the header's usual path although a fixture was opened in its place.
    EXPECT_NE(std::string::npos, text.find(" after  5 fopen(/usr/src/linux/include/linux/tasks.h)\n"));
    EXPECT_EQ(std::string::npos, text.find("meminfo"));
}

// The whole log is compared, so the order of the reads matters and an extra line fails. Step 5 has
// no "after" line because the header is absent; steps 15 and 6 are the fallback that follows it.
TEST_F(CounterTest, StepMessagesNameTheRealPaths) {
    useTree("proc");
    ASSERT_EQ(1, read("PercentProcessesUsed"));
    ASSERT_EQ(1, read("PercentSwapSpaceUsed"));
    ASSERT_EQ(1, read("PercentFileDescriptorsUsed"));
    EXPECT_EQ(" before 4 fopen(/proc/loadavg)\n"
              " before 5 fopen(/usr/src/linux/include/linux/tasks.h)\n"
              " before 15 fopen(/proc/meminfo)\n"
              " after  15 fopen(/proc/meminfo)\n"
              " before 6 fopen(/proc/sys/kernel/threads-max)\n"
              " after  6 fopen(/proc/sys/kernel/threads-max)\n"
              " before 7 fopen(/proc/meminfo)\n"
              " after  7 fopen(/proc/meminfo)\n"
              " before 8 fopen(/proc/sys/fs/file-nr)\n"
              " after  8 fopen(/proc/sys/fs/file-nr)\n",
              log());
}

// Each message spans two lines, so the failure must come directly after its own attempt. The
// spacing and the "n" differ between steps and are matched exactly.
TEST_F(CounterTest, MissingFilesGiveNoSampleAndTheirFailureMessage) {
    struct Case { const char* object; const char* message; } cases[] = {
        {"PercentProcessesUsed", " before 4 fopen(/proc/loadavg)\n after  4 fopen(/proc/loadavg)\n"},
        {"PercentSwapSpaceUsed", " before 7 fopen(/proc/meminfo)\n after 7n fopen(/proc/meminfo)\n"},
        {"PercentFileDescriptorsUsed", " before 8 fopen(/proc/sys/fs/file-nr)\n after 8n fopen(/proc/sys/fs/file-nr)\n"},
    };
    setProcRootForTesting(scratch.root.c_str());  // a tree without any of the files
    // The header path does not matter here: loadavg is opened first, and its absence already ends
    // the task count.
    setTasksHeaderForTesting(nullptr);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.object);
        EXPECT_EQ(155, read(c.object));
        EXPECT_DOUBLE_EQ(kPrevious, getLinkSample(&link));
        EXPECT_NE(std::string::npos, log().find(c.message));
    }
}

// The tree grows by one file per read, so each read gets one step further before it fails. With
// both files there the limit is min(64000/32, 5000) = 2000, and 50 tasks give 2.5%.
TEST_F(CounterTest, MemoryFallbackMessagesWhenItsFilesAreMissing) {
    // loadavg present, no header, then meminfo or threads-max missing.
    std::string tree = scratch.root + "/proc";
    mkdir(tree.c_str(), 0755);
    mkdir((tree + "/sys").c_str(), 0755);
    mkdir((tree + "/sys/kernel").c_str(), 0755);
    writeFile(tree + "/loadavg", "0.1 0.1 0.1 1/50 7\n");
    setProcRootForTesting(tree.c_str());
    setTasksHeaderForTesting((scratch.root + "/none.h").c_str());
    EXPECT_EQ(155, read("PercentProcessesUsed"));
    EXPECT_NE(std::string::npos, log().find(" before 15 fopen(/proc/meminfo)\n after  15n fopen(/proc/meminfo)\n"));

    writeFile(tree + "/meminfo", "MemTotal: 64000 kB\n");
    EXPECT_EQ(155, read("PercentProcessesUsed"));
    EXPECT_NE(std::string::npos, log().find(" before 6 fopen(/proc/sys/kernel/threads-max)\n"
                                            " after 6n fopen(/proc/sys/kernel/threads-max)\n"));
    writeFile(tree + "/sys/kernel/threads-max", "5000\n");
    EXPECT_EQ(1, read("PercentProcessesUsed"));
    EXPECT_DOUBLE_EQ(2000.0, link.UpperLimitCalc);
    EXPECT_DOUBLE_EQ(2.5, getLinkSample(&link));
}

// Malformed /proc files: each gets 155 (or its value where the bad part is
// not needed) and nothing is overrun.
TEST_F(CounterTest, MalformedProcFiles) {
    // Longer than any label, to show that such a token neither hides a label next to it nor spills
    // over. The swap row still yields (800-200)/800 = 75%.
    const std::string longToken(3000, 'x');
    // Each case spoils one file of an otherwise good tree, so the result depends on that file
    // alone.
    struct Case {
        const char* what;
        const char* file;
        std::string content;
        const char* object;
        int result;
        double value;
    } cases[] = {
        {"loadavg without a slash", "loadavg", "0.1 0.2 0.3 97 1\n", "PercentProcessesUsed", 155, kPrevious},
        {"loadavg non-numeric task count", "loadavg", "0.1 0.2 0.3 3/abc 1\n", "PercentProcessesUsed", 155,
         kPrevious},
        {"loadavg empty", "loadavg", "", "PercentProcessesUsed", 155, kPrevious},
        {"threads-max non-numeric", "sys/kernel/threads-max", "many\n", "PercentProcessesUsed", 155, kPrevious},
        {"MemTotal missing", "meminfo", "MemFree: 10 kB\nSwapTotal: 800 kB\nSwapFree: 600 kB\n",
         "PercentProcessesUsed", 155, kPrevious},
        {"SwapFree missing", "meminfo", "MemTotal: 9600 kB\nSwapTotal: 800 kB\n", "PercentSwapSpaceUsed", 155,
         kPrevious},
        {"SwapFree before SwapTotal", "meminfo", "SwapFree: 600 kB\nSwapTotal: 800 kB\n", "PercentSwapSpaceUsed",
         155, kPrevious},
        {"SwapTotal non-numeric", "meminfo", "SwapTotal: lots kB\nSwapFree: 600 kB\n", "PercentSwapSpaceUsed", 155,
         kPrevious},
        {"overlong tokens around the labels", "meminfo",
         longToken + " MemTotal: 9600 kB\n" + longToken + "\nSwapTotal: 800 kB\nSwapFree: 200 kB " + longToken,
         "PercentSwapSpaceUsed", 1, 75.0},
        {"file-nr with two fields", "sys/fs/file-nr", "1024 24\n", "PercentFileDescriptorsUsed", 155, kPrevious},
        {"file-nr non-numeric", "sys/fs/file-nr", "1024 none 8192\n", "PercentFileDescriptorsUsed", 155, kPrevious},
        {"file-nr beyond 64 bits saturates", "sys/fs/file-nr", "0 0 99999999999999999999999\n",
         "PercentFileDescriptorsUsed", 1, 0.0},
    };
    std::string tree = scratch.root + "/proc";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // From the second case on the directories exist and these calls fail, which does no harm.
        mkdir(tree.c_str(), 0755);
        mkdir((tree + "/sys").c_str(), 0755);
        mkdir((tree + "/sys/kernel").c_str(), 0755);
        mkdir((tree + "/sys/fs").c_str(), 0755);
        // All four good files are written again for every case; otherwise the bad file of the case
        // before would still be in place.
        writeFile(tree + "/loadavg", "0.1 0.1 0.1 1/150 7\n");
        writeFile(tree + "/meminfo", "MemTotal: 9600 kB\nSwapTotal: 800 kB\nSwapFree: 600 kB\n");
        writeFile(tree + "/sys/kernel/threads-max", "900\n");
        writeFile(tree + "/sys/fs/file-nr", "10 0 100\n");
        // Must come after the good files, since it overwrites one of them.
        writeFile(tree + "/" + c.file, c.content);
        setProcRootForTesting(tree.c_str());
        setTasksHeaderForTesting((scratch.root + "/none.h").c_str());
        setLinkSample(&link, kPrevious);
        EXPECT_EQ(c.result, read(c.object));
        EXPECT_NEAR(c.value, getLinkSample(&link), 1e-9);
    }
}

// Object names match exactly: another case, a trailing space or an empty name gives 155. The empty
// log shows that no step was even started.
TEST_F(CounterTest, OtherObjectsOpenNothing) {
    useTree("proc");
    for (const char* object : {"Process", "", "percentswapspaceused", "PercentSwapSpaceUsed "}) {
        SCOPED_TRACE(object);
        EXPECT_EQ(155, read(object));
        EXPECT_DOUBLE_EQ(kPrevious, getLinkSample(&link));
    }
    EXPECT_EQ("", log());
    EXPECT_EQ(1, RefreshRawData(1));
    EXPECT_EQ(1, RefreshRawData(2));
}

// The real /proc: every counter gives a plausible figure.
TEST_F(CounterTest, RealProcGivesPlausibleFigures) {
    ASSERT_EQ(1, read("PercentProcessesUsed"));
    EXPECT_GT(link.UpperLimitCalc, 0.0);
    // The test's own process is a task, so the share cannot be 0.
    EXPECT_GT(getLinkSample(&link), 0.0);
    EXPECT_LE(getLinkSample(&link), 100.0);

    // Tells a missing SwapTotal label, caught by the assertion below, from a machine with 0 kB of
    // swap.
    long long swapTotal = -1;
    {
        FILE* f = fopen("/proc/meminfo", "r");
        ASSERT_NE(nullptr, f);
        char label[256];
        long long v;
        // Only the label and the number count towards the 2, so a line without "kB" does not end
        // the loop.
        while (fscanf(f, "%255s %lld kB", label, &v) == 2)
            if (strcmp(label, "SwapTotal:") == 0) swapTotal = v;
        fclose(f);
    }
    ASSERT_GE(swapTotal, 0);
    // Not asserted at once, because a machine without swap rightly gives 155. The system figure is
    // stored in either case.
    int swap = read("PercentSwapSpaceUsed");
    EXPECT_DOUBLE_EQ((double)swapTotal, link.UpperLimitCalc);
    if (swapTotal == 0) {
        EXPECT_EQ(155, swap);
    } else {
        EXPECT_EQ(1, swap);
        EXPECT_GE(getLinkSample(&link), 0.0);
        EXPECT_LE(getLinkSample(&link), 100.0);
    }

    ASSERT_EQ(1, read("PercentFileDescriptorsUsed"));
    unsigned long long allocated = 0, unused = 0, maximum = 0;
    FILE* f = fopen("/proc/sys/fs/file-nr", "r");
    ASSERT_NE(nullptr, f);
    ASSERT_EQ(3, fscanf(f, "%llu %llu %llu", &allocated, &unused, &maximum));
    fclose(f);
    EXPECT_DOUBLE_EQ((double)maximum, link.UpperLimitCalc);
    // Handles open and close between the two reads; allow for a few hundred.
    double expected = ((double)allocated - (double)unused) / (double)maximum * 100.0;
    // The 500 handles are turned into percent of the maximum. The added 1e-9 leaves room for
    // rounding where the maximum is so large that this term almost vanishes.
    EXPECT_NEAR(expected, getLinkSample(&link), 500.0 / (double)maximum * 100.0 + 1e-9);
    EXPECT_GE(getLinkSample(&link), 0.0);
}

}  // namespace
