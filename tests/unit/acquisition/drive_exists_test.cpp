// Presence of a file system in the mount table, from a fixture /proc tree and
// from the real /proc/mounts.
#include <gtest/gtest.h>

#include <string>

#include "acquisition/LX_DAQ_Subs.h"
#include "base/procfs.h"
#include "support/scratch.h"

namespace {

const std::string kFixtureProc = std::string(VATIX_FIXTURES) + "/acquisition/proc";

struct DriveExistsTest : ::testing::Test {
    void TearDown() override { setProcRootForTesting(nullptr); }
};

TEST_F(DriveExistsTest, ComparesTheMountPointOfTheInstance) {
    struct Case { const char* instance; int expected; } cases[] = {
        {"/dev/hda2 /boot", 1},
        {"/dev/hda9 /boot", 1},        // another device on the same point counts as present
        {"/dev/hda1 /", 1},
        {"/dev/hda3 /home", 0},
        {"/dev/hda2 /bo", 0},          // no partial match
        {"/dev/sdb1 /mnt/my", 1},      // the mount table's "/mnt/my\040disk"
        {"/dev/sdb1 /mnt", 0},
        {"_dev_hda2__boot", 1},        // cleaned form: no second word, cannot decide
        {"", 1},
        {"_Total", 1},
    };
    setProcRootForTesting(kFixtureProc.c_str());
    for (const Case& c : cases) EXPECT_EQ(c.expected, driveExists(c.instance)) << c.instance;
}

TEST_F(DriveExistsTest, UndecidableWithoutAMountTable) {
    ScratchDir scratch;
    setProcRootForTesting(scratch.root.c_str());
    EXPECT_EQ(1, driveExists("/dev/hda3 /home"));
    EXPECT_EQ(1, driveExists("_Total"));
}

TEST_F(DriveExistsTest, MountThatDisappearsAndReturns) {
    ScratchDir scratch;
    const std::string withBoot = "/dev/hda1 / ext4 rw 0 0\n/dev/hda2 /boot ext2 rw 0 0\n";
    setProcRootForTesting(scratch.root.c_str());
    ASSERT_TRUE(writeFile(scratch.root + "/mounts", withBoot));
    EXPECT_EQ(1, driveExists("/dev/hda2 /boot"));
    ASSERT_TRUE(writeFile(scratch.root + "/mounts", "/dev/hda1 / ext4 rw 0 0\n"));
    EXPECT_EQ(0, driveExists("/dev/hda2 /boot"));
    ASSERT_TRUE(writeFile(scratch.root + "/mounts", withBoot));
    EXPECT_EQ(1, driveExists("/dev/hda2 /boot"));
}

TEST_F(DriveExistsTest, OverlongAndMalformedLinesDoNotHideLaterMounts) {
    ScratchDir scratch;
    std::string options(20000, 'o');
    // The second chunk of this line reads like a line of its own: "ooooooo /hidden x 0 0".
    std::string table = "overlay / overlay " + std::string(8180, 'o') + " /hidden x 0 0\n" +
                        "overlay /o overlay rw,lowerdir=" + options + " 0 0\n" +
                        "garbage\n\n" +
                        std::string(3000, 'd') + " " + std::string(9000, 'm') + " x y 0 0\n" +
                        "/dev/hda5 /home ext4 rw 0 0\n";
    ASSERT_TRUE(writeFile(scratch.root + "/mounts", table));
    setProcRootForTesting(scratch.root.c_str());
    EXPECT_EQ(1, driveExists("/dev/hda5 /home"));
    EXPECT_EQ(0, driveExists("/dev/hda6 /srv"));
    // The tail of the overlong option field is not taken for a mount point.
    EXPECT_EQ(0, driveExists("x /hidden"));
}

TEST_F(DriveExistsTest, RealMountTable) {
    EXPECT_EQ(1, driveExists("rootfs /"));
    EXPECT_EQ(1, driveExists("proc /proc"));
    EXPECT_EQ(0, driveExists("/dev/none /no/such/mount/point"));
}

}  // namespace
