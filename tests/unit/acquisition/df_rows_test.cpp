// The one reading of a df row: the pure parser on strings, and discovery,
// sampling and the mount check seeing the same disks in a capture of
// awkward rows.
#include <gtest/gtest.h>
#include <sched.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <sstream>
#include <string>
#include <vector>

#include "acquisition/LX_DAQ_Subs.h"
#include "acquisition/dfRows.h"
#include "base/fields.h"
#include "base/procfs.h"
#include "base/DEBUGMSG.h"
#include "support/links.h"
#include "support/scratch.h"

namespace {

// One parsed row as text: "identity | size used available | percentage".
std::string describe(const DfRow& row) {
    char identity[1024];
    dfRowIdentity(&row, identity, sizeof identity);
    std::string figures = row.figuresKnown ? std::to_string(row.size) + " " + std::to_string(row.used) + " " +
                                                 std::to_string(row.available)
                                           : "-";
    return std::string(identity) + " | " + figures + " | " + (row.percentageKnown ? "%" : "-");
}

std::vector<std::string> rowsOf(const std::string& capture) {
    std::vector<std::string> rows;
    size_t offset = 0;
    if (!dfSkipHeader(capture.c_str(), capture.size(), &offset)) return {"(no header)"};
    DfRow row;
    while (dfNextRow(capture.c_str(), capture.size(), &offset, &row)) rows.push_back(describe(row));
    EXPECT_EQ(capture.size(), offset);
    return rows;
}

const std::string kHeader = "Filesystem     1K-blocks    Used Available Use% Mounted on\n";

TEST(DfRows, ReadsEveryKindOfRow) {
    const std::string longName(600, 'n');
    struct Case {
        const char* what;
        std::string rows;
        std::vector<std::string> expected;
    } cases[] = {
        {"plain rows", "/dev/hda1 800 600 150 80% /\n/dev/hda2 1000 100 900 10% /boot\n",
         {"/dev/hda1 / | 800 600 150 | %", "/dev/hda2 /boot | 1000 100 900 | %"}},
        {"percentage \"-\"", "none 0 0 0 - /zero\n", {"none /zero | 0 0 0 | -"}},
        {"figures \"-\" (inodes of a file system that has no count)", "/dev/sdc1 - - - - /usb\n",
         {"/dev/sdc1 /usb | - | -"}},
        {"mount point with blanks, up to the first", "/dev/sdb1 100 30 70 30% /mnt/my disk\n",
         {"/dev/sdb1 /mnt/my | 100 30 70 | %"}},
        {"name wrapped onto its own line",
         "/dev/mapper/a-very-long-volume-name\n                     400 100 300  25% /data\n/dev/hda1 8 6 2 75% /\n",
         {"/dev/mapper/a-very-long-volume-name /data | 400 100 300 | %", "/dev/hda1 / | 8 6 2 | %"}},
        {"a word alone before a row keeps the row", "orphan\n/dev/hda1 8 6 2 75% /\n", {"/dev/hda1 / | 8 6 2 | %"}},
        {"messages and blank lines", "df: /x: Permission denied\n\n--- --- ---\n%%%% 12 abc\n/dev/hda1 8 6 2 75% /\n",
         {"/dev/hda1 / | 8 6 2 | %"}},
        {"tabs and a carriage return", "/dev/hda1\t8\t6\t2\t75%\t/\r\n", {"/dev/hda1 / | 8 6 2 | %"}},
        {"last row without a line break", "/dev/hda1 8 6 2 75% /", {"/dev/hda1 / | 8 6 2 | %"}},
        {"row cut short", "/dev/hda1 800 600", {}},
        {"wrapped name at the end", "/dev/mapper/x\n", {}},
        {"wrapped row cut short", "/dev/mapper/x\n 400 100\n/dev/hda1 8 6 2 75% /\n", {"/dev/hda1 / | 8 6 2 | %"}},
        {"counts above 2^31 and beyond 64 bits",
         "/dev/big 6000000000 3000000000 1500000000 67% /big\n/dev/huge 99999999999999999999999 1 1 1% /huge\n",
         {"/dev/big /big | 6000000000 3000000000 1500000000 | %",
          "/dev/huge /huge | 9223372036854775807 1 1 | %"}},
        {"a name over 511 characters", longName + " 10 5 5 50% /long\n", {longName + " /long | 10 5 5 | %"}},
        {"a number where the name stands is a name", "123 1 1 0 100% /n\n", {"123 /n | 1 1 0 | %"}},
        {"a row after a word alone is no continuation", "orphan\n123 1 1 0 100% /n\n", {"123 /n | 1 1 0 | %"}},
        {"no rows", "", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(c.expected, rowsOf(kHeader + c.rows));
    }
    EXPECT_EQ((std::vector<std::string>{"(no header)"}), rowsOf("Filesystem 1K-blocks"));
}

TEST(DfRows, IdentityIsCutToItsBufferButReportsItsWholeLength) {
    const std::string capture = kHeader + "/dev/hda2 1000 100 900 10% /boot\n";
    size_t offset = 0;
    DfRow row;
    ASSERT_TRUE(dfSkipHeader(capture.c_str(), capture.size(), &offset));
    ASSERT_TRUE(dfNextRow(capture.c_str(), capture.size(), &offset, &row));
    char out[8] = "xxxxxxx";
    EXPECT_EQ(15u, dfRowIdentity(&row, out, sizeof out));
    EXPECT_STREQ("/dev/hd", out);
    EXPECT_EQ(15u, dfRowIdentity(&row, nullptr, 0));
}

TEST(DiskIdentityMountPoint, IsTheSecondWord) {
    struct Case { const char* identity; int result; const char* mount; } cases[] = {
        {"/dev/hda2 /boot", 1, "/boot"},
        {"none /zero", 1, "/zero"},
        {"/dev/sdb1 /mnt/my", 1, "/mnt/my"},
        {"  /dev/hda1\t/  ", 1, "/"},
        {"_dev_hda2__boot", 0, ""},
        {"/dev/hda2\n/boot", 0, ""},  // a line break is part of a word: one word, no mount point
        {"_Total", 0, ""},
        {"", 0, ""},
        {nullptr, 0, ""},
    };
    for (const Case& c : cases) {
        char out[64] = "garbage";
        EXPECT_EQ(c.result, diskIdentityMountPoint(c.identity, out, sizeof out)) << (c.identity ? c.identity : "null");
        EXPECT_STREQ(c.mount, out);
    }
    char small[4];
    EXPECT_EQ(1, diskIdentityMountPoint("d /mnt/x", small, sizeof small));
    EXPECT_STREQ("/mn", small);
}

// Every disk that discovery finds in a capture of awkward rows is found
// again by sampling under the same identity (in both of its forms) and is
// present for the mount check; the one whose identity is too long for an
// instance name is not discovered, and said so once in the log.
TEST(DfRowsAgree, DiscoverySamplingAndMountCheckSeeTheSameDisks) {
    DiskRun disks{};
    const std::string dir = std::string(VATIX_FIXTURES) + "/acquisition/df/";
    ScratchDir scratch;
    FakeDf df(scratch, readFile(dir + "awkward.txt"), readFile(dir + "awkward-inodes.txt"));
    ASSERT_TRUE(writeFile(scratch.root + "/mounts", readFile(dir + "awkward-mounts.txt")));
    setProcRootForTesting(scratch.root.c_str());
    closeLogFile();
    forgetUntrackableDisks(&disks);

    int n = GetNumberOfdisks(&disks);
    ASSERT_EQ(8, n);  // six rows, two of them wrapped onto two lines
    std::vector<char> entries((size_t)n * DISK_ENTRY_SIZE, '\0');
    ASSERT_EQ(n, Retrievedisks(&disks, n, entries.data()));
    std::vector<std::string> found;
    for (int i = 0; i < n; ++i) found.push_back(entries.data() + (size_t)i * DISK_ENTRY_SIZE);
    const std::string wrapped = "/dev/mapper/vg0-a_logical_volume_with_a_name_long_enough_to_wrap /srv";
    EXPECT_EQ((std::vector<std::string>{"none /zero", "/dev/sdb1 /mnt/my", wrapped, "/dev/sda2 /btr", "/dev/sdc1 /usb",
                                        "/dev/sdc1 /usb", "/dev/sdc1 /usb", "/dev/sdc1 /usb"}),
              found);

    struct Case { std::string identity; int space; double spaceValue; int inodes; double inodeValue; } cases[] = {
        {"none /zero", 155, 0, 155, 0},  // df shows no share: no sample
        {"/dev/sdb1 /mnt/my", 1, 30.0, 1, 10.0},
        {wrapped, 1, 20.0, 1, 10.0},
        {"/dev/sda2 /btr", 1, 50.0, 155, 0},
        {"/dev/sdc1 /usb", 1, 25.0, 155, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.identity);
        EXPECT_EQ(1, driveExists(c.identity.c_str()));
        Link link = diskLink(c.identity.c_str());
        for (int inodes = 0; inodes < 2; ++inodes) {
            copyField(link.Descriptor2, inodes ? "PercentFreeInodesUsed" : "PercentFreeSpaceUsed",
                      sizeof link.Descriptor2);
            setLinkSample(&link, -7.5);
            int expected = inodes ? c.inodes : c.space;
            EXPECT_EQ(expected, ReadRawData(&disks, &link)) << link.Descriptor2;
            if (expected == 1) EXPECT_DOUBLE_EQ(inodes ? c.inodeValue : c.spaceValue, getLinkSample(&link));
            else EXPECT_DOUBLE_EQ(-7.5, getLinkSample(&link));
        }
    }

    // Once per run in the log, however often the disks are enumerated.
    ASSERT_EQ(n, Retrievedisks(&disks, n, entries.data()));
    std::string log = readFile(scratch.log + "/VorelAgent.log");
    const std::string line = "Retrievedisks: the disk /dev/disk/by-id/";
    size_t first = log.find(line);
    ASSERT_NE(std::string::npos, first) << log;
    EXPECT_NE(std::string::npos, log.find(" /mnt/long is not monitored: its identity has 131 characters, more than "
                                          "the 127 an instance name holds\n"));
    EXPECT_EQ(std::string::npos, log.find(line, first + 1)) << log;
    forgetUntrackableDisks(&disks);
    ASSERT_EQ(n, Retrievedisks(&disks, n, entries.data()));
    EXPECT_NE(std::string::npos, readFile(scratch.log + "/VorelAgent.log").find(line, first + 1));

    setProcRootForTesting(nullptr);
    closeLogFile();
}

// The real df and the real mount table, on file systems mounted in a mount
// namespace of the test's own at mount points holding ")", a newline, a tab,
// a blank, a trailing backslash and U+2028: every one is discovered, is
// present for the mount check and yields a sample. Needs root (skipped
// elsewhere); the mounts go away with the child that made them.
TEST(DfRowsAgree, RealDfAndMountTableAgreeOnOddMountPoints) {
    DiskRun disks{};
    ScratchDir scratch;
    const std::string base = scratch.root + "/m/";
    const std::vector<std::string> names = {"usb(old)", "nl\nx", "t\tab", "a)b c", "end\\", "ls\xe2\x80\xa8x"};
    const std::string results = scratch.root + "/results";
    closeLogFile();
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        if (unshare(CLONE_NEWNS) != 0 || mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) _exit(77);
        mkdir(base.c_str(), 0755);
        for (const std::string& name : names) {
            std::string point = base + name;
            if (mkdir(point.c_str(), 0755) != 0 || mount("vatix-odd", point.c_str(), "tmpfs", 0, "size=64k") != 0)
                _exit(77);
        }
        std::ostringstream out;
        int n = GetNumberOfdisks(&disks);
        std::vector<char> entries((size_t)(n > 0 ? n : 1) * DISK_ENTRY_SIZE, '\0');
        if (n > 0 && Retrievedisks(&disks, n, entries.data()) == n) {
            std::vector<std::string> seen;
            for (int i = 0; i < n; ++i) {
                std::string identity = entries.data() + (size_t)i * DISK_ENTRY_SIZE;
                if (identity.compare(0, 10 + base.size(), "vatix-odd " + base) != 0) continue;
                bool again = false;
                for (const std::string& s : seen) again = again || s == identity;
                if (again) continue;
                seen.push_back(identity);
                Link link = diskLink(identity.c_str());
                int read = ReadRawData(&disks, &link);
                out << identity.substr(10 + base.size()) << "|" << driveExists(identity.c_str()) << "|" << read << "|"
                    << (read == 1 ? getLinkSample(&link) : -1.0) << "\n";
            }
        }
        _exit(writeFile(results, out.str()) ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(child, waitpid(child, &status, 0));
    ASSERT_TRUE(WIFEXITED(status));
    if (WEXITSTATUS(status) == 77) GTEST_SKIP() << "no mount namespace or tmpfs can be made here (it needs root)";
    ASSERT_EQ(0, WEXITSTATUS(status));
    // df prints a control character as "?"; U+2028 as U+FFFD in a UTF-8
    // locale, as it is in the C locale. The mount point ends at its blank.
    std::vector<std::string> lines;
    std::istringstream in(readFile(results));
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    std::sort(lines.begin(), lines.end());
    for (std::string& line : lines) {
        size_t wide = line.find("\xef\xbf\xbd");
        if (wide != std::string::npos) line.replace(wide, 3, "\xe2\x80\xa8");
    }
    EXPECT_EQ((std::vector<std::string>{"a)b|1|1|0", "end\\|1|1|0", "ls\xe2\x80\xa8x|1|1|0", "nl?x|1|1|0",
                                        "t?ab|1|1|0", "usb(old)|1|1|0"}),
              lines);
}

}  // namespace
