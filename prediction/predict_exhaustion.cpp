// The exhaustion decision of one resource and cycle: tolerance event, model
// fit over the alert horizon, crossing search, notification and trend files.
#include "prediction/predict_exhaustion.h"

#include <math.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "base/DEBUGMSG.h"
#include "base/fields.h"
#include "bridge/events.h"
#include "prediction/predictionSinks.h"
#include "prediction/trendResultFiles.h"

// The cycle log's one line for the resource: its RID, its sample, the
// samples its window holds of its slots, and what was decided ("line:
// none", "hinge: upper in 2.50 h", "no model"), as in "RID 6 28.46 13/8640
// no model". Short, since a one-second interval writes it for every
// resource every second; the full log tells the same in longer lines.
static void logCycleLine(const Link* link, const char* decision) {
    DEBUGCYCLE("RID %d %.2f %u/%u %s\n", link->RID, getLinkSample(link), (unsigned)link->SampleCount,
               (unsigned)link->BufferLength, decision);
}

// The decision of a cycle with a model: the crossing, and ", pending" while
// a notification is pending after this cycle (the full log restates that
// state on every cycle; the cycle log tells its changes in their own lines).
static void logCycleDecision(const Link* link, const char* model, int crossing, double hours) {
    if (debugLogLevel != DEBUG_LOG_CYCLE) return;
    char decision[96];
    const char* shortName = shortModelName(model);
    const char* pending = link->IntentToNotify ? ", pending" : "";
    if (crossing == CROSSING_NONE)
        snprintf(decision, sizeof decision, "%.40s: none%s", shortName, pending);
    else
        snprintf(decision, sizeof decision, "%.40s: %s in %.2f h%s", shortName,
                 crossing == CROSSING_LOWER ? "lower" : "upper", hours, pending);
    logCycleLine(link, decision);
}

int predict_exhaustion(ExhaustionRun* run, Link* link, int n, const float* x, const float* y, float lower, float upper, float inner,
                       float outer, const ModelParams* params, const char* culprit, int32_t timeStamp) {
    if (run == nullptr || link == nullptr || params == nullptr || n < 0) return 0;

    const PredictionSinks* sinks = predictionSinks(run);
    ResourceReport* report = run->pReport;
    if (report != nullptr) {
        report->Lower = lower;
        report->Upper = upper;
    }
    double level = 0.0;
    if (n > 0 && toleranceCrossing(link, n, y, lower, upper, &level)) {
        if (run->events.shownUpper == 0) {
            int accepted = sinks->toleranceEvent(link->NameIs, link->Descriptor1, level);
            if (report != nullptr) {
                report->ToleranceTime = timeStamp;
                report->ToleranceLevel = level;
                report->ToleranceAccepted = accepted == 1;
            }
        }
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
        if (report != nullptr)
            copyField(report->NoModel,
                      selected == SELECT_NO_MEMORY ? "its work arrays cannot be allocated" : "the model selection failed",
                      sizeof report->NoModel);
        if (selected == SELECT_NO_MEMORY)
            DEBUGMSG("The prediction of %s %s is left out in this cycle: its work arrays cannot be allocated\n",
                     link->NameIs, link->Descriptor1);
        logCycleLine(link, "left out");
        free(model);
        return 0;
    }
    DEBUGTRACE("Selected model:%s\n", model ? model : no_model);
    if (selected != 1 || n <= 0) {
        logCycleLine(link, "no model");
        if (report != nullptr) copyField(report->NoModel, n <= 0 ? "no samples yet" : no_model, sizeof report->NoModel);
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

    int fired = updateNotificationState(link, &cycle);
    logCycleDecision(link, model, crossing, hours);
    if (fired) {
        double seconds = hours * 3600.0;
        DEBUGMSG("In %.2f seconds (%.2f hours) from NOW,\n", seconds, hours);
        DEBUGMSG("exhaustion imminent\n");
        const char* text = Getdays(seconds, run->DurationText, sizeof run->DurationText);
        // A pass whose culprit reports wait for its decisions makes the
        // event's culprit text now.
        if (sinks->eventCulprits != nullptr && run->pPass != nullptr) culprit = sinks->eventCulprits(run->pPass, link);
        int accepted = sinks->exhaustionEvent(text, seconds, link->NameIs, link->Descriptor1, culprit) == 1;
        if (accepted) setInitialEventStates(&run->events);
        if (report != nullptr) {
            report->ExhaustionTime = timeStamp;
            report->ExhaustionSeconds = seconds;
            report->ExhaustionAccepted = accepted;
            if (accepted) report->Fired = 1;
            copyField(report->ExhaustionText, text != nullptr ? text : "", sizeof report->ExhaustionText);
            copyField(report->ExhaustionCulprits, culprit != nullptr ? culprit : "", sizeof report->ExhaustionCulprits);
        }
    }
    if (report != nullptr) {
        copyField(report->Model, model != nullptr ? model : "", sizeof report->Model);
        report->NoModel[0] = '\0';
        report->TteSeconds = found ? hours * 3600.0 : NAN;
        report->LimitApproached = crossing;
        noteNotificationState(report, link);
        // The curve as the trend files show it: clipped at the limits.
        static_assert(REPORT_CURVE_POINTS == PREDICTION_POINTS, "the report holds the whole curve");
        memcpy(report->CurveX, xp, sizeof report->CurveX);
        memcpy(report->CurveY, yp, sizeof report->CurveY);
        clipPredictions(lower, upper, PREDICTION_POINTS, report->CurveY);
        report->CurvePoints = PREDICTION_POINTS;
    }

    sinks->trendFiles(&run->trendFiles, link, lower, upper, found ? hours : -1.0, model, PREDICTION_POINTS, xp, yp, n, x, y,
                      timeStamp);
    free(model);
    return fired;
}
