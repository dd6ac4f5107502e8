#include <gtest/gtest.h>
#include <math.h>
#include <stdlib.h>

#include <functional>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "base/DEBUGMSG.h"
#include "numeric/allocate.h"
#include "prediction/select_model_and_predict.h"
#include "support/scratch.h"

namespace {

const double kSampleSeconds = 60.0;

struct SelectTest : ::testing::Test {
    ScratchDir scratch;
    char penalty[8] = "penalty";
    char mallows[8] = "mallows";
    ModelParams params{5, 5, 10, 50, 0.95f, penalty};

    void TearDown() override { closeLogFile(); }
    std::string debugLog() {
        DEBUGFLUSH();
        return readFile(scratch.log + "/VorelAgent.log");
    }

    struct Outcome {
        int result = -1;
        std::string name;
        std::vector<float> yp;
    };
    // Runs the selection on samples y (one a minute, from time 0) and
    // predicts at the given times.
    Outcome run(const std::vector<float>& y, const std::vector<float>& xp = {0.0f}, const std::vector<float>* x = nullptr) {
        std::vector<float> times(y.size());
        for (size_t i = 0; i < y.size(); i++) times[i] = static_cast<float>(kSampleSeconds * i);
        if (x) times = *x;
        Outcome out;
        out.yp.assign(xp.size(), -12345.0f);
        char* name = nullptr;
        out.result = select_model_and_predict(static_cast<int>(y.size()), times.data(), y.data(),
                                              static_cast<int>(xp.size()), xp.data(), out.yp.data(), &params, &name);
        if (name) out.name = name;
        free(name);
        return out;
    }
};

// A series of n samples from shape(sample index), with additive or
// multiplicative Gaussian noise.
std::vector<float> sampled(int n, const std::function<double(double)>& shape, double noise, bool multiplicative,
                           unsigned seed) {
    std::mt19937 rng(seed);
    std::normal_distribution<double> z(0.0, 1.0);
    std::vector<float> y(n);
    for (int i = 0; i < n; i++) {
        const double v = shape(i);
        y[i] = static_cast<float>(multiplicative ? v * (1.0 + noise * z(rng)) : v + noise * z(rng));
    }
    return y;
}

// With 500 samples the hinge candidates are the smoothed points 9, 18, ...,
// 81, whose median times are those of samples 47, 92, ..., 407; the shapes
// below break at samples 182 (smoothed 36), 272 (54) and 317 (63).
struct Shape {
    const char* favoured;
    std::function<double(double)> f;
    double noise;
    bool multiplicative;
};

const Shape kShapes[] = {
    {"simple linear regression", [](double i) { return 20 + 0.08 * i; }, 0.2, false},
    {"hinge regression", [](double i) { return i < 272 ? 20.0 + 0.01 * i : 22.72 + 0.2 * (i - 272); }, 0.2, false},
    {"3-segment linear regression",
     [](double i) { return i < 182 ? 20.0 : i < 317 ? 20 + 0.25 * (i - 182) : 53.75 + 0.02 * (i - 317); }, 0.2, false},
    {"simple linear regression on log", [](double i) { return 5 * exp(0.006 * i); }, 0.003, true},
    {"hinge regression on log", [](double i) { return i < 272 ? 10.0 : 10 * exp(0.01 * (i - 272)); }, 0.003, true},
    {"3-segment linear regression on log",
     [](double i) { return i < 182 ? 5.0 : i < 317 ? 5 * exp(0.02 * (i - 182)) : 5 * exp(0.02 * 135) * exp(0.001 * (i - 317)); },
     0.003, true},
};

TEST_F(SelectTest, EachModelIsSelectedForTheSeriesBuiltToFavourIt) {
    for (const Shape& shape : kShapes) {
        for (unsigned seed : {1u, 2u, 3u}) {
            const Outcome out = run(sampled(500, shape.f, shape.noise, shape.multiplicative, seed));
            EXPECT_EQ(out.result, 1);
            EXPECT_EQ(out.name, shape.favoured) << "seed " << seed;
        }
    }
}

// Any work array of the selection or of its kernels that cannot be
// allocated ends the selection with SELECT_NO_MEMORY: no name, no curve,
// and the process goes on.
TEST_F(SelectTest, AnArrayThatCannotBeAllocatedEndsTheSelection) {
    const std::vector<float> y = sampled(500, kShapes[2].f, kShapes[2].noise, false, 1);
    const char* arrays[] = {"smoothed_x", "smoothed_y", "log_smoothed_y", "fitted_y", "mses", "valid_pred",
                            "degrees_of_freedom", "buff", "hingepts", "weights", "h_endpoints_x", "l_p_endpoints_y",
                            "Amatrix", "Bvector", "WORK", "curr_hinge_pos", "diff", "score", "name"};
    for (const char* array : arrays) {
        ::testing::internal::CaptureStderr();
        failWorkArrayForTesting(array);
        const Outcome out = run(y, {0.0f, 60000.0f});
        failWorkArrayForTesting(nullptr);
        const std::string err = ::testing::internal::GetCapturedStderr();
        EXPECT_EQ(SELECT_NO_MEMORY, out.result) << array;
        EXPECT_EQ("", out.name) << array;
        EXPECT_NE(std::string::npos, err.find(std::string("Error allocating array ") + array + "\n")) << array;
    }
    // once memory is there again the same window selects its model
    EXPECT_EQ("3-segment linear regression", run(y).name);
}

// The models available grow with the window: the series favours the most
// complex model available, so the family selected shows which are valid.
TEST_F(SelectTest, WindowLengthDecidesWhichModelsAreValid) {
    const std::set<std::string> lines = {model0, model3}, hinges = {model1, model4}, threes = {model2, model5};
    auto three = [](double u) { return u < 0.3 ? 20.0 : u < 0.6 ? 20 + 100 * (u - 0.3) : 50.0 + 5 * (u - 0.6); };
    struct Case {
        int n;
        const std::set<std::string>* family;
    } cases[] = {{200, &lines}, {299, &lines}, {300, &hinges}, {499, &hinges}, {500, &threes}};
    for (const Case& c : cases) {
        const Outcome out = run(sampled(c.n, [&](double i) { return three(i / c.n); }, 0.2, false, 9));
        EXPECT_EQ(out.result, 1) << c.n;
        EXPECT_EQ(c.family->count(out.name), 1u) << c.n << " selected " << out.name;
    }
}

TEST_F(SelectTest, TooShortAWindowSelectsNothingAndLeavesThePredictionsAlone) {
    for (int n : {0, 1, 199}) {
        const Outcome out = run(std::vector<float>(n, 5.0f), {1.0f, 2.0f});
        EXPECT_EQ(out.result, 0) << n;
        EXPECT_EQ(out.name, "Not enough data: no model selected") << n;
        EXPECT_EQ(out.yp, (std::vector<float>{-12345.0f, -12345.0f})) << n;
    }
}

TEST_F(SelectTest, EqualValuesKeepTheExactLine) {
    const Outcome out = run(std::vector<float>(500, 42.0f), {0.0f, 1e5f, 1e6f});
    EXPECT_EQ(out.result, 1);
    EXPECT_EQ(out.name, "simple linear regression");
    EXPECT_EQ(out.yp, (std::vector<float>{42.0f, 42.0f, 42.0f}));
}

// Predictions after the window continue the newest segment: on the
// noise-free hinge, the continued line of the generating function; on the
// log hinge, the exponential of its continued log-line.
TEST_F(SelectTest, ExtrapolationContinuesTheNewestSegment) {
    const std::vector<float> future = {30000.0f, 36000.0f, 86400.0f};
    const Outcome hinge = run(sampled(500, kShapes[1].f, 0.0, false, 1), future);
    ASSERT_EQ(hinge.name, "hinge regression");
    for (size_t j = 0; j < future.size(); j++) {
        const double expected = kShapes[1].f(future[j] / kSampleSeconds);
        EXPECT_NEAR(hinge.yp[j], expected, 1e-3 * expected) << future[j];
    }

    const Outcome logHinge = run(sampled(500, kShapes[4].f, 0.0, false, 1), future);
    ASSERT_EQ(logHinge.name, "hinge regression on log");
    for (size_t j = 0; j < future.size(); j++) {
        const double expected = kShapes[4].f(future[j] / kSampleSeconds);
        EXPECT_NEAR(logHinge.yp[j], expected, 2e-3 * expected) << future[j];
    }

    const Outcome line = run(sampled(300, kShapes[0].f, 0.0, false, 1), future);
    ASSERT_EQ(line.name, "simple linear regression");
    for (size_t j = 0; j < future.size(); j++)
        EXPECT_NEAR(line.yp[j], kShapes[0].f(future[j] / kSampleSeconds), 1e-3) << future[j];
}

TEST_F(SelectTest, MallowsSelectsByItsCriterion) {
    params.method = mallows;
    const Outcome three = run(sampled(500, kShapes[2].f, 0.2, false, 4));
    EXPECT_EQ(three.name, "3-segment linear regression");
    // Without three-segment models the variance comes from the hinge models.
    auto hingeAt150 = [](double i) { return i < 152 ? 20.0 : 20.0 + 0.3 * (i - 152); };
    const Outcome hinge = run(sampled(300, hingeAt150, 0.2, false, 4));
    EXPECT_EQ(hinge.name, "hinge regression");
}

TEST_F(SelectTest, UnknownMethodIsLoggedAndSelectsByPenalty) {
    char other[] = "aic";
    params.method = other;
    const Outcome out = run(sampled(500, kShapes[2].f, 0.2, false, 1));
    EXPECT_EQ(out.name, "3-segment linear regression");
    EXPECT_NE(debugLog().find("unknown selection method \"aic\""), std::string::npos);
}

// Samples the agent should never produce still give a defined outcome
// without reading or writing out of bounds.
TEST_F(SelectTest, BadSamplesGiveADefinedOutcome) {
    const std::set<std::string> all = {model0, model1, model2, model3, model4, model5};
    std::vector<float> grid(200);
    for (int j = 0; j < 200; j++) grid[j] = 3600.0f * j;

    std::vector<float> withNan = sampled(500, kShapes[0].f, 0.2, false, 1);
    withNan[250] = NAN;
    Outcome out = run(withNan, grid);
    EXPECT_EQ(out.result, 1);
    EXPECT_EQ(all.count(out.name), 1u) << out.name;

    std::vector<float> withInf = sampled(500, kShapes[0].f, 0.2, false, 1);
    withInf[100] = INFINITY;
    withInf[333] = -INFINITY;
    out = run(withInf, grid);
    EXPECT_EQ(out.name, "simple linear regression");  // one extreme per block of five is filtered out
    for (float v : out.yp) EXPECT_TRUE(isfinite(v));

    out = run(std::vector<float>(500, NAN), grid);
    EXPECT_EQ(out.result, 1);
    EXPECT_EQ(out.name, "simple linear regression");  // every score is not a number: the first valid model

    // A line through zero and negative values: the log models see them as 1
    // and lose to the exact line.
    out = run(sampled(500, [](double i) { return -10.0 + 0.04 * i; }, 0.0, false, 1), grid);
    EXPECT_EQ(out.name, "simple linear regression");
    out = run(std::vector<float>(500, 0.0f), grid);
    EXPECT_EQ(out.name, "simple linear regression");
    EXPECT_EQ(out.yp[199], 0.0f);

    // All times equal: the piecewise fits have no defined basis and are not
    // selected; the lines are flat.
    const std::vector<float> sameTime(500, 0.0f);
    out = run(sampled(500, kShapes[2].f, 0.2, false, 1), grid, &sameTime);
    EXPECT_EQ(out.result, 1);
    EXPECT_TRUE(out.name == model0 || out.name == model3) << out.name;
    EXPECT_EQ(out.yp[0], out.yp[199]);
    EXPECT_TRUE(isfinite(out.yp[0]));
}

// Settings other than the prediction cycle's: invalid filter settings give
// no model; hinge tables too small for a model's hinges leave that model
// out instead of fitting it with fewer hinges; candidates always stay inside
// the smoothed series.
TEST_F(SelectTest, UnusualSettingsStayInsideTheSeries) {
    const std::set<std::string> all = {model0, model1, model2, model3, model4, model5};
    const std::vector<float> y = sampled(500, kShapes[2].f, 0.2, false, 1);
    struct Case {
        const char* name;
        ModelParams settings;
        int result;
    } cases[] = {
        {"stride 0", {5, 0, 10, 50, 0.95f, penalty}, 0},
        {"window 0", {0, 5, 10, 50, 0.95f, penalty}, 0},
        {"one hinge slot", {5, 5, 1, 50, 0.95f, penalty}, 1},
        {"two hinge slots", {5, 5, 2, 50, 0.95f, penalty}, 1},
        {"no hinge slots", {5, 5, 0, 50, 0.95f, penalty}, 1},
        {"many hinge slots", {5, 5, 500, 50, 0.95f, penalty}, 1},
        {"no tail", {5, 5, 10, 0, 0.95f, penalty}, 1},
        {"negative tail", {5, 5, 10, -400, 0.95f, penalty}, 1},
        {"window and stride 1", {1, 1, 10, 50, 0.95f, penalty}, 1},
        {"even window", {4, 3, 10, 50, 0.95f, penalty}, 1},
    };
    for (const Case& c : cases) {
        params = c.settings;
        ::testing::internal::CaptureStderr();
        const Outcome out = run(y);
        const std::string err = ::testing::internal::GetCapturedStderr();
        EXPECT_EQ(out.result, c.result) << c.name;
        if (c.result == 1) EXPECT_EQ(all.count(out.name), 1u) << c.name << ": " << out.name;
        EXPECT_EQ(err.find("You specified more hinges"), std::string::npos) << c.name;
    }
}

struct Selector : ::testing::Test {
    ScratchDir scratch;
    void TearDown() override { closeLogFile(); }
};

TEST_F(Selector, MultiplicativePenaltyTable) {
    const int dof[6] = {2, 4, 6, 2, 4, 6};
    const int all[6] = {1, 1, 1, 1, 1, 1};
    const int linesOnly[6] = {1, 0, 0, 1, 0, 0};
    struct Case {
        const char* name;
        double errors[6];
        const int* valid;
        int expected;
    } cases[] = {
        {"hinge at 0.7 of the line loses", {1.0, 0.7, 9, 9, 9, 9}, all, 0},
        {"hinge at 0.69 of the line wins", {1.0, 0.69, 9, 9, 9, 9}, all, 1},
        {"three segments at 0.48 of the line win", {1.0, 9, 0.48, 9, 9, 9}, all, 2},
        {"three segments at 0.49 of the line lose", {1.0, 9, 0.49, 9, 9, 9}, all, 0},
        {"equal errors of the two lines keep model 0", {2.0, 9, 9, 2.0, 9, 9}, all, 0},
        {"smaller error of the log line wins", {2.0, 9, 9, 1.9, 9, 9}, all, 3},
        {"equal scores keep the lower index", {9, 1.0, 9, 9, 1.0, 9}, all, 1},
        {"not a number never replaces", {NAN, 9, 9, 1.0, 9, 9}, all, 0},
        {"a later not a number is passed over", {1.0, NAN, NAN, NAN, NAN, NAN}, all, 0},
        {"invalid models are skipped", {5.0, 0.0, 0.0, 4.0, 0.0, 0.0}, linesOnly, 3},
    };
    for (const Case& c : cases)
        EXPECT_EQ(SelectWithMultiplicativePenalty(6, c.errors, dof, c.valid, 0.2), c.expected) << c.name;
}

TEST_F(Selector, MallowsTable) {
    const int dof[6] = {2, 4, 6, 2, 4, 6};
    const int all[6] = {1, 1, 1, 1, 1, 1};
    const int f = 100;
    const double sigma2 = 0.5, sumw = 20.0;
    // score = (f * e / sigma2) * f / sumw - f + 2 * dof: with these figures
    // 1000 * e - 100 + 2 * dof, so an error lower by 0.004 pays for two
    // more degrees of freedom.
    struct Case {
        const char* name;
        double errors[6];
        int expected;
    } cases[] = {
        {"hinge lower by more than its extra dof", {0.5, 0.495, 9, 9, 9, 9}, 1},
        {"hinge lower by exactly its extra dof ties", {0.5, 0.496, 9, 9, 9, 9}, 0},
        {"three segments", {0.5, 0.499, 0.49, 9, 9, 9}, 2},
        {"not a number never replaces", {NAN, 9, 9, 0.6, 9, 9}, 0},
    };
    for (const Case& c : cases) EXPECT_EQ(SelectWithMallows(6, f, c.errors, dof, all, sigma2, sumw), c.expected) << c.name;
}

TEST_F(Selector, NoValidModelIsLoggedByEachSelector) {
    const double errors[6] = {1, 1, 1, 1, 1, 1};
    const int dof[6] = {2, 4, 6, 2, 4, 6};
    const int none[6] = {};
    EXPECT_EQ(SelectWithMultiplicativePenalty(6, errors, dof, none, 0.2), -1);
    EXPECT_EQ(SelectWithMallows(6, 100, errors, dof, none, 0.5, 20.0), -1);
    DEBUGFLUSH();
    EXPECT_EQ(readFile(scratch.log + "/VorelAgent.log"),
              "SelectWithMultiplicativePenalty: No valid model was found !\n"
              "SelectWithMallows: No valid model was found !\n");
}

}  // namespace
