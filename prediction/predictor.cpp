// The prediction pass: once per cycle, every analysed resource is diagnosed,
// its window gathered from its sample ring in time order and handed, with
// its limits and the model parameters, to the exhaustion decision.
#include "prediction/predictor.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "base/DEBUGMSG.h"
#include "diagnosis/diagnose.h"
#include "prediction/predict_exhaustion.h"
#include "prediction/predictionSinks.h"

double InnerTolerance = 0.0;
double OuterTolerance = 0.0;

double* FirstPoint = nullptr;
int NumberOfValidDataPoints = 0;

// The culprit text of one pass, shared by all of its resources.
static char culpritBuffer[CULPRIT_TEXT_SIZE];

static char getdaysbuffer[512];
static long days, hrs, mins, secs;

int predictor(Clasp* clasp, int32_t timeStamp) {
    if (clasp == nullptr) return -1;
    // 64-bit products: hours of any 32-bit count cannot overflow them.
    OuterTolerance = (double)((int64_t)clasp->MaxForecastHours * 3600);
    InnerTolerance = (double)((int64_t)clasp->MinForecastHours * 3600);
    DEBUGMSG("Alert if exhaustion between %d and %d hours (%.2f and %.2f days):\n", clasp->MinForecastHours,
             clasp->MaxForecastHours, clasp->MinForecastHours / 24.0, clasp->MaxForecastHours / 24.0);
    int result = TestforImpendingOutage(clasp, timeStamp);
    if (result == 1) return 1;
    DEBUGMSG("TestforImpendingOutage call failed. Error Code %d\n", result);
    return -1;
}

int TestforImpendingOutage(Clasp* clasp, int32_t timeStamp) {
    memset(culpritBuffer, 0, sizeof culpritBuffer);
    for (Link* link = clasp->pFirstLink; link != nullptr; link = link->pNextLink) {
        if (link->AnalyticalMethod == 0 || strcmp(link->Descriptor3, "-1") == 0) continue;
        DEBUGMSG("\n%s %s %s: ", link->Descriptor0, link->Descriptor1, link->Descriptor2);
        DEBUGMSG("%d/%d points ", (int)link->SampleCount, (int)link->BufferLength);
        DEBUGMSG("Last Sample = %.2f\n", getLinkSample(link));
        char* culprits = culpritBuffer;
        predictionSinks()->diagnose(link, &culprits);
        if (bestmodelVatix(link, culpritBuffer, timeStamp) != 1) {
            DEBUGMSG("bestmodelVatix call failed.\n");
            return -1;
        }
    }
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

int bestmodelVatix(Link* link, char* culprits, int32_t timeStamp) {
    free(FirstPoint);
    // The ring never yields more pairs than it has slots, nor more than the
    // samples it has taken.
    uint32_t room = link->SampleCount < link->BufferLength ? link->SampleCount : link->BufferLength;
    FirstPoint = static_cast<double*>(calloc(2 * (size_t)room + 2, sizeof(double)));
    NumberOfValidDataPoints = 0;
    if (FirstPoint != nullptr) NumberOfValidDataPoints = collectSamplePairs(link, FirstPoint);
    float lower, upper;
    limitsForMethod(link->AnalyticalMethod, &lower, &upper);
    bestmodel(link, NumberOfValidDataPoints, FirstPoint, upper, lower, (float)OuterTolerance, (float)InnerTolerance,
              culprits, timeStamp);
    return 1;
}

int bestmodel(Link* link, int count, double* pairs, float upper, float lower, float outer, float inner,
              char* culprits, int32_t timeStamp) {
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
        predict_exhaustion(link, count, x, y, lower, upper, inner, outer, &params, culprits, timeStamp);
    free(params.method);
    free(x);
    free(y);
    return 0;
}

const char* Getdays(double seconds) {
    bool negative = seconds < 0;
    if (negative) seconds = -seconds;
    // Durations beyond the range of the parts (or not a number) are shown
    // as the largest one rather than converted out of range.
    const double largest = 2147483647.0 * 86400.0;
    if (!(seconds <= largest)) seconds = largest;
    days = (long)(seconds / 86400.0);
    long remainder = (long)(seconds - (double)days * 86400.0);
    hrs = remainder / 3600;
    remainder -= hrs * 3600;
    mins = remainder / 60;
    secs = remainder - mins * 60;
    if (negative) {
        DEBUGMSG("- ");
        snprintf(getdaysbuffer, sizeof getdaysbuffer, "- %ld day(s) %ld hr(s) %ld min(s) and %ld sec(s)", days, hrs,
                 mins, secs);
    } else {
        snprintf(getdaysbuffer, sizeof getdaysbuffer, "%ld day(s) %ld hr(s) %ld min(s) and %ld sec(s)", days, hrs,
                 mins, secs);
    }
    return getdaysbuffer;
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
