// The cycle report: what a pass decided, per resource, as a reader on
// another thread copies it out.
#include <gtest/gtest.h>
#include <math.h>
#include <string.h>

#include <string>
#include <thread>
#include <vector>

#include "base/DEBUGMSG.h"
#include "prediction/cycleReport.h"
#include "prediction/predictor.h"
#include "resources/windows.h"
#include "support/links.h"
#include "support/scratch.h"

namespace {

// Sinks of a host that takes every event; no files are written. The culprit
// text names one process.
int acceptedExhaustions = 0;
int acceptedTolerances = 0;
int recordingDiagnose(DiagnoseRun*, Link*, char** culprits) {
    strcpy(*culprits, " leaky(4242)977");
    return 1;
}
int acceptTolerance(const char*, const char*, double) { return ++acceptedTolerances, 1; }
int acceptExhaustion(const char*, double, const char*, const char*, const char*) { return ++acceptedExhaustions, 1; }
int refuseExhaustion(const char*, double, const char*, const char*, const char*) { return 0; }
int noTrendFiles(TrendFilesRun*, const Link*, float, float, double, const char*, int, const float*, float*, int,
                 const float*, const float*, int32_t) {
    return 1;
}
const PredictionSinks kAccepting = {recordingDiagnose, acceptTolerance, acceptExhaustion, noTrendFiles};
const PredictionSinks kRefusing = {recordingDiagnose, acceptTolerance, refuseExhaustion, noTrendFiles};

struct ReportTest : ::testing::Test {
    ScratchDir scratch;
    std::string home = scratch.data;
    Clasp clasp = claspWithHome(&home[0]);
    PredictionRun run{};
    Link links[3] = {
        makeLink(1, {"PercentFileDescriptorsUsed", "_Total", "", "-2", "Handles"}, 1, &clasp),
        makeLink(2, {"LogicalDisk", "-1", "PercentFreeSpaceUsed", "-1", "Disks"}, 2, &clasp),
        makeLink(1, {"PercentSwapSpaceUsed", "_Total", "", "-2", "Swap"}, 3, &clasp),
    };
    SampleRing rings[3];
    double clock = 1.7e9;

    void SetUp() override {
        closeLogFile();
        clasp.MinForecastHours = 0;
        clasp.MaxForecastHours = 1;
        links[0].AnalyticalMethod = 1;
        links[2].AnalyticalMethod = 0;
        hangInOrder(&clasp, links, 3);
        for (int i = 0; i < 3; ++i) rings[i].attach(&links[i], 400);
        acceptedExhaustions = acceptedTolerances = 0;
        setPredictionSinks(&run.exhaustion, &kAccepting);
    }
    void TearDown() override {
        releasePredictionRun(&run);
        closeLogFile();
    }
    // One cycle: the handles at `value` percent of 1000, swap at 5 %, then
    // the pass and its publication.
    void cycle(double value) {
        clock += 1;
        setLinkSample(&links[0], value);
        setLinkRaw(&links[0], value * 10, 1000, "handles");
        links[0].SampleRead = 1;
        pushSample(&links[0], value, clock);
        setLinkSample(&links[2], 5.0);
        links[2].SampleRead = 1;
        pushSample(&links[2], 5.0, clock);
        ASSERT_EQ(1, predictor(&run, &clasp, (int32_t)clock));
        publishCycleReport(&run.report);
    }
    // A copy of the published report; the test frees it.
    CycleReport copy() {
        CycleReport out;
        EXPECT_EQ(1, copyCycleReport(&out));
        return out;
    }
};

TEST_F(ReportTest, NothingIsPublishedBeforeTheFirstPassNorAfterTheRun) {
    CycleReport out;
    EXPECT_EQ(0, copyCycleReport(&out));
    EXPECT_EQ(0, out.Count);
    EXPECT_EQ(nullptr, out.pResources);
    EXPECT_EQ(0, publishedCycleCount());
    cycle(10);
    EXPECT_EQ(1, publishedCycleCount());
    releasePredictionRun(&run);
    EXPECT_EQ(0, publishedCycleCount());
    EXPECT_EQ(0, copyCycleReport(&out));
}

TEST_F(ReportTest, AWindowTooShortForAModelSaysSoFromTheFirstCycle) {
    for (int i = 0; i < 3; ++i) cycle(20 + i);
    CycleReport r = copy();
    EXPECT_EQ(3, r.Cycle);
    EXPECT_EQ((int32_t)clock, r.PassTime);
    ASSERT_EQ(3, r.Count);
    const ResourceReport& h = r.pResources[0];
    EXPECT_STREQ("Handles", h.NameIs);
    EXPECT_STREQ("_Total", h.Instance);
    EXPECT_STREQ("PercentFileDescriptorsUsed", h.Object);
    EXPECT_EQ(1, h.RID);
    EXPECT_EQ(1, h.Predicted);
    EXPECT_EQ(22.0, h.Value);
    EXPECT_EQ((int32_t)clock, h.ValueTime);
    EXPECT_EQ(220.0, h.RawValue);
    EXPECT_EQ(1000.0, h.RawLimit);
    EXPECT_STREQ("handles", h.RawUnit);
    EXPECT_EQ(3, h.SamplesHeld);
    EXPECT_EQ(SAMPLES_FOR_A_MODEL, h.SamplesNeeded);
    EXPECT_EQ(400, h.WindowSlots);
    EXPECT_EQ(2.0, h.WindowSpan);
    EXPECT_STREQ("", h.Model);
    EXPECT_STREQ("Not enough data: no model selected", h.NoModel);
    EXPECT_TRUE(isnan(h.TteSeconds));
    EXPECT_EQ(0, h.Pending);
    EXPECT_EQ(0, h.CurvePoints);
    ASSERT_EQ(3, h.SampleCount);
    EXPECT_EQ(clock - 2, h.pSamples[0]);
    EXPECT_EQ(20.0, h.pSamples[1]);
    EXPECT_EQ(22.0, h.pSamples[5]);
    // the family declaration and the resource without a method are reported, not predicted
    EXPECT_STREQ("Disks", r.pResources[1].NameIs);
    EXPECT_EQ(0, r.pResources[1].Predicted);
    EXPECT_TRUE(isnan(r.pResources[1].Value));  // never read
    EXPECT_TRUE(isnan(r.pResources[1].RawValue));
    EXPECT_STREQ("", r.pResources[1].RawUnit);
    EXPECT_EQ(0, r.pResources[2].Predicted);
    EXPECT_EQ(5.0, r.pResources[2].Value);
    EXPECT_EQ((int32_t)clock, r.pResources[2].ValueTime);
    EXPECT_EQ(-1, r.pResources[1].ValueTime);
    EXPECT_STREQ("not predicted", r.pResources[2].NoModel);
    freeCycleReportCopy(&r);
}

// A leak of 0.1 % a cycle: the onset sets the level, the exact time to the
// crossing of the grid, the event carries the culprits, the taken event
// ends the pending state, and the tolerance event is kept when it comes.
TEST_F(ReportTest, ALeakGoesFromOnsetToEventToTolerance) {
    int onsetCycle = -1, eventCycle = -1;
    double onsetLevel = NAN;
    for (int i = 0; i < 1000 && acceptedTolerances == 0; ++i) {
        cycle(40.0 + 0.1 * i);
        CycleReport r = copy();
        const ResourceReport& h = r.pResources[0];
        EXPECT_EQ(i + 1, r.Cycle);
        EXPECT_EQ(i + 1 < 400 ? i + 1 : 400, h.SamplesHeld);
        EXPECT_EQ(links[0].IntentToNotify != 0 && h.ExhaustionTime < 0, h.Pending != 0) << i;
        if (h.SamplesHeld >= 200 && h.CurvePoints == 0) ADD_FAILURE() << "no curve with " << h.SamplesHeld;
        if (!isnan(h.TteSeconds)) {
            // the crossing is the first grid point at the limit, counted from the newest sample
            EXPECT_EQ(CROSSING_UPPER, h.LimitApproached);
            int k = 0;
            double newest = h.pSamples[2 * (h.SampleCount - 1)] - h.OldestTime;
            while (k < h.CurvePoints && !(h.CurveX[k] > newest && h.CurveY[k] >= 100.0f)) ++k;
            ASSERT_LT(k, h.CurvePoints);
            EXPECT_NEAR((double)h.CurveX[k] - (double)(float)newest, h.TteSeconds, 1e-3) << i;
        }
        if (onsetCycle < 0 && h.Pending) {
            onsetCycle = i;
            onsetLevel = h.NotificationLevel;
            EXPECT_STREQ("", h.NoModel);
            EXPECT_STRNE("", h.Model);
            EXPECT_GT(h.HysteresisCount, 0);
            EXPECT_NEAR(h.Value + (100 - h.Value) / 2, onsetLevel, 1e-4);
        }
        if (eventCycle < 0 && h.ExhaustionTime >= 0) {
            eventCycle = i;
            EXPECT_EQ(r.PassTime, h.ExhaustionTime);
            EXPECT_EQ(1, h.ExhaustionAccepted);
            EXPECT_STREQ(" leaky(4242)977", h.ExhaustionCulprits);
            EXPECT_NE(nullptr, strstr(h.ExhaustionText, "day(s)"));
            EXPECT_NEAR(h.TteSeconds, h.ExhaustionSeconds, 1e-9);
            EXPECT_GE(h.Value, onsetLevel);
            EXPECT_EQ(0, h.Pending);
            EXPECT_TRUE(isnan(h.NotificationLevel));
        }
        if (h.ToleranceTime >= 0) {
            EXPECT_EQ(r.PassTime, h.ToleranceTime);
            EXPECT_EQ(100.0, h.ToleranceLevel);
            EXPECT_GE(eventCycle, 0);
            EXPECT_GT(h.ExhaustionTime, 0);  // carried over from the cycle of the event
        }
        freeCycleReportCopy(&r);
    }
    EXPECT_GE(onsetCycle, 199);
    EXPECT_GT(eventCycle, onsetCycle);
    EXPECT_EQ(1, acceptedTolerances);
}

// A host that refuses the event leaves the notification pending.
TEST_F(ReportTest, ARefusedEventLeavesTheNotificationPending) {
    setPredictionSinks(&run.exhaustion, &kRefusing);
    bool fired = false;
    for (int i = 0; i < 600 && !fired; ++i) {
        cycle(40.0 + 0.1 * i);
        CycleReport r = copy();
        const ResourceReport& h = r.pResources[0];
        if (h.ExhaustionTime >= 0) {
            fired = true;
            EXPECT_EQ(0, h.ExhaustionAccepted);
            EXPECT_EQ(1, h.Pending);
            EXPECT_FALSE(isnan(h.NotificationLevel));
        }
        freeCycleReportCopy(&r);
    }
    EXPECT_TRUE(fired);
}

// Readers copy while the agent publishes: every copy is one whole pass.
TEST_F(ReportTest, ACopyIsOnePassWhileTheAgentGoesOn) {
    cycle(10);
    std::atomic<bool> done{false};
    std::thread reader([&] {
        int64_t seen = 0;
        while (!done.load()) {
            CycleReport r;
            if (copyCycleReport(&r) != 1) continue;
            EXPECT_GE(r.Cycle, seen);
            seen = r.Cycle;
            ASSERT_EQ(3, r.Count);
            const ResourceReport& h = r.pResources[0];
            // the newest sample of the window is the pass's own
            EXPECT_EQ(r.PassTime, h.ValueTime);
            EXPECT_EQ(h.Value, h.pSamples[2 * (h.SampleCount - 1) + 1]);
            freeCycleReportCopy(&r);
        }
    });
    for (int i = 1; i < 250; ++i) cycle(10 + 0.01 * i);
    done = true;
    reader.join();
    EXPECT_EQ(250, publishedCycleCount());
}

}  // namespace
