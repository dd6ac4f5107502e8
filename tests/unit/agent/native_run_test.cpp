// The agent's whole run without a Java host: start-up, cycles, a stop
// request from another thread, shutdown.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "agent/Vatixagent.h"
#include "bridge/javaThreadSync.h"
#include "resources/chain.h"
#include "support/scratch.h"

namespace {

const char* kDeclarations =
    "BeginResourceDeclaration\n"
    "BeginResourceInput\n\tFindObject (PercentFileDescriptorsUsed)\n\tFindInstance (_Total)\n"
    "\tFindCounter (Pct)\n\tWindowSize -1.\n\tNameIs (PercentFileDescriptorsUsed)\n"
    "\tAnalyticalMethod 1\n\tUpperLimitAbs 0.0\n\tUpperLimitCalc 0.0\n\tLowerLimitAbs 0.0\n"
    "\tLowerLimitCalc 0.0\n\tCulpritMarker ()\nEndResourceInput\n\nEndResourceDeclaration\n";

TEST(NativeRun, CyclesUntilStoppedThenReleasesEverything) {
    ScratchDir scratch;
    ASSERT_TRUE(writeFile(scratch.data + "res.txt", kDeclarations));
    ASSERT_TRUE(writeFile(scratch.data + "AutoConfig.ini",
                          "../data/ arch.dat ../data/scratch.txt analysis.log ../data/res.txt 999 0 1 10 0 0\n"));
    std::atomic<int> result{-100};
    std::thread agent([&] { result = runAgentWithoutHost(2, "native", "../data/AutoConfig.ini"); });
    // Wait for a few archive lines (999 ms per sample means no sleep), a
    // minute at most.
    int lines = 0;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (lines < 3 && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(25));
        std::string archive = readFile(scratch.data + "arch.dat");
        lines = (int)std::count(archive.begin(), archive.end(), '\n');
    }
    javaThreadSyncPleaseStop();
    agent.join();
    EXPECT_GE(lines, 3);
    EXPECT_EQ(0, result.load());
    EXPECT_EQ(nullptr, pResourceClasp);
    std::string log = readFile(scratch.log + "/VorelAgent.log");
    EXPECT_NE(std::string::npos, log.find("Ending prediction. timeOfDay=")) << log.substr(0, 2000);
}

}  // namespace
