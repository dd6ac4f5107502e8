// The decisions of one prediction, apart from the model fit and the events:
// the tolerance scan, the prediction grid, the crossing search and the
// notification state of a resource.
#include <math.h>
#include <stdint.h>
#include <stdio.h>

#include "base/DEBUGMSG.h"
#include "prediction/predict_exhaustion.h"

int toleranceCrossing(const Link* link, int n, const float* y, float lower, float upper, double* level) {
    // The lower limit is looked at before the upper one; -1 is no limit.
    struct Tolerance {
        float value;
        bool below;        // reached at or below the value; else at or above it less 0.05
        const char* side;  // for the log line
    };
    const Tolerance tolerances[] = {{lower, true, "below lower"}, {upper, false, "above upper"}};
    int older = 0;
    for (int i = 0; i < n; ++i) {
        bool last = i == n - 1;
        for (const Tolerance& t : tolerances) {
            if (t.value == -1.0f) continue;
            bool reached = t.below ? y[i] <= t.value : (double)y[i] >= (double)t.value - 0.05;
            if (!reached) continue;
            if (!last) {
                older = 1;
                continue;
            }
            // Only the newest sample raises the event, and only when no
            // older one was already beyond a limit.
            if (older != 0) return 0;
            DEBUGMSG("Resource %s %s is at level %f, equal to or %s tolerance of %f\n", link->NameIs, link->Descriptor1,
                     (double)y[i], t.side, (double)t.value);
            *level = t.value;
            return 1;
        }
    }
    return 0;
}

void buildPredictionGrid(float origin, float inner, float outer, int m, float* xp) {
    if (m <= 0) return;
    float step = m > 1 ? (float)((outer - inner) / (double)(m - 1)) : 0.0f;
    xp[0] = origin + inner;
    for (int j = 1; j < m; ++j) xp[j] = xp[j - 1] + step;
}

int findLimitCrossing(int m, const float* xp, const float* yp, float newestTime, float newestValue, float lower,
                      float upper, double* hours) {
    *hours = -1.0;
    // A resource already at or below its lower limit is not falling to it:
    // the tolerance event has told of it (a swap that is never used sits at
    // 0 for ever, and its flat prediction is no exhaustion).
    bool lowerOpen = lower != -1.0f && newestValue > lower;
    for (int j = 0; j < m; ++j) {
        if (lowerOpen && yp[j] <= lower) {
            *hours = (double)(xp[j] - newestTime) / 3600.0;
            if (*hours > 0) return CROSSING_LOWER;
        }
        if (upper != -1.0f && yp[j] >= upper) {
            *hours = (double)(xp[j] - newestTime) / 3600.0;
            if (*hours > 0) return CROSSING_UPPER;
        }
    }
    return CROSSING_NONE;
}

const SustainedRuleParams kSustainedRule = {
    1.0 / 24.0,  // holdShare: an hour of a 24-hour horizon
    0.25,        // holdTteShare
    5,           // holdCycles
    0.25,        // driftShare
    5,           // filterSamples: as many as the model's median filter takes
    0.6,         // levelShare
    0.5,         // progressShare
};

float medianEndingAt(int n, const float* x, const float* y, double t, int count) {
    int last = n - 1;
    while (last >= 0 && (double)x[last] > t) --last;
    float values[64];
    if (count > (int)(sizeof values / sizeof values[0])) count = (int)(sizeof values / sizeof values[0]);
    int k = 0;
    for (int i = last; i >= 0 && i > last - count; --i)
        if (y[i] == y[i]) values[k++] = y[i];  // not a number is passed over
    if (k == 0) return nanf("");
    // An insertion sort: a handful of values.
    for (int i = 1; i < k; ++i)
        for (int j = i; j > 0 && values[j - 1] > values[j]; --j) {
            float v = values[j];
            values[j] = values[j - 1];
            values[j - 1] = v;
        }
    return k % 2 == 1 ? values[k / 2] : (float)(((double)values[k / 2 - 1] + values[k / 2]) / 2.0);
}

// The level that the sustained rule's filtered sample must reach toward the
// limit of `side`: levelShare of the way from the far end of the scale.
static float sustainedLevel(int side, float lower, float upper) {
    bool towardLower = side == CROSSING_LOWER;
    double limit = towardLower ? lower : upper;
    double far = towardLower ? 100.0 : 0.0;
    return (float)(far + (limit - far) * kSustainedRule.levelShare);
}

// The hold of the sustained rule starts afresh at this cycle.
static void startHold(Link* link, const NotificationCycle* c) {
    link->HoldSince = c->time;
    link->HoldCycles = 1;
    link->HoldCrossing = (double)c->time + c->hours * 3600.0;
}

void clearNotificationState(Link* link) {
    link->IntentToNotify = 0;
    link->NotificationLevel = 0.0f;
    link->HysteresisCount = 0;
    link->NotificationSide = CROSSING_NONE;
    link->HoldSince = 0;
    link->HoldCycles = 0;
    link->HoldCrossing = 0.0;
}

static void onset(Link* link, const NotificationCycle* c) {
    bool towardLower = c->crossing == CROSSING_LOWER;
    float newest = c->y[c->n - 1];
    link->HysteresisCount = 5;
    link->IntentToNotify = 1;
    link->NotificationSide = c->crossing;
    if (c->rule == EVENT_RULE_SUSTAINED) {
        // The level that the filtered sample must reach once the crossing
        // has held.
        link->NotificationLevel = sustainedLevel(c->crossing, c->lower, c->upper);
    } else if (towardLower) {
        // Halfway from the newest sample to the limit it is heading for: a
        // falling resource gets a level below it, a rising one above.
        link->NotificationLevel = newest + (c->lower - newest) * 0.5f;
    } else {
        link->NotificationLevel = newest + (100.0f - newest) * 0.5f;
    }
    startHold(link, c);
    DEBUGMSG("Onset of exhaustion detected, setting notification level to %f\n", (double)link->NotificationLevel);
    DEBUGMSG("Onset of exhaustion is toward the %s limit of %f\n", towardLower ? "lower" : "upper",
             (double)(towardLower ? c->lower : c->upper));
}

// A pending notification by the halfway rule, on a cycle that predicts a
// crossing: the event fires once the newest sample has reached the level
// from the side that set it, whichever limit this cycle's crossing is of.
static int halfwayFires(const Link* link, const NotificationCycle* c) {
    float newest = c->y[c->n - 1];
    DEBUGMSG("Exhaustion notification pending, prediction is TRUE, will fire event at level %f\n",
             (double)link->NotificationLevel);
    if (link->NotificationSide == CROSSING_LOWER) return newest <= link->NotificationLevel ? 1 : 0;
    return newest >= link->NotificationLevel ? 1 : 0;
}

// Whether the filtered samples over the last `span` seconds have moved
// toward the limit, in each half of the span, at progressShare of the rate
// at which this cycle's prediction reaches it from the filtered newest
// sample. The span is cut to the window's.
static bool samplesBearItOut(const NotificationCycle* c, bool towardLower, float filtered, double span) {
    double now = c->x[c->n - 1];
    if (span > now - c->x[0]) span = now - c->x[0];
    if (!(span > 0) || !(c->hours > 0)) return false;
    int count = kSustainedRule.filterSamples;
    double limit = towardLower ? c->lower : c->upper;
    double rate = (towardLower ? filtered - limit : limit - filtered) / (c->hours * 3600.0);
    double start = medianEndingAt(c->n, c->x, c->y, now - span, count);
    double middle = medianEndingAt(c->n, c->x, c->y, now - span / 2, count);
    double sign = towardLower ? -1.0 : 1.0;
    double wanted = kSustainedRule.progressShare * rate * span / 2;
    return sign * (middle - start) >= wanted && sign * ((double)filtered - middle) >= wanted;
}

// A pending notification by the sustained rule, on a cycle that predicts a
// crossing: see updateNotificationState.
static int sustainedFires(Link* link, const NotificationCycle* c) {
    double crossingAt = (double)c->time + c->hours * 3600.0;
    double allowed = link->HoldCrossing + kSustainedRule.driftShare * (link->HoldCrossing - (double)link->HoldSince);
    if (c->crossing != link->NotificationSide || crossingAt > allowed) {
        startHold(link, c);
        DEBUGMSG("Exhaustion notification pending, prediction is TRUE, %s: holding afresh from %d\n",
                 c->crossing != link->NotificationSide ? "for the other limit" : "the crossing moved later",
                 (int)link->HoldSince);
        return 0;
    }
    if (link->HoldCycles < INT32_MAX) link->HoldCycles += 1;
    double held = (double)c->time - (double)link->HoldSince;
    double span = kSustainedRule.holdShare * (double)c->outer;
    double soonest = kSustainedRule.holdTteShare * (link->HoldCrossing - (double)link->HoldSince);
    if (soonest < span) span = soonest;
    bool towardLower = link->NotificationSide == CROSSING_LOWER;
    float filtered = medianEndingAt(c->n, c->x, c->y, c->x[c->n - 1], kSustainedRule.filterSamples);
    bool reached = towardLower ? filtered <= link->NotificationLevel : filtered >= link->NotificationLevel;
    bool borne = samplesBearItOut(c, towardLower, filtered, span);
    DEBUGMSG("Exhaustion notification pending, prediction is TRUE, held for %d cycles over %.0f seconds; will fire"
             " event after %d cycles over %.0f seconds with the filtered sample (%f) at level %f and the samples"
             " bearing the prediction out (%s)\n",
             link->HoldCycles, held, kSustainedRule.holdCycles, span, (double)filtered,
             (double)link->NotificationLevel, borne ? "they do" : "not yet");
    return link->HoldCycles >= kSustainedRule.holdCycles && held >= span && reached && borne ? 1 : 0;
}

int updateNotificationState(Link* link, const NotificationCycle* c) {
    if (c->n <= 0 || c->x == nullptr || c->y == nullptr) return 0;  // no window: nothing to decide on
    if (link->IntentToNotify == 0) {
        if (c->crossing != CROSSING_NONE)
            onset(link, c);
        else
            DEBUGMSG("No exhaustion imminent in the given time limits\n");
        return 0;
    }
    if (c->crossing != CROSSING_NONE) {
        link->HysteresisCount = 5;
        return c->rule == EVENT_RULE_SUSTAINED ? sustainedFires(link, c) : halfwayFires(link, c);
    }
    link->HysteresisCount -= 1;
    DEBUGMSG("Exhaustion notification pending, prediction if FALSE, decrementing hysteresis count to %d\n",
             link->HysteresisCount);
    if (link->HysteresisCount <= 0) {
        link->IntentToNotify = 0;
        link->NotificationSide = CROSSING_NONE;
        DEBUGMSG("Clearing intent to notify\n");
    }
    return 0;
}
