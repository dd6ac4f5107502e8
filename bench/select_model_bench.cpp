// Cost of select_model_and_predict on noisy leak-shaped windows, against
// the time of the least-squares solves that the same call makes (timed
// inside the same run through the solver hook of the piecewise fits). Each
// window size runs twice, one after the other: with every fit solved by
// dgels itself (the hook of lsq_solve set: "dgels") and as the agent runs
// it, with dgels' steps called directly where dgels would not scale the
// system ("direct"). The gain is the dgels run's time over the direct run's.
//
// Targets: the work around the solves (filtering, matrices, allocations,
// error measures, extrapolation) adds at most 25% to the dgels time at 500
// samples and above, and the time grows at most 6-fold from 2000 to 10000
// samples. The summary after the table states both figures, the work
// around the solves as a share of the direct solves' time too, and whether
// both runs predicted the same values bit for bit.
#include <benchmark/benchmark.h>
#include <math.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

#include <map>
#include <random>
#include <utility>
#include <vector>

#include "bench_series.h"
#include "numeric/least_squares.h"
#include "numeric/piecewise_lin_fit.h"
#include "prediction/predictor.h"
#include "prediction/select_model_and_predict.h"

namespace {

struct Figures {
    double callNanos = 0, solveNanos = 0;
    std::vector<float> yp;
};
// By window size and by whether every fit went through dgels.
std::map<std::pair<int, bool>, Figures> figures;

void BM_SelectModelAndPredict(benchmark::State& state) {
    const int n = static_cast<int>(state.range(0));
    const bool throughDgels = state.range(1) != 0;
    std::vector<float> x, y;
    leakSeries(n, &x, &y);
    std::vector<float> xp(200), yp(200);
    for (int j = 0; j < 200; j++) xp[j] = x[n - 1] + 3600.0f * j;
    const ModelParams params = agentModelParams();

    int64_t solves = 0, total = 0;
    pDgelsNanos = &solves;
    lsqThroughDgels = throughDgels;
    for (auto _ : state) {
        char* name = nullptr;
        const int64_t start = nowNanos();
        benchmark::DoNotOptimize(select_model_and_predict(n, x.data(), y.data(), 200, xp.data(), yp.data(), &params, &name));
        total += nowNanos() - start;
        free(name);
        benchmark::ClobberMemory();
    }
    lsqThroughDgels = false;
    pDgelsNanos = nullptr;

    const double calls = static_cast<double>(state.iterations());
    Figures& f = figures[{n, throughDgels}];
    f.callNanos = total / calls;
    f.solveNanos = solves / calls;
    f.yp = yp;
    state.counters["solve_us"] = f.solveNanos / 1000.0;
    state.counters["call_us"] = f.callNanos / 1000.0;
    state.counters["other_pct_of_solve"] = 100.0 * (f.callNanos - f.solveNanos) / f.solveNanos;
}

// Both runs of one window size one after the other, so that a change in
// the machine's load falls on both alike.
void bothRunsPerSize(benchmark::internal::Benchmark* b) {
    for (int n : {200, 500, 2000, 8640, 10000}) b->Args({n, 1})->Args({n, 0});
}
BENCHMARK(BM_SelectModelAndPredict)
    ->ArgNames({"samples", "through_dgels"})
    ->Apply(bothRunsPerSize)
    ->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();

    printf("\n         ------- dgels -------    --------- direct ---------\n");
    printf("samples  call_us  solve_us  other   call_us  solve_us  other   gain  same  (target: other at most 25%% of "
           "dgels from 500 samples)\n");
    for (const auto& entry : figures) {
        if (entry.first.second) continue;
        const int n = entry.first.first;
        const Figures& direct = entry.second;
        const auto dgelsRun = figures.find({n, true});
        if (dgelsRun == figures.end()) continue;
        const Figures& dgels = dgelsRun->second;
        const bool same = direct.yp.size() == dgels.yp.size() &&
                          memcmp(direct.yp.data(), dgels.yp.data(), direct.yp.size() * sizeof(float)) == 0;
        if (dgels.solveNanos <= 0 || direct.solveNanos <= 0) {
            // lines only: no least-squares solve in the call
            printf("%7d  %7.1f         -       -  %7.1f         -       -      -  %s\n", n, dgels.callNanos / 1000.0,
                   direct.callNanos / 1000.0, same ? "yes" : "NO");
            continue;
        }
        const double other = 100.0 * (dgels.callNanos - dgels.solveNanos) / dgels.solveNanos;
        const double otherDirect = 100.0 * (direct.callNanos - direct.solveNanos) / direct.solveNanos;
        printf("%7d  %7.1f  %8.1f  %5.1f%%  %7.1f  %8.1f  %5.1f%%  %4.2fx  %s%s\n", n, dgels.callNanos / 1000.0,
               dgels.solveNanos / 1000.0, other, direct.callNanos / 1000.0, direct.solveNanos / 1000.0, otherDirect,
               dgels.callNanos / direct.callNanos, same ? "yes " : "NO  ",
               n >= 500 ? (other <= 25.0 && same ? "  ok" : "  MISSED") : "");
    }
    if (figures.count({2000, false}) && figures.count({10000, false})) {
        const double growth = figures[{10000, false}].callNanos / figures[{2000, false}].callNanos;
        printf("growth 2000 -> 10000 samples (direct): %.2fx (target: at most 6x)%s\n", growth,
               growth <= 6.0 ? "  ok" : "  MISSED");
    }
    return 0;
}
