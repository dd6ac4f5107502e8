// The table of resource kinds: what each entry says of its kind, each
// kind's reader with its raw figures on a scratch /proc and a fake df, and
// the declarations --init writes from the table for a machine.
#include <gtest/gtest.h>
#include <math.h>
#include <string.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "acquisition/LX_DAQ_Subs.h"
#include "base/DEBUGMSG.h"
#include "base/fields.h"
#include "base/procfs.h"
#include "resources/kinds.h"
#include "support/links.h"
#include "support/scratch.h"

namespace {

// What the table must say of each kind.
struct Expected {
    const char* object;
    const char* counter;  // null: any counter of the object
    bool reads;
    bool family;
    bool retires;        // instances are retired when gone
    bool namesInstance;  // an instance is named by its own Descriptor1
    KindCulprits culprits;
    const char* unit;    // null: no raw figures
    bool declared;       // --init has a declaration function for it
    bool warns;          // the launcher's start-up check asks it
};

const Expected kExpected[] = {
    {"PercentProcessesUsed", nullptr, true, false, false, false, CULPRIT_CHILDREN, "tasks", true, false},
    {"PercentSwapSpaceUsed", nullptr, true, false, false, false, CULPRIT_MEMORY, "bytes", true, true},
    {"PercentFileDescriptorsUsed", nullptr, true, false, false, false, CULPRIT_FILE_HANDLES, "handles", true, true},
    {"LogicalDisk", "PercentFreeSpaceUsed", true, true, true, true, CULPRIT_NONE, "bytes", true, false},
    {"LogicalDisk", "PercentFreeInodesUsed", true, true, true, true, CULPRIT_NONE, "inodes", false, false},
    {"Process", nullptr, false, true, false, false, CULPRIT_NONE, nullptr, false, false},
};

TEST(KindTable, EachKindSaysWhatItIs) {
    for (const Expected& e : kExpected) {
        SCOPED_TRACE(std::string(e.object) + " " + (e.counter ? e.counter : "(any)"));
        const ResourceKind* kind = kindOf(e.object, e.counter != nullptr ? e.counter : "Pct");
        ASSERT_NE(nullptr, kind);
        EXPECT_STREQ(e.object, kind->object);
        if (e.counter != nullptr) {
            EXPECT_STREQ(e.counter, kind->counter);
        } else {
            EXPECT_EQ(nullptr, kind->counter);
        }
        EXPECT_EQ(e.reads, kind->read != nullptr);
        EXPECT_EQ(e.family, kind->family != nullptr);
        if (kind->family != nullptr) {
            EXPECT_EQ(e.retires, kind->family->present != nullptr);
            EXPECT_EQ(e.namesInstance, kind->family->namesInstance != 0);
        }
        EXPECT_EQ(e.culprits, kind->culprits);
        if (e.unit != nullptr) {
            EXPECT_STREQ(e.unit, kind->rawUnit);
        } else {
            EXPECT_EQ(nullptr, kind->rawUnit);
        }
        EXPECT_EQ(e.declared, kind->declare != nullptr);
        EXPECT_EQ(e.warns, kind->startupWarning != nullptr);
    }
}

TEST(KindTable, LookUpsByObjectCounterAndLink) {
    // A counter that is no kind of a many-counter object reads nothing, but
    // the object is still a family.
    EXPECT_EQ(nullptr, kindOf("LogicalDisk", "PercentFreeBananasUsed"));
    ASSERT_NE(nullptr, kindOfObject("LogicalDisk"));
    EXPECT_NE(nullptr, kindOfObject("LogicalDisk")->family);
    // Compared exactly, case and all; "File" and unknown objects are no kind.
    for (const char* object : {"percentswapspaceused", "File", "", "PercentSwapSpaceUsed "})
        EXPECT_EQ(nullptr, kindOfObject(object)) << object;
    EXPECT_EQ(nullptr, kindOf(nullptr, nullptr));

    Link disk = diskLink("/dev/sda1 /", "PercentFreeInodesUsed");
    EXPECT_STREQ("PercentFreeInodesUsed", kindOfLink(&disk)->counter);
    EXPECT_TRUE(isRetiringInstance(&disk));
    copyField(disk.Descriptor3, "-1", sizeof disk.Descriptor3);
    EXPECT_FALSE(isRetiringInstance(&disk));  // the family declaration itself
    Link process = makeLink(2, {"Process", "java", "Pct", "4711", "Process"});
    EXPECT_NE(nullptr, familyOfLink(&process));
    EXPECT_FALSE(isRetiringInstance(&process));  // process instances are never retired
    Link single = makeLink(1, {"PercentSwapSpaceUsed", "_Total", "Pct", "-2", "Swap"});
    EXPECT_EQ(nullptr, familyOfLink(&single));
    EXPECT_FALSE(isRetiringInstance(&single));
}

TEST(KindTable, EntriesAreInTableOrderAndDistinct) {
    size_t count = 0;
    const ResourceKind* const* kinds = resourceKinds(&count);
    ASSERT_GE(count, sizeof kExpected / sizeof kExpected[0]);
    for (size_t i = 1; i < count; ++i) EXPECT_LE(kinds[i - 1]->order, kinds[i]->order) << kinds[i]->object;
    // The table refuses an entry that repeats an object and counter.
    EXPECT_EQ(0, registerResourceKinds(kinds, 1));
    size_t after = 0;
    resourceKinds(&after);
    EXPECT_EQ(count, after);
}

// A scratch /proc with the files the readers of the system kinds read.
struct KindReadTest : ::testing::Test {
    ScratchDir scratch;
    std::string proc;
    DiskRun disks{};
    void SetUp() override {
        closeLogFile();
        proc = scratch.root + "/proc";
        ASSERT_EQ(0, mkdir(proc.c_str(), 0755));
        ASSERT_EQ(0, mkdir((proc + "/sys").c_str(), 0755));
        ASSERT_EQ(0, mkdir((proc + "/sys/fs").c_str(), 0755));
        ASSERT_EQ(0, mkdir((proc + "/sys/kernel").c_str(), 0755));
        ASSERT_TRUE(writeFile(proc + "/loadavg", "0.10 0.20 0.30 3/450 12345\n"));
        ASSERT_TRUE(writeFile(proc + "/sys/kernel/threads-max", "9000\n"));
        ASSERT_TRUE(writeFile(proc + "/meminfo",
                              "MemTotal:        8000000 kB\nMemFree:         1000000 kB\nMemAvailable:    2000000 kB\n"
                              "SwapTotal:       4000000 kB\nSwapFree:        3000000 kB\n"));
        ASSERT_TRUE(writeFile(proc + "/sys/fs/file-nr", "3000\t1000\t20000\n"));
        setProcRootForTesting(proc.c_str());
        setTasksHeaderForTesting((scratch.root + "/no-such-header.h").c_str());
    }
    void TearDown() override {
        closeLogFile();
        setProcRootForTesting(nullptr);
        setTasksHeaderForTesting(nullptr);
    }
};

struct ReadCase {
    const char* object;
    const char* counter;
    const char* instance;
    double upperLimitAbs;
    double value;
    double rawValue, rawLimit;
    const char* unit;
};

// Every reading kind on fixed figures: its share, and the figures behind
// it in the kind's own unit, after a configured limit.
TEST_F(KindReadTest, EachReaderGivesItsShareAndRawFigures) {
    const char header[] = "Filesystem     1K-blocks      Used Available Use% Mounted on\n";
    const char inodeHeader[] = "Filesystem      Inodes  IUsed   IFree IUse% Mounted on\n";
    FakeDf df(scratch, std::string(header) + "/dev/sda1            1000       600       200  75% /\n",
              std::string(inodeHeader) + "/dev/sda1            5000       1000       4000  20% /\n");
    const ReadCase cases[] = {
        // tasks: min(min(MemTotal, 896000) / 32, threads-max) = 9000 ... 896000 / 32 = 28000 > 9000
        {"PercentProcessesUsed", "Pct", "_Total", 0, 450.0 / 9000 * 100, 450, 9000, "tasks"},
        {"PercentProcessesUsed", "Pct", "_Total", 900.5, 50.0, 450, 900, "tasks"},
        {"PercentSwapSpaceUsed", "Pct", "_Total", 0, 25.0, 1000000.0 * 1024, 4000000.0 * 1024, "bytes"},
        {"PercentSwapSpaceUsed", "Pct", "_Total", 5000000, 40.0, 2000000.0 * 1024, 5000000.0 * 1024, "bytes"},
        {"PercentFileDescriptorsUsed", "Pct", "_Total", 0, 10.0, 2000, 20000, "handles"},
        {"PercentFileDescriptorsUsed", "Pct", "_Total", 4000, 50.0, 2000, 4000, "handles"},
        {"LogicalDisk", "PercentFreeSpaceUsed", "/dev/sda1 /", 0, 75.0, 600.0 * 1024, 800.0 * 1024, "bytes"},
        {"LogicalDisk", "PercentFreeInodesUsed", "/dev/sda1 /", 0, 20.0, 1000, 5000, "inodes"},
    };
    for (const ReadCase& c : cases) {
        SCOPED_TRACE(std::string(c.object) + " " + c.counter + " limit " + std::to_string(c.upperLimitAbs));
        Link link = makeLink(strcmp(c.object, "LogicalDisk") == 0 ? 2 : 1, {c.object, c.instance, c.counter, "-2", c.object});
        link.UpperLimitAbs = c.upperLimitAbs;
        ASSERT_EQ(1, ReadRawData(&disks, &link));
        EXPECT_DOUBLE_EQ(c.value, getLinkSample(&link));
        EXPECT_EQ(1, link.RawKnown);
        EXPECT_DOUBLE_EQ(c.rawValue, link.RawValue);
        EXPECT_DOUBLE_EQ(c.rawLimit, link.RawLimit);
        EXPECT_STREQ(c.unit, link.RawUnit);
    }
}

// Kinds that read nothing, and objects that are no kind, give no sample and
// no raw figures.
TEST_F(KindReadTest, NoReaderGivesNoSample) {
    FakeDf df(scratch, "");
    for (LinkText text : {LinkText{"Process", "java", "Pct", "4711", "Process"},
                          LinkText{"NoSuchObject", "_Total", "Pct", "-2", "x"},
                          LinkText{"LogicalDisk", "/dev/sda1 /", "PercentFreeBananasUsed", "-2", "x"}}) {
        Link link = makeLink(1, text);
        setLinkSample(&link, -3.0);
        EXPECT_EQ(NO_SAMPLE_THIS_CYCLE, ReadRawData(&disks, &link)) << text.object;
        EXPECT_EQ(-3.0, getLinkSample(&link));
        EXPECT_EQ(0, link.RawKnown);
    }
    EXPECT_FALSE(fileExists(scratch.tempdata + "/VorelDisks.txt")) << "df ran for a counter that is no kind";
}

// The folders of a scratch proc tree for the figures --init and the
// start-up check read (sys/fs/file-nr, self/limits, meminfo).
bool makeMachineTree(const std::string& proc) {
    return mkdir(proc.c_str(), 0755) == 0 && mkdir((proc + "/sys").c_str(), 0755) == 0 &&
           mkdir((proc + "/sys/fs").c_str(), 0755) == 0 && mkdir((proc + "/self").c_str(), 0755) == 0;
}

// The tree's self/limits, with the soft limit of "Max open files".
bool writeOpenFilesLimit(const std::string& proc, const char* soft) {
    return writeFile(proc + "/self/limits",
                     std::string("Limit                     Soft Limit           Hard Limit           Units     \n"
                                 "Max cpu time              unlimited            unlimited            seconds   \n"
                                 "Max open files            ") +
                         soft + "                 1048576              files     \n");
}

// What --init declares, by machine: the texts the launcher wrote before the
// table wrote them, byte for byte.
std::string declaration(const char* object, const char* instance, const char* counter, long long limit) {
    return std::string("BeginResourceInput\n\tFindObject (") + object + ")\n\tFindInstance (" + instance +
           ")\n\tFindCounter (" + counter + ")\n\tWindowSize -1.\n\tNameIs (" + counter +
           ")\n\tAnalyticalMethod 1\n\tUpperLimitAbs " + std::to_string(limit) +
           ".0\n\tUpperLimitCalc 0.0\n\tLowerLimitAbs 0.0\n\tLowerLimitCalc 0.0\n\tCulpritMarker ()\nEndResourceInput\n";
}

struct MachineCase {
    const char* what;
    const char* fileNr;    // null: no file
    const char* swapLine;  // the meminfo line, null: no meminfo
    const char* limits;    // the soft limit of "Max open files", null: no limits file
    long long handles;     // the declared file-handle limit
    bool swap;             // swap declared
};

TEST(KindDeclarations, FollowTheMachine) {
    const MachineCase cases[] = {
        {"own limit below the kernel's", "2600 100 9223372036854775807", "SwapTotal: 0 kB", "20000", 20000, false},
        {"kernel lower", "600 100 1000", "SwapTotal: 1024000 kB", "4096", 1000, true},
        {"no own figure", "2600 100 9223372036854775807", "SwapTotal: 1024000 kB", nullptr, 1048576, true},
        {"unlimited, no kernel figure", nullptr, "SwapTotal: 1024000 kB", "unlimited", 1048576, true},
        {"no meminfo: swap is declared", "1 0 50000", nullptr, "8192", 8192, true},
    };
    for (const MachineCase& c : cases) {
        SCOPED_TRACE(c.what);
        ScratchDir scratch;
        std::string proc = scratch.root + "/proc";
        ASSERT_TRUE(makeMachineTree(proc));
        if (c.fileNr != nullptr) ASSERT_TRUE(writeFile(proc + "/sys/fs/file-nr", std::string(c.fileNr) + "\n"));
        if (c.swapLine != nullptr)
            ASSERT_TRUE(writeFile(proc + "/meminfo", std::string("MemTotal: 8000000 kB\n") + c.swapLine + "\n"));
        if (c.limits != nullptr)
            ASSERT_TRUE(writeOpenFilesLimit(proc, c.limits));
        KindMachine machine = {proc.c_str()};
        std::vector<KindDeclaration> out(16);
        size_t n = kindDefaultDeclarations(&machine, out.data(), out.size());
        ASSERT_LE(n, out.size());
        std::string file, notes;
        for (size_t i = 0; i < n; ++i) {
            file += out[i].text;
            notes += out[i].note;
        }
        // Each kind's text stands whole, in table order; other kinds may
        // stand between them.
        std::vector<std::string> expected = {declaration("PercentProcessesUsed", "_Total", "PercentProcessesUsed", 0)};
        if (c.swap) expected.push_back(declaration("PercentSwapSpaceUsed", "_Total", "PercentSwapSpaceUsed", 0));
        expected.push_back(
            declaration("PercentFileDescriptorsUsed", "_Total", "PercentFileDescriptorsUsed", c.handles));
        expected.push_back(declaration("LogicalDisk", "*", "PercentFreeSpaceUsed", 0));
        size_t at = 0;
        for (const std::string& text : expected) {
            size_t found = file.find(text, at);
            ASSERT_NE(std::string::npos, found) << text << "\nin\n" << file;
            at = found + text.size();
        }
        EXPECT_EQ(c.swap, file.find("PercentSwapSpaceUsed") != std::string::npos);
        EXPECT_EQ(std::string::npos, file.find("PercentFreeInodesUsed"));
        EXPECT_NE(std::string::npos, notes.find("   here " + std::to_string(c.handles) + ", the launcher's own"));
        EXPECT_EQ(!c.swap, notes.find("Swap is left out") != std::string::npos) << notes;
    }
}

// The start-up warnings of the kinds that have one, on a scratch proc tree:
// the launcher's texts, byte for byte.
struct WarningCase {
    const char* what;
    const char* object;
    const char* fileNr;     // null: no file
    const char* swapTotal;  // the SwapTotal figure in kB, null: no meminfo
    const char* limits;     // the soft limit of "Max open files", null: no limits file
    double upperLimitAbs;
    const char* expected;   // null: no warning
};

const char kHandlesTail[] = " a leak will not show; set UpperLimitAbs in ../data/res.txt to the handles this machine may use";
const char kNoSwap[] = "Swap [_Total]: this machine has no swap (SwapTotal 0 kB), so no sample is ever taken; "
                       "remove the declaration from ../data/res.txt or add swap";

std::string handles(const char* limit, long long inUse, const char* own) {
    std::string text = std::string("Handles [_Total]: the limit is ") + limit + ", so the " + std::to_string(inUse) +
                       " handles in use read as 0.00 % and" + kHandlesTail;
    if (own != nullptr) text += std::string(" (this process may open ") + own + ")";
    return text;
}

TEST(KindStartupWarnings, JudgeTheMachinesFigures) {
    const char* fd = "PercentFileDescriptorsUsed";
    const char* swap = "PercentSwapSpaceUsed";
    const char* longMax = "2600 100 9223372036854775807";
    const std::string kernelMax = handles("the kernel's maximum, 9223372036854775807 handles", 2500, "20000");
    const std::string tooLarge = handles("UpperLimitAbs 1000000000000", 2500, "20000");
    const std::string noOwn = handles("the kernel's maximum, 9223372036854775807 handles", 2500, nullptr);
    const std::string justBelow = handles("the kernel's maximum, 2000001 handles", 100, "20000");
    const std::string e20 = handles("UpperLimitAbs 1.0E20", 2500, "20000");
    const std::string fraction = handles("UpperLimitAbs 1.0000000000005E12", 2500, "20000");
    const std::string idleSmall = handles("UpperLimitAbs 0.002", 0, "20000");
    const std::string idleMid = handles("UpperLimitAbs 1.23456785E7", 0, "20000");
    const std::string infinite = handles("UpperLimitAbs Infinity", 2500, "20000");
    const WarningCase cases[] = {
        {"kernel maximum", fd, longMax, "0", "20000", 0, kernelMax.c_str()},
        {"limit given", fd, longMax, "0", "20000", 65536, nullptr},
        {"limit given too large", fd, "2600 100 2465035", "0", "20000", 1e12, tooLarge.c_str()},
        {"limit given in scientific form", fd, "2600 100 2465035", "0", "20000", 1e20, e20.c_str()},
        {"limit given with a fraction", fd, "2600 100 2465035", "0", "20000", 1e12 + 0.5, fraction.c_str()},
        {"no handles in use, a small limit", fd, "100 100 2465035", "0", "20000", 0.002, idleSmall.c_str()},
        {"no handles in use, a fraction of millions", fd, "100 100 2465035", "0", "20000", 12345678.5,
         idleMid.c_str()},
        {"an infinite limit", fd, "2600 100 2465035", "0", "20000", INFINITY, infinite.c_str()},
        {"kernel maximum of memory size", fd, "2600 100 2465035", "0", "20000", 0, nullptr},
        // 0.005 % reads as 0.01 % in the archive; just below it reads 0.00 %.
        {"reads 0.01 %", fd, "100 0 2000000", "0", "20000", 0, nullptr},
        {"reads 0.00 %", fd, "100 0 2000001", "0", "20000", 0, justBelow.c_str()},
        {"no own limit", fd, longMax, "0", nullptr, 0, noOwn.c_str()},
        {"own limit unlimited", fd, longMax, "0", "unlimited", 0, noOwn.c_str()},
        {"no file-nr", fd, nullptr, "0", "20000", 0, nullptr},
        {"unreadable file-nr", fd, "", "0", "20000", 0, nullptr},
        {"file-nr without its three figures", fd, "2600 100", "0", "20000", 0, nullptr},
        {"no swap", swap, longMax, "0", "20000", 0, kNoSwap},
        {"no swap, a limit given", swap, longMax, "0", "20000", 4096, kNoSwap},
        {"swap present", swap, longMax, "2097148", "20000", 0, nullptr},
        {"no meminfo", swap, longMax, nullptr, "20000", 0, nullptr},
    };
    for (const WarningCase& c : cases) {
        SCOPED_TRACE(c.what);
        ScratchDir scratch;
        std::string proc = scratch.root + "/proc";
        ASSERT_TRUE(makeMachineTree(proc));
        if (c.fileNr != nullptr && c.fileNr[0] == '\0') {
            // A file-nr that does not open as a file.
            ASSERT_EQ(0, mkdir((proc + "/sys/fs/file-nr").c_str(), 0755));
        } else if (c.fileNr != nullptr) {
            ASSERT_TRUE(writeFile(proc + "/sys/fs/file-nr", std::string(c.fileNr) + "\n"));
        }
        if (c.swapTotal != nullptr)
            ASSERT_TRUE(writeFile(proc + "/meminfo", std::string("MemTotal:       16000000 kB\nSwapTotal:       ") +
                                                         c.swapTotal + " kB\nSwapFree:        " + c.swapTotal +
                                                         " kB\n"));
        if (c.limits != nullptr)
            ASSERT_TRUE(writeOpenFilesLimit(proc, c.limits));
        const ResourceKind* kind = kindOf(c.object, "Pct");
        ASSERT_NE(nullptr, kind);
        ASSERT_NE(nullptr, kind->startupWarning);
        KindMachine machine = {proc.c_str()};
        const char* label = c.object == fd ? "Handles [_Total]" : "Swap [_Total]";
        KindStartupDeclaration declaration = {label, c.upperLimitAbs, "../data/res.txt"};
        std::vector<char> out(strlen(label) + strlen(declaration.declarationFile) + KIND_WARNING_TEXT_ROOM, 'x');
        int warned = kind->startupWarning(&machine, &declaration, out.data(), out.size());
        if (c.expected == nullptr) {
            EXPECT_EQ(0, warned) << out.data();
        } else {
            ASSERT_EQ(1, warned);
            EXPECT_STREQ(c.expected, out.data());
        }
    }
}

// A long label and file name fit in the room the hook promises, and a
// smaller buffer is cut, never overrun.
TEST(KindStartupWarnings, FitTheRoomTheyPromise) {
    ScratchDir scratch;
    std::string proc = scratch.root + "/proc";
    ASSERT_TRUE(makeMachineTree(proc));
    ASSERT_TRUE(writeFile(proc + "/sys/fs/file-nr", "9223372036854775807 0 9223372036854775807\n"));
    ASSERT_TRUE(writeFile(proc + "/self/limits", "Max open files            9223372036854775807  9223372036854775807  files\n"));
    const ResourceKind* kind = kindOf("PercentFileDescriptorsUsed", "Pct");
    ASSERT_NE(nullptr, kind);
    std::string label(300, 'L'), file(1000, 'f');
    KindMachine machine = {proc.c_str()};
    // The largest figures the text can hold: a limit whose digits are all needed.
    KindStartupDeclaration declaration = {label.c_str(), 1.2345678901234567e300, file.c_str()};
    std::vector<char> out(label.size() + file.size() + KIND_WARNING_TEXT_ROOM + 16, 'x');
    size_t room = label.size() + file.size() + KIND_WARNING_TEXT_ROOM;
    ASSERT_EQ(1, kind->startupWarning(&machine, &declaration, out.data(), room));
    std::string text = out.data();
    EXPECT_EQ(0u, text.find(label + ": the limit is UpperLimitAbs 1.2345678901234567E300, so the 9223372036854775807"))
        << text;
    EXPECT_NE(std::string::npos, text.find(file + " to the handles this machine may use (this process may open "
                                                  "9223372036854775807)"))
        << text;
    std::vector<char> small(40 + 16, 'x');
    ASSERT_EQ(1, kind->startupWarning(&machine, &declaration, small.data(), 40));
    EXPECT_EQ(39u, strlen(small.data()));
    for (size_t i = 40; i < small.size(); ++i) EXPECT_EQ('x', small[i]) << i;
}

}  // namespace
