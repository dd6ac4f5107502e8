// The decisions of one prediction, apart from the model fit and the events:
// the tolerance scan, the prediction grid, the crossing search and the
// notification state of a resource.
#include <math.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>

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
    1.0 / 48.0,  // holdShare: half an hour of a 24-hour horizon
    0.25,        // holdTteShare
    5,           // holdCycles
    0.2,         // driftShare
    5,           // filterSamples: as many as the model's median filter takes
    0.645,       // levelShare
    0.5,         // progressShare
    1.0 / 24.0,  // clearShare: an hour of a 24-hour horizon
    2.0,         // spikeRange
};

// The cycles without a crossing that a pending notification survives.
static const int32_t kHysteresisCycles = 5;

static int compareFloats(const void* a, const void* b) {
    float u = *static_cast<const float*>(a), v = *static_cast<const float*>(b);
    return u < v ? -1 : u > v ? 1 : 0;
}

// The median of k values (k at least 1, none of them not a number), which
// it sorts in place.
static float medianOf(float* values, int k) {
    qsort(values, (size_t)k, sizeof values[0], compareFloats);
    return k % 2 == 1 ? values[k / 2] : (float)(((double)values[k / 2 - 1] + values[k / 2]) / 2.0);
}

float medianEndingAt(int n, const float* x, const float* y, double t, int count) {
    int last = n - 1;
    while (last >= 0 && (double)x[last] > t) --last;
    float values[64];
    if (count > (int)(sizeof values / sizeof values[0])) count = (int)(sizeof values / sizeof values[0]);
    int k = 0;
    for (int i = last; i >= 0 && i > last - count; --i)
        if (y[i] == y[i]) values[k++] = y[i];  // not a number is passed over
    if (k == 0) return nanf("");
    return medianOf(values, k);
}

float medianBetween(int n, const float* x, const float* y, double t0, double t1) {
    // The samples in the range, newest first: from `last` down to `first`.
    int last = n - 1;
    while (last >= 0 && !((double)x[last] <= t1)) --last;
    int first = last;
    while (first >= 0 && (double)x[first] > t0) --first;
    int count = last - first;
    if (count <= 0) return nanf("");
    int stride = (count + MEDIAN_RANGE_MAX - 1) / MEDIAN_RANGE_MAX;
    float values[MEDIAN_RANGE_MAX];
    int k = 0;
    for (int i = last; i > first && k < MEDIAN_RANGE_MAX; i -= stride)
        if (y[i] == y[i]) values[k++] = y[i];
    if (k == 0) return nanf("");
    return medianOf(values, k);
}

// The level that the sustained rule's filtered sample must reach toward the
// limit of `side`: levelShare of the way from the far end of the scale.
static float sustainedLevel(int side, float lower, float upper) {
    bool towardLower = side == CROSSING_LOWER;
    double limit = towardLower ? lower : upper;
    double far = towardLower ? 100.0 : 0.0;
    return (float)(far + (limit - far) * kSustainedRule.levelShare);
}

// The cycles without a crossing that a pending notification survives after
// this cycle: five by the halfway rule; by the sustained rule as many as
// the window's sampling interval fits into clearShare of the horizon, and
// no fewer than five.
static int32_t hysteresisCycles(const NotificationCycle* c) {
    if (c->rule != EVENT_RULE_SUSTAINED || c->n < 2) return kHysteresisCycles;
    double interval = ((double)c->x[c->n - 1] - (double)c->x[0]) / (double)(c->n - 1);
    double cycles = ceil(kSustainedRule.clearShare * (double)c->outer / interval);
    if (!(cycles > kHysteresisCycles)) return kHysteresisCycles;  // also a zero interval or not a number
    return cycles < 1e6 ? (int32_t)cycles : 1000000;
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
    link->HysteresisCount = hysteresisCycles(c);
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

// Whether the samples over the last `span` seconds have moved toward the
// limit at progressShare of the rate at which this cycle's prediction
// reaches it from the filtered newest sample: the median of the span's
// second half must lie beyond that of its first half by that share of what
// the rate adds in half the span. The span is cut to the window's.
static bool samplesBearItOut(const NotificationCycle* c, bool towardLower, float filtered, double span) {
    double now = c->x[c->n - 1];
    if (span > now - c->x[0]) span = now - c->x[0];
    if (!(span > 0) || !(c->hours > 0)) return false;
    double limit = towardLower ? c->lower : c->upper;
    double rate = (towardLower ? filtered - limit : limit - filtered) / (c->hours * 3600.0);
    // The first half begins with the window's oldest sample when the span
    // is the window's.
    double from = now - span <= (double)c->x[0] ? (double)c->x[0] - 1.0 : now - span;
    double firstHalf = medianBetween(c->n, c->x, c->y, from, now - span / 2);
    double secondHalf = medianBetween(c->n, c->x, c->y, now - span / 2, now);
    double sign = towardLower ? -1.0 : 1.0;
    return sign * (secondHalf - firstHalf) >= kSustainedRule.progressShare * rate * span / 2;
}

// Whether the newest sample is a lone spike: further from the median of the
// filterSamples - 1 samples before it than spikeRange times their range.
static bool newestIsSpike(const NotificationCycle* c) {
    int before = kSustainedRule.filterSamples - 1;
    if (before < 2 || c->n <= before || before > 63) return false;
    float values[64];
    int k = 0;
    float low = 0.0f, high = 0.0f;
    for (int i = c->n - 1 - before; i < c->n - 1; ++i) {
        float v = c->y[i];
        if (v != v) continue;
        if (k == 0 || v < low) low = v;
        if (k == 0 || v > high) high = v;
        values[k++] = v;
    }
    float newest = c->y[c->n - 1];
    if (k < 2 || newest != newest) return false;
    double median = medianOf(values, k);
    return fabs((double)newest - median) > kSustainedRule.spikeRange * ((double)high - (double)low);
}

// A pending notification by the sustained rule, on a cycle that predicts a
// crossing: see updateNotificationState.
static int sustainedFires(Link* link, const NotificationCycle* c) {
    double crossingAt = (double)c->time + c->hours * 3600.0;
    double drift = kSustainedRule.driftShare * (link->HoldCrossing - (double)link->HoldSince);
    const char* afresh = nullptr;
    if (c->crossing != link->NotificationSide)
        afresh = "for the other limit";
    else if (crossingAt > link->HoldCrossing + drift)
        afresh = "the crossing moved later";
    else if (crossingAt < link->HoldCrossing - drift)
        afresh = "the crossing moved earlier";
    if (afresh != nullptr) {
        startHold(link, c);
        DEBUGMSG("Exhaustion notification pending, prediction is TRUE, %s: holding afresh from %d\n", afresh,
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
    if (!(link->HoldCycles >= kSustainedRule.holdCycles && held >= span && reached && borne)) return 0;
    if (newestIsSpike(c)) {
        DEBUGMSG("The newest sample (%f) stands out from the %d before it: no event on this cycle\n",
                 (double)c->y[c->n - 1], kSustainedRule.filterSamples - 1);
        return 0;
    }
    return 1;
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
        link->HysteresisCount = hysteresisCycles(c);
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
