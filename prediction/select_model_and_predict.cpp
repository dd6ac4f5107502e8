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

const char* model0 = "simple linear regression";
const char* model1 = "hinge regression";
const char* model2 = "3-segment linear regression";
const char* model3 = "simple linear regression on log";
const char* model4 = "hinge regression on log";
const char* model5 = "3-segment linear regression on log";
const char* no_model = "Not enough data: no model selected";

static const int kModels = 6;
static const double kPenaltyAlpha = 0.2;

static char* copyName(const char* text) {
    const size_t length = strlen(text);
    char* copy = static_cast<char*>(allocate_array("name", static_cast<long>(length) + 1, 1));
    memcpy(copy, text, length + 1);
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
    double* score = double_array("score", k > 0 ? k : 1);
    for (int i = 0; i < k; i++) score[i] = errors[i] * pow(1.0 + alpha, static_cast<double>(dof[i]));
    const int chosen = selectLowestScore(k, valid, score, "SelectWithMultiplicativePenalty");
    free(score);
    return chosen;
}

int SelectWithMallows(int k, int f, const double* errors, const int* dof, const int* valid, double sigma2,
                      double sumw) {
    double* score = double_array("score", k > 0 ? k : 1);
    for (int i = 0; i < k; i++) score[i] = (f * errors[i] / sigma2) * f / sumw - f + 2.0 * dof[i];
    const int chosen = selectLowestScore(k, valid, score, "SelectWithMallows");
    free(score);
    return chosen;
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

// Polyline of K endpoints at the f smoothed times, exponentiated for the
// models on the log scale, and its weighted error against the smoothed
// values.
static double piecewiseError(int K, const float* ex, const float* ey, bool onLog, int f, const float* smoothed_x,
                             const float* smoothed_y, const float* weights, float* fitted_y) {
    y_eq_piec_lin_x(K, ex, ey, f, smoothed_x, fitted_y);
    if (onLog) sexpx(f, fitted_y, 1, fitted_y, 1);
    return WMSE(f, smoothed_y, fitted_y, weights);
}

int32_t select_model_and_predict(int32_t n, const float* x, const float* y, int32_t m, const float* xp, float* yp,
                                 const ModelParams* params, char** name) {
    const int stride = params->median_stride;
    const int window = params->median_window;
    // A stride below 1 lets the filter yield nothing; the room is then moot.
    const int cap = (stride > 0 ? n / stride : 0) + 3;

    float* smoothed_x = float_array("smoothed_x", cap);
    float* smoothed_y = float_array("smoothed_y", cap);
    float* log_smoothed_y = float_array("log_smoothed_y", cap);
    float* fitted_y = float_array("fitted_y", cap);
    double* mses = double_array("mses", kModels);
    int* valid_pred = int_array("valid_pred", kModels);
    int* degrees_of_freedom = int_array("degrees_of_freedom", kModels);

    const int f = median_filter(n, x, window, stride, smoothed_x);
    if (f <= 39) {
        free(degrees_of_freedom);
        free(valid_pred);
        free(mses);
        free(fitted_y);
        free(log_smoothed_y);
        free(smoothed_y);
        free(smoothed_x);
        *name = copyName(no_model);
        return 0;
    }
    if (f > cap) {
        DEBUGMSG("Error, your algorithm sucks !%d %d\n", f, cap);
        exit(1);
    }
    median_filter(n, y, window, stride, smoothed_y);
    slogx(f, smoothed_y, 1, log_smoothed_y, 1);

    // Hinge candidates: indices into the smoothed series, evenly spaced,
    // none within the newest `border` points. They are kept below f - 1 so
    // that every candidate lies strictly inside the series.
    const int slots = params->hinge_slots > 0 ? params->hinge_slots : 0;
    int* hingepts = int_array("hingepts", static_cast<long>(slots) + 3);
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
    // A piecewise model needs as many candidates as hinges; with the
    // system's settings c is 9 whenever f >= 40.
    const bool hingeValid = L > 40 && c >= 1;
    const bool threeSegmentValid = L > 80 && c >= 2;

    float* weights = float_array("weights", static_cast<long>(f) + 3);
    weights[f - 1] = 1.0f;
    for (int i = f - 2; i >= 0; i--) weights[i] = weights[i + 1] * params->forgetting_factor;

    float* h_endpoints_x = float_array("h_endpoints_x", 3);
    float* h_endpoints_y = float_array("h_endpoints_y", 3);
    float* p_endpoints_x = float_array("p_endpoints_x", 4);
    float* p_endpoints_y = float_array("p_endpoints_y", 4);
    float* l_h_endpoints_x = float_array("l_h_endpoints_x", 3);
    float* l_h_endpoints_y = float_array("l_h_endpoints_y", 3);
    float* l_p_endpoints_x = float_array("l_p_endpoints_x", 4);
    float* l_p_endpoints_y = float_array("l_p_endpoints_y", 4);

    float a0 = 0.0f, b0 = 0.0f, a3 = 0.0f, b3 = 0.0f;

    linearRegression(f, smoothed_x, smoothed_y, &a0, &b0);
    smadd(b0, a0, f, smoothed_x, 1, fitted_y, 1);
    mses[0] = WMSE(f, smoothed_y, fitted_y, weights);
    degrees_of_freedom[0] = 2;
    valid_pred[0] = 1;

    degrees_of_freedom[1] = 4;
    if (hingeValid) {
        best_piecewise_fit(f, smoothed_x, smoothed_y, c, hingepts, 1, h_endpoints_x, h_endpoints_y);
        mses[1] = piecewiseError(3, h_endpoints_x, h_endpoints_y, false, f, smoothed_x, smoothed_y, weights, fitted_y);
        valid_pred[1] = 1;
    }

    degrees_of_freedom[2] = 6;
    if (threeSegmentValid) {
        best_piecewise_fit(f, smoothed_x, smoothed_y, c, hingepts, 2, p_endpoints_x, p_endpoints_y);
        mses[2] = piecewiseError(4, p_endpoints_x, p_endpoints_y, false, f, smoothed_x, smoothed_y, weights, fitted_y);
        valid_pred[2] = 1;
    }

    linearRegression(f, smoothed_x, log_smoothed_y, &a3, &b3);
    smadd(b3, a3, f, smoothed_x, 1, fitted_y, 1);
    sexpx(f, fitted_y, 1, fitted_y, 1);
    mses[3] = WMSE(f, smoothed_y, fitted_y, weights);
    degrees_of_freedom[3] = 2;
    valid_pred[3] = 1;

    degrees_of_freedom[4] = 4;
    if (hingeValid) {
        best_piecewise_fit(f, smoothed_x, log_smoothed_y, c, hingepts, 1, l_h_endpoints_x, l_h_endpoints_y);
        mses[4] =
            piecewiseError(3, l_h_endpoints_x, l_h_endpoints_y, true, f, smoothed_x, smoothed_y, weights, fitted_y);
        valid_pred[4] = 1;
    }

    degrees_of_freedom[5] = 6;
    if (threeSegmentValid) {
        best_piecewise_fit(f, smoothed_x, log_smoothed_y, c, hingepts, 2, l_p_endpoints_x, l_p_endpoints_y);
        mses[5] =
            piecewiseError(4, l_p_endpoints_x, l_p_endpoints_y, true, f, smoothed_x, smoothed_y, weights, fitted_y);
        valid_pred[5] = 1;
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

    const char* selectedName = no_model;
    switch (selected) {
        case 0:
            smadd(b0, a0, m, xp, 1, yp, 1);
            selectedName = model0;
            break;
        case 1:
            y_eq_piec_lin_x(3, h_endpoints_x, h_endpoints_y, m, xp, yp);
            selectedName = model1;
            break;
        case 2:
            y_eq_piec_lin_x(4, p_endpoints_x, p_endpoints_y, m, xp, yp);
            selectedName = model2;
            break;
        case 3:
            smadd(b3, a3, m, xp, 1, yp, 1);
            sexpx(m, yp, 1, yp, 1);
            selectedName = model3;
            break;
        case 4:
            y_eq_piec_lin_x(3, l_h_endpoints_x, l_h_endpoints_y, m, xp, yp);
            sexpx(m, yp, 1, yp, 1);
            selectedName = model4;
            break;
        case 5:
            y_eq_piec_lin_x(4, l_p_endpoints_x, l_p_endpoints_y, m, xp, yp);
            sexpx(m, yp, 1, yp, 1);
            selectedName = model5;
            break;
        default:
            break;  // no valid model: reported by the selector, no curve
    }

    free(l_p_endpoints_y);
    free(l_p_endpoints_x);
    free(l_h_endpoints_y);
    free(l_h_endpoints_x);
    free(p_endpoints_y);
    free(p_endpoints_x);
    free(h_endpoints_y);
    free(h_endpoints_x);
    free(weights);
    free(hingepts);
    free(degrees_of_freedom);
    free(valid_pred);
    free(mses);
    free(fitted_y);
    free(log_smoothed_y);
    free(smoothed_y);
    free(smoothed_x);
    *name = copyName(selectedName);
    return selected >= 0 ? 1 : 0;
}
