#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "decl_fixture.h"
#include "resources/rewrite.h"

namespace {

// The file without its first line, the one that carries the time.
std::string afterTimeLine(const std::string& text) {
    size_t eol = text.find('\n');
    return eol == std::string::npos ? "" : text.substr(eol + 1);
}

struct RewriteTest : DeclarationTest {
    Link* add(int type, const char* d0, const char* d1, const char* d3, int rid) {
        Link l{};
        l.ResourceType = type;
        l.pClasp = &clasp;
        l.RID = rid;
        strcpy(l.Descriptor0, d0);
        strcpy(l.Descriptor1, d1);
        strcpy(l.Descriptor2, "Pct");
        strcpy(l.Descriptor3, d3);
        strcpy(l.NameIs, "Name");
        strcpy(l.CulpritMarker, "mark");
        l.WindowSize = 24.0;
        l.AnalyticalMethod = 1;
        l.UpperLimitAbs = 0.5;
        l.UpperLimitCalc = 750.0;
        l.LowerLimitAbs = -1.0;
        l.LowerLimitCalc = -1.0;
        EXPECT_EQ(1, CreateLinkInChainAndCopyData(&l));
        return clasp.pLastLink;
    }
};

TEST_F(RewriteTest, OneSingleResource) {
    add(1, "PercentSwapSpaceUsed", "_Total", "-2", 1);
    EXPECT_EQ(1, update_autoresource_file(&clasp));
    std::string text = readFile(res);
    ASSERT_EQ(0u, text.find("/** Updated on "));
    // ctime's text: "Www Mmm dd hh:mm:ss yyyy\n".
    EXPECT_EQ(strlen("/** Updated on ") + 24, text.find('\n'));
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

TEST_F(RewriteTest, DiscoveredInstancesAreNotWritten) {
    add(2, "LogicalDisk", "_Total", "-1", 1);
    add(2, "LogicalDisk", "/dev/hda1 /", "-2", 2);
    add(2, "LogicalDisk", "/dev/hda2 /boot", "-2", 3);
    add(2, "Process", "java", "-1", 4);
    add(2, "Process", "java", "4711", 5);
    add(1, "PercentFileDescriptorsUsed", "_Total", "-2", 6);
    update_autoresource_file(&clasp);
    std::string text = readFile(res);
    EXPECT_NE(std::string::npos, text.find("\tFindObject (LogicalDisk)\n\tFindInstance (_Total)\n"));
    EXPECT_NE(std::string::npos, text.find("\tFindObject (Process)\n\tFindInstance (java)\n"));
    EXPECT_NE(std::string::npos, text.find("\tFindObject (PercentFileDescriptorsUsed)\n"));
    EXPECT_EQ(std::string::npos, text.find("hda"));
    size_t declarations = 0;
    for (size_t at = text.find("BeginResourceInput"); at != std::string::npos;
         at = text.find("BeginResourceInput", at + 1))
        ++declarations;
    EXPECT_EQ(3u, declarations);
}

TEST_F(RewriteTest, ReadingTheRewrittenFileRebuildsTheSameDeclarations) {
    FakeDf df(scratch, std::string(kDfHeader) + "/dev/hda1 800 600 150 80% /\n/dev/hda2 1000 100 900 10% /boot\n");
    ASSERT_TRUE(writeFile(res, readFile(std::string(VATIX_FIXTURES) + "/resources/handwritten.txt")));
    ASSERT_EQ(1, read());
    // A counter stores the system's maximum; the rewrite keeps it.
    for (Link* l : links()) l->UpperLimitCalc = 123.25;

    struct Declared {
        Link link;
        bool written;
    };
    std::vector<Declared> before;
    for (Link* l : links()) {
        bool instance = strcmp(l->Descriptor3, "-1") != 0 && strcmp(l->Descriptor0, "LogicalDisk") == 0;
        before.push_back({*l, !instance});
    }
    EXPECT_EQ(1, update_autoresource_file(&clasp));
    const std::string pads = readFile(pad);

    restart();
    ASSERT_EQ(1, read()) << log();
    std::vector<Link*> after = links();
    ASSERT_EQ(before.size(), after.size());
    for (size_t i = 0; i < after.size(); ++i) {
        const Link& b = before[i].link;
        const Link* a = after[i];
        EXPECT_EQ(2, CompareLinks(&b, a)) << i;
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

TEST_F(RewriteTest, UnwritableFileIsLeftAsItWas) {
    add(1, "PercentSwapSpaceUsed", "_Total", "-2", 1);
    free(clasp.ResourceText);
    std::string missing = scratch.data + "no/dir/res.txt";
    clasp.ResourceText = strdup(missing.c_str());
    EXPECT_EQ(1, update_autoresource_file(&clasp));
    EXPECT_FALSE(fileExists(missing));
}

TEST_F(RewriteTest, SymbolicLinkIsFollowed) {
    add(1, "PercentSwapSpaceUsed", "_Total", "-2", 1);
    const std::string target = scratch.data + "real-res.txt";
    ASSERT_TRUE(writeFile(target, "old"));
    remove(res.c_str());
    ASSERT_EQ(0, symlink(target.c_str(), res.c_str()));
    EXPECT_EQ(1, update_autoresource_file(&clasp));
    struct stat st;
    ASSERT_EQ(0, lstat(res.c_str(), &st));
    EXPECT_TRUE(S_ISLNK(st.st_mode));
    EXPECT_NE(std::string::npos, readFile(target).find("\tFindObject (PercentSwapSpaceUsed)\n"));
}

TEST_F(RewriteTest, FailedWriteKeepsThePreviousFileWhole) {
    for (int rid = 1; rid <= 20; ++rid) add(1, "PercentSwapSpaceUsed", std::to_string(rid).c_str(), "-2", rid);
    const std::string previous = declarationFile(declaration("PercentSwapSpaceUsed"));
    ASSERT_TRUE(writeFile(res, previous));
    // Writes beyond 1000 bytes fail, as on a full disk.
    signal(SIGXFSZ, SIG_IGN);
    struct rlimit old;
    ASSERT_EQ(0, getrlimit(RLIMIT_FSIZE, &old));
    struct rlimit small = old;
    small.rlim_cur = 1000;
    ASSERT_EQ(0, setrlimit(RLIMIT_FSIZE, &small));
    int result = update_autoresource_file(&clasp);
    ASSERT_EQ(0, setrlimit(RLIMIT_FSIZE, &old));
    EXPECT_EQ(1, result);
    EXPECT_EQ(previous, readFile(res));
    EXPECT_FALSE(fileExists(res + ".new"));
}

}  // namespace
