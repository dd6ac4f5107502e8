// The exhaustion decision for one resource and cycle, with its notification
// state, and the trend-file writer.
#ifndef VATIX_PREDICTION_PREDICT_EXHAUSTION_H
#define VATIX_PREDICTION_PREDICT_EXHAUSTION_H

#include "prediction/select_model_and_predict.h"
#include "resources/records.h"

int predict_exhaustion(Link* link, int n, const float* x, const float* y, float lower, float upper, float inner,
                       float outer, const ModelParams* params, const char* culprit);

#endif
