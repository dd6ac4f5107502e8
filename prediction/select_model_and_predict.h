// Model selection over six regression models and extrapolation.
#ifndef VATIX_PREDICTION_SELECT_MODEL_AND_PREDICT_H
#define VATIX_PREDICTION_SELECT_MODEL_AND_PREDICT_H

#include <stdint.h>

struct ModelParams {
    int32_t median_window;
    int32_t median_stride;
    int32_t hinge_slots;
    int32_t tail_samples;
    float forgetting_factor;
    char* method;  // "penalty" or "mallows"
};

extern const char* model0;
extern const char* model1;
extern const char* model2;
extern const char* model3;
extern const char* model4;
extern const char* model5;
extern const char* no_model;

// Returns 1 with yp filled and *name a new copy of the model's name, or 0
// with *name a copy of no_model. *name is the caller's to free().
int32_t select_model_and_predict(int32_t n, const float* x, const float* y, int32_t m, const float* xp, float* yp,
                                 const ModelParams* params, char** name);
// The two selectors over k models with their errors, degrees of freedom and
// validity (1 fitted, 0 not). Each returns the index of the valid model with
// the lowest score (the lower index on equal scores; a score that is not a
// number never wins over the first valid model), or -1 when no model is
// valid, after a line in the debug log.
//   penalty: errors[i] * (1 + alpha)^dof[i];
//   Mallows: (f * errors[i] / sigma2) * f / sumw - f + 2 * dof[i].
int SelectWithMultiplicativePenalty(int k, const double* errors, const int* dof, const int* valid, double alpha);
int SelectWithMallows(int k, int f, const double* errors, const int* dof, const int* valid, double sigma2,
                      double sumw);

#endif
