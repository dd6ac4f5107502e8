// Cost of one df capture from a small host and from a large one: a process
// with 64 MB of touched heap, then the same process grown to 4 GB. The
// capture starts df without copying the process's page tables, so its cost
// must not grow with the host: the median at 4 GB over the median at 64 MB
// is at most 1.2. The same two sizes through system() (fork and a shell)
// are measured beside it for comparison.
//
// The pace of the agent's cycle while df hangs: the whole agent runs (no
// Java host) with one sample a second, a disk family of five disks and the
// file-handle counter, first with a df that works, then with one that
// hangs. Once the first hung cycle is over, the cycle keeps at least 80 % of
// its pace: the period with a working df over the period while df hangs is
// at least 0.8.
#include <benchmark/benchmark.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include <thread>

#include "acquisition/dfcapture.h"
#include "agent/Vatixagent.h"
#include "bridge/javaThreadSync.h"
#include "support/scratch.h"

namespace {

const double kTargetRatio = 1.2;
const size_t kChunk = 64u << 20;
const size_t kSmallMb = 64, kLargeMb = 4096;
// Rounds alternate the two sizes, so that a change in the machine's load
// during the run falls on both.
const int kRounds = 5, kRunsPerRound = 60;

std::vector<char*> heap;
std::map<std::string, std::pair<double, double>> figures;  // medians in ms at 64 MB and 4 GB

double wallSeconds() {
    struct timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return (double)t.tv_sec + (double)t.tv_nsec / 1e9;
}

// Makes the touched heap mb megabytes, in chunks of 64 MB (each its own
// mapping, given back when freed). False when the memory cannot be had.
bool setHeapTo(size_t mb) {
    while (heap.size() * kChunk > (mb << 20)) {
        free(heap.back());
        heap.pop_back();
    }
    while (heap.size() * kChunk < (mb << 20)) {
        char* chunk = static_cast<char*>(malloc(kChunk));
        if (chunk == nullptr) return false;
        memset(chunk, (int)heap.size() + 1, kChunk);  // every page touched
        heap.push_back(chunk);
    }
    return true;
}

double median(std::vector<double> v) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

int capture(bool throughSystem) {
    static DiskRun disks;  // the captures of one run, as the agent's
    return throughSystem ? system("df > ../tempdata/VorelDisks.txt") : RunDfCapture(&disks.df, 0, "benchmark");
}

// Times kRunsPerRound captures into times; false when df did not run.
bool timeRuns(bool throughSystem, std::vector<double>* times) {
    for (int i = 0; i < 5; ++i) benchmark::DoNotOptimize(capture(throughSystem));  // untimed: the heap just changed
    for (int i = 0; i < kRunsPerRound; ++i) {
        double start = wallSeconds();
        int rc = capture(throughSystem);
        times->push_back(wallSeconds() - start);
        if (rc < 0) return false;
    }
    return true;
}

void measure(benchmark::State& state, const std::string& name, bool throughSystem) {
    ScratchDir scratch;
    std::vector<double> small, large;
    for (auto _ : state) {
        for (int round = 0; round < kRounds; ++round) {
            if (!setHeapTo(kSmallMb) || !timeRuns(throughSystem, &small) || !setHeapTo(kLargeMb) ||
                !timeRuns(throughSystem, &large)) {
                setHeapTo(0);
                state.SkipWithError("the heap cannot be grown or df did not run");
                return;
            }
        }
    }
    setHeapTo(0);
    double smallMs = median(small) * 1e3, largeMs = median(large) * 1e3;
    state.counters["median_64MB_ms"] = smallMs;
    state.counters["median_4GB_ms"] = largeMs;
    state.counters["ratio"] = smallMs > 0 ? largeMs / smallMs : 0;
    figures[name] = {smallMs, largeMs};
}

const double kTargetPace = 0.8;
const int kCyclesPerPhase = 8;
double paceFigures[2] = {0, 0};  // the period with a working df, and while it hangs

// Archive lines appended so far, with the time at which each was seen (the
// archive is looked at every millisecond; each cycle appends one line).
struct CycleClock {
    std::string archive;
    std::vector<double> seen;
    off_t size = 0;
    void look() {
        struct stat st;
        if (stat(archive.c_str(), &st) == 0 && st.st_size > size) {
            size = st.st_size;
            seen.push_back(wallSeconds());
        }
    }
    // Waits for n more lines (at most a minute); false when they do not come.
    bool waitFor(size_t n) {
        size_t until = seen.size() + n;
        for (double end = wallSeconds() + 60; seen.size() < until && wallSeconds() < end;) {
            look();
            usleep(1000);
        }
        return seen.size() >= until;
    }
    double periodOfLast(size_t n) const { return (seen.back() - seen[seen.size() - 1 - n]) / (double)n; }
};

int countLines(const std::string& path) {
    std::string text = readFile(path);
    return (int)std::count(text.begin(), text.end(), '\n');
}

void BM_CyclePaceWhileDfHangs(benchmark::State& state) {
    ScratchDir scratch;
    FakeDf df(scratch, "");
    std::string rows = "Filesystem 1K-blocks Used Available Use%% Mounted on\\n";
    for (int i = 1; i <= 5; ++i) rows += "fakedev" + std::to_string(i) + " 1000 250 750 25%% /\\n";
    df.script("echo run >> ../tempdata/runs\n"
              "if [ -f ../tempdata/hang ]; then exec sleep 600; fi\n"
              "printf '" + rows + "'\n");
    writeFile(scratch.data + "res.txt",
              "BeginResourceDeclaration\n"
              "BeginResourceInput FindObject (LogicalDisk) FindInstance (_Total) FindCounter (PercentFreeSpaceUsed) "
              "WindowSize 1.0 NameIs (Disk) AnalyticalMethod 1 UpperLimitAbs 0 UpperLimitCalc 0 LowerLimitAbs -1 "
              "LowerLimitCalc -1 CulpritMarker () EndResourceInput\n"
              "BeginResourceInput FindObject (PercentFileDescriptorsUsed) FindInstance (_Total) FindCounter (Pct) "
              "WindowSize 1.0 NameIs (Handles) AnalyticalMethod 1 UpperLimitAbs 0 UpperLimitCalc 0 LowerLimitAbs -1 "
              "LowerLimitCalc -1 CulpritMarker () EndResourceInput\n"
              "EndResourceDeclaration\n");
    writeFile(scratch.data + "AutoConfig.ini",
              "../data/ arch.dat ../data/scratch.txt analysis.log ../data/res.txt 1000 0 24 10 0 0\n");
    CycleClock clock;
    clock.archive = scratch.data + "arch.dat";
    const std::string runs = scratch.tempdata + "/runs";
    for (auto _ : state) {
        std::thread agent([] { runAgentWithoutHost(2, "pace", "../data/AutoConfig.ini"); });
        bool ok = clock.waitFor(2 + kCyclesPerPhase);  // two to warm up
        double working = ok ? clock.periodOfLast(kCyclesPerPhase) : 0;
        // The change comes during the sleep after a cycle. The next cycle is
        // the first hung one: it waits the whole deadline, after which df is
        // known to hang.
        writeFile(scratch.tempdata + "/hang", "");
        ok = ok && clock.waitFor(1);
        double firstHung = ok ? clock.seen.back() - clock.seen[clock.seen.size() - 2] : 0;
        int runsBefore = countLines(runs);
        ok = ok && clock.waitFor(kCyclesPerPhase);
        double hanging = ok ? clock.periodOfLast(kCyclesPerPhase) : 0;
        int hungRuns = countLines(runs) - runsBefore;
        javaThreadSyncPleaseStop();
        agent.join();
        if (!ok || hanging <= 0) {
            state.SkipWithError("the agent did not write its archive lines");
            return;
        }
        paceFigures[0] = working;
        paceFigures[1] = hanging;
        state.counters["period_working_s"] = working;
        state.counters["first_hung_cycle_s"] = firstHung;
        state.counters["period_hanging_s"] = hanging;
        state.counters["pace"] = working / hanging;
        state.counters["df_runs_per_hung_cycle"] = (double)hungRuns / kCyclesPerPhase;
    }
}

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    benchmark::RegisterBenchmark("BM_DfCapture", [](benchmark::State& s) { measure(s, "capture", false); })
        ->Iterations(1)
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("BM_SystemDf", [](benchmark::State& s) { measure(s, "system", true); })
        ->Iterations(1)
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("BM_CyclePaceWhileDfHangs", BM_CyclePaceWhileDfHangs)
        ->Iterations(1)
        ->Unit(benchmark::kSecond);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();

    // Each benchmark that ran reports against its target.
    int reported = 0, missed = 0;
    if (figures.count("capture") && figures["capture"].first > 0) {
        const auto& c = figures["capture"];
        double ratio = c.second / c.first;
        printf("df capture median: %.3f ms at 64 MB, %.3f ms at 4 GB of touched heap\n", c.first, c.second);
        if (figures.count("system") && figures["system"].first > 0)
            printf("system(\"df > ...\") median: %.3f ms at 64 MB, %.3f ms at 4 GB (ratio %.2f)\n",
                   figures["system"].first, figures["system"].second,
                   figures["system"].second / figures["system"].first);
        printf("df capture ratio 4 GB / 64 MB: %.3f (target at most %.1f): %s\n", ratio, kTargetRatio,
               ratio <= kTargetRatio ? "ok" : "MISSED");
        ++reported;
        if (ratio > kTargetRatio) ++missed;
    }
    if (paceFigures[1] > 0) {
        double pace = paceFigures[0] / paceFigures[1];
        printf("cycle period %.3f s with a working df, %.3f s while df hangs\n", paceFigures[0], paceFigures[1]);
        printf("cycle pace while df hangs: %.3f (target at least %.1f): %s\n", pace, kTargetPace,
               pace >= kTargetPace ? "ok" : "MISSED");
        ++reported;
        if (pace < kTargetPace) ++missed;
    }
    if (reported == 0) printf("df capture: no figures (the benchmarks were skipped or filtered out): MISSED\n");
    return reported == 0 || missed > 0 ? 1 : 0;
}
