#include "prediction/select_model_and_predict.h"

#include <math.h>
#include <stdlib.h>
#include <string.h>

#include "base/DEBUGMSG.h"
#include "numeric/MSE.h"
#include "numeric/allocate.h"
#include "numeric/linearRegression.h"
#include "numeric/median_filter.h"
#include "numeric/piecewise_lin_fit.h"
#include "numeric/vector_matrix_op.h"

const char* const model0 = "simple linear regression";
const char* const model1 = "hinge regression";
const char* const model2 = "3-segment linear regression";
const char* const model3 = "simple linear regression on log";
const char* const model4 = "hinge regression on log";
const char* const model5 = "3-segment linear regression on log";
const char* const no_model = "Not enough data: no model selected";

static const int kModels = 6;
static const double kPenaltyAlpha = 0.2;

static char* copyName(const char* text) {
    const size_t length = strlen(text);
    char* copy = static_cast<char*>(allocate_array("name", static_cast<long>(length) + 1, 1));
    if (copy != nullptr) memcpy(copy, text, length + 1);
    return copy;
}

// The scan shared by both selectors: the first valid model is the
// provisional choice; a later valid one replaces it only with a strictly
// smaller score, so ties keep the lower index and a score that is not a
// number never replaces anything.
static int selectLowestScore(int k, const int* valid, const double* score, const char* selector) {
    int chosen = -1;
    for (int i = 0; i < k; i++) {
        if (valid[i] == 0) continue;
        if (chosen < 0 || score[i] < score[chosen]) chosen = i;
    }
    if (chosen < 0) DEBUGMSG("%s: No valid model was found !\n", selector);
    return chosen;
}

int SelectWithMultiplicativePenalty(int k, const double* errors, const int* dof, const int* valid, double alpha) {
    WorkArray<double> score(double_array("score", k > 0 ? k : 1));
    if (score == nullptr) return SELECT_NO_MEMORY;
    for (int i = 0; i < k; i++) score[i] = errors[i] * pow(1.0 + alpha, static_cast<double>(dof[i]));
    return selectLowestScore(k, valid, score, "SelectWithMultiplicativePenalty");
}

int SelectWithMallows(int k, int f, const double* errors, const int* dof, const int* valid, double sigma2,
                      double sumw) {
    WorkArray<double> score(double_array("score", k > 0 ? k : 1));
    if (score == nullptr) return SELECT_NO_MEMORY;
    for (int i = 0; i < k; i++) score[i] = (f * errors[i] / sigma2) * f / sumw - f + 2.0 * dof[i];
    return selectLowestScore(k, valid, score, "SelectWithMallows");
}

// Variance estimate of the Mallows criterion: the smaller error of the
// three-segment models; when they were not fitted, of the hinge models; and
// when those were not fitted either, of the straight lines.
static double mallowsVariance(const double* mses, const int* valid_pred) {
    static const int pairs[3][2] = {{5, 2}, {4, 1}, {3, 0}};
    for (const auto& pair : pairs) {
        const int log = pair[0], lin = pair[1];
        if (valid_pred[log] && valid_pred[lin]) return mses[log] < mses[lin] ? mses[log] : mses[lin];
        if (valid_pred[log]) return mses[log];
        if (valid_pred[lin]) return mses[lin];
    }
    return NAN;
}

// The six candidate models, in the order of their index. Each is fitted to
// the smoothed values or to their logarithms (its curve then exponentiated,
// and its error still measured on the smoothed values); its shape is a
// straight line (no hinge), a hinge (one) or three segments (two hinges). A
// piecewise model keeps its fit as the hinges + 2 endpoints of its polyline,
// in two work arrays of its own.
struct ModelRow {
    const char* const* name;
    bool onLog;
    int hinges;
    int degreesOfFreedom;
    const char* endpointsXName;
    const char* endpointsYName;
};

static const ModelRow kModelTable[kModels] = {
    {&model0, false, 0, 2, nullptr, nullptr},
    {&model1, false, 1, 4, "h_endpoints_x", "h_endpoints_y"},
    {&model2, false, 2, 6, "p_endpoints_x", "p_endpoints_y"},
    {&model3, true, 0, 2, nullptr, nullptr},
    {&model4, true, 1, 4, "l_h_endpoints_x", "l_h_endpoints_y"},
    {&model5, true, 2, 6, "l_p_endpoints_x", "l_p_endpoints_y"},
};

// What fitting one model gave: the line's intercept and slope, or the
// endpoints of the polyline.
struct ModelFit {
    float intercept = 0.0f, slope = 0.0f;
    WorkArray<float> endpointsX, endpointsY;
};

// The fitted curve of a model at the n times t, into out.
static void evaluateModel(const ModelRow& row, const ModelFit& fit, int n, const float* t, float* out) {
    if (row.hinges == 0) smadd(fit.slope, fit.intercept, n, t, 1, out, 1);
    else y_eq_piec_lin_x(row.hinges + 2, fit.endpointsX, fit.endpointsY, n, t, out);
    if (row.onLog) sexpx(n, out, 1, out, 1);
}

int32_t select_model_and_predict(int32_t n, const float* x, const float* y, int32_t m, const float* xp, float* yp,
                                 const ModelParams* params, char** name) {
    const int stride = params->median_stride;
    const int window = params->median_window;
    // A stride below 1 lets the filter yield nothing; the room is then moot.
    const int cap = (stride > 0 ? n / stride : 0) + 3;

    WorkArray<float> smoothed_x(float_array("smoothed_x", cap));
    WorkArray<float> smoothed_y(float_array("smoothed_y", cap));
    WorkArray<float> log_smoothed_y(float_array("log_smoothed_y", cap));
    WorkArray<float> fitted_y(float_array("fitted_y", cap));
    WorkArray<double> mses(double_array("mses", kModels));
    WorkArray<int> valid_pred(int_array("valid_pred", kModels));
    WorkArray<int> degrees_of_freedom(int_array("degrees_of_freedom", kModels));
    *name = nullptr;
    if (smoothed_x == nullptr || smoothed_y == nullptr || log_smoothed_y == nullptr || fitted_y == nullptr ||
        mses == nullptr || valid_pred == nullptr || degrees_of_freedom == nullptr)
        return SELECT_NO_MEMORY;

    const int f = median_filter(n, x, window, stride, smoothed_x);
    if (f < 0) return SELECT_NO_MEMORY;
    if (f <= 39) {
        *name = copyName(no_model);
        return 0;
    }
    if (f > cap) {
        // Beyond the room of the arrays: the filter wrote past them.
        DEBUGMSG("Error, your algorithm sucks !%d %d\n", f, cap);
        return SELECT_FAILED;
    }
    if (median_filter(n, y, window, stride, smoothed_y) < 0) return SELECT_NO_MEMORY;
    slogx(f, smoothed_y, 1, log_smoothed_y, 1);

    // Hinge candidates: indices into the smoothed series, evenly spaced,
    // none within the newest `border` points. They are kept below f - 1 so
    // that every candidate lies strictly inside the series.
    const int slots = params->hinge_slots > 0 ? params->hinge_slots : 0;
    WorkArray<int> hingepts(int_array("hingepts", static_cast<long>(slots) + 3));
    if (hingepts == nullptr) return SELECT_NO_MEMORY;
    const int border = params->tail_samples / stride;
    int usable = f - border;
    if (usable > f - 1) usable = f - 1;
    int step = slots > 0 ? usable / slots : 0;
    if (step < 1) step = 1;
    int c = 0;
    hingepts[0] = step;
    for (int i = 1; i < slots; i++) {
        if (hingepts[i - 1] + step > usable) {
            hingepts[i] = hingepts[i - 1];
        } else {
            hingepts[i] = hingepts[i - 1] + step;
            c++;
        }
    }
    const int L = slots > 0 ? hingepts[slots - 1] : 0;
    // Whether the models of 0, 1 and 2 hinges can be fitted: a piecewise
    // model needs as many candidates as hinges, and its last candidate
    // beyond 40 smoothed points per hinge. With the system's settings c is
    // 9 whenever f >= 40.
    const bool fittable[3] = {true, L > 40 && c >= 1, L > 80 && c >= 2};

    WorkArray<float> weights(float_array("weights", static_cast<long>(f) + 3));
    if (weights == nullptr) return SELECT_NO_MEMORY;
    weights[f - 1] = 1.0f;
    for (int i = f - 2; i >= 0; i--) weights[i] = weights[i + 1] * params->forgetting_factor;

    ModelFit fits[kModels];
    for (int i = 0; i < kModels; i++) {
        const ModelRow& row = kModelTable[i];
        if (row.hinges == 0) continue;
        fits[i].endpointsX.hold(float_array(row.endpointsXName, row.hinges + 2));
        fits[i].endpointsY.hold(float_array(row.endpointsYName, row.hinges + 2));
        if (fits[i].endpointsX == nullptr || fits[i].endpointsY == nullptr) return SELECT_NO_MEMORY;
    }

    // Every fittable model is fitted, its curve evaluated at the smoothed
    // times and its weighted error measured against the smoothed values.
    for (int i = 0; i < kModels; i++) {
        const ModelRow& row = kModelTable[i];
        ModelFit& fit = fits[i];
        degrees_of_freedom[i] = row.degreesOfFreedom;
        if (!fittable[row.hinges]) continue;
        const float* series = row.onLog ? log_smoothed_y : smoothed_y;
        if (row.hinges == 0)
            linearRegression(f, smoothed_x, series, &fit.intercept, &fit.slope);
        else if (best_piecewise_fit(f, smoothed_x, series, c, hingepts, row.hinges, fit.endpointsX,
                                    fit.endpointsY) == FIT_NO_MEMORY)
            return SELECT_NO_MEMORY;
        evaluateModel(row, fit, f, smoothed_x, fitted_y);
        mses[i] = WMSE(f, smoothed_y, fitted_y, weights);
        // Weights are powers of the forgetting factor: an error below 0 is
        // the measure's report that its work array was not allocated.
        if (mses[i] == FIT_NO_MEMORY && params->forgetting_factor >= 0.0f) return SELECT_NO_MEMORY;
        valid_pred[i] = 1;
    }

    int selected;
    const char* method = params->method != nullptr ? params->method : "";
    if (strcmp(method, "mallows") == 0) {
        const double sigma2 = mallowsVariance(mses, valid_pred);
        const double sumw = ssum(f, weights, 1);
        selected = SelectWithMallows(kModels, f, mses, degrees_of_freedom, valid_pred, sigma2, sumw);
    } else {
        if (strcmp(method, "penalty") != 0)
            DEBUGMSG("select_model_and_predict: unknown selection method \"%s\", selecting by penalty\n", method);
        selected = SelectWithMultiplicativePenalty(kModels, mses, degrees_of_freedom, valid_pred, kPenaltyAlpha);
    }

    if (selected == SELECT_NO_MEMORY) return SELECT_NO_MEMORY;
    // No valid model (reported by the selector) leaves the curve alone.
    if (selected < 0) {
        *name = copyName(no_model);
        return 0;
    }
    evaluateModel(kModelTable[selected], fits[selected], m, xp, yp);
    *name = copyName(*kModelTable[selected].name);
    return *name != nullptr ? 1 : SELECT_NO_MEMORY;
}
