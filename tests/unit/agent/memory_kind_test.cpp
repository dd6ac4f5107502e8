// The memory kind, PercentMemoryUsed: its reader on a scratch /proc, its
// entry of the kinds table, and a whole run of the agent that declares,
// samples, archives and predicts it and writes its culprit report.
#include <gtest/gtest.h>
#include <math.h>
#include <string.h>
#include <sys/stat.h>
#include <time.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

#include "acquisition/LX_DAQ_Subs.h"
#include "agent/Vatixagent.h"
#include "base/DEBUGMSG.h"
#include "base/procfs.h"
#include "bridge/javaThreadSync.h"
#include "prediction/cycleReport.h"
#include "resources/kinds.h"
#include "support/links.h"
#include "support/scratch.h"

namespace {

const char kMemory[] = "PercentMemoryUsed";

// A scratch /proc with a meminfo (null: none) and one process, pid 1, whose
// resident size is rssKb.
std::string makeProc(const ScratchDir& scratch, const char* meminfo, int rssKb = 5120) {
    std::string proc = scratch.root + "/proc";
    mkdir(proc.c_str(), 0755);
    mkdir((proc + "/1").c_str(), 0755);
    if (meminfo != nullptr) writeFile(proc + "/meminfo", meminfo);
    writeFile(proc + "/1/stat", "1 (leaky) S 0 1 1 0 -1 4194560 100 0 0 0 1 1 0 0 20 0 1 0 10 10000000 1280\n");
    writeFile(proc + "/1/status", "Name:\tleaky\nPPid:\t0\nVmSize:\t  20480 kB\nVmRSS:\t  " + std::to_string(rssKb) +
                                      " kB\n");
    return proc;
}

struct MemoryCase {
    const char* what;
    const char* meminfo;  // null: no file
    double upperLimitAbs;
    int result;
    double value, rawValue, rawLimit;  // on success
};

TEST(MemoryKind, ReadsTheShareThatCannotBeHandedOut) {
    const double previous = -4.0;
    const MemoryCase cases[] = {
        {"8 GB, 2 GB available", "MemTotal: 8000000 kB\nMemFree: 1000000 kB\nMemAvailable: 2000000 kB\n", 0, 1, 75.0,
         6000000.0 * 1024, 8000000.0 * 1024},
        {"a configured total replaces MemTotal", "MemTotal: 8000000 kB\nMemAvailable: 2000000 kB\n", 12000000, 1, 50.0,
         6000000.0 * 1024, 12000000.0 * 1024},
        {"labels in another order", "MemAvailable: 1000 kB\nMemTotal: 4000 kB\n", 0, 1, 75.0, 3000.0 * 1024,
         4000.0 * 1024},
        {"no MemAvailable (a kernel before 3.14)", "MemTotal: 8000000 kB\nMemFree: 1000000 kB\n", 0,
         NO_SAMPLE_THIS_CYCLE, previous, 0, 0},
        {"MemTotal 0", "MemTotal: 0 kB\nMemAvailable: 0 kB\n", 0, NO_SAMPLE_THIS_CYCLE, previous, 0, 0},
        {"no meminfo", nullptr, 0, NO_SAMPLE_THIS_CYCLE, previous, 0, 0},
    };
    for (const MemoryCase& c : cases) {
        SCOPED_TRACE(c.what);
        ScratchDir scratch;
        setProcRootForTesting(makeProc(scratch, c.meminfo).c_str());
        DiskRun disks{};
        Link link = makeLink(1, {kMemory, "_Total", kMemory, "-2", kMemory});
        setLinkSample(&link, previous);
        link.UpperLimitAbs = c.upperLimitAbs;
        EXPECT_EQ(c.result, ReadRawData(&disks, &link));
        EXPECT_DOUBLE_EQ(c.value, getLinkSample(&link));
        if (c.result == 1) {
            EXPECT_DOUBLE_EQ(c.rawValue, link.RawValue);
            EXPECT_DOUBLE_EQ(c.rawLimit, link.RawLimit);
            EXPECT_STREQ("bytes", link.RawUnit);
        } else {
            EXPECT_EQ(0, link.RawKnown);
        }
        closeLogFile();
        std::string log = readFile(scratch.log + "/VorelAgent.log");
        EXPECT_EQ(c.meminfo == nullptr, log.find(" after 16n fopen(/proc/meminfo)\n") != std::string::npos) << log;
        setProcRootForTesting(nullptr);
    }
}

TEST(MemoryKind, IsASingleResourceWithTheMemorySectionAndAnInitDeclaration) {
    const ResourceKind* kind = kindOfObject(kMemory);
    ASSERT_NE(nullptr, kind);
    EXPECT_EQ(nullptr, kind->family);
    EXPECT_EQ(CULPRIT_MEMORY, kind->culprits);
    EXPECT_STREQ("bytes", kind->rawUnit);
    ASSERT_NE(nullptr, kind->declare);
    KindDeclaration d{};
    KindMachine machine = {"/proc"};
    kind->declare(&machine, &d);
    EXPECT_STREQ("BeginResourceInput\n\tFindObject (PercentMemoryUsed)\n\tFindInstance (_Total)\n\tFindCounter "
                 "(PercentMemoryUsed)\n\tWindowSize -1.\n\tNameIs (PercentMemoryUsed)\n\tAnalyticalMethod 1\n"
                 "\tUpperLimitAbs 0.0\n\tUpperLimitCalc 0.0\n\tLowerLimitAbs 0.0\n\tLowerLimitCalc 0.0\n"
                 "\tCulpritMarker ()\nEndResourceInput\n",
                 d.text);
    EXPECT_STREQ("memory", d.summary);
}

// A run of the agent on a scratch /proc whose memory is 80.5 % used, after
// an archive of 300 seconds in which it rose steadily from 50 %: the
// declaration is read, the resource sampled and archived, its ring resumes
// from the archive, the pass predicts it to reach 100 % within the hour, and
// its culprit report lists the process by resident size.
TEST(MemoryKind, TheAgentDeclaresSamplesArchivesAndPredictsIt) {
    ScratchDir scratch;
    std::string proc = makeProc(scratch, "MemTotal: 1000000 kB\nMemFree: 100000 kB\nMemAvailable: 195000 kB\n", 3072);
    setProcRootForTesting(proc.c_str());
    ASSERT_TRUE(writeFile(scratch.data + "res.txt",
                          "BeginResourceDeclaration\nBeginResourceInput\n\tFindObject (PercentMemoryUsed)\n"
                          "\tFindInstance (_Total)\n\tFindCounter (PercentMemoryUsed)\n\tWindowSize -1.\n"
                          "\tNameIs (PercentMemoryUsed)\n\tAnalyticalMethod 1\n\tUpperLimitAbs 0.0\n"
                          "\tUpperLimitCalc 0.0\n\tLowerLimitAbs 0.0\n\tLowerLimitCalc 0.0\n\tCulpritMarker ()\n"
                          "EndResourceInput\nEndResourceDeclaration\n"));
    // 999 ms a sample: no sleep; a horizon of 0 to 1 hour, so a window of
    // 0.1 hour, 360 samples.
    ASSERT_TRUE(writeFile(scratch.data + "AutoConfig.ini",
                          "../data/ arch.dat ../data/scratch.txt analysis.log ../data/res.txt 999 0 1 10 0 0\n"));
    std::string archive;
    long now = (long)time(nullptr);
    for (int i = 0; i < 300; ++i) {
        char line[64];
        snprintf(line, sizeof line, "%ld 1 0 %.2f \n", now - 305 + i, 50.0 + 0.1 * i);
        archive += line;
    }
    ASSERT_TRUE(writeFile(scratch.data + "arch.dat", archive));

    std::atomic<int> result{-100};
    std::thread agent([&] { result = runAgentWithoutHost(2, "memory", "../data/AutoConfig.ini"); });
    CycleReport report{};
    int copied = 0;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (std::chrono::steady_clock::now() < deadline) {
        if (publishedCycleCount() >= 1 && (copied = copyCycleReport(&report)) == 1) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // Its culprit report, rewritten every cycle (and removed at shutdown):
    // the memory section, the process by resident size.
    const std::string culprits = "Top Consumers of Memory (Resident Set Size):\n\t(leaky) \tPID 1 \tRSS 3 MB\n";
    std::string culpritReport;
    while (std::chrono::steady_clock::now() < deadline &&
           (culpritReport = readFile(scratch.data + "PercentMemoryUsed.cul")) != culprits)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    javaThreadSyncPleaseStop();
    agent.join();
    setProcRootForTesting(nullptr);
    EXPECT_EQ(culprits, culpritReport);
    EXPECT_EQ(0, result.load());
    ASSERT_EQ(1, copied);

    // declared and given RID 1, which the scratch-pad records
    EXPECT_NE(std::string::npos, readFile(scratch.data + "scratch.txt").find(kMemory));
    // sampled and archived: the run's lines follow the 300 of the archive
    std::string written = readFile(scratch.data + "arch.dat");
    ASSERT_GT(written.size(), archive.size());
    EXPECT_NE(std::string::npos, written.find(" 1 0 80.50 \n", archive.size())) << written.substr(archive.size());
    // the rewritten declaration file keeps it
    EXPECT_NE(std::string::npos, readFile(scratch.data + "res.txt").find("FindObject (PercentMemoryUsed)"));

    // predicted, from the resumed ring and the new sample
    ASSERT_EQ(1, report.Count);
    const ResourceReport& r = report.pResources[0];
    EXPECT_STREQ(kMemory, r.Object);
    EXPECT_EQ(1, r.RID);
    EXPECT_DOUBLE_EQ(80.5, r.Value);
    EXPECT_DOUBLE_EQ(805000.0 * 1024, r.RawValue);
    EXPECT_DOUBLE_EQ(1000000.0 * 1024, r.RawLimit);
    EXPECT_STREQ("bytes", r.RawUnit);
    EXPECT_GE(r.SamplesHeld, 300);
    EXPECT_STRNE("", r.Model) << r.NoModel;
    EXPECT_EQ(CROSSING_UPPER, r.LimitApproached);
    EXPECT_TRUE(isfinite(r.TteSeconds) && r.TteSeconds > 0 && r.TteSeconds < 3600) << r.TteSeconds;
    freeCycleReportCopy(&report);
}

}  // namespace
