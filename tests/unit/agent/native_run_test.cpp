// The agent's whole run without a Java host: start-up, cycles, a stop
// request from another thread, shutdown.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "agent/Vatixagent.h"
#include "bridge/javaThreadSync.h"
#include "numeric/allocate.h"
#include "resources/chain.h"
#include "support/scratch.h"

namespace {

// Declares a single resource for the first two tests. The left-out message expected by the
// allocation test repeats its object and instance, so the two texts must change together.
const char* kDeclarations =
    "BeginResourceDeclaration\n"
    "BeginResourceInput\n\tFindObject (PercentFileDescriptorsUsed)\n\tFindInstance (_Total)\n"
    "\tFindCounter (Pct)\n\tWindowSize -1.\n\tNameIs (PercentFileDescriptorsUsed)\n"
    "\tAnalyticalMethod 1\n\tUpperLimitAbs 0.0\n\tUpperLimitCalc 0.0\n\tLowerLimitAbs 0.0\n"
    "\tLowerLimitCalc 0.0\n\tCulpritMarker ()\nEndResourceInput\n\nEndResourceDeclaration\n";

// The agent runs on a thread of its own while the test thread polls the archive file. The global
// chain, the result and the log are checked only after the join, when the agent can no longer
// change them.
TEST(NativeRun, CyclesUntilStoppedThenReleasesEverything) {
    ScratchDir scratch;
    ASSERT_TRUE(writeFile(scratch.data + "res.txt", kDeclarations));
    ASSERT_TRUE(writeFile(scratch.data + "AutoConfig.ini",
                          "../data/ arch.dat ../data/scratch.txt analysis.log ../data/res.txt 999 0 1 10 0 0\n"));
    // Starts at -100 so that the 0 expected below can only come from the run's own return value.
    std::atomic<int> result{-100};
    std::thread agent([&] { result = runAgentWithoutHost(2, "native", "../data/AutoConfig.ini"); });
    // Wait for a few archive lines (999 ms per sample means no sleep), a
    // minute at most.
    int lines = 0;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    // The deadline turns a stuck agent into a failed line count below instead of an endless loop.
    while (lines < 3 && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(25));
        std::string archive = readFile(scratch.data + "arch.dat");
        // Counting newlines leaves out a last line that is only partly written.
        lines = (int)std::count(archive.begin(), archive.end(), '\n');
    }
    // The stop request must come before the join, which would otherwise wait for an agent that
    // keeps cycling.
    javaThreadSyncPleaseStop();
    agent.join();
    EXPECT_GE(lines, 3);
    EXPECT_EQ(0, result.load());
    EXPECT_EQ(nullptr, pResourceClasp);
    std::string log = readFile(scratch.log + "/VorelAgent.log");
    EXPECT_NE(std::string::npos, log.find("Ending prediction. timeOfDay=")) << log.substr(0, 2000);
}

// Memory that runs out in a resource's prediction leaves that resource out
// of the cycle; the agent, and the process it runs in, go on.
TEST(NativeRun, AnAllocationFailureLeavesTheResourceOutAndTheRunGoesOn) {
    ScratchDir scratch;
    ASSERT_TRUE(writeFile(scratch.data + "res.txt", kDeclarations));
    ASSERT_TRUE(writeFile(scratch.data + "AutoConfig.ini",
                          "../data/ arch.dat ../data/scratch.txt analysis.log ../data/res.txt 999 0 1 10 0 0\n"));
    const std::string leftOut = "The prediction of PercentFileDescriptorsUsed _Total is left out in this cycle: its "
                                "work arrays cannot be allocated\n";
    ::testing::internal::CaptureStderr();
    // Set before the agent starts and held until after the join, so the failure is in force for
    // the whole run, not for one cycle only.
    failWorkArrayForTesting("smoothed_x");
    std::atomic<int> result{-100};
    std::thread agent([&] { result = runAgentWithoutHost(2, "native", "../data/AutoConfig.ini"); });
    int lines = 0, leftOutCycles = 0;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    // Both conditions must hold: with 5 archive lines but 1 message the wait goes on, because only
    // a second message shows that the agent got past a failed prediction to another one.
    while ((lines < 3 || leftOutCycles < 2) && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(25));
        std::string archive = readFile(scratch.data + "arch.dat");
        lines = (int)std::count(archive.begin(), archive.end(), '\n');
        std::string log = readFile(scratch.log + "/VorelAgent.log");
        // Each poll reads the whole log again, so the count restarts; otherwise one message seen
        // in two polls would count as 2.
        leftOutCycles = 0;
        for (size_t at = log.find(leftOut); at != std::string::npos; at = log.find(leftOut, at + 1)) ++leftOutCycles;
    }
    javaThreadSyncPleaseStop();
    agent.join();
    // The setting outlives the run, so it is cleared here to keep it from later tests in this
    // process.
    failWorkArrayForTesting(nullptr);
    const std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_GE(lines, 3);
    EXPECT_GE(leftOutCycles, 2);
    EXPECT_NE(std::string::npos, err.find("Error allocating array smoothed_x\n"));
    EXPECT_EQ(0, result.load());
    std::string log = readFile(scratch.log + "/VorelAgent.log");
    // The only declared resource was left out, so no model may have been chosen.
    EXPECT_EQ(std::string::npos, log.find("Selected model:")) << log.substr(0, 2000);
    EXPECT_NE(std::string::npos, log.find("Ending prediction. timeOfDay=")) << log.substr(0, 2000);
}

// A stop request while the first cycle's df hangs: the capture ends at
// once, the minute's sleep after the cycle is left out, and the run ends.
TEST(NativeRun, StopRequestWhileDfHangsEndsTheRun) {
    ScratchDir scratch;
    // The start-up's two captures work; from the third call on df hangs.
    FakeDf df(scratch, "");
    // Each df is a new process, so the call number is kept in a file: the first call finds none
    // and writes 1, the third writes 3, creates the marker and sleeps.
    df.script(
        "n=0\n[ -f ../tempdata/count ] && read -r n < ../tempdata/count\nn=$((n + 1))\necho $n > ../tempdata/count\n"
        "if [ $n -ge 3 ]; then echo > ../tempdata/hanging; sleep 600; fi\n"
        "printf 'Filesystem 1K-blocks Used Available Use%% Mounted on\\nfakedev 1000 250 750 25%% /\\n'");
    ASSERT_TRUE(writeFile(scratch.data + "res.txt",
                          "BeginResourceDeclaration\nBeginResourceInput FindObject (LogicalDisk) FindInstance (_Total) "
                          "FindCounter (PercentFreeSpaceUsed) WindowSize 1.0 NameIs (Disk) AnalyticalMethod 0 "
                          "UpperLimitAbs 0 UpperLimitCalc 0 LowerLimitAbs -1 LowerLimitCalc -1 CulpritMarker () "
                          "EndResourceInput\nEndResourceDeclaration\n"));
    ASSERT_TRUE(writeFile(scratch.data + "AutoConfig.ini",
                          "../data/ arch.dat ../data/scratch.txt analysis.log ../data/res.txt 60000 0 24 10 0 0\n"));
    std::atomic<int> result{-100};
    std::thread agent([&] { result = runAgentWithoutHost(2, "native", "../data/AutoConfig.ini"); });
    // The script creates the marker just before its sleep, so once it exists df is hanging. The
    // wait is 2000 polls of 10 ms, about 20 seconds at least.
    for (int i = 0; i < 2000 && !fileExists(scratch.tempdata + "/hanging"); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_TRUE(fileExists(scratch.tempdata + "/hanging")) << readFile(scratch.log + "/VorelAgent.log");
    // Taken just before the request, so the measured time covers the stop and shutdown but not the
    // start-up.
    auto asked = std::chrono::steady_clock::now();
    javaThreadSyncPleaseStop();
    agent.join();
    double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - asked).count();
    EXPECT_EQ(0, result.load());
    EXPECT_LT(seconds, 5.0) << "neither the 10 s deadline nor the 60 s sleep was waited for";
    std::string log = readFile(scratch.log + "/VorelAgent.log");
    EXPECT_NE(std::string::npos, log.find("df capture \"df\" for disk discovery: ended by a stop request; df killed\n"))
        << log;
    EXPECT_NE(std::string::npos, log.find("Ending prediction. timeOfDay=")) << log;
    // The script's sleep is a child process of its own, so it too must be gone, not just the shell
    // that started it.
    EXPECT_EQ("", leftoverProcesses(scratch.work));
}

}  // namespace
