// Cost of select_model_and_predict on noisy leak-shaped windows, against
// the time of the dgels calls that the same call makes (timed inside the
// same run through the solver hook of the piecewise fits).
//
// Targets: the work around dgels (filtering, matrices, allocations, error
// measures, extrapolation) adds at most 25% to the dgels time at 500
// samples and above, and the time grows at most 6-fold from 2000 to 10000
// samples. The summary after the table states both figures.
#include <benchmark/benchmark.h>
#include <math.h>
#include <stdio.h>
#include <stdlib.h>
#include <time.h>

#include <map>
#include <random>
#include <vector>

#include "bench_series.h"
#include "numeric/piecewise_lin_fit.h"
#include "prediction/predictor.h"
#include "prediction/select_model_and_predict.h"

namespace {

struct Figures {
    double callNanos = 0, dgelsNanos = 0;
};
std::map<int, Figures> figures;

void BM_SelectModelAndPredict(benchmark::State& state) {
    const int n = static_cast<int>(state.range(0));
    std::vector<float> x, y;
    leakSeries(n, &x, &y);
    std::vector<float> xp(200), yp(200);
    for (int j = 0; j < 200; j++) xp[j] = x[n - 1] + 3600.0f * j;
    const ModelParams params = agentModelParams();

    int64_t dgels = 0, total = 0;
    pDgelsNanos = &dgels;
    for (auto _ : state) {
        char* name = nullptr;
        const int64_t start = nowNanos();
        benchmark::DoNotOptimize(select_model_and_predict(n, x.data(), y.data(), 200, xp.data(), yp.data(), &params, &name));
        total += nowNanos() - start;
        free(name);
        benchmark::ClobberMemory();
    }
    pDgelsNanos = nullptr;

    const double calls = static_cast<double>(state.iterations());
    Figures& f = figures[n];
    f.callNanos = total / calls;
    f.dgelsNanos = dgels / calls;
    state.counters["dgels_us"] = f.dgelsNanos / 1000.0;
    state.counters["call_us"] = f.callNanos / 1000.0;
    state.counters["other_pct_of_dgels"] = 100.0 * (f.callNanos - f.dgelsNanos) / f.dgelsNanos;
}

BENCHMARK(BM_SelectModelAndPredict)->Arg(200)->Arg(500)->Arg(2000)->Arg(10000)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();

    printf("\nsamples  call_us  dgels_us  other/dgels  (target: at most 25%% from 500 samples)\n");
    for (const auto& entry : figures) {
        const Figures& f = entry.second;
        const double other = 100.0 * (f.callNanos - f.dgelsNanos) / f.dgelsNanos;
        printf("%7d  %7.1f  %8.1f  %9.1f%%%s\n", entry.first, f.callNanos / 1000.0, f.dgelsNanos / 1000.0, other,
               entry.first >= 500 ? (other <= 25.0 ? "  ok" : "  MISSED") : "");
    }
    if (figures.count(2000) && figures.count(10000)) {
        const double growth = figures[10000].callNanos / figures[2000].callNanos;
        printf("growth 2000 -> 10000 samples: %.2fx (target: at most 6x)%s\n", growth,
               growth <= 6.0 ? "  ok" : "  MISSED");
    }
    return 0;
}
