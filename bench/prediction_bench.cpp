// One prediction pass with full windows, reported per resource, against one
// select_model_and_predict call on the same window, timed in the same run:
// 20 resources with 500-sample windows, and 8 resources with 8,640-sample
// windows (a day at a 10 s interval, or the sample configuration's windows
// at 1 s once full). The pass's own work (gathering the
// ring, the tolerance scan, the grid, the crossing search, the notification
// state, the log lines and the three trend files) is "overhead": target at
// most 0.35 at 500 samples, where the crash-safe exchange of the three
// trend files weighs against a short selection, and at most 0.20 at 8,640
// samples. The resources are not among the three that the culprit
// diagnosis reports on, so diagnosis is left out of the figure.
// "overhead" is measured on the wall clock, "cpu_overhead" on the thread's
// CPU time.
#include <benchmark/benchmark.h>

#include "support/links.h"
#include "support/scratch.h"
#include <ftw.h>
#include <limits.h>
#include <math.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <map>
#include <random>
#include <utility>
#include <string>
#include <vector>

#include "base/DEBUGMSG.h"
#include "prediction/predict_exhaustion.h"
#include "prediction/predictor.h"
#include "prediction/select_model_and_predict.h"
#include "prediction/trendResultFiles.h"
#include "resources/records.h"

namespace {

// Target for the pass's own work, as a fraction of its selections. Most of
// that work is the file system's share in writing and exchanging the three
// trend files of each resource, which weighs most against the short
// window's selection, so that window's target is the looser one.
double overheadTarget(int window) { return window <= 500 ? 0.35 : 0.20; }

int64_t clockNanos(clockid_t clock) {
    timespec ts;
    clock_gettime(clock, &ts);
    return static_cast<int64_t>(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

// `count` resources, each a full ring of `window` samples of noisy use that
// rises slowly, with the oldest sample at a different slot in each.
struct Resources {
    Clasp clasp{};
    int count_;
    uint32_t window_;
    std::vector<Link> links;
    std::vector<SampleRing> rings;
    Resources(char* home, int count, uint32_t window) : count_(count), window_(window), links(count), rings(count) {
        clasp.DataHomeDirectory = home;
        clasp.MinForecastHours = 0;
        clasp.MaxForecastHours = 48;
        std::mt19937 rng(4242);
        std::normal_distribution<double> noise(0.0, 0.8);
        for (int r = 0; r < count_; ++r) {
            char identity[LINK_TEXT_SIZE];
            snprintf(identity, sizeof identity, "/dev/disk%d /mnt/%d", r, r);
            Link& l = links[r];
            l = makeLink(0, {"LogicalDisk", identity, "PercentFreeSpaceUsed", "-2", "Disk"}, r + 1, &clasp);
            l.AnalyticalMethod = 1;
            rings[r].attach(&l, window_);
            l.SampleCount = window_;
            l.RingIndex = (uint32_t)(37 * r) % window_;
            for (uint32_t k = 0; k < window_; ++k) {
                uint32_t slot = (l.RingIndex + k) % window_;
                l.pSampleValues[slot] = 30.0 + 0.01 * k + noise(rng);
                l.pSampleTimes[slot] = 1.7e9 + 60.0 * k;
            }
            setLinkSample(&l, l.pSampleValues[(l.RingIndex + window_ - 1) % window_]);
        }
        hangInOrder(&clasp, links.data(), links.size());
    }
};

struct Figures {
    double passUs = 0, selectUs = 0, overhead = 0, cpuOverhead = 0;
};
std::map<std::pair<int, int>, Figures> figures;

// Arguments: number of resources, window size.
void BM_PredictionPassVsSelect(benchmark::State& state) {
    const int kResources = (int)state.range(0);
    const uint32_t kWindow = (uint32_t)state.range(1);
    ScratchDir scratch;
    Resources resources(&scratch.data[0], kResources, kWindow);

    // The same windows as the pass hands them on, for the baseline calls.
    std::vector<std::vector<float>> xs(kResources), ys(kResources);
    for (int r = 0; r < kResources; ++r) {
        std::vector<double> pairs(2 * kWindow + 2);
        int n = collectSamplePairs(&resources.links[r], pairs.data());
        for (int i = 0; i < n; ++i) {
            xs[r].push_back((float)(pairs[2 * i] - pairs[0]));
            ys[r].push_back((float)pairs[2 * i + 1]);
        }
    }
    // One grid for all: the windows have the same times, so their newest
    // samples, where the grid starts, are at the same time too.
    float xp[PREDICTION_POINTS], yp[PREDICTION_POINTS];
    buildPredictionGrid(xs[0].empty() ? 0.0f : xs[0].back(), 0.0f, 48.0f * 3600.0f, PREDICTION_POINTS, xp);
    const ModelParams params = agentModelParams();

    PredictionRun run{};
    int64_t passNanos = 0, selectNanos = 0, passCpu = 0, selectCpu = 0;
    for (auto _ : state) {
        int64_t t0 = clockNanos(CLOCK_MONOTONIC), c0 = clockNanos(CLOCK_THREAD_CPUTIME_ID);
        benchmark::DoNotOptimize(predictor(&run, &resources.clasp, 1700000000));
        int64_t t1 = clockNanos(CLOCK_MONOTONIC), c1 = clockNanos(CLOCK_THREAD_CPUTIME_ID);
        for (int r = 0; r < kResources; ++r) {
            char* name = nullptr;
            benchmark::DoNotOptimize(select_model_and_predict((int32_t)xs[r].size(), xs[r].data(), ys[r].data(),
                                                              PREDICTION_POINTS, xp, yp, &params, &name));
            free(name);
        }
        int64_t t2 = clockNanos(CLOCK_MONOTONIC), c2 = clockNanos(CLOCK_THREAD_CPUTIME_ID);
        passNanos += t1 - t0;
        selectNanos += t2 - t1;
        passCpu += c1 - c0;
        selectCpu += c2 - c1;
    }
    double iterations = (double)state.iterations();
    double perResource = passNanos / iterations / kResources;
    double perSelect = selectNanos / iterations / kResources;
    releasePredictionRun(&run);
    state.counters["pass_us_per_resource"] = perResource / 1000.0;
    state.counters["select_us"] = perSelect / 1000.0;
    state.counters["overhead"] = perSelect > 0 ? perResource / perSelect - 1.0 : 0.0;
    // The same on the CPU time of the thread: without the waits for the
    // file system, which a loaded machine lengthens.
    state.counters["cpu_overhead"] = selectCpu > 0 ? (double)passCpu / (double)selectCpu - 1.0 : 0.0;
    Figures& f = figures[{kResources, (int)kWindow}];
    f.passUs = perResource / 1000.0;
    f.selectUs = perSelect / 1000.0;
    f.overhead = state.counters["overhead"];
    f.cpuOverhead = state.counters["cpu_overhead"];
}

// The two parts of the pass's own work that touch the file system, for one
// resource: its three trend files, and its log lines.
void BM_TrendFilesOfOneResource(benchmark::State& state) {
    TrendFilesRun trendFiles{};
    const uint32_t kWindow = (uint32_t)state.range(0);
    ScratchDir scratch;
    Resources resources(&scratch.data[0], 1, kWindow);
    std::vector<double> pairs(2 * kWindow + 2);
    int n = collectSamplePairs(&resources.links[0], pairs.data());
    std::vector<float> x, y;
    for (int i = 0; i < n; ++i) {
        x.push_back((float)(pairs[2 * i] - pairs[0]));
        y.push_back((float)pairs[2 * i + 1]);
    }
    float xp[PREDICTION_POINTS], yp[PREDICTION_POINTS];
    buildPredictionGrid(x.empty() ? 0.0f : x.back(), 0.0f, 48.0f * 3600.0f, PREDICTION_POINTS, xp);
    for (auto _ : state) {
        for (int j = 0; j < PREDICTION_POINTS; ++j) yp[j] = 30.0f + 0.001f * j;
        benchmark::DoNotOptimize(writeTrendResultFiles(&trendFiles, &resources.links[0], -1.0f, 100.0f, -1.0,
                                                       "simple linear regression", PREDICTION_POINTS, xp, yp, n,
                                                       x.data(), y.data(), 1700000000));
    }
}

void BM_LogLinesOfOneResource(benchmark::State& state) {
    ScratchDir scratch;
    for (auto _ : state) {
        DEBUGMSG("\n%s %s %s: ", "LogicalDisk", "/dev/disk0 /mnt/0", "PercentFreeSpaceUsed");
        DEBUGMSG("%d/%d points ", 500, 500);
        DEBUGMSG("Last Sample = %.2f\n", 35.25);
        DEBUGMSG("Selected model:%s\n", "simple linear regression");
        DEBUGMSG("No exhaustion imminent in the given time limits\n");
    }
}

}  // namespace

BENCHMARK(BM_TrendFilesOfOneResource)->Arg(500)->Arg(8640)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_LogLinesOfOneResource)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_PredictionPassVsSelect)->Args({20, 500})->Args({8, 8640})->Unit(benchmark::kMillisecond)->MinTime(2.0);

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();

    // own_us: the pass's own work per resource, pass_us - select_us.
    printf("\nresources  window  pass_us  select_us  own_us  overhead  cpu_overhead  target\n");
    for (const auto& entry : figures) {
        const Figures& f = entry.second;
        const double target = overheadTarget(entry.first.second);
        printf("%9d  %6d  %7.1f  %9.1f  %6.1f  %8.3f  %12.3f  %6.2f  %s\n", entry.first.first, entry.first.second,
               f.passUs, f.selectUs, f.passUs - f.selectUs, f.overhead, f.cpuOverhead, target,
               f.overhead <= target ? "ok" : "MISSED");
    }
    return 0;
}
