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

extern const char* const model0;
extern const char* const model1;
extern const char* const model2;
extern const char* const model3;
extern const char* const model4;
extern const char* const model5;
extern const char* const no_model;

// Results of select_model_and_predict and of the selectors besides a
// model: a work array could not be allocated (written to standard error),
// or the smoothed series outgrew its arrays (logged).
#define SELECT_NO_MEMORY (-2)
#define SELECT_FAILED (-3)

// Returns 1 with yp filled and *name a new copy of the model's name, or 0
// with *name a copy of no_model (null if that copy could not be made).
// SELECT_NO_MEMORY or SELECT_FAILED when the selection could not be
// completed: *name is then null and yp not to be used. *name is the
// caller's to free().
int32_t select_model_and_predict(int32_t n, const float* x, const float* y, int32_t m, const float* xp, float* yp,
                                 const ModelParams* params, char** name);
// The two selectors over k models: each scores every model whose valid
// flag is set (the penalty: errors[i] * (1 + alpha)^dof[i]; Mallows:
// (f * errors[i] / sigma2) * f / sumw - f + 2 * dof[i]) and returns the index
// of the chosen model, or -1 (logged) when no model is valid. The first
// valid model is chosen unless a later one has a strictly smaller score, so
// the lower index wins a tie and a score that is not a number replaces
// nothing. SELECT_NO_MEMORY when the scores cannot be allocated.
int SelectWithMultiplicativePenalty(int k, const double* errors, const int* dof, const int* valid, double alpha);
int SelectWithMallows(int k, int f, const double* errors, const int* dof, const int* valid, double sigma2,
                      double sumw);

#endif
