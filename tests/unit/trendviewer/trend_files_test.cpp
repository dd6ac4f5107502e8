// Deletion of trend files and culprit reports in a scratch data directory.
#include <gtest/gtest.h>
#include <dirent.h>
#include <fcntl.h>
#include <pthread.h>
#include <string.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "base/DEBUGMSG.h"
#include "bridge/javaThreadSync.h"
#include "support/links.h"
#include "support/scratch.h"
#include "trendviewer/trendFiles.h"
#include "trendviewer/trendViewer.h"

namespace {

// The members depend on their order: clasp points into the characters of home, and link points to
// clasp. Keep home declared before them, and do not change its length in a test, since that could
// move the characters and leave clasp with a stale pointer.
struct TrendFilesTest : ::testing::Test {
    ScratchDir scratch;
    std::string home = scratch.data;
    Clasp clasp = claspWithHome(&home[0]);
    Link link = makeLink(2, {}, 0, &clasp);
    void SetUp() override { closeLogFile(); }
    void TearDown() override { closeLogFile(); }
    // The directory is put straight in front of each name, so a given dir must end in "/".
    void touch(const std::vector<std::string>& names, const std::string& dir = "") {
        for (const std::string& n : names) ASSERT_TRUE(writeFile((dir.empty() ? home : dir) + n, "x")) << n;
    }
    std::string log() { return readFile(scratch.log + "/VorelAgent.log"); }
};

// The ending alone does not decide: AutoConfig.ini and .hidden.ini stay although they end in
// ".ini" like yBM.ini, and res.txt.new stays although yBM.ini.new goes.
TEST_F(TrendFilesTest, DeletesTrendFilesAndReportsButNotOthersOrHiddenOnes) {
    // The ".new" files are what a run killed while it wrote trend files leaves.
    touch({"x.cul", "yBM.ini", "yBMPRD.gnp", "yBMSMP.gnp", "notes.txt", ".hidden.ini", "archive.dat", "a.ini.bak",
           "AutoConfig.ini", "yBM.ini.new", "yBMPRD.gnp.new", "yBMSMP.gnp.new", "res.txt.new"});
    // A subdirectory stays even with a name ending in ".gnp", and the deletion does not descend
    // into it.
    ASSERT_EQ(0, mkdir((home + "sub.gnp").c_str(), 0755));
    touch({"inner.ini"}, home + "sub.gnp/");
    EXPECT_EQ(1, deleteTrendFiles(&clasp));
    EXPECT_EQ((std::vector<std::string>{".hidden.ini", "AutoConfig.ini", "a.ini.bak", "archive.dat", "notes.txt",
                                        "res.txt.new", "sub.gnp"}),
              listing(home));
    EXPECT_EQ((std::vector<std::string>{"inner.ini"}), listing(home + "sub.gnp"));
    EXPECT_EQ("", log());
}

TEST_F(TrendFilesTest, NothingToDeleteIsSuccess) {
    EXPECT_EQ(1, deleteTrendFiles(&clasp));  // empty directory
    std::string missing = scratch.root + "/no-such-dir/";
    // A missing directory counts as nothing to delete, so the result is 1 as for an empty one, for
    // the whole deletion and for a single resource, which finds the directory through its Link's
    // Clasp.
    clasp.DataHomeDirectory = &missing[0];
    EXPECT_EQ(1, deleteTrendFiles(&clasp));
    EXPECT_EQ(1, deleteResourceTrendFiles(&link));
    EXPECT_EQ("", log());

    setContinueExecuting(0);
    deleteTrendFilesSynchronized(&clasp);
    EXPECT_EQ("deleteTrendFilesSynchronized() deleteTrendFiles returned 1 = 0x00000001\n", log());
}

TEST_F(TrendFilesTest, DeletesOneResourcesFilesByItsPrefix) {
    touch({"Disk_dev_hda1BM.ini", "Disk_dev_hda1BMPRD.gnp", "Disk_dev_hda1BMSMP.gnp", "DiskBM.ini",
           "Disk_dev_hda2BM.ini", "Disk.cul", "OtherDisk_dev_hda1BM.ini"});
    strcpy(link.NameIs, "Disk");
    strcpy(link.Descriptor1, "/dev/hda1");
    EXPECT_EQ(1, deleteResourceTrendFiles(&link));
    EXPECT_EQ((std::vector<std::string>{"Disk.cul", "DiskBM.ini", "Disk_dev_hda2BM.ini", "OtherDisk_dev_hda1BM.ini"}),
              listing(home));
}

TEST_F(TrendFilesTest, NameCharactersMatchOnlyThemselves) {
    struct Case { const char* name; const char* instance; std::vector<std::string> left; } cases[] = {
        {"a;b'c$d*", "", {"a;b'c$dxBM.ini", "aBM.ini", "pwned", "zBM.ini"}},
        {"*", "", {"a;b'c$dxBM.ini", "aBM.ini", "pwned", "zBM.ini"}},
        {"?", "", {"a;b'c$dxBM.ini", "aBM.ini", "pwned", "zBM.ini"}},
        {"x; rm -f pwned; echo ", "", {"a;b'c$dxBM.ini", "aBM.ini", "pwned", "zBM.ini"}},
        {"$(rm pwned)", "`pwned`", {"a;b'c$dxBM.ini", "aBM.ini", "pwned", "zBM.ini"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The files are written anew for each case, because the case before has deleted one of
        // them.
        touch({"a;b'c$d*BM.ini", "a;b'c$dxBM.ini", "aBM.ini", "*BM.ini", "?BMSMP.gnp", "zBM.ini", "pwned",
               "x; rm -f pwned; echo BM.ini", "$(rm pwned)`pwned`BM.ini"});
        strcpy(link.NameIs, c.name);
        strcpy(link.Descriptor1, c.instance);
        EXPECT_EQ(1, deleteResourceTrendFiles(&link));
        std::vector<std::string> expected = c.left;
        // Of these five names, the one that starts with the case's own name and instance must be
        // gone; the other four are added to what is left. rfind with position 0 can match only at
        // the start, which makes it a prefix test.
        for (const char* other : {"a;b'c$d*BM.ini", "*BM.ini", "?BMSMP.gnp", "x; rm -f pwned; echo BM.ini",
                                  "$(rm pwned)`pwned`BM.ini"})
            if (std::string(other).rfind(std::string(c.name) + c.instance, 0) != 0) expected.push_back(other);
        // listing() gives names in byte order, so the expected ones are sorted the same way.
        std::sort(expected.begin(), expected.end());
        EXPECT_EQ(expected, listing(home));
    }
}

TEST_F(TrendFilesTest, PrefixSplitsAtTheLastSeparator) {
    // A home directory that does not end in "/" is a plain prefix of the names.
    std::string prefixHome = home + "run1_";
    // Directory and resource name are joined before the split: the text after the last "/" is
    // "run1_Swap", so SwapBM.ini in the same directory does not match.
    clasp.DataHomeDirectory = &prefixHome[0];
    touch({"run1_SwapBM.ini", "run1_SwapBMPRD.gnp", "SwapBM.ini"});
    strcpy(link.NameIs, "Swap");
    EXPECT_EQ(1, deleteResourceTrendFiles(&link));
    EXPECT_EQ((std::vector<std::string>{"SwapBM.ini"}), listing(home));

    // An empty home directory names the working directory.
    std::string empty;
    clasp.DataHomeDirectory = &empty[0];
    // Without any "/" the prefix is just "Swap", looked up in the working directory, which has to
    // be scratch.work here.
    touch({"SwapBM.ini", "SwapBMSMP.gnp", "keep.txt"}, scratch.work + "/");
    EXPECT_EQ(1, deleteResourceTrendFiles(&link));
    EXPECT_EQ((std::vector<std::string>{"keep.txt"}), listing(scratch.work));
}

TEST_F(TrendFilesTest, SynchronizedDeletionReleasesTheLock) {
    touch({"SwapBM.ini", "x.cul"});
    strcpy(link.NameIs, "Swap");
    setContinueExecuting(1);
    deleteResourceTrendFilesSynchronized(&link);
    EXPECT_EQ((std::vector<std::string>{"x.cul"}), listing(home));
    // pthread_mutex_trylock does not wait, so a lock left held by the deletion cannot hang the
    // test here. Once taken, the mutex must be released again before the next synchronized
    // deletion needs it.
    EXPECT_EQ(0, pthread_mutex_trylock(&tvmut));
    pthread_mutex_unlock(&tvmut);

    deleteTrendFilesSynchronized(&clasp);
    EXPECT_TRUE(listing(home).empty());
    EXPECT_EQ(0, pthread_mutex_trylock(&tvmut));
    pthread_mutex_unlock(&tvmut);
    setContinueExecuting(0);
}

TEST_F(TrendFilesTest, NoFileDescriptorLeftIsReported) {
    touch({"x.cul"});
    DEBUGMSG("start\n");  // the log is open before the descriptors run out
    // The descriptors run out at a limit a few above those in use, not at
    // the machine's, so that the other programs on it can still open files.
    int probe = open("/dev/null", O_RDONLY);
    ASSERT_GE(probe, 0);
    close(probe);
    struct rlimit old;
    ASSERT_EQ(0, getrlimit(RLIMIT_NOFILE, &old));
    struct rlimit few = old;
    // open() returns the lowest free descriptor and the limit is one above the highest allowed, so
    // with probe at 5 the limit is 21 and descriptors 5 to 20 can still be opened.
    few.rlim_cur = std::min<rlim_t>(old.rlim_cur, (rlim_t)probe + 16);
    ASSERT_EQ(0, setrlimit(RLIMIT_NOFILE, &few));
    std::vector<int> held;
    for (int fd; (fd = open("/dev/null", O_RDONLY)) >= 0;) held.push_back(fd);
    strcpy(link.NameIs, "x");
    // Results are kept and checked later, since reading the log and listing the directory need
    // descriptors themselves. Those held are closed and the limit is restored first.
    int whole = deleteTrendFiles(&clasp);
    int one = deleteResourceTrendFiles(&link);
    setContinueExecuting(0);
    deleteTrendFilesSynchronized(&clasp);
    for (int fd : held) close(fd);
    ASSERT_EQ(0, setrlimit(RLIMIT_NOFILE, &old));

    // The deletion returns the errno of the failure; EMFILE is 24 on Linux, the number in the log
    // texts below.
    EXPECT_EQ(EMFILE, whole);
    EXPECT_EQ(EMFILE, one);
    std::string text = log();
    EXPECT_NE(std::string::npos, text.find("error 24 = 0x00000018\n\n")) << text;
    EXPECT_NE(std::string::npos, text.find("Failure of deleteTrendFiles. Error Code 24...exiting.\n")) << text;
    EXPECT_EQ((std::vector<std::string>{"x.cul"}), listing(home));
}

}  // namespace
