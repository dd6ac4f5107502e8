#include "prediction/predictionSinks.h"

#include "bridge/events.h"
#include "diagnosis/diagnose.h"
#include "prediction/trendResultFiles.h"

const PredictionSinks agentPredictionSinks = {diagnose, sendUpperToleranceEvent, sendEvent, writeTrendResultFiles};

const PredictionSinks* predictionSinks(const ExhaustionRun* run) {
    return run->pSinks != nullptr ? run->pSinks : &agentPredictionSinks;
}

void setPredictionSinks(ExhaustionRun* run, const PredictionSinks* sinks) { run->pSinks = sinks; }
