// The cycle report: filled by the agent thread during the pass, published
// under the chain lock, copied out by readers under the same lock.
#include "prediction/cycleReport.h"

#include <math.h>
#include <stdlib.h>
#include <string.h>

#include "base/DEBUGMSG.h"
#include "base/fields.h"
#include "resources/chain.h"
#include "resources/windows.h"

// The published report of the running agent and the passes it counts;
// guarded by the chain lock.
static const CycleReport* gPublished = nullptr;
static int64_t gPublishedCycles = 0;

// Only Count is reset: the record array and its sample buffers stay allocated and are reused.
// Cycle is cycles + 1 because publishCycleReport raises the counter only when the pass ends.
void beginCycleReport(ReportRun* run, int32_t passTime, int32_t intervalMs) {
    CycleReport* report = &run->reports[run->building];
    report->Count = 0;
    report->PassTime = passTime;
    report->IntervalMs = intervalMs;
    report->Cycle = run->cycles + 1;
}

// The previous pass's record of the same RID, or null. Both reports are in
// RID order, so a search from the previous hit finds it at once.
static const ResourceReport* previousRecord(const ReportRun* run, int32_t rid, int32_t* hint) {
    const CycleReport* previous = &run->reports[1 - run->building];
    // Before the first pass the other report has Count 0, so the loop is skipped and the modulo
    // never divides by zero.
    for (int32_t k = 0; k < previous->Count; ++k) {
        // Wraps round, so each record is tried once wherever the search starts: with hint 3 and
        // Count 5 the order is 3, 4, 0, 1, 2.
        int32_t i = (*hint + k) % previous->Count;
        if (previous->pResources[i].RID == rid) {
            *hint = i + 1;
            return &previous->pResources[i];
        }
    }
    return nullptr;
}

// Room for one more record; the records keep their sample buffers when the
// array moves.
static ResourceReport* nextRecord(ReportRun* run) {
    // Count is left alone here; addResourceReport raises it once the record is complete, so a
    // failure in between leaves no half-filled record in the report.
    CycleReport* report = &run->reports[run->building];
    if (report->Count == report->Room) {
        // Room grows 8, 16, 32 and so on.
        int32_t room = report->Room < 8 ? 8 : report->Room * 2;
        ResourceReport* grown =
            static_cast<ResourceReport*>(realloc(report->pResources, sizeof(ResourceReport) * (size_t)room));
        if (grown == nullptr) return nullptr;
        // The new records must start as zeros: a null pSamples with SampleRoom 0 lets the first
        // realloc act as malloc and lets freeReport walk all Room records.
        memset(grown + report->Room, 0, sizeof(ResourceReport) * (size_t)(room - report->Room));
        report->pResources = grown;
        report->Room = room;
    }
    return &report->pResources[report->Count];
}

static void noMemory(ReportRun* run, const Link* link) {
    if (run->noMemoryLogged) return;
    run->noMemoryLogged = 1;
    DEBUGMSG("The cycle report cannot be allocated for %s %s; it leaves the resource out while memory is short\n",
             link->NameIs, link->Descriptor1);
}

// The slot may still hold another resource's data from an earlier pass, so every figure is set
// again here; the curve arrays are covered by CurvePoints = 0.
ResourceReport* addResourceReport(ReportRun* run, const Link* link, const double* pairs, int count) {
    ResourceReport* r = nextRecord(run);
    if (r == nullptr) {
        noMemory(run, link);
        return nullptr;
    }
    if (count < 0 || pairs == nullptr) count = 0;
    if (count > r->SampleRoom) {
        // A pair is two doubles, so 10 pairs take 20. The buffer only grows, and when realloc
        // fails the record keeps its old buffer and SampleRoom.
        double* grown = static_cast<double*>(realloc(r->pSamples, sizeof(double) * 2 * (size_t)count));
        if (grown == nullptr) {
            noMemory(run, link);
            return nullptr;
        }
        r->pSamples = grown;
        r->SampleRoom = count;
    }
    copyField(r->NameIs, link->NameIs, sizeof r->NameIs);
    copyField(r->Instance, link->Descriptor1, sizeof r->Instance);
    copyField(r->Object, link->Descriptor0, sizeof r->Object);
    copyField(r->Counter, link->Descriptor2, sizeof r->Counter);
    r->RID = link->RID;
    r->AnalyticalMethod = link->AnalyticalMethod;
    r->Predicted = link->AnalyticalMethod != 0 && strcmp(link->Descriptor3, "-1") != 0;
    r->Value = link->SampleRead ? getLinkSample(link) : NAN;
    // A resource that is not predicted has no window here; its sample is this cycle's.
    const CycleReport* report = &run->reports[run->building];
    // Times sit at even indexes: with 3 pairs the newest is pairs[4] and the oldest pairs[0].
    r->ValueTime = count > 0 ? (int32_t)pairs[2 * (count - 1)] : link->SampleRead ? report->PassTime : -1;
    r->RawValue = link->RawKnown ? link->RawValue : NAN;
    r->RawLimit = link->RawKnown ? link->RawLimit : NAN;
    copyField(r->RawUnit, link->RawKnown ? link->RawUnit : "", sizeof r->RawUnit);
    r->SamplesHeld = count;
    r->SamplesNeeded = SAMPLES_FOR_A_MODEL;
    r->WindowSlots = (int32_t)link->BufferLength;
    r->WindowHours = link->WindowSize;
    shortWindowText(link->pClasp, link, r->ShortWindow, sizeof r->ShortWindow);
    // Relies on the pairs being in time order: times 100, 130 and 160 give a span of 60.
    r->WindowSpan = count > 0 ? pairs[2 * (count - 1)] - pairs[0] : 0.0;
    r->OldestTime = count > 0 ? pairs[0] : NAN;
    r->Model[0] = '\0';
    copyField(r->NoModel, r->Predicted ? "not predicted in this cycle" : "not predicted", sizeof r->NoModel);
    r->TteSeconds = NAN;
    r->LimitApproached = CROSSING_NONE;
    r->Lower = r->Upper = -1.0;
    r->CurvePoints = 0;
    r->SampleCount = count;
    if (count > 0) memcpy(r->pSamples, pairs, sizeof(double) * 2 * (size_t)count);

    // The events and whether one of the notification in force was taken
    // come from the record of the previous pass.
    int32_t hint = run->reports[run->building].Count;
    // Count is not raised yet, so the search starts at this record's own index and hits at once
    // when the resource kept its position since the previous pass.
    const ResourceReport* before = previousRecord(run, link->RID, &hint);
    if (before != nullptr) {
        r->Fired = before->Fired;
        r->ExhaustionTime = before->ExhaustionTime;
        r->ExhaustionSeconds = before->ExhaustionSeconds;
        r->ExhaustionAccepted = before->ExhaustionAccepted;
        memcpy(r->ExhaustionText, before->ExhaustionText, sizeof r->ExhaustionText);
        memcpy(r->ExhaustionCulprits, before->ExhaustionCulprits, sizeof r->ExhaustionCulprits);
        r->ToleranceTime = before->ToleranceTime;
        r->ToleranceLevel = before->ToleranceLevel;
        r->ToleranceAccepted = before->ToleranceAccepted;
    } else {
        r->Fired = 0;
        r->ExhaustionTime = -1;
        r->ExhaustionSeconds = NAN;
        r->ExhaustionAccepted = 0;
        r->ExhaustionText[0] = '\0';
        r->ExhaustionCulprits[0] = '\0';
        r->ToleranceTime = -1;
        r->ToleranceLevel = NAN;
        r->ToleranceAccepted = 0;
    }
    // Must follow the carry-over above, since it clears or reads the Fired flag just taken from
    // the previous record.
    noteNotificationState(r, link);
    run->reports[run->building].Count += 1;
    return r;
}

// Fired is settled first because Pending depends on it, and the level depends on Pending. With an
// intent set and Fired 1, Pending is 0 and the level NaN, yet HysteresisCount is still copied.
// Dropping the intent clears Fired, so a later one can be pending again.
void noteNotificationState(ResourceReport* r, const Link* link) {
    if (link->IntentToNotify == 0) r->Fired = 0;
    r->Pending = link->IntentToNotify != 0 && !r->Fired;
    r->NotificationLevel = r->Pending ? (double)link->NotificationLevel : NAN;
    r->HysteresisCount = link->IntentToNotify != 0 ? link->HysteresisCount : 0;
}

// Readers get a pointer into the run itself, not a copy, so the run must stay at its address until
// releaseReportRun withdraws it.
void publishCycleReport(ReportRun* run) {
    run->cycles += 1;
    chainLock();
    gPublished = &run->reports[run->building];
    gPublishedCycles = run->cycles;
    chainUnlock();
    // The other report is no longer read by anyone: the next pass fills it.
    run->building = 1 - run->building;
}

// Walks Room rather than Count, because records past Count can still own buffers from a fuller
// pass. The final zeroing makes a second call harmless.
static void freeReport(CycleReport* report) {
    for (int32_t i = 0; i < report->Room; ++i) free(report->pResources[i].pSamples);
    free(report->pResources);
    memset(report, 0, sizeof *report);
}

void releaseReportRun(ReportRun* run) {
    chainLock();
    // Withdraws only a report of this run; one published by another run stays visible.
    if (gPublished == &run->reports[0] || gPublished == &run->reports[1]) {
        gPublished = nullptr;
        gPublishedCycles = 0;
    }
    chainUnlock();
    // Freeing after the unlock is enough: a reader holds the lock for its whole copy, so it has
    // either finished or will find no published report.
    freeReport(&run->reports[0]);
    freeReport(&run->reports[1]);
    run->building = 0;
    run->cycles = 0;
    run->noMemoryLogged = 0;
}

int64_t publishedCycleCount() {
    chainLock();
    int64_t cycles = gPublishedCycles;
    chainUnlock();
    return cycles;
}

void freeCycleReportCopy(CycleReport* copy) { freeReport(copy); }

// Whatever *out held is overwritten without being freed, so an earlier copy must go through
// freeCycleReportCopy first.
int copyCycleReport(CycleReport* out) {
    memset(out, 0, sizeof *out);
    int result = 1;
    chainLock();
    const CycleReport* from = gPublished;
    if (from == nullptr) {
        result = 0;
    } else {
        *out = *from;
        // The struct assignment also copied the published report's array pointer and Room; both
        // are cleared so that a failure cannot make freeReport release the agent's records.
        out->Room = 0;
        out->pResources = nullptr;
        if (from->Count > 0) {
            out->pResources = static_cast<ResourceReport*>(calloc((size_t)from->Count, sizeof(ResourceReport)));
            if (out->pResources == nullptr) result = -1;
        }
        for (int32_t i = 0; result == 1 && i < from->Count; ++i) {
            ResourceReport* r = &out->pResources[i];
            *r = from->pResources[i];
            // Room counts the records taken over so far, which is what freeReport walks: a failure
            // at index 2 frees the samples of records 0 and 1 and finds a null pointer in record
            // 2.
            out->Room = i + 1;
            // Drops the pointer to the published samples that came with the record copy, before
            // the allocation below can fail.
            r->pSamples = nullptr;
            r->SampleRoom = 0;
            if (r->SampleCount > 0) {
                r->pSamples = static_cast<double*>(malloc(sizeof(double) * 2 * (size_t)r->SampleCount));
                if (r->pSamples == nullptr) {
                    result = -1;
                    break;
                }
                memcpy(r->pSamples, from->pResources[i].pSamples, sizeof(double) * 2 * (size_t)r->SampleCount);
                r->SampleRoom = r->SampleCount;
            }
        }
    }
    chainUnlock();
    if (result != 1) freeReport(out);
    return result;
}
