/*
 * Tests the two steps that turn the output of df into disk identities of the form "name
 * mountpoint". GetNumberOfdisks comes first and gives the size of the buffer; Retrievedisks then
 * fills that many entries of DISK_ENTRY_SIZE bytes. Most tests put a FakeDf with fixed output in
 * front of these steps, while the last one runs the real df and compares the result with its own
 * reading of the rows and with /proc/mounts. The tests share one DiskRun, and the log is closed
 * between them because each works in its own scratch directory.
 */
#include <gtest/gtest.h>
#include <stdio.h>
#include <string.h>

#include <fstream>
#include <iterator>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "acquisition/LX_DAQ_Subs.h"
#include "base/DEBUGMSG.h"
#include "support/mounts.h"
#include "support/scratch.h"

namespace {

// It ends with a line break, so that rows can be appended directly.
const char kDfHeader[] = "Filesystem     1K-blocks    Used Available Use% Mounted on\n";

// The disk readers' state of the run these tests stand for.
DiskRun disks;

// Runs both enumeration steps as the discovery does and returns the entries.
std::vector<std::string> enumerate(int* count, int* filled) {
    *count = GetNumberOfdisks(&disks);
    *filled = 0;
    std::vector<std::string> result;
    // Neither a failed count of -1 nor a count of 0 leaves anything to retrieve, so filled stays
    // 0.
    if (*count <= 0) return result;
    // The entries lie one after another in one flat buffer, entry i starting at i *
    // DISK_ENTRY_SIZE.
    std::vector<char> entries((size_t)*count * DISK_ENTRY_SIZE, '\0');
    *filled = Retrievedisks(&disks, *count, entries.data());
    for (int i = 0; i < *count; ++i) {
        const char* e = entries.data() + (size_t)i * DISK_ENTRY_SIZE;
        EXPECT_EQ('\0', e[DISK_ENTRY_SIZE - 1]) << "entry " << i << " is not terminated";
        // The length is bounded, so an entry without a terminator is reported above and not read
        // past its end.
        result.emplace_back(e, strnlen(e, DISK_ENTRY_SIZE));
    }
    return result;
}

struct DiskEnumerationTest : ::testing::Test {
    void SetUp() override { closeLogFile(); }
    void TearDown() override { closeLogFile(); }
};

TEST_F(DiskEnumerationTest, FakeCapturesGiveDiskIdentities) {
    const std::string longName(600, 'n');
    // The count is the number of lines after the header, not of rows, so it can be too high. A
    // wrapped row takes two lines: three lines hold two disks, and the spare entry repeats the
    // last identity. In the length case, 1 + 123 characters plus " /m" make 127 and are kept; one
    // more makes 128 and is left out.
    struct Case {
        const char* name;
        std::string output;
        int count;
        int filled;
        std::vector<std::string> entries;
    } cases[] = {
        {"plain rows",
         std::string(kDfHeader) + "/dev/hda1            800     600       150  80% /\n" +
             "/dev/hda2           1000     100       900  10% /boot\n",
         2, 2, {"/dev/hda1 /", "/dev/hda2 /boot"}},
        {"wrapped row",
         std::string(kDfHeader) + "/dev/mapper/a-very-long-volume-group-name\n" +
             "                    5000    1000      4000  20% /srv\n" + "/dev/hda1 800 600 150 80% /\n",
         3, 3, {"/dev/mapper/a-very-long-volume-group-name /srv", "/dev/hda1 /", "/dev/hda1 /"}},
        {"last row without line break", std::string(kDfHeader) + "/dev/hda1 800 600 150 80% /", 1, 1,
         {"/dev/hda1 /"}},
        {"line that is no row", std::string(kDfHeader) + "df: /x: Permission denied\n/dev/hda1 800 600 150 80% /\n",
         2, 2, {"/dev/hda1 /", "/dev/hda1 /"}},
        {"an identity too long to track is left out", std::string(kDfHeader) + longName + " 1 1 0 100% /m\n" +
             "/dev/hda1 800 600 150 80% /\n", 2, 2, {"/dev/hda1 /", "/dev/hda1 /"}},
        {"127 characters are kept, 128 are not",
         std::string(kDfHeader) + "/" + std::string(123, 'a') + " 1 1 0 100% /m\n" + "/" + std::string(124, 'b') +
             " 1 1 0 100% /m\n",
         2, 2, {"/" + std::string(123, 'a') + " /m", "/" + std::string(123, 'a') + " /m"}},
        {"no identity short enough to track", std::string(kDfHeader) + longName + " 1 1 0 100% /m\n", 1, 0, {""}},
        {"header only", kDfHeader, 0, 0, {}},
        {"empty capture", "", -1, 0, {}},
    };
    for (const Case& c : cases) {
        ScratchDir scratch;
        FakeDf df(scratch, c.output);
        int count = 0, filled = 0;
        std::vector<std::string> entries = enumerate(&count, &filled);
        EXPECT_EQ(c.count, count) << c.name;
        EXPECT_EQ(c.filled, filled) << c.name;
        EXPECT_EQ(c.entries, entries) << c.name;
        // The log has to be closed before the scratch directory of this case ends with the loop
        // body.
        closeLogFile();
    }
}

TEST_F(DiskEnumerationTest, CaptureWithoutRowsIsAFailure) {
    ScratchDir scratch;
    // No output here holds a row, and that gives -1. Rows that are all too long to track gave 0
    // above, so the two cases can be told apart.
    for (const char* output : {kDfHeader, "", "no line break in the header"}) {
        FakeDf df(scratch, output);
        std::vector<char> entries(2 * DISK_ENTRY_SIZE, '\0');
        EXPECT_EQ(-1, Retrievedisks(&disks, 2, entries.data())) << output;
        // A failed call leaves the caller's buffer empty.
        EXPECT_EQ('\0', entries[0]);
    }
}

TEST_F(DiskEnumerationTest, MissingCaptureDirectoryIsAFailure) {
    ScratchDir scratch(true, false);
    // The output holds a good row, so only the missing directory can cause the failure.
    FakeDf df(scratch, std::string(kDfHeader) + "/dev/hda1 800 600 150 80% /\n");
    std::vector<char> entries(DISK_ENTRY_SIZE, '\0');
    EXPECT_EQ(-1, GetNumberOfdisks(&disks));
    EXPECT_EQ(-1, Retrievedisks(&disks, 1, entries.data()));
    std::string log = readFile(scratch.log + "/VorelAgent.log");
    // The text ends at "retval=", so the value printed behind it is not tested.
    EXPECT_NE(std::string::npos, log.find(" before 10 fopen(../tempdata/VorelDisks.txt) retval="));
    EXPECT_NE(std::string::npos, log.find(" after  10 fopen(../tempdata/VorelDisks.txt)\n"));
    EXPECT_NE(std::string::npos, log.find(" before 11 fopen(../tempdata/VorelDisks.txt)\n"
                                          " after  11 fopen(../tempdata/VorelDisks.txt)\n"));
}

// The real df on this machine: every file system it prints is found as
// "name mountpoint", and every mount point is one of /proc/mounts. The
// machine's mounts with odd names (blanks, brackets, newlines) are left out
// in a private mount namespace: this compares df with the table, and
// whitespace-split words cannot tell such names apart.
TEST_F(DiskEnumerationTest, RealDfFindsTheMountedFileSystems) {
    // This has to come before df is started, because a child process inherits the mount namespace
    // of its parent.
    std::string why = usePlainMountTable();
    if (!why.empty()) GTEST_SKIP() << why;
    ScratchDir scratch;
    FILE* pipe = popen("df", "r");
    ASSERT_NE(nullptr, pipe);
    std::string output;
    char chunk[4096];
    size_t got;
    while ((got = fread(chunk, 1, sizeof chunk, pipe)) > 0) output.append(chunk, got);
    pclose(pipe);

    // Every row: a name, then numbers and a percentage, then the mount point
    // (the name may stand alone on its line).
    std::set<std::string> expected;
    std::istringstream lines(output);
    std::string line, pendingName;
    std::getline(lines, line);  // header
    while (std::getline(lines, line)) {
        std::istringstream words(line);
        std::vector<std::string> w;
        for (std::string s; words >> s;) w.push_back(s);
        // A name alone on its line belongs to the next line, which then has five words instead of
        // six.
        if (w.size() == 1) {
            pendingName = w[0];
        } else if (w.size() >= 6) {
            // "/dev/hda1 800 600 150 80% /" splits into six words, of which the first and the
            // sixth give "/dev/hda1 /".
            expected.insert(w[0] + " " + w[5]);
        } else if (w.size() == 5 && !pendingName.empty()) {
            expected.insert(pendingName + " " + w[4]);
            pendingName.clear();
        }
    }
    // Identities too long for an instance name are not monitored.
    for (auto it = expected.begin(); it != expected.end();)
        it = it->size() > 127 ? expected.erase(it) : std::next(it);
    ASSERT_FALSE(expected.empty()) << output;

    std::set<std::string> mountPoints;
    std::ifstream mounts("/proc/mounts");
    // The first two words of a line are the device and the mount point; the rest is read and
    // dropped.
    for (std::string dev, mp, rest; mounts >> dev >> mp && std::getline(mounts, rest);) mountPoints.insert(mp);

    int count = 0, filled = 0;
    std::vector<std::string> entries = enumerate(&count, &filled);
    ASSERT_GT(count, 0);
    EXPECT_EQ(count, filled);
    // Sets are compared because wrapped rows can make the last identity appear more than once.
    EXPECT_EQ(expected, std::set<std::string>(entries.begin(), entries.end()));
    for (const std::string& e : entries) {
        // The mount point begins after the first blank, which is clear only because names with
        // blanks were left out.
        std::string mp = e.substr(e.find(' ') + 1);
        EXPECT_EQ(1u, mountPoints.count(mp)) << e;
    }
    EXPECT_TRUE(fileExists(scratch.tempdata + "/VorelDisks.txt"));
}

}  // namespace
