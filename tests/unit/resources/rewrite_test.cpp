/*
 * Fills a chain of Links hanging on clasp, by add or by reading a declaration file, and lets
 * update_autoresource_file write that chain out as declaration text to the path in
 * clasp.ResourceText. The call returns 1 even when nothing could be written, so the tests judge it
 * by the file's text, its owner, mode and inode, and the log. One test restarts and reads the
 * written file back to see that the same Links arise. The later tests vary the path, its links,
 * its owner and the room for writing, to tell a file replaced by a new one from a file written
 * over in place.
 */
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "decl_fixture.h"
#include "resources/rewrite.h"
#include "support/links.h"

namespace {

// The file without its first line, the one that carries the time.
std::string afterTimeLine(const std::string& text) {
    size_t eol = text.find('\n');
    // Without the npos test, npos + 1 would wrap to 0 and the whole text would come back for a
    // file that has no line break.
    return eol == std::string::npos ? "" : text.substr(eol + 1);
}

struct RewriteTest : DeclarationTest {
    // Zeroed for each test and passed to every rewrite in it, so several calls in one test act as
    // successive cycles of the same run.
    RewriteRun rewrite{};
    // Puts one Link into the chain with a fixed counter "Pct", name, marker and limits, so that a
    // case varies only the type, the other descriptors and the RID. It returns the chain's
    // pLastLink and not the address of l, which goes out of scope here.
    Link* add(int type, const char* d0, const char* d1, const char* d3, int rid) {
        Link l = makeLink(type, {d0, d1, "Pct", d3, "Name"}, rid, &clasp);
        strcpy(l.CulpritMarker, "mark");
        // Differs from the -1 that the rewrite puts in the file, so the expected text shows that
        // the stored window is not what gets written.
        l.WindowSize = 24.0;
        l.AnalyticalMethod = 1;
        l.UpperLimitAbs = 0.5;
        l.UpperLimitCalc = 750.0;
        l.LowerLimitAbs = -1.0;
        l.LowerLimitCalc = -1.0;
        // An EXPECT, because gtest's ASSERT macros return without a value and cannot stand in a
        // function that returns a pointer.
        EXPECT_EQ(1, CreateLinkInChainAndCopyData(&l));
        return clasp.pLastLink;
    }
};

TEST_F(RewriteTest, OneSingleResource) {
    add(1, "PercentSwapSpaceUsed", "_Total", "-2", 1);
    EXPECT_EQ(1, update_autoresource_file(&rewrite, &clasp));
    std::string text = readFile(res);
    ASSERT_EQ(0u, text.find("/** Updated on "));
    // ctime's text: "Www Mmm dd hh:mm:ss yyyy\n".
    EXPECT_EQ(strlen("/** Updated on ") + 24, text.find('\n'));
    // The comment closes on the second line because ctime's text brings its own line break. The
    // RID and the "-2" of the fourth descriptor appear nowhere in a declaration.
    EXPECT_EQ(" **/\nBeginResourceDeclaration\n\n"
              "BeginResourceInput\n"
              "\tFindObject (PercentSwapSpaceUsed)\n"
              "\tFindInstance (_Total)\n"
              "\tFindCounter (Pct)\n"
              "\tWindowSize -1.\n"
              "\tNameIs (Name)\n"
              "\tAnalyticalMethod 1\n"
              "\tUpperLimitAbs 0.500000\n"
              "\tUpperLimitCalc 750.000000\n"
              "\tLowerLimitAbs -1.000000\n"
              "\tLowerLimitCalc -1.000000\n"
              "\tCulpritMarker (mark)\n"
              "EndResourceInput\n\n"
              "EndResourceDeclaration\n",
              afterTimeLine(text));
}

// Six Links go in and three declarations come out. The disks with "-2" and the process with PID
// 4711 are instances of the "-1" Links and are dropped. "-2" alone does not drop a Link: the type
// 1 resource has it too and is written.
TEST_F(RewriteTest, DiscoveredInstancesAreNotWritten) {
    add(2, "LogicalDisk", "_Total", "-1", 1);
    add(2, "LogicalDisk", "/dev/hda1 /", "-2", 2);
    add(2, "LogicalDisk", "/dev/hda2 /boot", "-2", 3);
    add(2, "Process", "java", "-1", 4);
    add(2, "Process", "java", "4711", 5);
    add(1, "PercentFileDescriptorsUsed", "_Total", "-2", 6);
    update_autoresource_file(&rewrite, &clasp);
    std::string text = readFile(res);
    EXPECT_NE(std::string::npos, text.find("\tFindObject (LogicalDisk)\n\tFindInstance (_Total)\n"));
    EXPECT_NE(std::string::npos, text.find("\tFindObject (Process)\n\tFindInstance (java)\n"));
    EXPECT_NE(std::string::npos, text.find("\tFindObject (PercentFileDescriptorsUsed)\n"));
    EXPECT_EQ(std::string::npos, text.find("hda"));
    size_t declarations = 0;
    // Searching on from at + 1 steps past the match just found; searching from at would find the
    // same one forever.
    for (size_t at = text.find("BeginResourceInput"); at != std::string::npos;
         at = text.find("BeginResourceInput", at + 1))
        ++declarations;
    EXPECT_EQ(3u, declarations);
}

TEST_F(RewriteTest, ReadingTheRewrittenFileRebuildsTheSameDeclarations) {
    // Stays in scope for the whole test, so the read before the restart and the one after it meet
    // the same two disks, / and /boot.
    FakeDf df(scratch, std::string(kDfHeader) + "/dev/hda1 800 600 150 80% /\n/dev/hda2 1000 100 900 10% /boot\n");
    ASSERT_TRUE(writeFile(res, readFile(std::string(VATIX_FIXTURES) + "/resources/handwritten.txt")));
    ASSERT_EQ(1, read());
    // A counter stores the system's maximum; the rewrite keeps it.
    for (Link* l : links()) l->UpperLimitCalc = 123.25;

    // Holds the Link by value, so the comparison after restart() does not rest on pointers into
    // the earlier chain.
    struct Declared {
        Link link;
        bool written;
    };
    std::vector<Declared> before;
    for (Link* l : links()) {
        // A disk Link whose fourth descriptor is not "-1" came from the df output and gets no
        // declaration: "/dev/hda1 /" with "-2" is an instance. Only LogicalDisk is looked at, so a
        // Process Link with a PID would count as written here.
        bool instance = strcmp(l->Descriptor3, "-1") != 0 && strcmp(l->Descriptor0, "LogicalDisk") == 0;
        before.push_back({*l, !instance});
    }
    EXPECT_EQ(1, update_autoresource_file(&rewrite, &clasp));
    // Taken before the restart, so that a record added by the second read would show up as a
    // difference at the end.
    const std::string pads = readFile(pad);

    restart();
    ASSERT_EQ(1, read()) << log();
    std::vector<Link*> after = links();
    // Must be fatal, since the loop below indexes before by the size of after.
    ASSERT_EQ(before.size(), after.size());
    for (size_t i = 0; i < after.size(); ++i) {
        const Link& b = before[i].link;
        const Link* a = after[i];
        // Links are paired by position, so their order has to survive the round trip as well as
        // their identity.
        EXPECT_EQ(2, CompareLinks(&b, a)) << i;
        // The declaration text carries no RID, so this equality cannot come from parsing the
        // rewritten file alone.
        EXPECT_EQ(b.RID, a->RID) << i;
        if (!before[i].written) continue;  // instances are found again, not read
        EXPECT_STREQ(b.NameIs, a->NameIs) << i;
        EXPECT_STREQ(b.CulpritMarker, a->CulpritMarker) << i;
        EXPECT_EQ(b.AnalyticalMethod, a->AnalyticalMethod) << i;
        EXPECT_EQ(b.UpperLimitAbs, a->UpperLimitAbs) << i;
        EXPECT_EQ(b.UpperLimitCalc, a->UpperLimitCalc) << i;
        EXPECT_EQ(b.LowerLimitAbs, a->LowerLimitAbs) << i;
        EXPECT_EQ(b.LowerLimitCalc, a->LowerLimitCalc) << i;
        EXPECT_EQ(-1.0, a->WindowSize) << i;  // every window is automatic again
    }
    EXPECT_EQ(pads, readFile(pad));  // nothing new to record
    // The hand-written swap window of 24 hours is gone.
    EXPECT_EQ(24.0, before[0].link.WindowSize);
}

// The directories in the path do not exist, so no file can be created there. The rewrite still
// returns 1, and it must not leave anything behind under that name.
TEST_F(RewriteTest, UnwritableFileIsLeftAsItWas) {
    add(1, "PercentSwapSpaceUsed", "_Total", "-2", 1);
    // ResourceText is heap memory released with free, so the old string goes first and its
    // successor comes from strdup, to stay with the same allocator.
    free(clasp.ResourceText);
    std::string missing = scratch.data + "no/dir/res.txt";
    clasp.ResourceText = strdup(missing.c_str());
    EXPECT_EQ(1, update_autoresource_file(&rewrite, &clasp));
    EXPECT_FALSE(fileExists(missing));
}

// Owner, group, mode and inode of a file (of the link itself with lstat).
struct FileState {
    mode_t mode;  // permission bits, with set-user-ID, set-group-ID and sticky
    uid_t uid;
    gid_t gid;
    // Stays the same when a file is written over and changes when another file is renamed onto its
    // path, which is how the tests tell the two ways apart.
    ino_t inode;
    nlink_t links;
};

// Follows symbolic links, so for a link it describes the target. A path that cannot be examined
// gives mode 0, owner and group -1 and inode 0.
FileState stateOf(const std::string& path) {
    struct stat st;
    if (stat(path.c_str(), &st) != 0) return FileState{0, (uid_t)-1, (gid_t)-1, 0, 0};
    // The mask drops the file type bits: 0100640 becomes 0640, which can be compared with the mode
    // given to chmod.
    return FileState{st.st_mode & 07777, st.st_uid, st.st_gid, st.st_ino, st.st_nlink};
}

// Runs the calling thread's file accesses under another effective user
// until it goes out of scope (root's capabilities return with euid 0).
struct AsUser {
    // Changes the effective user only. The real user stays root, which is what lets the destructor
    // switch back.
    explicit AsUser(uid_t uid) { ok = seteuid(uid) == 0; }
    ~AsUser() {
        if (ok) EXPECT_EQ(0, seteuid(0));
    }
    bool ok;
};

const uid_t kOther = 12345;
// Differs from kOther, so that a file can belong to neither root nor the user the rewrite runs as.
const uid_t kThird = 23456;

// Part of the log line for a file written over; the file's path and one blank stand before it.
const char kInPlace[] = "rewritten in place";

TEST_F(RewriteTest, ReplacedFileKeepsOwnerGroupAndMode) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root to give the file to another owner";
    add(1, "PercentSwapSpaceUsed", "_Total", "-2", 1);
    struct Case {
        const char* name;
        mode_t mode;
        uid_t uid;
        gid_t gid;
        mode_t umask;
    } cases[] = {
        {"private file, no umask", 0600, 0, 0, 0},
        {"private file, usual umask", 0600, 0, 0, 022},
        {"other owner and group", 0640, kOther, kOther, 022},
        {"group of another user only", 0604, 0, kOther, 022},
        {"readable by all under a strict umask", 0644, 0, 0, 077},
        {"read-only to its owner", 0444, kOther, 0, 022},
        {"set-group-ID of another group", 02660, kOther, kThird, 022},
    };
    for (const Case& c : cases) {
        ASSERT_TRUE(writeFile(res, "old")) << c.name;
        ASSERT_EQ(0, chown(res.c_str(), c.uid, c.gid)) << c.name;
        // Comes after chown, because changing the owner may clear the set-ID bits that the 02660
        // case needs.
        ASSERT_EQ(0, chmod(res.c_str(), c.mode)) << c.name;
        const FileState before = stateOf(res);
        // The umask holds for the whole process, so it is put back right after the call. Under 077
        // a file created with 0644 ends up as 0600, so the new file needs its mode set explicitly
        // to pass that case.
        mode_t saved = umask(c.umask);
        EXPECT_EQ(1, update_autoresource_file(&rewrite, &clasp));
        umask(saved);
        const FileState after = stateOf(res);
        EXPECT_NE(std::string::npos, readFile(res).find("\tFindObject (PercentSwapSpaceUsed)\n")) << c.name;
        EXPECT_EQ(c.mode, after.mode) << c.name;
        EXPECT_EQ(c.uid, after.uid) << c.name;
        EXPECT_EQ(c.gid, after.gid) << c.name;
        // Replaced by a whole new file, not written over.
        EXPECT_NE(before.inode, after.inode) << c.name;
        EXPECT_FALSE(fileExists(res + ".new")) << c.name;
    }
    // The log gathers over all the cases, so one search here covers every one of them.
    EXPECT_EQ(std::string::npos, log().find(kInPlace));
}

TEST_F(RewriteTest, SymbolicLinkStaysAndItsTargetIsRewritten) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root to give the file to another owner";
    add(1, "PercentSwapSpaceUsed", "_Total", "-2", 1);
    const std::string target = scratch.data + "real-res.txt";
    struct Case {
        const char* name;
        bool targetExists;
    } cases[] = {{"target present", true}, {"target missing", false}};
    for (const Case& c : cases) {
        // Removing res takes away the link itself and not what it points to, so the target has to
        // be removed on its own.
        remove(target.c_str());
        remove(res.c_str());
        if (c.targetExists) {
            ASSERT_TRUE(writeFile(target, "old"));
            ASSERT_EQ(0, chown(target.c_str(), kOther, kOther));
            ASSERT_EQ(0, chmod(target.c_str(), 0600));
        }
        // A relative target is resolved from the directory of the link, so this names the same
        // file as target.
        ASSERT_EQ(0, symlink("real-res.txt", res.c_str()));
        EXPECT_EQ(1, update_autoresource_file(&rewrite, &clasp)) << c.name;
        struct stat st;
        // lstat looks at the link itself; stat would follow it, and S_ISLNK could not be true.
        ASSERT_EQ(0, lstat(res.c_str(), &st)) << c.name;
        EXPECT_TRUE(S_ISLNK(st.st_mode)) << c.name;
        EXPECT_NE(std::string::npos, readFile(target).find("\tFindObject (PercentSwapSpaceUsed)\n")) << c.name;
        // A missing target has no earlier owner or mode to keep; there the rewrite only has to
        // create it through the link.
        if (c.targetExists) {
            const FileState after = stateOf(target);
            EXPECT_EQ(0600u, after.mode) << c.name;
            EXPECT_EQ(kOther, after.uid) << c.name;
            EXPECT_EQ(kOther, after.gid) << c.name;
        }
        // The temporary file could have been named after the target or after the link, so both
        // names are checked.
        EXPECT_FALSE(fileExists(target + ".new")) << c.name;
        EXPECT_FALSE(fileExists(res + ".new")) << c.name;
    }
}

// Where no new file can take the declaration file's place, the file itself
// is written over, and the log says so.
TEST_F(RewriteTest, WithoutARoomForANewFileTheFileIsRewrittenInPlace) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root to act as other users";
    add(1, "PercentSwapSpaceUsed", "_Total", "-2", 1);
    // Other users must reach the scratch directory.
    ASSERT_EQ(0, chmod(scratch.root.c_str(), 0755));
    // PLAIN leaves the file as root's own with one name, so only the length of the name decides.
    // The other three each take away one condition for putting a new file in its place.
    enum Setup { PLAIN, HARD_LINK, READ_ONLY_DIRECTORY, OWNER_NOT_GIVEN };
    struct Case {
        const char* name;
        Setup setup;
        // The new file's name is four characters longer because of ".new". A name of 251 gives
        // 255, the longest component Linux file systems commonly allow; 252 gives 256 and no
        // longer fits.
        size_t nameLength;  // of the file's last path component
        bool inPlace;
    } cases[] = {
        {"name of 251 characters", PLAIN, 251, false},
        {"name of 252 characters", PLAIN, 252, true},
        {"name of 253 characters", PLAIN, 253, true},
        {"name of 255 characters", PLAIN, 255, true},
        {"second hard link", HARD_LINK, 7, true},
        {"directory without write permission", READ_ONLY_DIRECTORY, 7, true},
        {"owner that cannot be given to a new file", OWNER_NOT_GIVEN, 7, true},
    };
    int n = 0;
    for (const Case& c : cases) {
        const std::string dir = scratch.data + "case" + std::to_string(++n) + "/";
        ASSERT_EQ(0, mkdir(dir.c_str(), 0755));
        // ".txt" counts in the length: 7 gives "rrr.txt", and 251 gives 247 times "r" and the
        // suffix.
        const std::string file = dir + std::string(c.nameLength - 4, 'r') + ".txt";
        const std::string other = dir + "other-name.txt";
        ASSERT_TRUE(writeFile(file, "old")) << c.name;
        uid_t user = 0;
        // Renaming a new file over one name would leave the other name with the old text, so both
        // stay together only if the shared file is written over.
        if (c.setup == HARD_LINK) ASSERT_EQ(0, link(file.c_str(), other.c_str()));
        if (c.setup == READ_ONLY_DIRECTORY) {
            // The user owns the file but may not add to its directory.
            user = kOther;
            ASSERT_EQ(0, chown(file.c_str(), kOther, kOther));
        }
        if (c.setup == OWNER_NOT_GIVEN) {
            // The user may write the file and add to the directory, but a
            // file the user creates cannot be given to the file's owner.
            user = kOther;
            ASSERT_EQ(0, chown(dir.c_str(), kOther, kOther));
            ASSERT_EQ(0, chown(file.c_str(), kThird, kThird));
            ASSERT_EQ(0, chmod(file.c_str(), 0666));
        }
        // Taken after all the ownership and link changes of the setup, so that only the rewrite
        // can cause a difference.
        const FileState before = stateOf(file);
        free(clasp.ResourceText);
        clasp.ResourceText = strdup(file.c_str());
        closeLogFile();
        remove(logPath.c_str());
        openLogFileAppend();  // opened as root, written as the user
        {
            // The inner block ends the switch of user before the checks, which then read the file
            // and the log as root again. If the ASSERT leaves the test early, the destructor still
            // switches back.
            AsUser as(user);
            ASSERT_TRUE(user == 0 || as.ok) << c.name;
            EXPECT_EQ(1, update_autoresource_file(&rewrite, &clasp)) << c.name;
        }
        const FileState after = stateOf(file);
        const std::string text = readFile(file);
        EXPECT_NE(std::string::npos, text.find("\tFindObject (PercentSwapSpaceUsed)\n")) << c.name;
        EXPECT_EQ(before.mode, after.mode) << c.name;
        EXPECT_EQ(before.uid, after.uid) << c.name;
        EXPECT_EQ(before.gid, after.gid) << c.name;
        // Checks both directions: the inode has to stay in the in-place cases and has to change in
        // the others. The log line is held to the same rule.
        EXPECT_EQ(c.inPlace, before.inode == after.inode) << c.name;
        EXPECT_EQ(c.inPlace, log().find(file + " " + kInPlace) != std::string::npos) << c.name << "\n" << log();
        if (c.setup == HARD_LINK) {
            EXPECT_EQ(2u, after.links) << c.name;
            EXPECT_EQ(text, readFile(other)) << c.name;
        }
        EXPECT_FALSE(fileExists(file + ".new")) << c.name;
    }
}

// A write that fails part of the way, as on a full disk, leaves the previous
// file whole, whichever way the file is rewritten.
int countOf(const std::string& text, const std::string& part) {
    int n = 0;
    // Moves on by one character after a match, so overlapping matches would count separately.
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
    return n;
}

TEST_F(RewriteTest, FailedWriteKeepsThePreviousFileWhole) {
    // Each declaration takes well over 100 bytes, so twenty of them cannot fit under the limit of
    // 1000 set below.
    for (int rid = 1; rid <= 20; ++rid) add(1, "PercentSwapSpaceUsed", std::to_string(rid).c_str(), "-2", rid);
    const std::string previous = declarationFile(declaration("PercentSwapSpaceUsed"));
    struct Case {
        const char* name;
        bool hardLink;
        size_t nameLength;
    } cases[] = {
        {"new file renamed over it", false, 7},
        {"in place, hard link", true, 7},
        {"in place, long name", false, 255},
    };
    int n = 0;
    for (const Case& c : cases) {
        const std::string dir = scratch.data + "full" + std::to_string(++n) + "/";
        ASSERT_EQ(0, mkdir(dir.c_str(), 0755));
        const std::string file = dir + std::string(c.nameLength - 4, 'r') + ".txt";
        const std::string other = dir + "other-name.txt";
        ASSERT_TRUE(writeFile(file, previous));
        if (c.hardLink) ASSERT_EQ(0, link(file.c_str(), other.c_str()));
        free(clasp.ResourceText);
        clasp.ResourceText = strdup(file.c_str());
        closeLogFile();
        remove(logPath.c_str());
        openLogFileAppend();  // the log is small and opened before the limit
        // Writes beyond 1000 bytes fail, as on a full disk.
        signal(SIGXFSZ, SIG_IGN);
        // Going over the limit raises SIGXFSZ, which by default ends the process. With the signal
        // ignored, the write fails with an error that the rewrite can handle.
        struct rlimit old;
        ASSERT_EQ(0, getrlimit(RLIMIT_FSIZE, &old));
        // Copying old keeps the hard limit, so the soft limit can be raised again afterwards
        // without privileges.
        struct rlimit small = old;
        small.rlim_cur = 1000;
        ASSERT_EQ(0, setrlimit(RLIMIT_FSIZE, &small));
        // Three cycles on the full disk: the failure is logged once.
        int results[3];
        // The results are only stored here and checked once the limit is lifted, because the limit
        // would also apply to test output going to a file.
        for (int& result : results) result = update_autoresource_file(&rewrite, &clasp);
        ASSERT_EQ(0, setrlimit(RLIMIT_FSIZE, &old));
        signal(SIGXFSZ, SIG_DFL);
        for (int result : results) EXPECT_EQ(1, result) << c.name;
        EXPECT_EQ(1, countOf(log(), file + " not rewritten")) << c.name << "\n" << log();
        EXPECT_EQ(previous, readFile(file)) << c.name;
        if (c.hardLink) EXPECT_EQ(previous, readFile(other)) << c.name;
        EXPECT_FALSE(fileExists(file + ".new")) << c.name;
        EXPECT_NE(std::string::npos, log().find(file + " not rewritten")) << c.name << "\n" << log();
        // The next rewrites, with room again, go through, and the log says
        // so once.
        EXPECT_EQ(1, update_autoresource_file(&rewrite, &clasp));
        EXPECT_EQ(1, update_autoresource_file(&rewrite, &clasp));
        // Only the new text has an instance for each RID up to 20, so finding this one shows that
        // the previous text has been replaced.
        EXPECT_NE(std::string::npos, readFile(file).find("\tFindInstance (20)\n")) << c.name;
        // The way back follows the way of writing: "rrr.txt" without a second link goes through a
        // new file, while the hard link and the name of 255 characters are written in place. Two
        // rewrites succeed, but one line is expected.
        const std::string recovery = c.hardLink || c.nameLength > 7 ? " rewritten in place: " :
                                                                      " is rewritten through a new file again";
        EXPECT_EQ(1, countOf(log(), file + recovery)) << c.name << "\n" << log();
    }
}

}  // namespace
