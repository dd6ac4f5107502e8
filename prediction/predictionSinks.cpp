#include "prediction/predictionSinks.h"

#include "bridge/events.h"
#include "diagnosis/diagnose.h"
#include "prediction/trendResultFiles.h"

const PredictionSinks agentPredictionSinks = {diagnose, sendUpperToleranceEvent, sendEvent, writeTrendResultFiles};

static const PredictionSinks* pSinks = &agentPredictionSinks;

const PredictionSinks* predictionSinks() { return pSinks; }

void setPredictionSinks(const PredictionSinks* sinks) { pSinks = sinks != nullptr ? sinks : &agentPredictionSinks; }
