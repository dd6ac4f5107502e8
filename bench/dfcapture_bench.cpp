// Cost of one df capture from a small host and from a large one: a process
// with 64 MB of touched heap, then the same process grown to 4 GB. The
// capture starts df without copying the process's page tables, so its cost
// must not grow with the host: the median at 4 GB over the median at 64 MB
// is at most 1.2. The same two sizes through system() (fork and a shell)
// are measured beside it for comparison.
#include <benchmark/benchmark.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "acquisition/dfcapture.h"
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
    return throughSystem ? system("df > ../tempdata/VorelDisks.txt") : RunDfCapture(0, "benchmark");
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

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    benchmark::RegisterBenchmark("BM_DfCapture", [](benchmark::State& s) { measure(s, "capture", false); })
        ->Iterations(1)
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("BM_SystemDf", [](benchmark::State& s) { measure(s, "system", true); })
        ->Iterations(1)
        ->Unit(benchmark::kMillisecond);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();

    if (!figures.count("capture") || figures["capture"].first <= 0) {
        printf("df capture: no figures (the benchmark was skipped or filtered out): MISSED\n");
        return 1;
    }
    const auto& c = figures["capture"];
    double ratio = c.second / c.first;
    printf("df capture median: %.3f ms at 64 MB, %.3f ms at 4 GB of touched heap\n", c.first, c.second);
    if (figures.count("system") && figures["system"].first > 0)
        printf("system(\"df > ...\") median: %.3f ms at 64 MB, %.3f ms at 4 GB (ratio %.2f)\n",
               figures["system"].first, figures["system"].second, figures["system"].second / figures["system"].first);
    printf("df capture ratio 4 GB / 64 MB: %.3f (target at most %.1f): %s\n", ratio, kTargetRatio,
           ratio <= kTargetRatio ? "ok" : "MISSED");
    return ratio <= kTargetRatio ? 0 : 1;
}
