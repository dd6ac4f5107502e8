// The decisions of one prediction, apart from the model fit and the events:
// the tolerance scan, the prediction grid, the crossing search and the
// notification state of a resource.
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

void clearNotificationState(Link* link) {
    link->IntentToNotify = 0;
    link->NotificationLevel = 0.0f;
    link->HysteresisCount = 0;
    link->NotificationSide = CROSSING_NONE;
}

int updateNotificationState(Link* link, int crossing, float newest, float lower, float upper) {
    bool towardLower = crossing == CROSSING_LOWER;
    if (link->IntentToNotify == 0) {
        if (crossing != CROSSING_NONE) {
            link->HysteresisCount = 5;
            link->IntentToNotify = 1;
            link->NotificationSide = crossing;
            // Halfway from the newest sample to the limit it is heading for:
            // a falling resource gets a level below it, a rising one above.
            if (towardLower)
                link->NotificationLevel = newest + (lower - newest) * 0.5f;
            else
                link->NotificationLevel = newest + (100.0f - newest) * 0.5f;
            DEBUGMSG("Onset of exhaustion detected, setting notification level to %f\n",
                     (double)link->NotificationLevel);
            DEBUGMSG("Onset of exhaustion is toward the %s limit of %f\n", towardLower ? "lower" : "upper",
                     (double)(towardLower ? lower : upper));
        } else {
            DEBUGMSG("No exhaustion imminent in the given time limits\n");
        }
        return 0;
    }
    if (crossing != CROSSING_NONE) {
        link->HysteresisCount = 5;
        DEBUGMSG("Exhaustion notification pending, prediction is TRUE, will fire event at level %f\n",
                 (double)link->NotificationLevel);
        // The level is reached from the side that set it at the onset, from
        // above toward the lower limit, else from below, whichever limit
        // this cycle's crossing is of.
        if (link->NotificationSide == CROSSING_LOWER) return newest <= link->NotificationLevel ? 1 : 0;
        return newest >= link->NotificationLevel ? 1 : 0;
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
