// The replay of a week of one-minute samples (10,080 cycles) of one
// resource in a ring of 300 (--msec 60000 --window-hours 5), against the
// model selections it runs: select_model_and_predict on the same 10,080
// windows and prediction grids, timed in the same run. "ratio" is the
// replay's CPU time over the selections' (target: at most 1.10), "ratio_wall"
// the same on the wall clock; "replay_s" and "select_s" are the absolute
// times of one week. The verdict ("ok" or "MISSED") is printed at the end.
#include <benchmark/benchmark.h>
#include <math.h>
#include <stdio.h>
#include <stdlib.h>
#include <time.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "prediction/predict_exhaustion.h"
#include "prediction/predictor.h"
#include "prediction/select_model_and_predict.h"
#include "tools/replay.h"

namespace {

const int kCycles = 10080;
const int kRing = 300;
const int kMinHours = 1, kMaxHours = 24;
double gRatio = -1.0;

int64_t clockNanos(clockid_t clock) {
    timespec ts;
    clock_gettime(clock, &ts);
    return (int64_t)ts.tv_sec * 1000000000 + ts.tv_nsec;
}

// A slow leak with daily swings and noise, as two-decimal archive values.
std::vector<double> week() {
    std::vector<double> v(kCycles);
    unsigned state = 7;
    for (int i = 0; i < kCycles; ++i) {
        state = state * 1103515245u + 12345u;
        double noise = ((state >> 8) % 1000) / 1000.0 - 0.5;
        v[i] = round((30.0 + 0.005 * i + 8.0 * sin(i * 2 * M_PI / 1440.0) + noise) * 100.0) / 100.0;
    }
    return v;
}

void BM_ReplayWeekVsModelSelections(benchmark::State& state) {
    std::vector<double> values = week();
    char path[] = "/tmp/vatix-replay-bench-XXXXXX";
    int fd = mkstemp(path);
    if (fd < 0) {
        state.SkipWithError("no temporary file");
        return;
    }
    FILE* f = fdopen(fd, "w");
    for (int i = 0; i < kCycles; ++i) fprintf(f, "%d %.2f\n", 1700000000 + 60 * i, values[i]);
    fclose(f);
    FILE* out = fopen("/dev/null", "w");

    // The windows as the pass hands them to model selection: the newest
    // 300 samples at most, times in seconds since the oldest.
    std::vector<std::vector<float>> xs(kCycles), ys(kCycles);
    for (int k = 0; k < kCycles; ++k) {
        int first = k + 1 > kRing ? k + 1 - kRing : 0;
        for (int i = first; i <= k; ++i) {
            xs[k].push_back((float)(60.0 * (i - first)));
            ys[k].push_back((float)values[i]);
        }
    }
    // Each window's grid starts at its newest sample, as in the pass.
    std::vector<std::vector<float>> xps(kCycles, std::vector<float>(PREDICTION_POINTS));
    for (int k = 0; k < kCycles; ++k)
        buildPredictionGrid(xs[k].back(), (float)(kMinHours * 3600.0), (float)(kMaxHours * 3600.0),
                            PREDICTION_POINTS, xps[k].data());
    float yp[PREDICTION_POINTS];
    const ModelParams params = agentModelParams();

    std::string minHours = std::to_string(kMinHours), maxHours = std::to_string(kMaxHours);
    std::vector<std::string> words = {"vatixreplay", "--msec", "60000", "--window-hours", "5", "--min-hours",
                                      minHours, "--max-hours", maxHours, "--series", path};
    std::vector<char*> argv;
    for (std::string& w : words) argv.push_back(&w[0]);

    int64_t replayWall = 0, replayCpu = 0, selectWall = 0, selectCpu = 0;
    for (auto _ : state) {
        int64_t t0 = clockNanos(CLOCK_MONOTONIC), c0 = clockNanos(CLOCK_THREAD_CPUTIME_ID);
        int status = vatixreplay((int)argv.size(), argv.data(), out, stderr);
        int64_t t1 = clockNanos(CLOCK_MONOTONIC), c1 = clockNanos(CLOCK_THREAD_CPUTIME_ID);
        for (int k = 0; k < kCycles; ++k) {
            char* name = nullptr;
            benchmark::DoNotOptimize(select_model_and_predict((int32_t)xs[k].size(), xs[k].data(), ys[k].data(),
                                                              PREDICTION_POINTS, xps[k].data(), yp, &params,
                                                              &name));
            free(name);
        }
        int64_t t2 = clockNanos(CLOCK_MONOTONIC), c2 = clockNanos(CLOCK_THREAD_CPUTIME_ID);
        if (status != 0) {
            state.SkipWithError("the replay failed");
            break;
        }
        replayWall += t1 - t0;
        replayCpu += c1 - c0;
        selectWall += t2 - t1;
        selectCpu += c2 - c1;
    }
    fclose(out);
    unlink(path);
    double n = (double)state.iterations();
    if (n <= 0 || selectCpu <= 0 || selectWall <= 0) return;
    gRatio = (double)replayCpu / (double)selectCpu;
    state.counters["replay_s"] = replayWall / n / 1e9;
    state.counters["select_s"] = selectWall / n / 1e9;
    state.counters["ratio"] = gRatio;
    state.counters["ratio_wall"] = (double)replayWall / (double)selectWall;
}

}  // namespace

BENCHMARK(BM_ReplayWeekVsModelSelections)->Unit(benchmark::kSecond)->Iterations(3);

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    if (gRatio >= 0) printf("replay of a week / its model selections: %.3f (target 1.10): %s\n", gRatio,
                            gRatio <= 1.10 ? "ok" : "MISSED");
    return 0;
}
