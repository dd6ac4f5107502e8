// What the model-selection benchmarks share: a monotonic clock in
// nanoseconds and the leak-shaped window they all fit.
#ifndef VATIX_BENCH_SERIES_H
#define VATIX_BENCH_SERIES_H

#include <math.h>
#include <stdint.h>
#include <time.h>

#include <random>
#include <vector>

inline int64_t nowNanos() {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<int64_t>(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

// A slow leak: flat use with noise and a daily swing, then a steady rise
// that steepens over the newest third of the window, at one sample a
// minute. The same seed every time, so every run fits the same series.
inline void leakSeries(int n, std::vector<float>* x, std::vector<float>* y) {
    std::mt19937 rng(12345);
    std::normal_distribution<double> noise(0.0, 0.8);
    x->resize(n);
    y->resize(n);
    for (int i = 0; i < n; i++) {
        const double t = 60.0 * i, u = static_cast<double>(i) / n;
        const double rise = u < 0.4 ? 0.0 : 25.0 * (u - 0.4) + (u > 0.7 ? 60.0 * (u - 0.7) : 0.0);
        (*x)[i] = static_cast<float>(t);
        (*y)[i] = static_cast<float>(30.0 + 3.0 * sin(2 * M_PI * t / 86400.0) + rise + noise(rng));
    }
}

#endif
