// The model selection with its fits solved by lsq_solve (dgels' steps
// without the norm scan) against the same selection with every fit through
// dgels itself: the result, the model and the 200 predicted values, bit for
// bit, over a table of windows (shapes, lengths, noise, both selection
// methods, bad samples and bad times) and over the benchmarks' windows.
#include <gtest/gtest.h>
#include <math.h>
#include <stdlib.h>
#include <string.h>

#include <functional>
#include <random>
#include <string>
#include <vector>

#include "bench/bench_series.h"
#include "numeric/least_squares.h"
#include "prediction/predictor.h"
#include "prediction/select_model_and_predict.h"
#include "support/scratch.h"

namespace {

struct Selection {
    int result = -1;
    std::string name;
    std::vector<float> yp;
};

Selection select(const std::vector<float>& x, const std::vector<float>& y, const ModelParams& params, bool throughDgels) {
    std::vector<float> xp(200);
    const float newest = x.empty() ? 0.0f : x.back();
    for (int j = 0; j < 200; j++) xp[j] = newest + 864.0f * j;
    Selection out;
    out.yp.assign(xp.size(), -12345.0f);
    char* name = nullptr;
    lsqThroughDgels = throughDgels;
    out.result = select_model_and_predict(static_cast<int>(y.size()), x.data(), y.data(), 200, xp.data(),
                                          out.yp.data(), &params, &name);
    lsqThroughDgels = false;
    if (name) out.name = name;
    free(name);
    return out;
}

struct Window {
    std::string label;
    std::vector<float> x, y;
};

// Shapes over u = sample / n in [0, 1), so that each keeps its form at every
// length; values are percentages unless the shape is about extremes.
const struct Shape {
    const char* name;
    std::function<double(double)> f;
} kShapes[] = {
    {"rising line", [](double u) { return 20 + 30 * u; }},
    {"falling line", [](double u) { return 90 - 40 * u; }},
    {"flat", [](double) { return 42.0; }},
    {"hinge", [](double u) { return u < 0.55 ? 20 + 2 * u : 21.1 + 60 * (u - 0.55); }},
    {"three segments", [](double u) { return u < 0.3 ? 20.0 : u < 0.65 ? 20 + 80 * (u - 0.3) : 48 + 4 * (u - 0.65); }},
    {"exponential", [](double u) { return 5 * exp(3 * u); }},
    {"log hinge", [](double u) { return u < 0.5 ? 10.0 : 10 * exp(4 * (u - 0.5)); }},
    {"step", [](double u) { return u < 0.5 ? 30.0 : 55.0; }},
    {"sawtooth", [](double u) { return 40 + 40 * fmod(4 * u, 1.0); }},
    {"saturating", [](double u) { return 80 * (1 - exp(-5 * u)); }},
    {"near the limit", [](double u) { return 99.2 + 0.5 * u; }},
    {"through zero", [](double u) { return -10 + 20 * u; }},
    {"zeros", [](double) { return 0.0; }},
    {"tiny values", [](double u) { return 1e-30 * (1 + u); }},
    {"huge values", [](double u) { return 1e30 * (1 + u); }},
    {"daily swing", [](double u) { return 50 + 10 * sin(2 * M_PI * 7 * u); }},
};

std::vector<Window> windows() {
    std::vector<Window> out;
    const int lengths[] = {200, 250, 299, 300, 333, 360, 420, 499, 500, 640, 777, 1000, 1200, 1440, 1728, 2000};
    for (const Shape& shape : kShapes) {
        for (int n : lengths) {
            for (unsigned seed : {1u, 2u, 3u}) {
                std::mt19937 rng(seed * 7919u + n);
                std::normal_distribution<double> z(0.0, 1.0);
                const double noise = seed == 1 ? 0.0 : seed == 2 ? 0.3 : 2.0;
                Window w{std::string(shape.name) + " n " + std::to_string(n) + " seed " + std::to_string(seed), {}, {}};
                for (int i = 0; i < n; i++) {
                    const double v = shape.f(static_cast<double>(i) / n);
                    w.x.push_back(60.0f * i);
                    w.y.push_back(static_cast<float>(v + noise * z(rng) * (fabs(v) > 1e3 || fabs(v) < 1e-3 ? fabs(v) : 1.0)));
                }
                out.push_back(w);
            }
        }
    }
    // Samples and times the agent should not produce, and irregular times.
    for (int n : lengths) {
        Window base{"", {}, {}};
        std::mt19937 rng(n);
        std::normal_distribution<double> z(0.0, 0.5);
        for (int i = 0; i < n; i++) {
            base.x.push_back(60.0f * i);
            base.y.push_back(static_cast<float>(30 + 0.02 * i + z(rng)));
        }
        const std::string size = " n " + std::to_string(n);
        Window w = base;
        w.label = "not a number" + size;
        w.y[n / 3] = NAN;
        out.push_back(w);
        w = base;
        w.label = "infinities" + size;
        w.y[n / 4] = INFINITY;
        w.y[n / 2] = -INFINITY;
        out.push_back(w);
        w = base;
        w.label = "all times equal" + size;
        w.x.assign(n, 0.0f);
        out.push_back(w);
        w = base;
        w.label = "irregular times" + size;
        for (int i = 1; i < n; i++) w.x[i] = w.x[i - 1] + 1.0f + static_cast<float>(rng() % 600);
        out.push_back(w);
    }
    // The benchmarks' windows.
    for (int n : {500, 2000, 8640, 10000}) {
        Window w{"benchmark leak n " + std::to_string(n), {}, {}};
        leakSeries(n, &w.x, &w.y);
        out.push_back(w);
    }
    return out;
}

struct SelectionLsq : ::testing::Test {
    ScratchDir scratch;
};

TEST_F(SelectionLsq, EverySelectionIsTheSelectionThroughDgels) {
    char penalty[] = "penalty", mallows[] = "mallows";
    ModelParams params = agentModelParams();
    int compared = 0, selected = 0;
    int64_t directSolves = 0, directSolvesThroughDgels = 0;
    for (const Window& w : windows()) {
        for (char* method : {penalty, mallows}) {
            params.method = method;
            pLsqDirectSolves = &directSolvesThroughDgels;
            const Selection reference = select(w.x, w.y, params, true);
            pLsqDirectSolves = &directSolves;
            const Selection got = select(w.x, w.y, params, false);
            pLsqDirectSolves = nullptr;
            const std::string label = w.label + " " + method;
            ++compared;
            selected += got.result == 1;
            EXPECT_EQ(got.result, reference.result) << label;
            EXPECT_EQ(got.name, reference.name) << label;
            ASSERT_EQ(got.yp.size(), reference.yp.size());
            EXPECT_EQ(memcmp(got.yp.data(), reference.yp.data(), got.yp.size() * sizeof(float)), 0)
                << label << ": " << got.name << " predicts other values";
        }
    }
    RecordProperty("selections", compared);
    EXPECT_GT(selected, compared * 9 / 10);
    // The fits went the direct way (about 50 per selection here; windows
    // below 300 samples fit lines only): a solve that always fell back to
    // dgels would have passed the comparisons alone.
    EXPECT_GT(directSolves, 40 * compared);
    EXPECT_EQ(directSolvesThroughDgels, 0);
}

}  // namespace
