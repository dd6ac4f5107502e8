// The "LogicalDisk" counters, from a fake df first on PATH (exact figures)
// and from the real df (agreement with statvfs).
#include <gtest/gtest.h>
#include <stdio.h>
#include <string.h>
#include <sys/statvfs.h>

#include <string>

#include "acquisition/LX_DAQ_Subs.h"
#include "base/DEBUGMSG.h"
#include "base/fields.h"
#include "support/links.h"
#include "support/scratch.h"

namespace {

// Each test writes a df capture, asks for one instance and counter through ReadRawData, and then
// checks the return value and what was left in the Link. A result of 1 goes with a new sample and
// a computed upper limit, while 155 goes with no sample, so the Link must still hold the value
// seeded here. The seed is negative, which no share can be, so an untouched sample is easy to tell
// from a computed one. Tests that need a capture create a ScratchDir first and build the FakeDf on
// it.
const double kPrevious = -7.5;

const char kHeader[] = "Filesystem     1K-blocks      Used Available Use% Mounted on\n";
// The size column deliberately differs from used plus available in the first row: 600 / (600 +
// 150) gives 80, whereas 600 / 800 would give 75. The second row gives 100 / (100 + 900) = 10.
const std::string kTwoDisks = std::string(kHeader) +
                              "/dev/hda1            800       600       150  80% /\n"
                              "/dev/hda2           1000       100       900  10% /boot\n";

// GoogleTest builds a new fixture for each test, but the log file is closed at both ends so that
// no open log carries over from one scratch directory to the next.
struct DiskTest : ::testing::Test {
    DiskRun disks{};
    Link link{};
    void SetUp() override {
        closeLogFile();
        link = diskLink("");
        setLinkSample(&link, kPrevious);
    }
    void TearDown() override { closeLogFile(); }
    // Only the return value comes back directly; the sample and limits stay in the shared link.
    // Successive calls reuse that link, so a caller that checks for an unchanged value must seed
    // it again first.
    int read(const char* instance, double upperLimitAbs = 0.0, const char* counter = "PercentFreeSpaceUsed") {
        copyField(link.Descriptor1, instance, sizeof link.Descriptor1);
        copyField(link.Descriptor2, counter, sizeof link.Descriptor2);
        link.UpperLimitAbs = upperLimitAbs;
        return ReadRawData(&disks, &link);
    }
};

struct DiskCase {
    const char* what;
    std::string capture;
    const char* instance;
    double upperLimitAbs;
    int result;
    double value;
    double upperLimitCalc;
};

TEST_F(DiskTest, CaptureRowsGiveTheShareOfWhatIsUsable) {
    const std::string longName(600, 'n');
    // The expected limit is used plus available even where a configured total replaces the
    // divisor: with 960 the share is 600 / 960 = 62.5, yet the limit stays 750. A zero size column
    // gives 100, not 10 / 40 = 25, with the limit still 40. A mount point containing a blank is
    // matched by its first word only.
    const DiskCase cases[] = {
        {"used / (used + available)", kTwoDisks, "/dev/hda1 /", 0, 1, 80.0, 750},
        {"instance in cleaned form", kTwoDisks, "_dev_hda1__", 0, 1, 80.0, 750},
        {"second row", kTwoDisks, "/dev/hda2 /boot", 0, 1, 10.0, 1000},
        {"configured total", kTwoDisks, "/dev/hda1 /", 960, 1, 62.5, 750},
        {"used and available 0", std::string(kHeader) + "none 800 0 0 - /empty\n/dev/x 8 0 0 0% /empty\n",
         "/dev/x /empty", 0, 1, 100.0, 0},
        {"size column 0", std::string(kHeader) + "tmpfs 0 10 30 0% /run\n", "tmpfs /run", 0, 1, 100.0, 40},
        {"name wrapped onto its own line",
         std::string(kHeader) + "/dev/mapper/a-very-long-volume-name\n                     400 100 300  25% /data\n",
         "/dev/mapper/a-very-long-volume-name /data", 0, 1, 25.0, 400},
        {"counts above 2^31", std::string(kHeader) + "/dev/big 6000000000 3000000000 1500000000 67% /big\n",
         "/dev/big /big", 0, 1, 3000000000.0 / 4500000000.0 * 100.0, 4500000000.0},
        {"garbage lines before the row",
         std::string(kHeader) + "df: /proc/x: Permission denied\n--- --- ---\n%%%% 12 abc\n" + kTwoDisks.substr(strlen(kHeader)),
         "/dev/hda2 /boot", 0, 1, 10.0, 1000},
        {"a name over 511 characters before the row",
         std::string(kHeader) + longName + " 10 5 5 50% /long\n" + kTwoDisks.substr(strlen(kHeader)),
         "/dev/hda2 /boot", 0, 1, 10.0, 1000},
        {"mount point with a blank", std::string(kHeader) + "/dev/sdb1 100 30 70 30% /mnt/my disk\n",
         "/dev/sdb1 /mnt/my", 0, 1, 30.0, 100},
        {"no matching row", kTwoDisks, "/dev/hda3 /home", 0, 155, kPrevious, -1},
        {"the _Total instance matches no row", kTwoDisks, "_Total", 0, 155, kPrevious, -1},
        {"header only", kHeader, "/dev/hda1 /", 0, 155, kPrevious, -1},
        {"empty capture", "", "/dev/hda1 /", 0, 155, kPrevious, -1},
        {"header without newline", "Filesystem 1K-blocks", "/dev/hda1 /", 0, 155, kPrevious, -1},
        {"row cut short at end of file", std::string(kHeader) + "/dev/hda1 800 600", "/dev/hda1 /", 0, 155,
         kPrevious, -1},
    };
    ScratchDir scratch;
    FakeDf df(scratch, "");
    for (const DiskCase& c : cases) {
        SCOPED_TRACE(c.what);
        df.set(c.capture);
        // Sample and limit are reset for each case; otherwise a 155 case would be compared with
        // figures left by the previous successful one.
        setLinkSample(&link, kPrevious);
        link.UpperLimitCalc = -1;
        EXPECT_EQ(c.result, read(c.instance, c.upperLimitAbs));
        EXPECT_NEAR(c.value, getLinkSample(&link), 1e-9);
        EXPECT_DOUBLE_EQ(c.upperLimitCalc, link.UpperLimitCalc);
    }
}

// Captures of file systems of several TiB (counts above 2^31 and 2^32) with
// a long device name that df wrapped onto its own line.
TEST_F(DiskTest, LargeFileSystemsFromFixtureCaptures) {
    const std::string dir = std::string(VATIX_FIXTURES) + "/acquisition/df/";
    // Each divisor is used plus available as it must come out of the capture, for example
    // 2147483648 / 3221225472, or two thirds. A count cut to 32 bits would miss these values.
    struct Case { const char* instance; const char* counter; double value; double upperLimitCalc; } cases[] = {
        {"/dev/mapper/vg_storage-lv_archive_volume_with_a_long_name /srv/archive", "PercentFreeSpaceUsed",
         4294967296.0 / 8160437862.0 * 100.0, 8160437862.0},
        {"/dev/sdc1 /data", "PercentFreeSpaceUsed", 2147483648.0 / 3221225472.0 * 100.0, 3221225472.0},
        {"tmpfs /dev/shm", "PercentFreeSpaceUsed", 0.0, 8192000.0},
        {"/dev/mapper/vg_storage-lv_archive_volume_with_a_long_name /srv/archive", "PercentFreeInodesUsed",
         268435.0 / 536870912.0 * 100.0, 536870912.0},
        {"/dev/sdc1 /data", "PercentFreeInodesUsed", 3000000000.0 / 4294967296.0 * 100.0, 4294967296.0},
    };
    ScratchDir scratch;
    FakeDf df(scratch, readFile(dir + "large.txt"), readFile(dir + "large-inodes.txt"));
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.instance) + " " + c.counter);
        // A failed read ends the test here, since the checks below would otherwise look at the
        // previous case's link.
        ASSERT_EQ(1, read(c.instance, 0, c.counter));
        EXPECT_NEAR(c.value, getLinkSample(&link), 1e-9);
        EXPECT_DOUBLE_EQ(c.upperLimitCalc, link.UpperLimitCalc);
        // the figures behind the share: bytes of the 1K blocks, or inodes
        bool inodes = strcmp(c.counter, "PercentFreeInodesUsed") == 0;
        EXPECT_EQ(1, link.RawKnown);
        EXPECT_STREQ(inodes ? "inodes" : "bytes", link.RawUnit);
        // Block counts are scaled by 1024, so 3221225472 blocks become 3298534883328 bytes; inode
        // counts are taken as they are.
        EXPECT_DOUBLE_EQ(c.upperLimitCalc * (inodes ? 1 : 1024), link.RawLimit);
        // The ratio must equal the share, which fails if only one of the two raw figures is
        // scaled.
        EXPECT_NEAR(c.value, link.RawValue / link.RawLimit * 100.0, 1e-9);
    }
}

TEST_F(DiskTest, InodeCounterReadsTheInodeCapture) {
    ScratchDir scratch;
    FakeDf df(scratch, kTwoDisks,
              std::string("Filesystem Inodes IUsed IFree IUse% Mounted on\n") + "/dev/hda1 1000 250 750 25% /\n");
    // The same instance would give 80 from the block capture, so 25 = 250 / (250 + 750) proves
    // that the inode figures were used.
    EXPECT_EQ(1, read("/dev/hda1 /", 0, "PercentFreeInodesUsed"));
    EXPECT_DOUBLE_EQ(25.0, getLinkSample(&link));
    EXPECT_DOUBLE_EQ(1000.0, link.UpperLimitCalc);
    EXPECT_EQ(" before 9 fopen(../tempdata/VorelDisks.txt)\n after  9 fopen(../tempdata/VorelDisks.txt)\n",
              readFile(scratch.log + "/VorelAgent.log"));
}

TEST_F(DiskTest, OtherCounterRunsNoDf) {
    ScratchDir scratch;
    FakeDf df(scratch, kTwoDisks);
    EXPECT_EQ(155, read("/dev/hda1 /", 0, "PercentDiskTime"));
    // The absent capture file shows that the counter was rejected before any capture was written.
    EXPECT_FALSE(fileExists(scratch.tempdata + "/VorelDisks.txt"));
    EXPECT_DOUBLE_EQ(kPrevious, getLinkSample(&link));
}

TEST_F(DiskTest, MissingCaptureDirectoryGivesNoSample) {
    // The false argument leaves out the tempdata directory, so opening the capture fails.
    ScratchDir scratch(true, false);
    FakeDf df(scratch, kTwoDisks);
    EXPECT_EQ(155, read("/dev/hda1 /"));
    EXPECT_DOUBLE_EQ(kPrevious, getLinkSample(&link));
    EXPECT_EQ("df capture \"df\" for /dev/hda1 /: cannot open ../tempdata/VorelDisks.txt (No such file or "
              "directory); no capture until it opens\n"
              " before 9 fopen(../tempdata/VorelDisks.txt)\n after  9 fopen(../tempdata/VorelDisks.txt)\n",
              readFile(scratch.log + "/VorelAgent.log"));
}

// The real df: the share of "/" agrees with statvfs within a percent.
TEST_F(DiskTest, RealRootFileSystemAgreesWithStatvfs) {
    ScratchDir scratch;
    // No FakeDf exists in this test, so the shell finds the system's df.
    ASSERT_EQ(0, system("df > ../tempdata/real.txt"));
    FILE* f = fopen("../tempdata/real.txt", "r");
    ASSERT_NE(nullptr, f);
    char line[4096], name[512] = "", mount[512], found[512] = "";
    ASSERT_NE(nullptr, fgets(line, sizeof line, f));
    while (fgets(line, sizeof line, f) != nullptr) {
        long long a, b, c;
        char pct[64];
        // All six fields must convert, and the mount point must equal "/" exactly, so a row for
        // /boot is passed over.
        if (sscanf(line, "%511s %lld %lld %lld %63s %511s", name, &a, &b, &c, pct, mount) == 6 &&
            strcmp(mount, "/") == 0) {
            snprintf(found, sizeof found, "%s /", name);
            break;
        }
    }
    fclose(f);
    ASSERT_STRNE("", found) << "no row for / in the real df output";

    struct statvfs vfs;
    ASSERT_EQ(0, statvfs("/", &vfs));
    // f_bavail leaves out blocks reserved for privileged users, as df's available column does, so
    // the divisor is used + avail and not f_blocks.
    double used = (double)(vfs.f_blocks - vfs.f_bfree), avail = (double)vfs.f_bavail;
    ASSERT_EQ(1, read(found));
    // The tolerance is one percentage point because the file system can change between the two
    // readings.
    EXPECT_NEAR(used / (used + avail) * 100.0, getLinkSample(&link), 1.0);

    // Some file systems report no inode totals; the share would then divide zero by zero.
    if (vfs.f_files > 0) {
        double iused = (double)(vfs.f_files - vfs.f_ffree), iavail = (double)vfs.f_favail;
        ASSERT_EQ(1, read(found, 0, "PercentFreeInodesUsed"));
        EXPECT_NEAR(iused / (iused + iavail) * 100.0, getLinkSample(&link), 1.0);
    }
}

}  // namespace
