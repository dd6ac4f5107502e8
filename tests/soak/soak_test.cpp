// Long runs of the whole agent without a Java host, on a fixture /proc tree
// and a fake df whose rows change while it runs, so that every cycle
// samples, discovers and retires disks, predicts (once the windows hold
// enough samples) and rewrites the declaration file.
//
//   soak_test [--cycles N] [gtest options]
//
// Under AddressSanitizer the leak check at exit covers everything the runs
// allocated; without it the resident size must stay flat once the agent has
// settled. A stop request at any moment of a cycle ends the run within one
// cycle's work.
#include <gtest/gtest.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <random>
#include <string>
#include <thread>

#include "base/procfs.h"
#include "agent/Vatixagent.h"
#include "bridge/javaThreadSync.h"
#include "resources/chain.h"
#include "support/scratch.h"

#if defined(__SANITIZE_ADDRESS__)
#define VATIX_SOAK_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define VATIX_SOAK_ASAN 1
#endif
#endif

namespace {

using Clock = std::chrono::steady_clock;

int gCycles = 2000;

const char kDfHeader[] = "Filesystem     1K-blocks      Used Available Use% Mounted on\n";

// Two states of the machine: in the first /boot and /mnt/a are mounted, in
// the second /mnt/b. A row whose mount point is not in the mounts file is
// discovered and retired again in the same cycle.
struct MachineState {
    const char* df;
    const char* mounts;
};
const MachineState kStates[] = {
    {"/dev/hda1 800 600 150 80% /\n/dev/hda2 1000 100 900 10% /boot\n/dev/sdc1 500 250 250 50% /mnt/a\n"
     "/dev/sdz9 10 1 9 10% /nowhere\n",
     "/dev/hda1 / ext4 rw 0 0\n/dev/hda2 /boot ext2 rw 0 0\n/dev/sdc1 /mnt/a ext4 rw 0 0\n"},
    {"/dev/hda1 800 610 140 81% /\n/dev/sdd1 700 70 630 10% /mnt/b\n",
     "/dev/hda1 / ext4 rw 0 0\n/dev/sdd1 /mnt/b ext4 rw 0 0\n"},
};

std::string declaration(const char* object, const char* counter, const char* name) {
    return std::string("BeginResourceInput\n\tFindObject (") + object + ")\n\tFindInstance (_Total)\n\tFindCounter (" +
           counter + ")\n\tWindowSize 0.07\n\tNameIs (" + name +
           ")\n\tAnalyticalMethod 1\n\tUpperLimitAbs 0.0\n\tUpperLimitCalc 0.0\n\tLowerLimitAbs 0.0\n"
           "\tLowerLimitCalc 0.0\n\tCulpritMarker ()\nEndResourceInput\n";
}

// Replaces a file in one step, so that a reader sees the old or the new
// content and never a half-written one.
void replaceFile(const std::string& path, const std::string& content) {
    std::string temporary = path + ".new";
    ASSERT_TRUE(writeFile(temporary, content));
    ASSERT_EQ(0, rename(temporary.c_str(), path.c_str())) << path;
}

long residentKiB() {
    std::string status = readFile("/proc/self/status");
    size_t at = status.find("VmRSS:");
    return at == std::string::npos ? -1 : strtol(status.c_str() + at + 6, nullptr, 10);
}

// Counts the archive's lines (one per cycle) as they are appended.
struct ArchiveCounter {
    std::string path;
    long offset = 0;
    long lines = 0;
    long poll() {
        FILE* f = fopen(path.c_str(), "r");
        if (f == nullptr) return lines;
        if (fseek(f, offset, SEEK_SET) == 0) {
            int c;
            while ((c = fgetc(f)) != EOF) {
                ++offset;
                if (c == '\n') ++lines;
            }
        }
        fclose(f);
        return lines;
    }
};

// The agent on a thread of its own. Leaving the scope stops it and waits
// for it, also when an assertion ends the test early.
struct AgentThread {
    std::atomic<bool> ended{false};
    std::atomic<int> result{-100};
    std::thread thread;
    explicit AgentThread(const std::string& config) {
        thread = std::thread([this, config] {
            result = runAgentWithoutHost(2, "soak", config.c_str());
            ended = true;
        });
    }
    // Repeats the request: one made before the start-up has set the stop
    // flag would be lost.
    void stop() {
        while (!ended) {
            javaThreadSyncPleaseStop();
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
        if (thread.joinable()) thread.join();
    }
    ~AgentThread() { stop(); }
};

// A scratch directory with its own /proc tree, a fake df, the agent's
// configuration and declarations, and a thread that keeps changing the
// machine: the mounted file systems and the file handles in use.
struct SoakFixture : ::testing::Test {
    ScratchDir scratch;
    std::string proc = scratch.root + "/proc";
    FakeDf df{scratch, std::string(kDfHeader) + kStates[0].df};
    ArchiveCounter archive{scratch.data + "arch.dat"};
    std::atomic<bool> changing{false};
    std::thread changer;

    void SetUp() override {
        std::string copy = std::string("cp -R '") + VATIX_FIXTURES + "/diagnosis/proc' '" + proc + "'";
        ASSERT_EQ(0, system(copy.c_str()));
        mkdir((proc + "/sys").c_str(), 0755);
        mkdir((proc + "/sys/fs").c_str(), 0755);
        mkdir((proc + "/sys/kernel").c_str(), 0755);
        ASSERT_TRUE(writeFile(proc + "/loadavg", "0.10 0.20 0.30 3/97 12345\n"));
        ASSERT_TRUE(writeFile(proc + "/meminfo",
                              "MemTotal:       16000000 kB\nMemFree:         8000000 kB\n"
                              "SwapTotal:       2000000 kB\nSwapFree:        1500000 kB\n"));
        ASSERT_TRUE(writeFile(proc + "/sys/kernel/threads-max", "4096\n"));
        replaceFile(proc + "/sys/fs/file-nr", "1024\t0\t8192\n");
        replaceFile(proc + "/mounts", kStates[0].mounts);
        setProcRootForTesting(proc.c_str());
        setTasksHeaderForTesting((scratch.root + "/no-tasks.h").c_str());

        std::string res = "BeginResourceDeclaration\n" +
                          declaration("PercentFileDescriptorsUsed", "Pct", "PercentFileDescriptorsUsed") +
                          declaration("PercentProcessesUsed", "Pct", "PercentProcessesUsed") +
                          declaration("PercentSwapSpaceUsed", "Pct", "PercentSwapSpaceUsed") +
                          declaration("LogicalDisk", "PercentFreeSpaceUsed", "PercentFreeSpaceUsed") +
                          "EndResourceDeclaration\n";
        ASSERT_TRUE(writeFile(scratch.data + "res.txt", res));
    }

    void TearDown() override {
        stopChanging();
        setProcRootForTesting(nullptr);
        setTasksHeaderForTesting(nullptr);
    }

    // 999 ms per sample: no sleep between cycles. Alert horizon 0 to 1 hour.
    std::string writeConfig(int msecpersample) {
        std::string config = "../data/ arch.dat ../data/scratch.txt analysis.log ../data/res.txt " +
                             std::to_string(msecpersample) + " 0 1 10 0 0\n";
        EXPECT_TRUE(writeFile(scratch.data + "AutoConfig.ini", config));
        return "../data/AutoConfig.ini";
    }

    // Every few milliseconds the mounted file systems switch state, and
    // the file handles in use climb (so the predictions find an exhaustion
    // now and then) and fall back.
    void startChanging() {
        changing = true;
        changer = std::thread([this] {
            int tick = 0;
            while (changing) {
                const MachineState& s = kStates[(tick / 3) % 2];
                df.set(std::string(kDfHeader) + s.df);
                replaceFile(proc + "/mounts", s.mounts);
                int used = 1024 + (tick % 700) * 10;
                replaceFile(proc + "/sys/fs/file-nr", std::to_string(used) + "\t0\t8192\n");
                ++tick;
                std::this_thread::sleep_for(std::chrono::milliseconds(7));
            }
        });
    }
    void stopChanging() {
        changing = false;
        if (changer.joinable()) changer.join();
    }

    // Waits until the archive holds `lines` lines or the agent ended.
    bool awaitLines(long lines, const std::atomic<bool>& ended, std::chrono::seconds limit) {
        auto deadline = Clock::now() + limit;
        while (archive.poll() < lines) {
            if (ended || Clock::now() > deadline) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        return true;
    }
};

TEST_F(SoakFixture, ThousandsOfCyclesKeepTheResidentSizeFlat) {
    std::string config = writeConfig(999);
    startChanging();
    AgentThread agent(config);
    const std::atomic<bool>& ended = agent.ended;

    const long settled = std::min(500, gCycles / 4);
    ASSERT_TRUE(awaitLines(settled, ended, std::chrono::seconds(600)))
        << "cycles: " << archive.lines << "; the log begins:\n" << readFile(scratch.log + "/VorelAgent.log").substr(0, 4000);
    long rssSettled = residentKiB();
    long rssMax = rssSettled;
    auto poll = Clock::now();
    while (!ended && archive.poll() < gCycles && Clock::now() - poll < std::chrono::seconds(1200)) {
        rssMax = std::max(rssMax, residentKiB());
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    long rssEnd = residentKiB();
    long cycles = archive.poll();
    agent.stop();
    stopChanging();

    EXPECT_GE(cycles, gCycles);
    EXPECT_EQ(0, agent.result.load());
    EXPECT_EQ(nullptr, pResourceClasp);

    // The run did what a soak is for: disks came and went, the models ran
    // and the declaration file was rewritten from the chain.
    std::string scratchPad = readFile(scratch.data + "scratch.txt");
    for (const char* disk : {"/dev/hda2 /boot", "/dev/sdc1 /mnt/a", "/dev/sdd1 /mnt/b", "/dev/sdz9 /nowhere"}) {
        EXPECT_NE(std::string::npos, scratchPad.find(disk)) << disk;
    }
    std::string log = readFile(scratch.log + "/VorelAgent.log") + readFile(scratch.log + "/VorelAgent.log.bak");
    bool fitted = false;
    for (size_t at = log.find("Selected model:"); at != std::string::npos && !fitted;
         at = log.find("Selected model:", at + 1)) {
        fitted = log.compare(at + 15, 8, "Not enou") != 0;
    }
    EXPECT_TRUE(fitted) << "no model was fitted";
    EXPECT_NE(std::string::npos, readFile(scratch.data + "res.txt").find("Updated on"));

#ifdef VATIX_SOAK_ASAN
    // AddressSanitizer keeps freed memory in quarantine, so the resident
    // size says nothing here; its leak check at exit does the job.
    (void)rssEnd;
    (void)rssMax;
#else
    // Every cycle allocates and frees the same blocks (disk Links and their
    // buffers, the prediction's work arrays, the df captures), so once the
    // allocator has its pools the size stays put. A leak of one small block
    // a cycle (2000 cycles of 512 bytes) would pass 1 MiB.
    EXPECT_LE(rssEnd - rssSettled, 1024) << "resident size at cycle " << settled << ": " << rssSettled
                                         << " KiB, at the end: " << rssEnd << " KiB";
    EXPECT_LE(rssMax - rssSettled, 1024) << "peak after cycle " << settled << ": " << rssMax << " KiB";
#endif
}

TEST_F(SoakFixture, StopAtAnyMomentEndsWithinOneCycle) {
    std::string config = writeConfig(999);
    startChanging();
    std::mt19937 random(20261218);
    for (int run = 0; run < 8; ++run) {
        SCOPED_TRACE("run " + std::to_string(run));
        remove(archive.path.c_str());
        archive = ArchiveCounter{archive.path};
        AgentThread agent(config);
        const std::atomic<bool>& ended = agent.ended;
        // The start-up is done at the first line; time some cycles, then
        // stop at a random moment: early ones, and late ones where the
        // windows are full and every cycle fits the models.
        ASSERT_TRUE(awaitLines(1, ended, std::chrono::seconds(60)));
        auto first = Clock::now();
        long timed = run % 2 == 0 ? 5 : 205;
        ASSERT_TRUE(awaitLines(1 + timed, ended, std::chrono::seconds(120)));
        double cycleMs = std::chrono::duration<double, std::milli>(Clock::now() - first).count() / timed;
        std::uniform_real_distribution<double> moment(0.0, 3.0 * cycleMs);
        std::this_thread::sleep_for(std::chrono::microseconds((long)(moment(random) * 1000.0)));

        auto asked = Clock::now();
        agent.stop();
        double tookMs = std::chrono::duration<double, std::milli>(Clock::now() - asked).count();
        EXPECT_EQ(0, agent.result.load());
        // The rest of the cycle under way plus the shutdown. Cycles vary
        // (df runs, discoveries, the model fits), hence twice the mean
        // cycle, and 250 ms for a loaded machine's scheduling.
        EXPECT_LE(tookMs, 2.0 * cycleMs + 250.0) << "mean cycle " << cycleMs << " ms";
    }
}

}  // namespace

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    for (int i = 1; i + 1 < argc; ++i) {
        if (strcmp(argv[i], "--cycles") == 0) gCycles = atoi(argv[i + 1]);
    }
    return RUN_ALL_TESTS();
}
