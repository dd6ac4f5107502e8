// The exhaustion decision for one resource and cycle, with its notification
// state, and the crossing search that the prediction tool shares with it.
#ifndef VATIX_PREDICTION_PREDICT_EXHAUSTION_H
#define VATIX_PREDICTION_PREDICT_EXHAUSTION_H

#include <stdint.h>

#include "prediction/select_model_and_predict.h"
#include "resources/records.h"

// Number of future times at which the selected model is evaluated.
#define PREDICTION_POINTS 200

// The exhaustion decision of one resource and cycle on its n samples (x
// seconds from the oldest, y values): the tolerance scan and event, the
// model over the PREDICTION_POINTS grid from inner to outer seconds after
// the newest sample, the crossing search, the notification state, the exhaustion event and the trend files,
// which carry `timeStamp`, the cycle's time. Returns 1 when the exhaustion
// event was raised in this cycle (whether or not the host accepted it), 0
// otherwise: no event due, no model selected (no trend files then), or a
// null Link or params or a negative n (nothing done).
int predict_exhaustion(Link* link, int n, const float* x, const float* y, float lower, float upper, float inner,
                       float outer, const ModelParams* params, const char* culprit, int32_t timeStamp);

// The tolerance scan: returns 1 when the newest of the n samples is at or
// beyond a limit (at or below lower; at or above upper less 0.05) and no
// older sample was at or beyond either, with the limit reached in *level;
// it then logs the tolerance message for the Link. Returns 0 otherwise.
int toleranceCrossing(const Link* link, int n, const float* y, float lower, float upper, double* level);

// The m grid times from origin + inner to origin + outer, in steps of
// (outer - inner) / (m - 1) accumulated in 32-bit floats. The exhaustion
// decision puts the origin at the newest sample, so the horizon counts from
// now.
void buildPredictionGrid(float origin, float inner, float outer, int m, float* xp);

// The first grid time after `newestTime` (the newest sample's time) at which
// the predicted curve reaches a limit (yp at or below lower, or at or above
// upper; -1 for no limit on that side). Toward the lower limit the
// prediction must start above it: a newest sample (`newestValue`) at or
// below the lower limit has no crossing of it to predict, only the
// tolerance event. Returns CROSSING_LOWER or CROSSING_UPPER, the limit
// reached there, with *hours the time from the newest sample to that
// crossing; CROSSING_NONE (0) when there is none, *hours then being the
// last (non-positive) difference computed, or -1.0.
int findLimitCrossing(int m, const float* xp, const float* yp, float newestTime, float newestValue, float lower,
                      float upper, double* hours);

// One step of the notification state of `link` for this cycle, with its log
// lines: `crossing` is this cycle's prediction (a result of
// findLimitCrossing), `newest` the newest sample, `lower` and `upper` the
// limits. An onset records the side of the limit that the crossing is of in
// NotificationSide, sets the level halfway from the newest sample to that
// limit (100 for the upper one) and never fires; a later cycle that still
// predicts a crossing fires once the newest sample has reached the level
// from the onset's side: at or above it toward the upper limit, at or below
// it toward the lower one, whichever limit this cycle's crossing is of. Five cycles in a row without a crossing clear a
// pending notification. Returns 1 when the exhaustion event is to be raised
// in this cycle. Touches nothing but the Link's notification fields and the
// debug log, so a replay of recorded cycles can drive it as the agent does.
int updateNotificationState(Link* link, int crossing, float newest, float lower, float upper);

// Returns the notification state of `link` to idle, as a new Link has it.
void clearNotificationState(Link* link);

#endif
