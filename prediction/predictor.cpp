// The prediction pass: once per cycle, every analysed resource is diagnosed,
// its window gathered from its sample ring in time order and handed, with
// its limits and the model parameters, to the exhaustion decision. In the
// lean profile the culprit reports wait for the decisions: an event makes
// its culprit text when it is due, and the reports that the decisions need
// are made after the last one.
#include "prediction/predictor.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "base/DEBUGMSG.h"
#include "diagnosis/diagnose.h"
#include "prediction/predict_exhaustion.h"
#include "prediction/predictionSinks.h"

void releasePredictionRun(PredictionRun* run) {
    free(run->FirstPoint);
    run->FirstPoint = nullptr;
    run->NumberOfValidDataPoints = 0;
    freeDiagnoseRun(run->pDiagnosis);
    run->pDiagnosis = nullptr;
    releaseReportRun(&run->report);
}

int predictor(PredictionRun* run, Clasp* clasp, int32_t timeStamp) {
    if (clasp == nullptr) return -1;
    // 64-bit products: hours of any 32-bit count cannot overflow them.
    run->OuterTolerance = (double)((int64_t)clasp->MaxForecastHours * 3600);
    run->InnerTolerance = (double)((int64_t)clasp->MinForecastHours * 3600);
    DEBUGTRACE("Alert if exhaustion between %d and %d hours (%.2f and %.2f days):\n", clasp->MinForecastHours,
               clasp->MaxForecastHours, clasp->MinForecastHours / 24.0, clasp->MaxForecastHours / 24.0);
    int result = TestforImpendingOutage(run, clasp, timeStamp);
    if (result == 1) return 1;
    DEBUGMSG("TestforImpendingOutage call failed. Error Code %d\n", result);
    return -1;
}

int TestforImpendingOutage(PredictionRun* run, Clasp* clasp, int32_t timeStamp) {
    memset(run->Culprits, 0, sizeof run->Culprits);
    // Without it (no memory) each diagnosis says so and the pass goes on.
    if (run->pDiagnosis == nullptr) run->pDiagnosis = newDiagnoseRun();
    // The lean profile's reports come from one scan of this cycle.
    forgetProcessScan(run->pDiagnosis);
    run->exhaustion.pProfileSinks = clasp->Settings.Profile == PROFILE_LEAN ? &leanPredictionSinks : nullptr;
    const PredictionSinks* sinks = predictionSinks(&run->exhaustion);
    PassCulprits pass = {run->pDiagnosis, clasp, run->Culprits};
    run->exhaustion.pPass = &pass;
    beginCycleReport(&run->report, timeStamp, clasp->msecpersample);
    for (Link* link = clasp->pFirstLink; link != nullptr; link = link->pNextLink) {
        if (!predictedInPass(link)) {
            addResourceReport(&run->report, link, nullptr, 0);
            continue;
        }
        DEBUGTRACE("\n%s %s %s: ", link->Descriptor0, link->Descriptor1, link->Descriptor2);
        DEBUGTRACE("%d/%d points ", (int)link->SampleCount, (int)link->BufferLength);
        DEBUGTRACE("Last Sample = %.2f\n", getLinkSample(link));
        char* culprits = run->Culprits;
        sinks->diagnose(run->pDiagnosis, link, &culprits);
        if (bestmodelVatix(run, link, run->Culprits, timeStamp) != 1) {
            DEBUGMSG("bestmodelVatix call failed.\n");
            run->exhaustion.pPass = nullptr;
            return -1;
        }
    }
    if (sinks->passCulprits != nullptr) sinks->passCulprits(&pass, timeStamp);
    run->exhaustion.pPass = nullptr;
    return 1;
}

int collectSamplePairs(const Link* link, double* pairs) {
    if (link->pSampleValues == nullptr || link->pSampleTimes == nullptr || link->BufferLength == 0) return 0;
    uint32_t length = link->BufferLength;
    bool full = link->SampleCount >= length;
    uint32_t count = full ? length : link->SampleCount;
    uint32_t start = full ? link->RingIndex % length : 0;
    int valid = 0;
    for (uint32_t k = 0; k < count; ++k) {
        uint32_t slot = (start + k) % length;
        double value = link->pSampleValues[slot];
        if (value == -1.0) continue;  // a slot without a sample
        pairs[2 * valid] = link->pSampleTimes[slot];
        pairs[2 * valid + 1] = value;
        ++valid;
    }
    return valid;
}

void limitsForMethod(int method, float* lower, float* upper) {
    switch (method) {
        case 1: *lower = -1.0f; *upper = 100.0f; break;
        case 2: *lower = 0.0f; *upper = -1.0f; break;
        case 3: *lower = 0.0f; *upper = 100.0f; break;
        default: *lower = -1.0f; *upper = -1.0f; break;
    }
}

ModelParams agentModelParams() {
    static char method[] = "penalty";
    ModelParams params;
    params.median_window = 5;
    params.median_stride = 5;
    params.hinge_slots = 10;
    params.tail_samples = 50;
    params.forgetting_factor = 0.95f;
    params.method = method;
    return params;
}

int bestmodelVatix(PredictionRun* run, Link* link, char* culprits, int32_t timeStamp) {
    free(run->FirstPoint);
    // The ring never yields more pairs than it has slots, nor more than the
    // samples it has taken.
    uint32_t room = link->SampleCount < link->BufferLength ? link->SampleCount : link->BufferLength;
    run->FirstPoint = static_cast<double*>(calloc(2 * (size_t)room + 2, sizeof(double)));
    run->NumberOfValidDataPoints = 0;
    if (run->FirstPoint != nullptr) run->NumberOfValidDataPoints = collectSamplePairs(link, run->FirstPoint);
    float lower, upper;
    limitsForMethod(link->AnalyticalMethod, &lower, &upper);
    run->exhaustion.pReport = addResourceReport(&run->report, link, run->FirstPoint, run->NumberOfValidDataPoints);
    bestmodel(&run->exhaustion, link, run->NumberOfValidDataPoints, run->FirstPoint, upper, lower,
              (float)run->OuterTolerance, (float)run->InnerTolerance, culprits, timeStamp);
    run->exhaustion.pReport = nullptr;
    return 1;
}

int bestmodel(ExhaustionRun* run, Link* link, int count, double* pairs, float upper, float lower, float outer,
              float inner, char* culprits, int32_t timeStamp) {
    if (count < 0 || (count > 0 && pairs == nullptr)) count = 0;
    float* x = static_cast<float*>(calloc((size_t)count + 2, sizeof(float)));
    float* y = static_cast<float*>(calloc((size_t)count + 2, sizeof(float)));
    if (x == nullptr || y == nullptr) {
        DEBUGMSG("bestmodel: cannot allocate %d samples\n", count);
        free(x);
        free(y);
        return 0;
    }
    for (int i = 0; i < count; ++i) {
        x[i] = (float)(pairs[2 * i] - pairs[0]);
        y[i] = (float)pairs[2 * i + 1];
    }
    // The method text is a copy of the resource's own, released after its
    // prediction.
    ModelParams params = agentModelParams();
    params.method = strdup(params.method);
    if (params.method != nullptr)
        predict_exhaustion(run, link, count, x, y, lower, upper, inner, outer, &params, culprits, timeStamp);
    free(params.method);
    free(x);
    free(y);
    return 0;
}

int PPrintLink(Link* link) {
    DEBUGMSG("%s ", link->Descriptor0);
    DEBUGMSG("%s ", link->Descriptor1);
    DEBUGMSG("%s ", link->Descriptor2);
    DEBUGMSG("%s ", link->NameIs);
    DEBUGMSG("%d ", link->RID);
    DEBUGMSG("%.2f\n", getLinkSample(link));
    return 1;
}

int PDisplayChain(Clasp* clasp) {
    DEBUGMSG("Chain: \n");
    for (Link* link = clasp->pFirstLink; link != nullptr; link = link->pNextLink) PPrintLink(link);
    return 1;
}
