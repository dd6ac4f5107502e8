// The exhaustion decision for one resource and cycle, with its notification
// state, and the crossing search that the prediction tool shares with it.
#ifndef VATIX_PREDICTION_PREDICT_EXHAUSTION_H
#define VATIX_PREDICTION_PREDICT_EXHAUSTION_H

#include <stdint.h>

#include "prediction/predictionSinks.h"
#include "prediction/select_model_and_predict.h"
#include "resources/records.h"

// Number of future times at which the selected model is evaluated.
#define PREDICTION_POINTS 200


// The exhaustion decision of one resource and cycle on its n samples (x
// seconds from the oldest, y values): the tolerance scan and event, the
// model over the PREDICTION_POINTS grid from inner to outer seconds after
// the newest sample, the crossing search, the notification state (by the
// event rule of the Link's Clasp, halfway without one), the exhaustion
// event and the trend files, which carry `timeStamp`, the cycle's time.
// The event carries `culprit`, or during a pass whose sinks make the
// culprit text when an event is due (eventCulprits), that text.
// Returns 1 when the exhaustion
// event was raised in this cycle (whether or not the host accepted it), 0
// otherwise: no event due, no model selected (no trend files then), or a
// null Link or params or a negative n (nothing done).
int predict_exhaustion(ExhaustionRun* run, Link* link, int n, const float* x, const float* y, float lower, float upper, float inner,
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

// What one cycle tells the notification state of a resource.
struct NotificationCycle {
    int crossing;     // this cycle's prediction: a result of findLimitCrossing
    double hours;     // the time from the newest sample to that crossing
    int n;            // the window, at least one sample: times in seconds
    const float* x;   // since the oldest, values, oldest first; y[n - 1] is
    const float* y;   // the newest sample
    float lower;      // the limits, -1 for none
    float upper;
    float outer;      // the end of the alert horizon, seconds
    int32_t time;     // the cycle's time stamp, seconds
    int32_t rule;     // EVENT_RULE_HALFWAY or EVENT_RULE_SUSTAINED
};

// The sustained rule's figures, in one place so that they can be tuned.
struct SustainedRuleParams {
    // The crossing must have been predicted for this share of the horizon's
    // end (MaxForecastHours; 1/48 is half an hour of a 24-hour horizon),
    double holdShare;
    // but for no longer than this share of the time to the crossing at the
    // hold's start: a leak that runs out sooner is not kept waiting for it,
    double holdTteShare;
    // and on at least this many cycles.
    int32_t holdCycles;
    // A crossing predicted earlier or later than the one at the start of the
    // hold, by more than this share of the time to it then, starts the hold
    // afresh: a trend that levels off, a burst that outruns the forecast or
    // a forecast that jumps to a steeper curve must hold anew.
    double driftShare;
    // The samples are taken as the median of this many around a time, so
    // that one spike can neither raise the event nor hold it off.
    int32_t filterSamples;
    // The filtered newest sample must lie at least this share of the way
    // from the far end of the 0 to 100 scale to the limit (0.645: at or
    // above 64.5 toward 100, at or below 35.5 toward 0). It is the
    // notification level.
    double levelShare;
    // The samples must bear the prediction out: the median of the samples in
    // the second half of the hold's span (or of the window, when that is
    // shorter) must lie beyond the median of its first half, toward the
    // limit, by no less than this share of what the prediction's rate adds
    // in half the span. A step or a bulk write followed by a level stretch
    // fails this.
    double progressShare;
    // A pending notification clears after as many cycles in a row without a
    // crossing as the window's sampling interval fits into this share of the
    // horizon's end (1/24: an hour of a 24-hour horizon), and no fewer than
    // five: a forecast that drops out for a while near the horizon's end
    // does not lose its hold.
    double clearShare;
    // No event is raised on a cycle whose newest sample lies further from
    // the median of the filterSamples - 1 samples before it than this many
    // times their range: a lone spike does not start or resume the event.
    double spikeRange;
};
extern const SustainedRuleParams kSustainedRule;

// The median of the `count` (at most) samples that end with the newest one
// at or before time t (all of them when t lies beyond the newest), passing
// over those that are not numbers; not a number when none is left.
float medianEndingAt(int n, const float* x, const float* y, double t, int count);

// The median of the samples whose times lie after t0 and at or before t1,
// passing over those that are not numbers; not a number when none is left.
// Of a range of more than MEDIAN_RANGE_MAX samples, every k-th is taken
// (k as small as keeps them within the bound), newest first.
#define MEDIAN_RANGE_MAX 512
float medianBetween(int n, const float* x, const float* y, double t0, double t1);

// One step of the notification state of `link` for this cycle, with its log
// lines. An onset records the side of the limit that the crossing is of in
// NotificationSide, sets the level and never fires. By the halfway rule the
// level lies halfway from the newest sample to that limit (to 100 for the
// upper one), a later cycle that still predicts a crossing fires once the
// newest sample has reached it from the onset's side (at or above it toward
// the upper limit, at or below it toward the lower one), and five cycles in
// a row without a crossing clear the notification. By the sustained rule
// the level is levelShare of the way to the limit, and a later cycle fires
// once the crossing of that limit has held for the span and the cycles of
// kSustainedRule, the filtered newest sample has reached the level, the
// samples have borne the prediction out and the newest sample is no lone
// spike; a crossing of the other limit, or one that moved earlier or later
// by more than the drift allows, starts the hold afresh, and the
// notification clears after clearShare of the horizon (in cycles of the
// window's sampling interval, at least five) without a crossing.
// Returns 1 when the exhaustion event is to be raised in this cycle.
// Touches nothing but the Link's notification fields and the debug log, so
// a replay of recorded cycles can drive it as the agent does.
int updateNotificationState(Link* link, const NotificationCycle* cycle);

// Returns the notification state of `link` to idle, as a new Link has it.
void clearNotificationState(Link* link);

#endif
