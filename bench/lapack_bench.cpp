// The LAPACK provider's share of model selection: dgels at the shapes the
// piecewise fits hand it (f x 3 for the hinge models, f x 4 for the
// three-segment ones, f the length of the median-filtered window), the
// fits' solve of the same systems (lsq_solve: dgels' steps without its norm
// scan, given the norms that the fits find as they write the system), and
// the whole select_model_and_predict at 500, 2,000 and 8,640 samples, with
// every fit through dgels (second argument 1) and as the agent runs it (0).
// It prints whether both selections predicted the same values bit for bit.
//
// Run once per provider, each in its own process (bench/lapack_providers.sh
// does this through LD_LIBRARY_PATH); the program prints the library that
// dgels_ and dgemv_ came from. With --dump=FILE it also writes, per window
// size, the selected model and its 200 predicted values, so that the
// providers' results can be compared.
//
// dgels' workspace is queried once per shape here (lwork = -1), and the
// timed call is given that size; "query_us" is the cost of that query, for
// comparison with the solve it would precede if it were made per call.
#include <benchmark/benchmark.h>
#include <dlfcn.h>
#include <math.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

#include <map>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "bench_series.h"
#include "numeric/least_squares.h"
#include "prediction/predict_exhaustion.h"
#include "prediction/predictor.h"
#include "prediction/select_model_and_predict.h"

extern "C" void dgels_(const char* trans, const int* m, const int* n, const int* nrhs, double* a, const int* lda,
                       double* b, const int* ldb, double* work, const int* lwork, int* info, size_t transLength);
extern "C" void dgemv_(const char* trans, const int* m, const int* n, const double* alpha, const double* a,
                       const int* lda, const double* x, const int* incx, const double* beta, double* y,
                       const int* incy, size_t transLength);

namespace {

// The hat-function basis of a piecewise fit with K endpoints spread evenly
// over f rows, column-major, and a noisy right-hand side.
void hatBasis(int f, int K, std::vector<double>* a, std::vector<double>* b) {
    a->assign(static_cast<size_t>(f) * K, 0.0);
    b->resize(f);
    std::mt19937 rng(777);
    std::normal_distribution<double> noise(0.0, 0.5);
    const int segments = K - 1;
    for (int i = 0; i < f; i++) {
        const double u = f > 1 ? static_cast<double>(i) / (f - 1) * segments : 0.0;
        int j = static_cast<int>(u);
        if (j >= segments) j = segments - 1;
        const double t = u - j;
        (*a)[i + static_cast<size_t>(j) * f] = 1.0 - t;
        (*a)[i + static_cast<size_t>(j + 1) * f] = t;
        (*b)[i] = 30.0 + 0.01 * i + noise(rng);
    }
}

void BM_Dgels(benchmark::State& state) {
    const int f = static_cast<int>(state.range(0)), K = static_cast<int>(state.range(1)), nrhs = 1;
    std::vector<double> a0, b0;
    hatBasis(f, K, &a0, &b0);
    std::vector<double> a(a0), b(b0);
    int info = 0, lwork = -1;
    double optimal = 0.0;
    const int64_t q0 = nowNanos();
    dgels_("N", &f, &K, &nrhs, a.data(), &f, b.data(), &f, &optimal, &lwork, &info, 1);
    const int64_t queryNanos = nowNanos() - q0;
    lwork = static_cast<int>(optimal);
    if (lwork < 1) lwork = 1;
    std::vector<double> work(lwork);
    for (auto _ : state) {
        a = a0;
        b = b0;
        const int64_t start = nowNanos();
        dgels_("N", &f, &K, &nrhs, a.data(), &f, b.data(), &f, work.data(), &lwork, &info, 1);
        state.SetIterationTime((nowNanos() - start) * 1e-9);
        benchmark::DoNotOptimize(b.data());
    }
    if (info != 0) state.SkipWithError("dgels failed");
    state.counters["lwork"] = lwork;
    state.counters["query_us"] = queryNanos / 1000.0;
}

void BM_LsqSolve(benchmark::State& state) {
    const int f = static_cast<int>(state.range(0)), K = static_cast<int>(state.range(1)), nrhs = 1;
    std::vector<double> a0, b0;
    hatBasis(f, K, &a0, &b0);
    std::vector<double> a(a0), b(b0);
    int info = 0, lwork = -1;
    double optimal = 0.0;
    dgels_("N", &f, &K, &nrhs, a.data(), &f, b.data(), &f, &optimal, &lwork, &info, 1);
    lwork = static_cast<int>(optimal);
    if (lwork < 1) lwork = 1;
    std::vector<double> work(lwork);
    const double anorm = maxabs(static_cast<int>(a0.size()), a0.data()), bnorm = maxabs(f, b0.data());
    int direct = 0;
    for (auto _ : state) {
        a = a0;
        b = b0;
        const int64_t start = nowNanos();
        direct = lsq_solve(f, K, a.data(), f, b.data(), f, work.data(), lwork, optimal, anorm, bnorm, &info);
        state.SetIterationTime((nowNanos() - start) * 1e-9);
        benchmark::DoNotOptimize(b.data());
    }
    if (info != 0) state.SkipWithError("the solve failed");
    if (direct != 1) state.SkipWithError("the solve went through dgels");
}

struct Selection {
    std::string model;
    std::vector<float> curve;
};
// By window size and by whether every fit went through dgels.
std::map<std::pair<int, bool>, Selection> selections;

void BM_Selection(benchmark::State& state) {
    const int n = static_cast<int>(state.range(0));
    const bool throughDgels = state.range(1) != 0;
    std::vector<float> x, y;
    leakSeries(n, &x, &y);
    std::vector<float> xp(PREDICTION_POINTS), yp(PREDICTION_POINTS);
    for (int j = 0; j < PREDICTION_POINTS; j++) xp[j] = x[n - 1] + 3600.0f * j;
    const ModelParams params = agentModelParams();
    std::string model;
    lsqThroughDgels = throughDgels;
    for (auto _ : state) {
        char* name = nullptr;
        benchmark::DoNotOptimize(
            select_model_and_predict(n, x.data(), y.data(), PREDICTION_POINTS, xp.data(), yp.data(), &params, &name));
        model = name ? name : "";
        free(name);
        benchmark::ClobberMemory();
    }
    lsqThroughDgels = false;
    Selection& s = selections[{n, throughDgels}];
    s.model = model;
    s.curve = yp;
}

// The process's thread count from /proc/self/status: 1 unless the provider
// started threads of its own.
int threadCount() {
    FILE* f = fopen("/proc/self/status", "r");
    if (f == nullptr) return -1;
    char line[256];
    int threads = -1;
    while (fgets(line, sizeof line, f) != nullptr)
        if (sscanf(line, "Threads: %d", &threads) == 1) break;
    fclose(f);
    return threads;
}

// Where a symbol was resolved from, with symbolic links followed.
std::string libraryOf(void* symbol) {
    Dl_info info;
    if (symbol == nullptr || dladdr(symbol, &info) == 0 || info.dli_fname == nullptr) return "?";
    char* real = realpath(info.dli_fname, nullptr);
    std::string path = real ? real : info.dli_fname;
    free(real);
    return path;
}

}  // namespace

BENCHMARK(BM_Dgels)
    ->ArgsProduct({{40, 100, 400, 864, 1728}, {3, 4}})
    ->UseManualTime()
    ->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_LsqSolve)
    ->ArgsProduct({{40, 100, 400, 864, 1728}, {3, 4}})
    ->UseManualTime()
    ->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Selection)
    ->Args({500, 1})->Args({500, 0})
    ->Args({2000, 1})->Args({2000, 0})
    ->Args({8640, 1})->Args({8640, 0})
    ->Unit(benchmark::kMicrosecond);

int main(int argc, char** argv) {
    const char* dump = nullptr;
    int kept = 1;
    for (int i = 1; i < argc; i++) {
        if (strncmp(argv[i], "--dump=", 7) == 0) dump = argv[i] + 7;
        else argv[kept++] = argv[i];
    }
    argc = kept;
    printf("dgels_ from %s\ndgemv_ from %s\n", libraryOf(reinterpret_cast<void*>(&dgels_)).c_str(),
           libraryOf(reinterpret_cast<void*>(&dgemv_)).c_str());
    fflush(stdout);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    printf("threads after the runs: %d\n", threadCount());
    bool same = true;
    int pairs = 0;
    for (const auto& entry : selections) {
        if (entry.first.second) continue;
        const auto dgels = selections.find({entry.first.first, true});
        if (dgels == selections.end()) continue;
        ++pairs;
        const Selection &a = entry.second, &b = dgels->second;
        same = same && a.model == b.model && a.curve.size() == b.curve.size() &&
               memcmp(a.curve.data(), b.curve.data(), a.curve.size() * sizeof(float)) == 0;
    }
    if (pairs > 0) printf("selections direct and through dgels: %s\n", same ? "bit for bit the same" : "DIFFER");

    if (dump != nullptr) {
        FILE* out = fopen(dump, "w");
        if (out == nullptr) {
            perror(dump);
            return 1;
        }
        for (const auto& entry : selections) {
            if (entry.first.second) continue;
            const int n = entry.first.first;
            fprintf(out, "%d model %s\n", n, entry.second.model.c_str());
            for (size_t j = 0; j < entry.second.curve.size(); j++)
                fprintf(out, "%d %zu %.9g\n", n, j, static_cast<double>(entry.second.curve[j]));
        }
        if (fclose(out) != 0) {
            perror(dump);
            return 1;
        }
    }
    return 0;
}
