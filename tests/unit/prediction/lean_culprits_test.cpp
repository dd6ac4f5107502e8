// The culprit reports of the prediction pass in both profiles, on the
// fixture /proc: spec diagnoses every resource before its decision; lean
// makes a report only on the cycles of a pending notification, from one
// scan of the cycle, and gives every event the culprit text that spec gives
// it.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "base/DEBUGMSG.h"
#include "base/procfs.h"
#include "diagnosis/diagnose.h"
#include "prediction/predict_exhaustion.h"
#include "prediction/predictor.h"
#include "resources/windows.h"
#include "support/links.h"
#include "support/scratch.h"

namespace {

const int32_t kCycle = 1797670001;
const char* const kCycleLine = "Cycle 1797670001 (2026-12-19 08:46:41 UTC)\n";
const int kLinks = 4;
// The three resources with a culprit report, then a disk, in RID order.
const char* const kNames[kLinks] = {"PercentProcessesUsed", "PercentSwapSpaceUsed", "PercentFileDescriptorsUsed",
                                    "PercentFreeSpaceUsed"};
const int kProcs = 0, kSwap = 1, kFds = 2, kDisk = 3;

// A window of 300 samples a minute apart, the newest at kCycle: rising from
// 40 to 69.9, which reaches 100 about five hours on (a crossing inside the
// 48-hour horizon), or falling slowly from 30, which never does.
enum Series { FLAT, RISING };

// What a Link brings into the pass: its notification state and its window.
struct State {
    int32_t intent;
    float level;
    int32_t hysteresis;
    Series series;
};
const State kQuiet = {0, 0.0f, 0, FLAT};
const State kOnset = {0, 0.0f, 0, RISING};
const State kPendingHeld = {1, 99.0f, 5, RISING};     // pending, below its level: no event
const State kPendingNoCrossing = {1, 99.0f, 5, FLAT};  // pending, its hysteresis runs down
const State kPendingFiring = {1, 50.0f, 5, RISING};   // pending, at its level: the event
const State kPendingClearing = {1, 99.0f, 1, FLAT};   // the last cycle of its hysteresis

const char* const kNoReport = "<no report>";

// One profile's pass over the chain, with a data home of its own.
struct ProfileRun {
    std::string home;
    Clasp clasp;
    Link links[kLinks];
    SampleRing rings[kLinks];
    PredictionRun run{};

    ProfileRun(const std::string& dir, int32_t profile, const State (&states)[kLinks]) : home(dir) {
        mkdir(home.c_str(), 0755);
        clasp = claspWithHome(&home[0]);
        clasp.MinForecastHours = 0;
        clasp.MaxForecastHours = 48;
        clasp.Settings.Profile = profile;
        for (int i = 0; i < kLinks; ++i) {
            bool disk = i == kDisk;
            links[i] = makeLink(disk ? 2 : 1, {disk ? "LogicalDisk" : kNames[i], disk ? "/dev/vda /" : "_Total",
                                               disk ? "PercentFreeSpaceUsed" : "", "-2", kNames[i]},
                                i + 1, &clasp);
            links[i].AnalyticalMethod = 1;
            links[i].IntentToNotify = states[i].intent;
            links[i].NotificationLevel = states[i].level;
            links[i].HysteresisCount = states[i].hysteresis;
            links[i].NotificationSide = states[i].intent ? CROSSING_UPPER : CROSSING_NONE;
            fill(i, states[i].series, kCycle);
        }
        hangInOrder(&clasp, links, kLinks);
    }
    ~ProfileRun() { releasePredictionRun(&run); }
    ProfileRun(const ProfileRun&) = delete;
    ProfileRun& operator=(const ProfileRun&) = delete;

    void fill(int i, Series series, int32_t newest) {
        rings[i].attach(&links[i], 300);
        double value = 0;
        for (int k = 0; k < 300; ++k) {
            value = series == RISING ? 40.0 + 0.1 * k : 30.0 - 0.001 * k;
            pushSample(&links[i], value, newest - 60.0 * (299 - k));
        }
        setLinkSample(&links[i], value);
        links[i].SampleRead = 1;
    }
    int pass(int32_t cycle = kCycle) { return predictor(&run, &clasp, cycle); }
    const ResourceReport& decided(int i) { return run.report.reports[run.report.building].pResources[i]; }
    bool fired(int i) { return decided(i).ExhaustionTime == kCycle; }
    std::string culprits(int i) { return decided(i).ExhaustionCulprits; }
    std::string report(int i) {
        std::string path = home + kNames[i] + ".cul";
        return fileExists(path) ? readFile(path) : kNoReport;
    }
    const DiagnoseCounts& counts() { return run.pDiagnosis->counts; }
};

struct LeanCulpritsTest : ::testing::Test {
    ScratchDir scratch;
    int runs = 0;
    void SetUp() override {
        closeLogFile();
        setProcRootForTesting(VATIX_FIXTURES "/diagnosis/proc");
    }
    void TearDown() override {
        setProcRootForTesting(nullptr);
        closeLogFile();
    }
    std::string nextHome(const char* profile) { return scratch.data + profile + std::to_string(++runs) + "/"; }
};

// Each kind of cycle of the descriptor resource, the others quiet: lean
// makes its report (from one scan, which reads no status file) on the onset,
// on a cycle while the notification is pending and on its event, and on no
// other; the event's culprit text, which also holds the items of the two
// resources before it, is the one spec gives, and the report is spec's with
// the line of its cycle.
TEST_F(LeanCulpritsTest, LeanMakesAReportOnTheCyclesOfAPendingNotificationOnly) {
    struct Case {
        const char* what;
        State fds;
        bool report, event;
    } cases[] = {
        {"quiet", kQuiet, false, false},
        {"onset", kOnset, true, false},
        {"pending", kPendingHeld, true, false},
        {"pending, no crossing this cycle", kPendingNoCrossing, true, false},
        {"event", kPendingFiring, true, true},
        {"the notification clears", kPendingClearing, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const State states[kLinks] = {kQuiet, kQuiet, c.fds, kQuiet};
        ProfileRun spec(nextHome("spec"), PROFILE_SPEC, states);
        ProfileRun lean(nextHome("lean"), PROFILE_LEAN, states);
        ASSERT_EQ(1, spec.pass());
        ASSERT_EQ(1, lean.pass());

        EXPECT_EQ(c.event, lean.fired(kFds));
        EXPECT_EQ(c.event, spec.fired(kFds));
        EXPECT_EQ(spec.culprits(kFds), lean.culprits(kFds));
        if (c.event) EXPECT_NE(std::string::npos, lean.culprits(kFds).find(" big(500)8")) << lean.culprits(kFds);
        // pending after the cycle exactly when it has a report
        EXPECT_EQ(c.report, lean.links[kFds].IntentToNotify == 1);

        EXPECT_EQ(3, spec.counts().scans);
        EXPECT_EQ(c.report ? 1 : 0, lean.counts().scans);
        // the descriptor report reads no status file; an event's text needs
        // the reports of the resources before it too
        EXPECT_EQ(c.event ? 5 : 0, lean.counts().statusFiles);
        EXPECT_EQ(c.report ? 5 : 0, lean.counts().descriptorDirectories);
        ASSERT_NE(kNoReport, spec.report(kFds));
        EXPECT_EQ(c.report ? spec.report(kFds) + kCycleLine : kNoReport, lean.report(kFds));
        for (int i : {kProcs, kSwap, kDisk}) EXPECT_EQ(kNoReport, lean.report(i)) << kNames[i];
    }
}

// Several resources in one cycle: one scan serves every report of the lean
// pass, and each event, of a resource with a report or without, carries the
// culprit text that spec's pass gives it.
TEST_F(LeanCulpritsTest, OneScanServesEveryReportAndEventsCarrySpecsCulpritText) {
    struct Case {
        const char* what;
        State states[kLinks];
        bool reports[kLinks];
    } cases[] = {
        {"the memory resource and the disk fire", {kQuiet, kPendingFiring, kQuiet, kPendingFiring},
         {false, true, false, false}},
        {"three pending", {kPendingHeld, kOnset, kPendingNoCrossing, kQuiet}, {true, true, true, false}},
        {"all fire", {kPendingFiring, kPendingFiring, kPendingFiring, kPendingFiring}, {true, true, true, false}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ProfileRun spec(nextHome("spec"), PROFILE_SPEC, c.states);
        ProfileRun lean(nextHome("lean"), PROFILE_LEAN, c.states);
        ASSERT_EQ(1, spec.pass());
        ASSERT_EQ(1, lean.pass());
        EXPECT_EQ(1, lean.counts().scans);
        EXPECT_EQ(3, spec.counts().scans);
        for (int i = 0; i < kLinks; ++i) {
            SCOPED_TRACE(kNames[i]);
            bool firing = c.states[i].intent == 1 && c.states[i].level == kPendingFiring.level;
            EXPECT_EQ(firing, lean.fired(i));
            EXPECT_EQ(firing, spec.fired(i));
            EXPECT_EQ(spec.culprits(i), lean.culprits(i));
            if (firing) EXPECT_NE("", lean.culprits(i));
            EXPECT_EQ(c.reports[i] ? spec.report(i) + kCycleLine : kNoReport, lean.report(i));
        }
    }
    // The disk's text holds the items of all three reports, in chain order.
    const State states[kLinks] = {kQuiet, kQuiet, kQuiet, kPendingFiring};
    ProfileRun lean(nextHome("lean"), PROFILE_LEAN, states);
    ASSERT_EQ(1, lean.pass());
    std::string text = lean.culprits(kDisk);
    size_t children = text.find(" systemd(1)2"), memory = text.find(" big(500)2048"), fds = text.find(" big(500)8");
    EXPECT_NE(std::string::npos, children) << text;
    EXPECT_LT(children, memory) << text;
    EXPECT_LT(memory, fds) << text;
    EXPECT_NE(std::string::npos, fds) << text;
    for (int i = 0; i < kLinks; ++i) EXPECT_EQ(kNoReport, lean.report(i)) << kNames[i];
}

// A lean report stays as it was made until the next cycle that needs one:
// a quiet cycle neither scans nor rewrites it, and the next report is
// written with its own cycle.
TEST_F(LeanCulpritsTest, AQuietCycleLeavesTheLatestReportAsItWas) {
    const State states[kLinks] = {kQuiet, kQuiet, kOnset, kQuiet};
    ProfileRun lean(nextHome("lean"), PROFILE_LEAN, states);
    ASSERT_EQ(1, lean.pass());
    std::string made = lean.report(kFds);
    ASSERT_NE(std::string::npos, made.find(kCycleLine)) << made;

    clearNotificationState(&lean.links[kFds]);
    lean.fill(kFds, FLAT, kCycle + 60);
    ASSERT_EQ(1, lean.pass(kCycle + 60));
    EXPECT_EQ(0, lean.links[kFds].IntentToNotify);
    EXPECT_EQ(1, lean.counts().scans);
    EXPECT_EQ(made, lean.report(kFds));

    lean.fill(kFds, RISING, kCycle + 120);
    ASSERT_EQ(1, lean.pass(kCycle + 120));
    EXPECT_EQ(2, lean.counts().scans);
    std::string again = lean.report(kFds);
    EXPECT_NE(std::string::npos, again.find("Cycle 1797670121 (2026-12-19 08:48:41 UTC)\n")) << again;
}

}  // namespace
