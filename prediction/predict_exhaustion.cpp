// The exhaustion decision of one resource and cycle: tolerance event, model
// fit over the alert horizon, crossing search, notification and trend files.
#include "prediction/predict_exhaustion.h"

#include <stdlib.h>

#include "base/DEBUGMSG.h"
#include "bridge/events.h"
#include "prediction/predictionSinks.h"
#include "prediction/trendResultFiles.h"

int predict_exhaustion(ExhaustionRun* run, Link* link, int n, const float* x, const float* y, float lower, float upper, float inner,
                       float outer, const ModelParams* params, const char* culprit, int32_t timeStamp) {
    if (run == nullptr || link == nullptr || params == nullptr || n < 0) return 0;

    const PredictionSinks* sinks = predictionSinks(run);
    double level = 0.0;
    if (n > 0 && toleranceCrossing(link, n, y, lower, upper, &level)) {
        if (run->events.shownUpper == 0) sinks->toleranceEvent(link->NameIs, link->Descriptor1, level);
        run->events.shownUpper = 1;
    }

    float xp[PREDICTION_POINTS];
    float yp[PREDICTION_POINTS];
    // The horizon counts from the newest sample: "between MinForecastHours
    // and MaxForecastHours" means from now.
    buildPredictionGrid(n > 0 ? x[n - 1] : 0.0f, inner, outer, PREDICTION_POINTS, xp);

    char* model = nullptr;
    int32_t selected = select_model_and_predict(n, x, y, PREDICTION_POINTS, xp, yp, params, &model);
    if (selected == SELECT_NO_MEMORY || selected == SELECT_FAILED) {
        // This resource is not predicted in this cycle; the pass goes on
        // with the next one.
        if (selected == SELECT_NO_MEMORY)
            DEBUGMSG("The prediction of %s %s is left out in this cycle: its work arrays cannot be allocated\n",
                     link->NameIs, link->Descriptor1);
        free(model);
        return 0;
    }
    DEBUGMSG("Selected model:%s\n", model ? model : no_model);
    if (selected != 1 || n <= 0) {
        free(model);
        return 0;
    }

    float newest = y[n - 1];
    double hours = -1.0;
    int crossing = findLimitCrossing(PREDICTION_POINTS, xp, yp, x[n - 1], newest, lower, upper, &hours);
    bool found = crossing != CROSSING_NONE;

    NotificationCycle cycle;
    cycle.crossing = crossing;
    cycle.hours = hours;
    cycle.n = n;
    cycle.x = x;
    cycle.y = y;
    cycle.lower = lower;
    cycle.upper = upper;
    cycle.outer = outer;
    cycle.time = timeStamp;
    cycle.rule = link->pClasp != nullptr ? link->pClasp->Settings.EventRule : EVENT_RULE_HALFWAY;

    int fired = 0;
    if (updateNotificationState(link, &cycle)) {
        fired = 1;
        double seconds = hours * 3600.0;
        DEBUGMSG("In %.2f seconds (%.2f hours) from NOW,\n", seconds, hours);
        DEBUGMSG("exhaustion imminent\n");
        const char* text = Getdays(seconds, run->DurationText, sizeof run->DurationText);
        if (sinks->exhaustionEvent(text, seconds, link->NameIs, link->Descriptor1, culprit) == 1)
            setInitialEventStates(&run->events);
    }

    sinks->trendFiles(&run->trendFiles, link, lower, upper, found ? hours : -1.0, model, PREDICTION_POINTS, xp, yp, n, x, y,
                      timeStamp);
    free(model);
    return fired;
}
