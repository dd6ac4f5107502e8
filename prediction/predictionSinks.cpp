/*
 * Supplies the two built-in sink tables and picks the one a run uses. With the lean table the
 * diagnosis before a decision leaves the culprit text empty, so an event builds it on demand and a
 * closing step makes the pending reports. Both walk the chain twice: first to combine the file
 * flags that the scan must cover, then to report from that scan.
 */
#include "prediction/predictionSinks.h"

#include <string.h>

#include "bridge/events.h"
#include "diagnosis/diagnose.h"
#include "prediction/trendResultFiles.h"

const PredictionSinks agentPredictionSinks = {diagnose, sendUpperToleranceEvent, sendEvent, writeTrendResultFiles,
                                              nullptr, nullptr};

const PredictionSinks leanPredictionSinks = {noCulpritDiagnosis, sendUpperToleranceEvent, sendEvent,
                                             writeTrendResultFiles, leanEventCulprits, leanPassCulprits};

bool predictedInPass(const Link* link) { return link->AnalyticalMethod != 0 && strcmp(link->Descriptor3, "-1") != 0; }

int noCulpritDiagnosis(DiagnoseRun*, Link*, char**) { return 1; }

const char* leanEventCulprits(PassCulprits* pass, Link* link) {
    char* text = pass->text;
    // Clears what an earlier event of the same pass left, since the text is shared.
    memset(text, 0, CULPRIT_TEXT_SIZE);
    int files = 0;
    for (Link* l = pass->clasp->pFirstLink; l != nullptr; l = l->pNextLink)
        if (predictedInPass(l)) files |= culpritFiles(l);
    if (files == 0 || scanProcessTable(pass->diagnosis, files) != 1) return text;
    char* cursor = text;
    // In a chain A, B, C with an event on B, the scan covers all three but the text holds A, then
    // B.
    for (Link* l = pass->clasp->pFirstLink; l != nullptr; l = l->pNextLink) {
        if (predictedInPass(l) && culpritFiles(l) != 0) culpritReportFromScan(pass->diagnosis, l, &cursor, 0, 0);
        // Tested after the report, so the link's own items are included.
        if (l == link) break;
    }
    return text;
}

// A resource whose decision needs its culprit report in this cycle: one
// whose notification is pending after it (set at the onset, kept while
// pending and through an event).
static bool culpritReportDue(const Link* link) {
    return predictedInPass(link) && link->IntentToNotify == 1 && culpritFiles(link) != 0;
}

void leanPassCulprits(PassCulprits* pass, int32_t timeStamp) {
    int files = 0;
    for (Link* l = pass->clasp->pFirstLink; l != nullptr; l = l->pNextLink)
        if (culpritReportDue(l)) files |= culpritFiles(l);
    // With no flags set, /proc is not scanned at all.
    if (files == 0 || scanProcessTable(pass->diagnosis, files) != 1) return;
    for (Link* l = pass->clasp->pFirstLink; l != nullptr; l = l->pNextLink)
        if (culpritReportDue(l)) culpritReportFromScan(pass->diagnosis, l, nullptr, 1, timeStamp);
}

const PredictionSinks* predictionSinks(const ExhaustionRun* run) {
    // An installed table wins even when the pass has set the lean profile's.
    if (run->pSinks != nullptr) return run->pSinks;
    return run->pProfileSinks != nullptr ? run->pProfileSinks : &agentPredictionSinks;
}

void setPredictionSinks(ExhaustionRun* run, const PredictionSinks* sinks) { run->pSinks = sinks; }
