// The cycle report: what the prediction pass decided for every resource, in
// records the host copies out instead of reading trend files and the debug
// log back. The agent thread fills one report during the pass, then
// publishes it under the chain lock; readers on other threads copy the
// published report under the same lock.
#ifndef VATIX_PREDICTION_CYCLEREPORT_H
#define VATIX_PREDICTION_CYCLEREPORT_H

#include <stdint.h>

#include "diagnosis/diagnose.h"
#include "prediction/duration.h"
#include "resources/records.h"
#include "resources/windows.h"

// Points of the predicted curve (the exhaustion decision's grid).
#define REPORT_CURVE_POINTS 200
// Room of the text that says why a resource has no model.
#define REPORT_REASON_SIZE 128

// One resource as the pass left it. Absent figures are NaN (doubles), -1
// (times) or "" (texts).
struct ResourceReport {
    char NameIs[LINK_TEXT_SIZE];       // display name
    char Instance[LINK_TEXT_SIZE];     // Descriptor1
    char Object[LINK_TEXT_SIZE];       // Descriptor0: the kind
    char Counter[LINK_TEXT_SIZE];      // Descriptor2
    int32_t RID;
    int32_t AnalyticalMethod;
    int32_t Predicted;                 // 1 when the pass predicts it (a method, no family declaration)
    double Value;                      // the newest sample, percent; NaN before the first reading
    int32_t ValueTime;                 // the cycle of the newest sample; -1 before it
    double RawValue;                   // the figures behind the percentage, in RawUnit; NaN when
    double RawLimit;                   // the kind has none or no reading gave them yet
    char RawUnit[LINK_RAW_UNIT_SIZE];
    int32_t SamplesHeld;               // samples in the window
    int32_t SamplesNeeded;             // samples a model needs
    int32_t WindowSlots;               // the ring's slots
    double WindowHours;                // the window's size
    char ShortWindow[SHORT_WINDOW_TEXT_SIZE];  // why the window can never hold enough for a model; ""
                                       // when it can
    double WindowSpan;                 // seconds from the oldest to the newest sample of the window
    char Model[LINK_TEXT_SIZE];        // the selected model, "" when none
    char NoModel[REPORT_REASON_SIZE];  // why there is none, "" when there is one
    double TteSeconds;                 // from the newest sample to the predicted crossing; NaN when none
    int32_t LimitApproached;           // CROSSING_LOWER or CROSSING_UPPER with a crossing, else CROSSING_NONE
    double Lower, Upper;               // the limits of the method, -1 for none
    int32_t Pending;                   // a notification is pending: from its onset until an event of it is
                                       // taken or the intent is cleared
    double NotificationLevel;          // the level of the pending notification; NaN unless pending
    int32_t HysteresisCount;           // cycles without a crossing the notification still survives
    int32_t Fired;                     // an event of the notification in force was taken
    int32_t ExhaustionTime;            // the newest exhaustion event: its cycle (-1: none yet),
    double ExhaustionSeconds;          // the time to exhaustion it gave,
    int32_t ExhaustionAccepted;        // whether the host took it,
    char ExhaustionText[DURATION_TEXT_SIZE];   // its duration text
    char ExhaustionCulprits[CULPRIT_TEXT_SIZE];  // and its culprit text
    int32_t ToleranceTime;             // the newest tolerance event: its cycle (-1: none yet),
    double ToleranceLevel;             // the limit reached,
    int32_t ToleranceAccepted;         // whether the host took it
    double OldestTime;                 // time stamp of the window's oldest sample; the curve's and the
                                       // samples' times count from it
    int32_t CurvePoints;               // 0 or REPORT_CURVE_POINTS
    float CurveX[REPORT_CURVE_POINTS];
    float CurveY[REPORT_CURVE_POINTS];
    int32_t SampleCount;               // the window: SampleCount (time, value) pairs,
    int32_t SampleRoom;                // in a buffer of SampleRoom pairs, owned
    double* pSamples;
};

// One pass. Resources in chain order.
struct CycleReport {
    int64_t Cycle;      // passes of the run up to this one, from 1
    int32_t PassTime;   // the cycle's time stamp
    int32_t IntervalMs; // the sampling interval the run settled on (msecpersample)
    int32_t Count;
    int32_t Room;
    ResourceReport* pResources;  // owned, Room records
};

// The reports of one run: the one being filled and the one published.
// All zero is the state before the first pass.
struct ReportRun {
    CycleReport reports[2];
    int32_t building;    // index of the report being filled
    int64_t cycles;      // passes published
    int32_t noMemoryLogged;
};

// Starts the report of a pass at `passTime` at `intervalMs` per sample: no
// resources yet.
void beginCycleReport(ReportRun* run, int32_t passTime, int32_t intervalMs);
// Adds the record of `link` with its identity, its newest sample and raw
// figures, its window (from `pairs`, count (time, value) pairs in time
// order), its notification state and the events carried over from the
// previous report. Returns the record, or null when it cannot be allocated
// (logged once; the resource is then left out of the report).
ResourceReport* addResourceReport(ReportRun* run, const Link* link, const double* pairs, int count);
// Takes the notification state of the Link after its decision.
void noteNotificationState(ResourceReport* report, const Link* link);
// Publishes the report being filled (under the chain lock) and starts the
// next one in the other buffer.
void publishCycleReport(ReportRun* run);
// Withdraws the run's report from readers and frees both.
void releaseReportRun(ReportRun* run);

// For readers on any thread. The passes published by the running agent
// (0 before its first and when no agent runs): a cheap way to learn that a
// new cycle ended.
int64_t publishedCycleCount();
// Copies the published report into *out (its resources and their samples
// newly allocated; freeCycleReportCopy frees them). Returns 1, 0 when no
// report is published (out empty), -1 when the copy cannot be allocated.
int copyCycleReport(CycleReport* out);
void freeCycleReportCopy(CycleReport* copy);

#endif
