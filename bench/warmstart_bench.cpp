// The start-up's warm start: the rings filled from a 10 MB archive before
// the first cycle (refreshcircularbuffers), for eight predicted resources
// (three system counters and five disks) in two configurations:
//
//   init    a sample every 5 s, 2.4-hour windows (the --init defaults): 1,728
//           slots per ring, so only the archive's newest lines are needed;
//   whole   a sample a second, 100-hour windows: rings larger than the
//           archive, so every line of it is read.
//
// "seconds" is the wall time of one warm start (the archive in the page
// cache), "lines" the samples one ring took. Target: under one second in
// both; the verdict ("ok" or "MISSED") is printed at the end.
#include <benchmark/benchmark.h>
#include <math.h>
#include <stdio.h>
#include <string.h>
#include <time.h>

#include <string>
#include <vector>

#include "resources/chain.h"
#include "resources/windows.h"
#include "support/links.h"
#include "support/scratch.h"

namespace {

const double kTargetSeconds = 1.0;
const long kArchiveBytes = 10L * 1024 * 1024;
double gWorstSeconds = -1.0;

int64_t clockNanos(clockid_t clock) {
    timespec ts;
    clock_gettime(clock, &ts);
    return (int64_t)ts.tv_sec * 1000000000 + ts.tv_nsec;
}

// Writes an archive of about kArchiveBytes: one line every `interval`
// seconds, the newest a second ago, with a two-decimal sample for each of
// RIDs 1 to 8.
bool writeArchive(const std::string& path, int interval) {
    FILE* f = fopen(path.c_str(), "w");
    if (f == nullptr) return false;
    // About 120 bytes a line.
    long lines = kArchiveBytes / 120;
    long newest = (long)time(nullptr) - 1;
    for (long i = 0; i < lines; ++i) {
        fprintf(f, "%ld ", newest - (lines - 1 - i) * interval);
        for (int rid = 1; rid <= 8; ++rid) fprintf(f, "%d 0 %.2f ", rid, 20.0 + rid + 5.0 * sin(i * 0.001 * rid));
        fputc('\n', f);
    }
    return fclose(f) == 0;
}

void warmStart(benchmark::State& state, int msecpersample, double windowHours) {
    ScratchDir scratch;
    std::string path = scratch.data + "archive.dat";
    if (!writeArchive(path, msecpersample / 1000)) {
        state.SkipWithError("cannot write the archive");
        return;
    }
    std::vector<char> archivePath(path.begin(), path.end());
    archivePath.push_back('\0');
    Clasp clasp{};
    clasp.HardDriveArchive = archivePath.data();
    clasp.msecpersample = msecpersample;
    clasp.MaximumRIDValue = 8;
    pResourceClasp = &clasp;
    const char* system[] = {"PercentProcessesUsed", "PercentSwapSpaceUsed", "PercentFileDescriptorsUsed"};
    for (int rid = 1; rid <= 8; ++rid) {
        char identity[LINK_TEXT_SIZE];
        snprintf(identity, sizeof identity, "/dev/sd%c1 /mnt/%d", 'a' + rid, rid);
        Link l = rid <= 3 ? makeLink(1, {system[rid - 1], "_Total", "Pct", "-2", system[rid - 1]}, rid, &clasp)
                          : diskLink(identity);
        l.RID = rid;
        l.pClasp = &clasp;
        l.WindowSize = windowHours;
        l.AnalyticalMethod = 1;
        CreateLinkInChainAndCopyData(&l);
    }
    uint32_t taken = 0;
    int64_t wall = 0;
    for (auto _ : state) {
        state.PauseTiming();
        if (allocatecircularbuffers(&clasp) != 1) {
            state.SkipWithError("no memory for the rings");
            break;
        }
        state.ResumeTiming();
        int64_t t0 = clockNanos(CLOCK_MONOTONIC);
        benchmark::DoNotOptimize(refreshcircularbuffers(&clasp));
        wall += clockNanos(CLOCK_MONOTONIC) - t0;
        taken = clasp.pFirstLink->SampleCount;
    }
    ScanUpChainDeletingAllLinks(&clasp);
    pResourceClasp = nullptr;
    double n = (double)state.iterations();
    if (n <= 0) return;
    double seconds = wall / n / 1e9;
    if (seconds > gWorstSeconds) gWorstSeconds = seconds;
    state.counters["seconds"] = seconds;
    state.counters["lines"] = taken;
}

void BM_WarmStartInitDefaults(benchmark::State& state) { warmStart(state, 5000, 2.4); }
void BM_WarmStartWholeArchive(benchmark::State& state) { warmStart(state, 1000, 100.0); }

}  // namespace

BENCHMARK(BM_WarmStartInitDefaults)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_WarmStartWholeArchive)->Unit(benchmark::kMillisecond)->Iterations(5);

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    if (gWorstSeconds >= 0)
        printf("warm start from a 10 MB archive, slower case: %.3f s (target under %.0f s): %s\n", gWorstSeconds,
               kTargetSeconds, gWorstSeconds < kTargetSeconds ? "ok" : "MISSED");
    return 0;
}
