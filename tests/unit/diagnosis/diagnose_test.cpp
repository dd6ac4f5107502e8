#include <gtest/gtest.h>
#include <dirent.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <fcntl.h>
#include <unistd.h>

#include <grp.h>

#include <algorithm>
#include <regex>
#include <set>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "base/procfs.h"
#include "base/DEBUGMSG.h"
#include "diagnosis/diagnose.h"
#include "diagnosis/procrecords.h"
#include "support/links.h"
#include "support/scratch.h"

namespace {

// ---------------------------------------------------------------- parsers

// The command name lies between the first "(" and the last ")" of the
// line, and may hold ")" itself.
TEST(ProcStatParse, NameIsTheFirstWordInsideTheParentheses) {
    struct Case {
        const char* text;
        int rc;
        int pid;
        const char* name;
    } cases[] = {
        {"1234 (bash) S 1 1234 1234 0", 1, 1234, "bash"},
        {"77 (Web Content) S 1 77", 1, 77, "Web"},
        {"78 (a)b) S 1 78", 1, 78, "a)b"},
        {"79 ((sd-pam)) S 1 79", 1, 79, "(sd-pam)"},
        {"80 (two\nlines) S 1 80", 1, 80, "two"},
        {"81 (tab\there) S 1 81", 1, 81, "tab"},
        {"82 ( lead) S 1 82", 1, 82, ""},
        {"83 () S 1 83", 1, 83, ""},
        {"84 (sleep (2) .sh) S 1 84", 1, 84, "sleep"},
        {"87 (x) S 1 87) S 1 87", 1, 87, "x)"},
        {"88 (a b)c) d) S 100 1", 1, 88, "a"},
        {"89 ()) S 1 89", 1, 89, ")"},
        {"90 (q)) S 1 90", 1, 90, "q)"},
        {"2147483647 (max) S 1", 1, 2147483647, "max"},
        // cut short: what is there is read
        {"85 (cut", 1, 85, "cut"},
        {"86", 1, 86, ""},
        {"", -1, 0, ""},
        {"(noid) S", -1, 0, ""},
        // a number that does not fit an int is no process id
        {"2147483648 (over) S 1", -1, 0, ""},
        {"99999999999999999999999 (huge) S 1", -1, 0, ""},
    };
    for (const Case& c : cases) {
        int pid = 0;
        char name[256] = "junk";
        EXPECT_EQ(c.rc, parseProcStat(c.text, &pid, name, sizeof name)) << c.text;
        if (c.rc == 1) EXPECT_EQ(c.pid, pid) << c.text;
        EXPECT_STREQ(c.name, name) << c.text;
    }
}

TEST(ProcStatParse, ALongNameIsCutToItsField) {
    std::string text = "9 (" + std::string(400, 'n') + ") S 1";
    int pid = 0;
    char name[256];
    name[255] = 'X';
    EXPECT_EQ(1, parseProcStat(text.c_str(), &pid, name, sizeof name));
    EXPECT_EQ(std::string(255, 'n'), name);
}

TEST(ProcStatusParse, MegabytesAreTruncatedAndMissingLinesStayZero) {
    struct Case {
        const char* text;
        int ppid, vmsize, vmrss;
    } cases[] = {
        {"Name:\tbash\nState:\tS (sleeping)\nPPid:\t17\nVmSize:\t    2047 kB\nVmRSS:\t    1536 kB\n", 17, 1, 1},
        {"Name:\tbig\nPPid:\t1\nVmSize:\t 4194304 kB\nVmRSS:\t 1048575 kB\n", 1, 4096, 1023},
        // a kernel thread has no memory lines
        {"Name:\tkworker/0:1\nUmask:\t0000\nState:\tI (idle)\nPPid:\t2\n", 2, 0, 0},
        // the first token is passed over even when it is a label
        {"PPid:\t5\nState:\tR\n", 0, 0, 0},
        {"", 0, 0, 0},
        // sizes beyond an int of kB (sanitizer shadow, large mappings)
        {"Name:\tasan\nPPid:\t1\nVmSize:\t21474836480 kB\nVmRSS:\t    2048 kB\n", 1, 20971520, 2},
        // megabytes beyond an int, and kB beyond any integer, are held
        {"Name:\tx\nVmSize:\t99999999999999 kB\nVmRSS:\t999999999999999999999999 kB\n", 0, 2147483647,
         2147483647},
        // a parent id that does not fit an int is not stored
        {"Name:\tx\nPPid:\t99999999999\n", 0, 0, 0},
        // the command name may read like a field: a zombie (no memory
        // lines) named so is not taken at its word
        {"Name:\tx VmRSS: 99999999\nState:\tZ (zombie)\nPPid:\t1\n", 1, 0, 0},
        {"Name:\tPPid: 9\nPPid:\t3\n", 3, 0, 0},
        // fields are line labels, not words inside a line
        {"Name:\tb\nGroups:\t4 VmRSS: 8192\nPPid:\t4\n", 4, 0, 0},
        // cut short after a label or inside a number
        {"Name:\tbash\nPPid:\t17\nVmSize:\t", 17, 0, 0},
        {"Name:\tbash\nPPid:\t17\nVmSize:\t 30720 kB\nVmRSS:\t 20", 17, 30, 0},
    };
    for (const Case& c : cases) {
        PROCESS_RESOURCE_INFORMATION r{};
        parseProcStatus(c.text, &r);
        EXPECT_EQ(c.ppid, r.ppid) << c.text;
        EXPECT_EQ(c.vmsize, r.vmsize) << c.text;
        EXPECT_EQ(c.vmrss, r.vmrss) << c.text;
    }
}

TEST(ProcEntry, ProcessDirectoriesAreTheNamesThatReadAsANumberOtherThanZero) {
    struct Case {
        const char* name;
        int process;
    } cases[] = {
        {"1", 1}, {"4194304", 1}, {"99999999999999999999", 1}, {"12abc", 1}, {"0", 0}, {"00", 0},
        {"self", 0}, {"thread-self", 0}, {"sys", 0}, {"", 0}, {"meminfo", 0},
    };
    for (const Case& c : cases) EXPECT_EQ(c.process, isProcessEntry(c.name)) << c.name;
}

// ------------------------------------------------------- counts and sorts

PROCESS_RESOURCE_INFORMATION rec(int pid, int ppid) {
    PROCESS_RESOURCE_INFORMATION r{};
    r.pid = pid;
    r.ppid = ppid;
    return r;
}

TEST(ImmediateChildren, CountsDirectChildrenOnly) {
    std::vector<PROCESS_RESOURCE_INFORMATION> r = {rec(1, 0), rec(10, 1), rec(11, 1), rec(12, 10)};
    calculateimmediatechildren((int)r.size(), r.data());
    EXPECT_EQ(2, r[0].immediatechildren);
    EXPECT_EQ(1, r[1].immediatechildren);
    EXPECT_EQ(0, r[2].immediatechildren);
    EXPECT_EQ(0, r[3].immediatechildren);
}

TEST(ImmediateChildren, AgreesWithAPairwiseCountOnARandomTable) {
    std::mt19937 gen(7);
    std::uniform_int_distribution<int> pid(-1, 60);
    std::vector<PROCESS_RESOURCE_INFORMATION> r;
    for (int i = 0; i < 500; ++i) r.push_back(rec(pid(gen), pid(gen)));
    r.push_back(rec(33, 33));  // a record that is its own parent counts itself
    std::vector<int> expected;
    for (const auto& a : r) {
        int count = 0;
        for (const auto& b : r) count += b.ppid == a.pid;
        expected.push_back(count + 3);
    }
    for (auto& a : r) a.immediatechildren = 3;  // the count is added, not stored
    calculateimmediatechildren((int)r.size(), r.data());
    for (size_t i = 0; i < r.size(); ++i) EXPECT_EQ(expected[i], r[i].immediatechildren) << i;
}

TEST(Comparators, SortLargestFirst) {
    struct Case {
        int (*compare)(const void*, const void*);
        int PROCESS_RESOURCE_INFORMATION::*field;
    } cases[] = {
        {comparenumFDs, &PROCESS_RESOURCE_INFORMATION::numFDs},
        {comparevmrss, &PROCESS_RESOURCE_INFORMATION::vmrss},
        {compareimmediatechildren, &PROCESS_RESOURCE_INFORMATION::immediatechildren},
        {comparevmsize, &PROCESS_RESOURCE_INFORMATION::vmsize},
        {compareswap, &PROCESS_RESOURCE_INFORMATION::swap},
        {comparenumchildren, &PROCESS_RESOURCE_INFORMATION::numchildren},
    };
    const int values[] = {3, -4, 90, 3, 0, 2147483647, -2147483647 - 1};
    for (const Case& c : cases) {
        std::vector<PROCESS_RESOURCE_INFORMATION> r;
        for (int v : values) {
            PROCESS_RESOURCE_INFORMATION x{};
            x.*c.field = v;
            r.push_back(x);
        }
        qsort(r.data(), r.size(), sizeof r[0], c.compare);
        std::vector<int> got;
        for (const auto& x : r) got.push_back(x.*c.field);
        EXPECT_EQ((std::vector<int>{2147483647, 90, 3, 3, 0, -4, -2147483647 - 1}), got);
        PROCESS_RESOURCE_INFORMATION a{}, b{};
        EXPECT_EQ(0, c.compare(&a, &b));
    }
}

// ------------------------------------------------------ diagnose, real /proc

struct DiagnoseTest : ::testing::Test {
    ScratchDir scratch;
    std::string home = scratch.data;
    Clasp clasp = claspWithHome(&home[0]);
    DiagnoseRun* diagnosis = newDiagnoseRun();
    void SetUp() override { closeLogFile(); }
    void TearDown() override {
        freeDiagnoseRun(diagnosis);
        closeLogFile();
    }
    Link link(const char* name) {
        Link l = makeLink(0, {nullptr, nullptr, nullptr, "-2", name}, 0, &clasp);
        l.AnalyticalMethod = 1;
        return l;
    }
    std::string log() { return readFile(scratch.log + "/VorelAgent.log"); }
};

// A child process named `name` ("vxleak tail", so reported as "vxleak")
// holding exactly `extra` descriptors on top of 0 to 4, with `children`
// sleeping children of its own. It stays until the fixture is destroyed.
struct Leaker {
    pid_t pid = -1;
    int hold = -1;
    Leaker(int extra, int children, const char* name = "vxleak tail") {
        int ready[2], holdPipe[2];
        if (pipe(ready) != 0 || pipe(holdPipe) != 0) return;
        pid = fork();
        if (pid == 0) {
            prctl(PR_SET_NAME, name, 0, 0, 0);
            dup2(ready[1], 3);
            dup2(holdPipe[0], 4);
            syscall(SYS_close_range, 5u, ~0u, 0u);
            for (int i = 0; i < children; ++i) {
                if (fork() == 0) {
                    char b;
                    while (read(4, &b, 1) > 0) {}
                    _exit(0);
                }
            }
            for (int i = 0; i < extra; ++i) open("/dev/null", O_RDONLY);
            char b = 'r';
            if (write(3, &b, 1) != 1) _exit(1);
            while (read(4, &b, 1) > 0) {}
            while (wait(nullptr) > 0) {}
            _exit(0);
        }
        close(ready[1]);
        close(holdPipe[0]);
        hold = holdPipe[1];
        char b;
        if (read(ready[0], &b, 1) != 1) pid = -1;
        close(ready[0]);
    }
    ~Leaker() {
        if (hold >= 0) close(hold);
        if (pid > 0) waitpid(pid, nullptr, 0);
    }
};

std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) out.push_back(line);
    return out;
}

// Parses a report line "\t(name) \tPID p \t<label> v..." into its culprit
// item " name(p)v". The name may hold ")": it ends at the last ") \tPID ".
std::string itemOf(const std::string& line, const char* label) {
    size_t close = line.rfind(") \tPID ");
    if (line.compare(0, 2, "\t(") != 0 || close == std::string::npos) return "<unparsed " + line + ">";
    std::string name = line.substr(2, close - 2);
    int pid = 0, value = 0;
    std::string format = ") \tPID %d \t" + std::string(label) + " %d";
    if (sscanf(line.c_str() + close, format.c_str(), &pid, &value) != 2) return "<unparsed " + line + ">";
    return " " + name + "(" + std::to_string(pid) + ")" + std::to_string(value);
}

std::vector<int> valuesOf(const std::vector<std::string>& report, const char* label) {
    std::vector<int> v;
    for (size_t i = 1; i < report.size(); ++i) {
        const char* at = strstr(report[i].c_str(), label);
        v.push_back(at ? atoi(at + strlen(label)) : -999);
    }
    return v;
}

TEST_F(DiagnoseTest, NullLinkIsRefused) {
    char buffer[CULPRIT_TEXT_SIZE] = "";
    char* text = buffer;
    EXPECT_EQ(-1, diagnose(diagnosis, nullptr, &text));
    EXPECT_NE(std::string::npos, log().find("diagnose: invalid argument NULL pLink\n"));
}

// Without its working memory (none could be allocated) a report is not
// written, the text is left alone and the caller goes on.
TEST_F(DiagnoseTest, WithoutWorkingMemoryNoReportIsWritten) {
    char buffer[CULPRIT_TEXT_SIZE] = " a(1)2";
    char* text = buffer;
    Link l = link("PercentSwapSpaceUsed");
    EXPECT_EQ(-1, diagnose(nullptr, &l, &text));
    EXPECT_STREQ(" a(1)2", buffer);
    EXPECT_FALSE(fileExists(home + "PercentSwapSpaceUsed.cul"));
    EXPECT_NE(std::string::npos,
              log().find("diagnose: no memory for its working buffers; no culprit report for PercentSwapSpaceUsed\n"));
}

TEST_F(DiagnoseTest, OtherResourcesReturnAtOnceWithoutAFile) {
    for (const char* name : {"PercentFreeSpaceUsed", "percentfiledescriptorsused", "PercentFileDescriptorsUsed "}) {
        Link l = link(name);
        char buffer[CULPRIT_TEXT_SIZE] = "";
        char* text = buffer;
        EXPECT_EQ(1, diagnose(diagnosis, &l, &text)) << name;
        EXPECT_STREQ("", buffer);
        EXPECT_FALSE(fileExists(home + name + ".cul")) << name;
    }
    EXPECT_EQ("", log());
}

TEST_F(DiagnoseTest, DescriptorReportNamesTheLeakerWithItsCountPlusDotEntries) {
    Leaker leaker(311, 0);
    ASSERT_GT(leaker.pid, 0);
    Link l = link("PercentFileDescriptorsUsed");
    char buffer[CULPRIT_TEXT_SIZE] = "";
    char* text = buffer;
    char cwd[4096];
    ASSERT_NE(nullptr, getcwd(cwd, sizeof cwd));
    EXPECT_EQ(1, diagnose(diagnosis, &l, &text));
    char after[4096];
    ASSERT_NE(nullptr, getcwd(after, sizeof after));
    EXPECT_STREQ(cwd, after);

    std::vector<std::string> report = lines(readFile(home + "PercentFileDescriptorsUsed.cul"));
    ASSERT_GE(report.size(), 2u);
    EXPECT_EQ("Top Consumers of FDs:", report[0]);
    EXPECT_LE(report.size(), 11u);
    // 311 opened, 0 to 4 held, "." and ".."
    std::string expectedLine = "\t(vxleak) \tPID " + std::to_string(leaker.pid) + " \t#FDs 318";
    EXPECT_NE(report.end(), std::find(report.begin(), report.end(), expectedLine));
    std::vector<int> counts = valuesOf(report, "#FDs ");
    for (size_t i = 1; i < counts.size(); ++i) EXPECT_GE(counts[i - 1], counts[i]);
    std::string items;
    for (size_t i = 1; i < report.size(); ++i) items += itemOf(report[i], "#FDs");
    EXPECT_EQ(items, buffer);
    EXPECT_NE(std::string::npos, log().find("\t(vxleak) PID " + std::to_string(leaker.pid) + " \t#FDs 318\n"));
}

// A process may name itself with ")" and blanks: its name runs to the last
// ")" of its stat file, and the report keeps its first word.
TEST_F(DiagnoseTest, AProcessNamedWithAParenthesisIsReportedByItsWholeFirstWord) {
    Leaker leaker(900, 0, "vx)leak) 7 8");
    ASSERT_GT(leaker.pid, 0);
    Link l = link("PercentFileDescriptorsUsed");
    char buffer[CULPRIT_TEXT_SIZE] = "";
    char* text = buffer;
    ASSERT_EQ(1, diagnose(diagnosis, &l, &text));
    std::vector<std::string> report = lines(readFile(home + "PercentFileDescriptorsUsed.cul"));
    std::string expectedLine = "\t(vx)leak)) \tPID " + std::to_string(leaker.pid) + " \t#FDs 907";
    EXPECT_NE(report.end(), std::find(report.begin(), report.end(), expectedLine))
        << readFile(home + "PercentFileDescriptorsUsed.cul");
    EXPECT_NE(std::string::npos, std::string(buffer).find(" vx)leak)(" + std::to_string(leaker.pid) + ")907"))
        << buffer;
}

TEST_F(DiagnoseTest, ItemsOfSeveralResourcesFollowEachOtherInOnePass) {
    Leaker leaker(300, 40);
    ASSERT_GT(leaker.pid, 0);
    Link fds = link("PercentFileDescriptorsUsed");
    Link procs = link("PercentProcessesUsed");
    Link memory = link("PercentSwapSpaceUsed");
    char buffer[CULPRIT_TEXT_SIZE] = "";
    char* text = buffer;
    EXPECT_EQ(1, diagnose(diagnosis, &fds, &text));
    EXPECT_EQ(1, diagnose(diagnosis, &procs, &text));
    EXPECT_EQ(1, diagnose(diagnosis, &memory, &text));

    std::vector<std::string> fdReport = lines(readFile(home + "PercentFileDescriptorsUsed.cul"));
    std::vector<std::string> childReport = lines(readFile(home + "PercentProcessesUsed.cul"));
    std::vector<std::string> memReport = lines(readFile(home + "PercentSwapSpaceUsed.cul"));
    ASSERT_GE(childReport.size(), 2u);
    ASSERT_GE(memReport.size(), 2u);
    EXPECT_EQ("Top Consumers of Child Processes:", childReport[0]);
    EXPECT_EQ("Top Consumers of Memory (Resident Set Size):", memReport[0]);
    std::string leakerLine = "\t(vxleak) \tPID " + std::to_string(leaker.pid) + " \tChildren 40";
    EXPECT_NE(childReport.end(), std::find(childReport.begin(), childReport.end(), leakerLine));
    for (auto* report : {&childReport, &memReport}) {
        EXPECT_LE(report->size(), 11u);
        std::vector<int> v = valuesOf(*report, (report == &childReport) ? "Children " : "RSS ");
        for (size_t i = 1; i < v.size(); ++i) EXPECT_GE(v[i - 1], v[i]);
    }
    for (size_t i = 1; i < memReport.size(); ++i)
        EXPECT_EQ(" MB", memReport[i].substr(memReport[i].size() - 3)) << memReport[i];

    std::string items;
    for (size_t i = 1; i < fdReport.size(); ++i) items += itemOf(fdReport[i], "#FDs");
    for (size_t i = 1; i < childReport.size(); ++i) items += itemOf(childReport[i], "Children");
    for (size_t i = 1; i < memReport.size(); ++i) items += itemOf(memReport[i], "RSS");
    EXPECT_EQ(items, buffer);
}

// Hundreds of processes make a trace longer than one log message may be;
// none of it may be lost, and it is written before the call returns.
TEST_F(DiagnoseTest, TheTraceOfALargeProcessTableIsLoggedWhole) {
    Leaker leaker(0, 700);
    ASSERT_GT(leaker.pid, 0);
    Link l = link("PercentSwapSpaceUsed");
    char buffer[CULPRIT_TEXT_SIZE] = "";
    char* text = buffer;
    EXPECT_EQ(1, diagnose(diagnosis, &l, &text));
    std::string log = this->log();
    const std::string before = " before 14 fopen(/proc) a\n";
    size_t start = log.find(before);
    ASSERT_NE(std::string::npos, start);
    start += before.size();
    size_t end = log.find('\n', start);
    ASSERT_NE(std::string::npos, end);
    std::string trace = log.substr(start, end - start);
    int numprocs = 0;
    size_t at = log.find("# numprocs = ");
    ASSERT_NE(std::string::npos, at);
    numprocs = atoi(log.c_str() + at + 13);
    // one "2a" per process read, "3a" after it when its stat file opened
    int processes = 0;
    for (size_t i = 0; i < trace.size();) {
        ASSERT_EQ(0u, trace.compare(i, 2, "2a")) << "at " << i << ": " << trace.substr(i, 8);
        i += 2;
        if (trace.compare(i, 2, "3a") == 0) i += 2;
        ++processes;
    }
    EXPECT_GE(processes, 701);
    EXPECT_LE(processes, numprocs);
    EXPECT_EQ("Top Consumers of Memory (Resident Set Size):\n", log.substr(end + 1, 45));
}

TEST_F(DiagnoseTest, CulpritTextNeverPassesItsCapacity) {
    struct Guarded {
        char text[CULPRIT_TEXT_SIZE];
        char guard[64];
    } g;
    memset(g.guard, 'G', sizeof g.guard);
    // Nearly full already: what is appended must stay inside and whole.
    memset(g.text, 'x', CULPRIT_TEXT_SIZE - 20);
    g.text[CULPRIT_TEXT_SIZE - 20] = '\0';
    Link fds = link("PercentFileDescriptorsUsed");
    char* text = g.text;
    for (int i = 0; i < 30; ++i) EXPECT_EQ(1, diagnose(diagnosis, &fds, &text));
    size_t len = strnlen(g.text, CULPRIT_TEXT_SIZE);
    EXPECT_LT(len, (size_t)CULPRIT_TEXT_SIZE);
    for (char c : g.guard) ASSERT_EQ('G', c);
    // each appended item is whole: " name(pid)count"
    std::string tail(g.text + CULPRIT_TEXT_SIZE - 20);
    if (!tail.empty()) {
        EXPECT_EQ(' ', tail[0]);
        EXPECT_NE(std::string::npos, tail.find(')'));
    }

    // From empty, many resources of one pass fill the text up to the last
    // item that fits, without passing it.
    memset(g.text, 0, sizeof g.text);
    len = 0;
    size_t previous = (size_t)-1;
    for (int i = 0; i < 300 && len != previous; ++i) {
        previous = len;
        diagnose(diagnosis, &fds, &text);
        len = strnlen(g.text, CULPRIT_TEXT_SIZE);
    }
    EXPECT_EQ(previous, len);
    EXPECT_LT(len, (size_t)CULPRIT_TEXT_SIZE);
    EXPECT_GT(len, (size_t)CULPRIT_TEXT_SIZE - 64);
    for (char c : g.guard) ASSERT_EQ('G', c);
}

TEST_F(DiagnoseTest, AMissingDataDirectoryFailsWithoutTouchingTheText) {
    writeFile(scratch.root + "/plainfile", "x");
    struct Case {
        std::string dir;
    } cases[] = {{scratch.root + "/nodir/"}, {scratch.root + "/plainfile/"}, {"/proc/"}};
    for (const Case& c : cases) {
        std::string dir = c.dir;
        clasp.DataHomeDirectory = &dir[0];
        Link l = link("PercentSwapSpaceUsed");
        char buffer[CULPRIT_TEXT_SIZE] = " earlier(1)2";
        char* text = buffer;
        EXPECT_EQ(-1, diagnose(diagnosis, &l, &text)) << dir;
        EXPECT_STREQ(" earlier(1)2", buffer);
        EXPECT_NE(std::string::npos,
                  log().find(" LX_DAQ_Subs diagnose() fopen(" + dir + "PercentSwapSpaceUsed.cul, w) failed\n"))
            << dir;
    }
}

// ------------------------------------------------------ diagnose, fixture tree

// A process table of six entries: 1 systemd, 100 "Web Content", 200 a
// kernel thread without memory lines or descriptor directory, 300 gone
// between the passes (no stat), 400 "a)b)c d", 500 big; plus "self", "0"
// and "meminfo", which are no processes.
struct FixtureDiagnoseTest : DiagnoseTest {
    void SetUp() override {
        DiagnoseTest::SetUp();
        setProcRootForTesting(VATIX_FIXTURES "/diagnosis/proc");
    }
    void TearDown() override {
        setProcRootForTesting(nullptr);
        DiagnoseTest::TearDown();
    }
    std::string run(const char* name, std::string* culprits) {
        Link l = link(name);
        char buffer[CULPRIT_TEXT_SIZE] = "";
        char* text = buffer;
        EXPECT_EQ(1, diagnose(diagnosis, &l, &text));
        if (culprits) *culprits = buffer;
        return readFile(home + name + ".cul");
    }
};

TEST_F(FixtureDiagnoseTest, DescriptorCountsIncludeTheDotEntries) {
    std::string culprits;
    EXPECT_EQ("Top Consumers of FDs:\n"
              "\t(big) \tPID 500 \t#FDs 8\n"
              "\t(systemd) \tPID 1 \t#FDs 7\n"
              "\t(Web) \tPID 100 \t#FDs 5\n"
              "\t(a)b)c) \tPID 400 \t#FDs 3\n"
              "\t(kworker/0:1) \tPID 200 \t#FDs 0\n",
              run("PercentFileDescriptorsUsed", &culprits));
    EXPECT_EQ(" big(500)8 systemd(1)7 Web(100)5 a)b)c(400)3 kworker/0:1(200)0", culprits);
    std::string log = this->log();
    EXPECT_NE(std::string::npos, log.find("# numprocs = 6 "));
    EXPECT_NE(std::string::npos, log.find("totalnumFDs=23, remaining = 4073\n"));
    EXPECT_NE(std::string::npos, log.find("Top Consumers of FDs:\n\t(big) PID 500 \t#FDs 8\n"));
}

TEST_F(FixtureDiagnoseTest, MemoryIsResidentSetSizeInWholeMegabytes) {
    std::string culprits;
    EXPECT_EQ("Top Consumers of Memory (Resident Set Size):\n"
              "\t(big) \tPID 500 \tRSS 2048 MB\n"
              "\t(systemd) \tPID 1 \tRSS 12 MB\n"
              "\t(a)b)c) \tPID 400 \tRSS 4 MB\n"
              "\t(Web) \tPID 100 \tRSS 1 MB\n"
              "\t(kworker/0:1) \tPID 200 \tRSS 0 MB\n",
              run("PercentSwapSpaceUsed", &culprits));
    EXPECT_EQ(" big(500)2048 systemd(1)12 a)b)c(400)4 Web(100)1 kworker/0:1(200)0", culprits);
}

TEST_F(FixtureDiagnoseTest, ChildrenAreCountedAmongTheProcessesStillThere) {
    // 300 (gone) names 1 as its parent in a status file that is never read.
    std::vector<std::string> report = lines(run("PercentProcessesUsed", nullptr));
    ASSERT_EQ(6u, report.size());
    EXPECT_EQ("Top Consumers of Child Processes:", report[0]);
    EXPECT_EQ("\t(systemd) \tPID 1 \tChildren 2", report[1]);
    EXPECT_EQ("\t(Web) \tPID 100 \tChildren 1", report[2]);
    std::set<std::string> rest(report.begin() + 3, report.end());
    EXPECT_EQ((std::set<std::string>{"\t(a)b)c) \tPID 400 \tChildren 0", "\t(big) \tPID 500 \tChildren 0",
                                     "\t(kworker/0:1) \tPID 200 \tChildren 0"}),
              rest);
}

// The whole debug log of one call, line by line: the report's open, the two
// listings, one trace per process ("2a" for its stat file, "3a" for its
// status file) in listing order, the descriptor total and the report.
TEST_F(FixtureDiagnoseTest, TheDebugLogOfOneCallIsWholeAndInOrder) {
    std::string root = VATIX_FIXTURES "/diagnosis/proc";
    std::string trace;
    DIR* dir = opendir(root.c_str());
    ASSERT_NE(nullptr, dir);
    while (struct dirent* e = readdir(dir)) {
        if (atoi(e->d_name) == 0) continue;
        trace += "2a";
        if (fileExists(root + "/" + e->d_name + "/stat")) trace += "3a";
    }
    closedir(dir);
    run("PercentFileDescriptorsUsed", nullptr);
    std::string path = home + "PercentFileDescriptorsUsed.cul";
    EXPECT_EQ(" before 1 fopen(" + path + ")\n" +
                  " after  1 fopen(" + path + ")\n" +
                  " before 13 fopen(/proc) a\n"
                  "# numprocs = 6  before 14 fopen(/proc) a\n" +
                  trace + "\n"
                  "totalnumFDs=23, remaining = 4073\n"
                  "Top Consumers of FDs:\n"
                  "\t(big) PID 500 \t#FDs 8\n"
                  "\t(systemd) PID 1 \t#FDs 7\n"
                  "\t(Web) PID 100 \t#FDs 5\n"
                  "\t(a)b)c) PID 400 \t#FDs 3\n"
                  "\t(kworker/0:1) PID 200 \t#FDs 0\n",
              log());
}

TEST_F(FixtureDiagnoseTest, AnUnlistableProcRootFailsAndLeavesTheReportEmpty) {
    setProcRootForTesting((scratch.root + "/noproc").c_str());
    Link l = link("PercentFileDescriptorsUsed");
    char buffer[CULPRIT_TEXT_SIZE] = "";
    char* text = buffer;
    EXPECT_EQ(-1, diagnose(diagnosis, &l, &text));
    EXPECT_STREQ("", buffer);
    EXPECT_TRUE(fileExists(home + "PercentFileDescriptorsUsed.cul"));
    EXPECT_EQ("", readFile(home + "PercentFileDescriptorsUsed.cul"));
    EXPECT_NE(std::string::npos, log().find("\n LX_DAQ_Subs diagnose() 13 opendir(/proc) failed\n"));
}

// ------------------------------------------------ reports from one scan

const int32_t kCycle = 1797670001;
const char* const kCycleLine = "Cycle 1797670001 (2026-12-19 08:46:41 UTC)\n";
const char* const kReportNames[] = {"PercentFileDescriptorsUsed", "PercentSwapSpaceUsed", "PercentProcessesUsed"};

// The three reports made from one scan are the reports that three calls of
// diagnose make, each scanning for itself, line for line and item for item
// (the children's order among equal counts too, since each report sorts
// the records in the scan's listing order), with the cycle's line after
// them.
TEST_F(FixtureDiagnoseTest, ReportsFromOneScanAreThoseOfAScanEach) {
    char ownScans[CULPRIT_TEXT_SIZE] = "";
    char* text = ownScans;
    std::vector<std::string> expected;
    for (const char* name : kReportNames) {
        Link l = link(name);
        ASSERT_EQ(1, diagnose(diagnosis, &l, &text));
        expected.push_back(readFile(home + name + ".cul"));
        ASSERT_EQ(0, remove((home + name + ".cul").c_str()));
    }
    EXPECT_EQ(3, diagnosis->counts.scans);

    forgetProcessScan(diagnosis);
    ASSERT_EQ(1, scanProcessTable(diagnosis, UNREADABLE_FDS | UNREADABLE_STATUS));
    char oneScan[CULPRIT_TEXT_SIZE] = "";
    text = oneScan;
    for (size_t i = 0; i < 3; ++i) {
        Link l = link(kReportNames[i]);
        ASSERT_EQ(1, culpritReportFromScan(diagnosis, &l, &text, 1, kCycle));
        EXPECT_EQ(expected[i] + kCycleLine, readFile(home + kReportNames[i] + ".cul")) << kReportNames[i];
    }
    EXPECT_EQ(4, diagnosis->counts.scans);
    EXPECT_STREQ(ownScans, oneScan);

    // Only the text: no file, nothing logged.
    forgetProcessScan(diagnosis);
    ASSERT_EQ(1, scanProcessTable(diagnosis, UNREADABLE_FDS | UNREADABLE_STATUS));
    std::string logBefore = log();
    char textOnly[CULPRIT_TEXT_SIZE] = "";
    text = textOnly;
    for (const char* name : kReportNames) {
        ASSERT_EQ(0, remove((home + name + ".cul").c_str()));
        Link l = link(name);
        ASSERT_EQ(1, culpritReportFromScan(diagnosis, &l, &text, 0, kCycle));
        EXPECT_FALSE(fileExists(home + name + ".cul")) << name;
    }
    EXPECT_STREQ(ownScans, textOnly);
    std::string logAfter = log();
    EXPECT_EQ(std::string::npos, logAfter.find("Top Consumers", logBefore.size())) << logAfter.substr(logBefore.size());
}

// A scan reads of each process its stat file and only the other files that
// the reports asked for: the descriptor report no status file, the memory
// and child reports no descriptor directory. The fixture has six process
// directories; 300 has no stat file, 200 no descriptor directory.
TEST_F(FixtureDiagnoseTest, AScanReadsOnlyTheFilesItsReportsNeed) {
    struct Case {
        std::vector<const char*> reports;
        long descriptorDirectories, statusFiles;
    } cases[] = {
        {{"PercentFileDescriptorsUsed"}, 5, 0},
        {{"PercentSwapSpaceUsed"}, 0, 5},
        {{"PercentProcessesUsed"}, 0, 5},
        {{"PercentSwapSpaceUsed", "PercentProcessesUsed"}, 0, 5},
        {{"PercentFileDescriptorsUsed", "PercentSwapSpaceUsed", "PercentProcessesUsed"}, 5, 5},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.reports.size() == 1 ? c.reports[0] : "several");
        int files = 0;
        std::vector<Link> links;
        for (const char* name : c.reports) {
            links.push_back(link(name));
            files |= culpritFiles(&links.back());
        }
        DiagnoseCounts before = diagnosis->counts;
        forgetProcessScan(diagnosis);
        ASSERT_EQ(1, scanProcessTable(diagnosis, files));
        for (Link& l : links) ASSERT_EQ(1, culpritReportFromScan(diagnosis, &l, nullptr, 1, kCycle));
        EXPECT_EQ(before.scans + 1, diagnosis->counts.scans);
        EXPECT_EQ(before.statFiles + 6, diagnosis->counts.statFiles);
        EXPECT_EQ(before.descriptorDirectories + c.descriptorDirectories, diagnosis->counts.descriptorDirectories);
        EXPECT_EQ(before.statusFiles + c.statusFiles, diagnosis->counts.statusFiles);
    }
    // The descriptor report of a scan without status files is the whole one.
    EXPECT_EQ(std::string("Top Consumers of FDs:\n"
                          "\t(big) \tPID 500 \t#FDs 8\n"
                          "\t(systemd) \tPID 1 \t#FDs 7\n"
                          "\t(Web) \tPID 100 \t#FDs 5\n"
                          "\t(a)b)c) \tPID 400 \t#FDs 3\n"
                          "\t(kworker/0:1) \tPID 200 \t#FDs 0\n") +
                  kCycleLine,
              readFile(home + "PercentFileDescriptorsUsed.cul"));
    EXPECT_EQ(0, culpritFiles(nullptr));
    Link disk = link("PercentFreeSpaceUsed");
    EXPECT_EQ(0, culpritFiles(&disk));
}

// Within a cycle the scan is made once: a report that needs a file the scan
// did not read scans again, reading both, and a scan that failed is not
// tried again (nor logged again) until the next cycle.
TEST_F(FixtureDiagnoseTest, TheScanOfACycleIsMadeOnceUnlessAReportNeedsMore) {
    Link fds = link("PercentFileDescriptorsUsed"), memory = link("PercentSwapSpaceUsed");
    forgetProcessScan(diagnosis);
    ASSERT_EQ(1, scanProcessTable(diagnosis, culpritFiles(&fds)));
    ASSERT_EQ(1, culpritReportFromScan(diagnosis, &fds, nullptr, 1, kCycle));
    EXPECT_EQ(1, diagnosis->counts.scans);
    EXPECT_EQ(0, diagnosis->counts.statusFiles);
    ASSERT_EQ(1, culpritReportFromScan(diagnosis, &memory, nullptr, 1, kCycle));
    EXPECT_EQ(2, diagnosis->counts.scans);
    EXPECT_EQ(5, diagnosis->counts.statusFiles);
    EXPECT_EQ(10, diagnosis->counts.descriptorDirectories);  // read again with the status files
    ASSERT_EQ(1, culpritReportFromScan(diagnosis, &fds, nullptr, 1, kCycle));
    EXPECT_EQ(2, diagnosis->counts.scans);

    setProcRootForTesting((scratch.root + "/noproc").c_str());
    forgetProcessScan(diagnosis);
    const std::string failed = "\n LX_DAQ_Subs diagnose() 13 opendir(/proc) failed\n";
    char buffer[CULPRIT_TEXT_SIZE] = " earlier(1)2";
    char* text = buffer;
    ASSERT_EQ(0, remove((home + "PercentSwapSpaceUsed.cul").c_str()));
    EXPECT_EQ(-1, scanProcessTable(diagnosis, UNREADABLE_FDS));
    EXPECT_EQ(-1, culpritReportFromScan(diagnosis, &fds, &text, 1, kCycle));
    EXPECT_EQ(-1, culpritReportFromScan(diagnosis, &memory, &text, 1, kCycle));
    EXPECT_STREQ(" earlier(1)2", buffer);
    EXPECT_FALSE(fileExists(home + "PercentSwapSpaceUsed.cul"));
    std::string log = this->log();
    size_t first = log.find(failed);
    ASSERT_NE(std::string::npos, first) << log;
    // the memory report needs more than the failed scan asked for: one more try
    size_t second = log.find(failed, first + 1);
    ASSERT_NE(std::string::npos, second) << log;
    EXPECT_EQ(std::string::npos, log.find(failed, second + 1)) << log;
    EXPECT_EQ(-1, culpritReportFromScan(diagnosis, &memory, &text, 1, kCycle));
    EXPECT_EQ(std::string::npos, this->log().find(failed, second + 1));
    EXPECT_EQ(-1, scanProcessTable(nullptr, UNREADABLE_FDS));
    EXPECT_EQ(-1, culpritReportFromScan(nullptr, &fds, &text, 1, kCycle));
    EXPECT_EQ(-1, culpritReportFromScan(diagnosis, nullptr, &text, 1, kCycle));
}

// A process table made for the case: 42 belongs to 3000 supplementary
// groups, so its status file is far larger than a page and its memory lines
// come after the long Groups line; 43 is exiting (its stat file reads
// empty); 44 is a zombie, without memory lines, that named itself like one.
TEST_F(FixtureDiagnoseTest, LargeStatusFilesAreReadWholeAndExitingProcessesSkipped) {
    std::string proc = scratch.root + "/proc";
    for (const char* dir : {"", "/42", "/42/fd", "/43", "/44", "/44/fd"})
        ASSERT_EQ(0, mkdir((proc + dir).c_str(), 0755)) << dir;
    std::string groups = "Groups:\t";
    for (int g = 0; g < 3000; ++g) groups += std::to_string(1000000 + g) + " ";
    ASSERT_GT(groups.size(), 20000u);
    ASSERT_TRUE(writeFile(proc + "/42/stat", "42 (groupy) S 1 42 42 0 -1\n"));
    ASSERT_TRUE(writeFile(proc + "/42/status", "Name:\tgroupy\nState:\tS (sleeping)\nPPid:\t1\n" + groups +
                                                   "\nVmPeak:\t 6000000 kB\nVmSize:\t 6000000 kB\n"
                                                   "VmRSS:\t 5242880 kB\nThreads:\t1\n"));
    for (const char* fd : {"/42/fd/0", "/42/fd/1", "/42/fd/2"}) ASSERT_TRUE(writeFile(proc + fd, ""));
    ASSERT_TRUE(writeFile(proc + "/43/stat", ""));
    ASSERT_TRUE(writeFile(proc + "/43/status", "Name:\texiting\nPPid:\t1\nVmRSS:\t 9999999 kB\n"));
    ASSERT_TRUE(writeFile(proc + "/44/stat", "44 (VmRSS: 999999) Z 42 44 44 0 -1\n"));
    ASSERT_TRUE(writeFile(proc + "/44/status", "Name:\tVmRSS: 999999\nState:\tZ (zombie)\nPPid:\t42\n"));
    setProcRootForTesting(proc.c_str());

    std::string culprits;
    EXPECT_EQ("Top Consumers of Memory (Resident Set Size):\n"
              "\t(groupy) \tPID 42 \tRSS 5120 MB\n"
              "\t(VmRSS:) \tPID 44 \tRSS 0 MB\n",
              run("PercentSwapSpaceUsed", &culprits));
    EXPECT_EQ(" groupy(42)5120 VmRSS:(44)0", culprits);
    EXPECT_EQ("Top Consumers of FDs:\n"
              "\t(groupy) \tPID 42 \t#FDs 5\n"
              "\t(VmRSS:) \tPID 44 \t#FDs 2\n",
              run("PercentFileDescriptorsUsed", nullptr));
    EXPECT_EQ("Top Consumers of Child Processes:\n"
              "\t(groupy) \tPID 42 \tChildren 1\n"
              "\t(VmRSS:) \tPID 44 \tChildren 0\n",
              run("PercentProcessesUsed", nullptr));
}

// ------------------------------------------------ as a user who may not read

// Runs body in a child process as the user nobody (65534, no groups), with
// the process left dumpable so that its own /proc files stay its own.
// Returns the child's exit status: body's result, or 100 and up when the
// change of user failed.
template <class Body>
int asNobody(Body body) {
    fflush(nullptr);
    pid_t pid = fork();
    if (pid == 0) {
        if (setgroups(0, nullptr) != 0 || setresgid(65534, 65534, 65534) != 0) _exit(100);
        if (setresuid(65534, 65534, 65534) != 0) _exit(101);
        if (prctl(PR_SET_DUMPABLE, 1, 0, 0, 0) != 0) _exit(102);
        _exit(body());
    }
    int status = 0;
    if (pid < 0 || waitpid(pid, &status, 0) != pid) return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : 200 + WTERMSIG(status);
}

// The scratch tree as nobody needs it: the tree searchable, the data
// directory writable for the reports.
void openTreeToNobody(const ScratchDir& scratch) {
    chmod(scratch.root.c_str(), 0755);
    chmod(scratch.work.c_str(), 0755);
    chmod(scratch.data.c_str(), 0777);
}

// A fixture /proc whose files refuse a user who is not root: the processes
// whose figures a section needs are left out of it, and its header says how
// many; as root nothing is refused and the header stands as it always did.
TEST_F(DiagnoseTest, ProcessesWhoseFiguresCannotBeReadAreLeftOutAndCounted) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root to make the files and to change to the user nobody";
    std::string proc = scratch.root + "/proc";
    // pid: stat, fd directory and status modes; PPid, VmRSS kB, descriptors
    struct Process {
        int pid;
        mode_t stat, fd, status;
        int ppid, rssKb, fds;
    } processes[] = {
        {42, 0644, 0755, 0644, 1, 3 * 1024, 3},   // readable
        {43, 0644, 0700, 0644, 42, 9 * 1024, 6},  // its descriptors refused
        {44, 0644, 0755, 0600, 42, 7 * 1024, 1},  // its status refused
        {45, 0600, 0755, 0644, 1, 5 * 1024, 9},   // its stat refused
        {46, 0644, 0700, 0644, 1, 1024, 4},       // its descriptors refused
    };
    ASSERT_EQ(0, mkdir(proc.c_str(), 0755));
    for (const Process& p : processes) {
        std::string dir = proc + "/" + std::to_string(p.pid);
        ASSERT_EQ(0, mkdir(dir.c_str(), 0755));
        ASSERT_EQ(0, mkdir((dir + "/fd").c_str(), 0755));
        for (int fd = 0; fd < p.fds; ++fd) ASSERT_TRUE(writeFile(dir + "/fd/" + std::to_string(fd), ""));
        ASSERT_TRUE(writeFile(dir + "/stat", std::to_string(p.pid) + " (p" + std::to_string(p.pid) + ") S 1\n"));
        ASSERT_TRUE(writeFile(dir + "/status", "Name:\tp\nPPid:\t" + std::to_string(p.ppid) + "\nVmRSS:\t " +
                                                   std::to_string(p.rssKb) + " kB\n"));
        ASSERT_EQ(0, chmod((dir + "/stat").c_str(), p.stat));
        ASSERT_EQ(0, chmod((dir + "/fd").c_str(), p.fd));
        ASSERT_EQ(0, chmod((dir + "/status").c_str(), p.status));
    }
    setProcRootForTesting(proc.c_str());
    openTreeToNobody(scratch);
    openLogFile();  // the child writes through the parent's stream

    struct Section {
        const char* name;
        std::string asRoot, asNobody;
    } sections[] = {
        {"PercentFileDescriptorsUsed",
         "Top Consumers of FDs:\n\t(p45) \tPID 45 \t#FDs 11\n\t(p43) \tPID 43 \t#FDs 8\n\t(p46) \tPID 46 \t#FDs 6\n"
         "\t(p42) \tPID 42 \t#FDs 5\n\t(p44) \tPID 44 \t#FDs 3\n",
         "Top Consumers of FDs: 3 unreadable processes left out\n\t(p42) \tPID 42 \t#FDs 5\n"
         "\t(p44) \tPID 44 \t#FDs 3\n"},
        {"PercentSwapSpaceUsed",
         "Top Consumers of Memory (Resident Set Size):\n\t(p43) \tPID 43 \tRSS 9 MB\n\t(p44) \tPID 44 \tRSS 7 MB\n"
         "\t(p45) \tPID 45 \tRSS 5 MB\n\t(p42) \tPID 42 \tRSS 3 MB\n\t(p46) \tPID 46 \tRSS 1 MB\n",
         "Top Consumers of Memory (Resident Set Size): 2 unreadable processes left out\n"
         "\t(p43) \tPID 43 \tRSS 9 MB\n\t(p42) \tPID 42 \tRSS 3 MB\n\t(p46) \tPID 46 \tRSS 1 MB\n"},
        {"PercentProcessesUsed", "",
         "Top Consumers of Child Processes: 2 unreadable processes left out\n"
         "\t(p42) \tPID 42 \tChildren 1\n"},
    };
    for (const Section& section : sections) {
        SCOPED_TRACE(section.name);
        std::string report = home + section.name + ".cul";
        Link l = link(section.name);
        if (!section.asRoot.empty()) {
            char buffer[CULPRIT_TEXT_SIZE] = "";
            char* text = buffer;
            ASSERT_EQ(1, diagnose(diagnosis, &l, &text));
            EXPECT_EQ(section.asRoot, readFile(report));
            remove(report.c_str());  // root's file, which nobody may not rewrite
        }
        EXPECT_EQ(0, asNobody([&] {
            char buffer[CULPRIT_TEXT_SIZE] = "";
            char* text = buffer;
            return diagnose(diagnosis, &l, &text) == 1 ? 0 : 1;
        }));
        std::string got = readFile(report);
        // Children: 43 and 44 are 42's, but 44's parent cannot be read. The
        // order among equal counts is not defined.
        if (strcmp(section.name, "PercentProcessesUsed") == 0) {
            std::vector<std::string> report = lines(got);
            ASSERT_GE(report.size(), 1u);
            EXPECT_EQ("Top Consumers of Child Processes: 2 unreadable processes left out", report[0]);
            EXPECT_EQ(4u, report.size()) << got;  // 42, 43 and 46
            EXPECT_NE(report.end(), std::find(report.begin(), report.end(), "\t(p42) \tPID 42 \tChildren 1")) << got;
            EXPECT_EQ(std::string::npos, got.find("PID 44 ")) << got;
            EXPECT_EQ(std::string::npos, got.find("PID 45 ")) << got;
        } else {
            EXPECT_EQ(section.asNobody, got);
        }
    }
    setProcRootForTesting(nullptr);
}

// The real /proc as the user nobody: root's processes, whose descriptors
// nobody may not list, are left out of the descriptor report instead of
// being listed with 0 (root's child holding 64 descriptors among them),
// the header counts them, and nobody's own process is listed with its
// descriptors.
TEST_F(DiagnoseTest, AsAnUnprivilegedUserRootsProcessesAreLeftOutOfTheRealProc) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root to change to the user nobody";
    Leaker rootsLeaker(64, 0);
    ASSERT_GT(rootsLeaker.pid, 0);
    openTreeToNobody(scratch);
    openLogFile();
    std::string reportPath = home + "PercentFileDescriptorsUsed.cul";
    std::string ownPid = scratch.data + "nobody.pid";
    EXPECT_EQ(0, asNobody([&] {
        Link l = link("PercentFileDescriptorsUsed");
        char buffer[CULPRIT_TEXT_SIZE] = "";
        char* text = buffer;
        // Descriptors of its own, so that it sorts among the first ten.
        for (int i = 0; i < 40; ++i) open("/dev/null", O_RDONLY);
        if (!writeFile(ownPid, std::to_string(getpid()))) return 2;
        return diagnose(diagnosis, &l, &text) == 1 ? 0 : 1;
    }));
    std::string report = readFile(reportPath);
    std::vector<std::string> got = lines(report);
    ASSERT_GE(got.size(), 2u) << report;
    std::smatch header;
    ASSERT_TRUE(std::regex_match(got[0], header,
                                 std::regex("Top Consumers of FDs: ([0-9]+) unreadable process(es)? left out")))
        << got[0];
    EXPECT_GE(std::stoi(header[1]), 1);
    EXPECT_EQ(std::string::npos, report.find("\tPID " + std::to_string(rootsLeaker.pid) + " ")) << report;
    EXPECT_EQ(std::string::npos, report.find("\tPID 1 ")) << report;
    // A process listed with no descriptors must have gone while the scan
    // ran (its fd directory vanished); one of root's that is still there was
    // listed instead of left out. Other programs' processes come and go
    // meanwhile, so only those still present are judged.
    std::regex none("\tPID ([0-9]+) \t#FDs 0");
    for (const std::string& line : got) {
        std::smatch m;
        if (!std::regex_search(line, m, none)) continue;
        struct stat st;
        if (stat(("/proc/" + m[1].str()).c_str(), &st) == 0)
            EXPECT_NE(0u, st.st_uid) << "root's process " << m[1] << " listed with no descriptors:\n" << report;
    }
    std::string pid = readFile(ownPid);
    ASSERT_FALSE(pid.empty());
    EXPECT_NE(std::string::npos, report.find("\tPID " + pid + " \t#FDs ")) << report;
}

}  // namespace
