/*
 * Drives the debug log against real files in a scratch directory: when a message opens the log,
 * when the log moves to its backup, and what standard output gets. The logger's stream and its
 * standard-output switch outlive a single test, so the fixtures close the log after each one and
 * the tests put the switch back to 0. openLogFile starts an empty file, while a message sent with
 * no log open appends to whatever is there; many tests rest on that difference.
 */
#include <dirent.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>

#include "base/DEBUGMSG.h"
#include "support/scratch.h"

namespace {

struct DebugLogTest : ::testing::Test {
    // Has to stay above the two paths: members are initialised in the order declared, and both
    // paths read scratch.log.
    ScratchDir scratch;
    std::string logPath = scratch.log + "/VorelAgent.log";
    std::string bakPath = scratch.log + "/VorelAgent.log.bak";
    void SetUp() override { initLogFile(); }
    void TearDown() override { closeLogFile(); }
};

TEST_F(DebugLogTest, FirstMessageAfterOpenLandsInAnEmptiedFile) {
    writeFile(logPath, "the previous run's log\n");
    openLogFile();
    EXPECT_EQ(0, DEBUGMSG("first %d\n", 1));
    EXPECT_EQ("first 1\n", readFile(logPath));
    EXPECT_FALSE(fileExists(bakPath));
}

TEST_F(DebugLogTest, MovesTheLogToTheBackupOncePastTheThreshold) {
    struct Case {
        long size;
        bool rotates;
    } cases[] = {{999999, false}, {1000000, false}, {1000001, true}, {1500000, true}};
    for (const Case& c : cases) {
        closeLogFile();
        // Makes each case independent of the order: a backup left by a rotating case would fail
        // the check of a later one that must not rotate.
        remove(bakPath.c_str());
        if (c.rotates) writeFile(bakPath, "an older backup");  // replaced
        std::string before(c.size, 'x');
        writeFile(logPath, before);
        // The first message after the log is reopened for appending must
        // see its size: no open of its own beforehand.
        EXPECT_EQ(0, DEBUGMSG("next\n")) << c.size;
        if (c.rotates) {
            EXPECT_EQ("next\n", readFile(logPath)) << c.size;
            EXPECT_EQ(before, readFile(bakPath)) << c.size;
        } else {
            EXPECT_EQ(before + "next\n", readFile(logPath)) << c.size;
            EXPECT_FALSE(fileExists(bakPath)) << c.size;
        }
    }
}

TEST_F(DebugLogTest, RotatesARunningLogOnItsOwn) {
    openLogFile();
    std::string line(999, 'y');
    // Each call writes 999 characters and a line end, 1000 bytes. The last of the 1001 calls finds
    // exactly 1000000 bytes and so still appends; "after" finds 1001000 and rotates.
    for (int i = 0; i < 1001; ++i) DEBUGMSG("%s\n", line.c_str());  // 1001000 bytes
    EXPECT_FALSE(fileExists(bakPath));
    DEBUGMSG("after\n");
    EXPECT_EQ("after\n", readFile(logPath));
    EXPECT_EQ(1001000u, readFile(bakPath).size());
}

TEST_F(DebugLogTest, BeforeAnyOpenAMessageCreatesOrAppends) {
    // SetUp ran only initLogFile, so the message has to open the log itself.
    EXPECT_EQ(0, DEBUGMSG("created\n"));
    EXPECT_EQ("created\n", readFile(logPath));
    closeLogFile();
    EXPECT_EQ(0, DEBUGMSG("appended\n"));
    EXPECT_EQ("created\nappended\n", readFile(logPath));
}

TEST_F(DebugLogTest, ArgumentTextIsNeverAFormat) {
    // If the finished text were used as a format again, these conversions would be carried out
    // with no arguments behind them, and %n would write to memory.
    DEBUGMSG("%s|%s\n", "100%d", "%s%n%x");
    EXPECT_EQ("100%d|%s%n%x\n", readFile(logPath));
}

TEST_F(DebugLogTest, AMessageLongerThanItsBufferIsCutTo2047Characters) {
    std::string big(5000, 'z');
    // Cutting counts as success: the result is still 0 and the first 2047 of the 5000 characters
    // are kept.
    EXPECT_EQ(0, DEBUGMSG("%s", big.c_str()));
    EXPECT_EQ(std::string(2047, 'z'), readFile(logPath));
}

// TearDown closes once more after this, so a repeated close must be harmless too.
TEST_F(DebugLogTest, CloseWithoutALogDoesNothing) { EXPECT_EQ(0, closeLogFile()); }

TEST_F(DebugLogTest, RestartingTheLogDoesNotLeakStreams) {
    // The count includes the "." and ".." entries and the descriptor of the listing itself. That
    // surplus is the same at each call, so only the difference between two counts means anything.
    auto openDescriptors = [] {
        int n = 0;
        DIR* d = opendir("/proc/self/fd");
        if (d == nullptr) return -1;
        while (readdir(d) != nullptr) ++n;
        closedir(d);
        return n;
    };
    openLogFile();
    DEBUGMSG("run 0\n");
    // Taken while the log is open, so that its one stream is in both counts.
    int before = openDescriptors();
    for (int run = 1; run <= 50; ++run) {
        // A run that failed its start-up leaves the log open; the next run
        // starts it afresh.
        initLogFile();
        openLogFile();
        DEBUGMSG("run %d\n", run);
    }
    // One stream lost per restart would show here as 50 extra descriptors.
    EXPECT_EQ(before, openDescriptors());
    EXPECT_EQ("run 50\n", readFile(logPath));
}

// With the copy on standard output asked for, every message reaches both,
// unchanged and in order; without it standard output gets nothing.
TEST_F(DebugLogTest, TheCopyOnStandardOutputHoldsEveryMessageAsTheFileDoes) {
    openLogFile();
    for (int copy : {0, 1}) {
        SCOPED_TRACE(copy);
        // Starts each pass with an empty file; otherwise the second pass would find the text of
        // the first in it.
        closeLogFile();
        initLogFile();
        openLogFile();
        debugLogToStdout = copy;
        ::testing::internal::CaptureStdout();
        DEBUGMSG("first %d\n", 1);
        DEBUGMSG(" before 9 fopen(%s)", "x");  // a message without its line end
        // Completes the line begun by the call before. The expected text leaves no room for a
        // prefix or a line end added per message.
        DEBUGMSG(" a\n");
        std::string out = ::testing::internal::GetCapturedStdout();
        // The switch is global and would otherwise stay on for the tests that follow.
        debugLogToStdout = 0;
        EXPECT_EQ("first 1\n before 9 fopen(x) a\n", readFile(logPath));
        EXPECT_EQ(copy ? readFile(logPath) : "", out);
    }
}

struct NoLogDirTest : ::testing::Test {
    // With false the log directory is not there at first, which is why the mkdir below can
    // succeed.
    ScratchDir scratch{false};
    void TearDown() override { closeLogFile(); }
};

TEST_F(NoLogDirTest, MessagesAreDroppedUntilTheDirectoryExists) {
    initLogFile();
    openLogFile();
    EXPECT_EQ(nullptr, fLog);
    EXPECT_NE(0, DEBUGMSG("lost\n"));
    EXPECT_EQ(nullptr, fLog);
    ASSERT_EQ(0, mkdir(scratch.log.c_str(), 0755));
    // The failed open is not remembered: this message tries again and succeeds. The lost one was
    // not held back, so the file has "kept" alone.
    EXPECT_EQ(0, DEBUGMSG("kept\n"));
    EXPECT_EQ("kept\n", readFile(scratch.log + "/VorelAgent.log"));
}

// The copy on standard output does not depend on the file: a service whose
// log directory is missing still shows its lines in the journal.
TEST_F(NoLogDirTest, TheCopyOnStandardOutputIsWrittenWithoutALogFile) {
    initLogFile();
    openLogFile();
    debugLogToStdout = 1;
    ::testing::internal::CaptureStdout();
    int rc = DEBUGMSG("no file %s\n", "here");
    std::string out = ::testing::internal::GetCapturedStdout();
    debugLogToStdout = 0;
    // The result speaks for the file only, so it reports failure although the copy was written.
    EXPECT_NE(0, rc);
    EXPECT_EQ("no file here\n", out);
}

}  // namespace
