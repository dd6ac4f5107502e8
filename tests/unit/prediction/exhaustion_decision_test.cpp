#include <gtest/gtest.h>
#include <math.h>
#include <string.h>

#include <functional>
#include <string>
#include <vector>

#include "base/DEBUGMSG.h"
#include "prediction/predict_exhaustion.h"
#include "support/links.h"
#include "support/scratch.h"

namespace {

// Reads the debug log piece by piece: each call returns what was logged
// since the previous one.
struct LogReader {
    std::string path;
    size_t seen = 0;
    std::string next() {
        std::string all = readFile(path);
        std::string piece = all.substr(seen < all.size() ? seen : all.size());
        seen = all.size();
        return piece;
    }
};

struct DecisionTest : ::testing::Test {
    ScratchDir scratch;
    LogReader log;
    Link link = namedLink(nullptr, "PercentSwapSpaceUsed", "inst");
    void SetUp() override {
        closeLogFile();
        log.path = scratch.log + "/VorelAgent.log";
    }
    void TearDown() override { closeLogFile(); }
};

const float NaN = nanf("");

TEST_F(DecisionTest, ToleranceIsReportedOnlyWhenTheNewestSampleHasJustReachedALimit) {
    struct Case {
        const char* what;
        std::vector<float> y;
        float lower, upper;
        int rc;
        double level;
        const char* message;
    } cases[] = {
        {"newest just above the margin", {50, 60, 99.96f}, -1, 100, 1, 100,
         "Resource PercentSwapSpaceUsed inst is at level 99.959999, equal to or above upper tolerance of "
         "100.000000\n"},
        {"that sample no longer the newest", {60, 99.96f, 99.0f}, -1, 100, 0, 0, ""},
        {"an older sample was at the limit too", {100, 50, 100}, -1, 100, 0, 0, ""},
        // 99.95 as a float is 99.9499969..., below 100 - 0.05 in double precision
        {"a float just below the margin", {10, 99.95f}, -1, 100, 0, 0, ""},
        {"a single sample at the limit", {100}, -1, 100, 1, 100,
         "Resource PercentSwapSpaceUsed inst is at level 100.000000, equal to or above upper tolerance of "
         "100.000000\n"},
        {"lower limit reached", {5, 3, 0}, 0, -1, 1, 0,
         "Resource PercentSwapSpaceUsed inst is at level 0.000000, equal to or below lower tolerance of "
         "0.000000\n"},
        {"lower limit reached before", {0, 5, 0}, 0, 100, 0, 0, ""},
        {"upper reached before, lower now", {100, 50, -1}, 0, 100, 0, 0, ""},
        {"no limits", {200, -5}, -1, -1, 0, 0, ""},
        {"newest not a number", {50, NaN}, 0, 100, 0, 0, ""},
        {"no samples", {}, 0, 100, 0, 0, ""},
    };
    for (const Case& c : cases) {
        double level = -77;
        EXPECT_EQ(c.rc, toleranceCrossing(&link, (int)c.y.size(), c.y.data(), c.lower, c.upper, &level)) << c.what;
        if (c.rc == 1) EXPECT_EQ(c.level, level) << c.what;
        EXPECT_EQ(c.message, log.next()) << c.what;
    }
}

TEST(PredictionGrid, RunsFromTheHorizonStartToItsEndAfterTheOriginInEqualSteps) {
    struct Case {
        float origin, inner, outer;
    } cases[] = {{0, 3600, 172800}, {0, 0, 3600}, {0, 7200, 7200},
                 // a window of 24 hours and a horizon as long: the grid lies after it
                 {86340, 0, 86400}, {17940, 3600, 86400}};
    for (const Case& c : cases) {
        float xp[PREDICTION_POINTS];
        buildPredictionGrid(c.origin, c.inner, c.outer, PREDICTION_POINTS, xp);
        EXPECT_EQ(c.origin + c.inner, xp[0]) << c.origin;
        double step = ((double)c.outer - c.inner) / 199.0;
        for (int j = 0; j < PREDICTION_POINTS; ++j)
            EXPECT_NEAR(c.origin + c.inner + j * step, xp[j], 1e-5 * (c.origin + c.outer + 1)) << j;
    }
}

// A grid of 200 times from 0 to 199000 s and a curve given per point.
struct Curve {
    float xp[PREDICTION_POINTS];
    float yp[PREDICTION_POINTS];
    template <class F>
    explicit Curve(F f) {
        for (int j = 0; j < PREDICTION_POINTS; ++j) {
            xp[j] = 1000.0f * j;
            yp[j] = f(j);
        }
    }
};

TEST(CrossingSearch, FindsTheFirstCrossingAfterTheNewestSampleAndItsLimit) {
    const int U = CROSSING_UPPER, L = CROSSING_LOWER, N = CROSSING_NONE;
    struct Case {
        const char* what;
        Curve curve;
        float newest, value, lower, upper;  // the newest sample's time and value
        int crossing;
        double hours;
    } cases[] = {
        {"rising through the upper limit at point 150", Curve([](int j) { return j < 150 ? 50.0f : 100.5f; }),
         36000, 50, -1, 100, U, (150000.0 - 36000.0) / 3600},
        {"reaching the upper limit exactly (no margin)", Curve([](int j) { return j < 120 ? 99.99f : 100.0f; }),
         0, 99, -1, 100, U, 120000.0 / 3600},
        {"an upper limit already reached", Curve([](int) { return 100.0f; }), 0, 100, -1, 100, U, 1000.0 / 3600},
        {"falling to the lower limit", Curve([](int j) { return 50.0f - j; }), 0, 50, 0, -1, L, 50000.0 / 3600},
        {"falling to the lower limit, an upper one too", Curve([](int j) { return 50.0f - j; }), 0, 50, 0, 100, L,
         50000.0 / 3600},
        {"falling from just above the lower limit", Curve([](int) { return -0.5f; }), 0, 0.01f, 0, -1, L,
         1000.0 / 3600},
        // A resource at or below its lower limit does not fall to it.
        {"flat at the lower limit", Curve([](int) { return 0.0f; }), 0, 0, 0, 100, N, -1.0},
        {"below the lower limit, falling", Curve([](int j) { return -1.0f - j; }), 0, -1, 0, -1, N, -1.0},
        {"at the lower limit, rising to the upper one", Curve([](int j) { return j < 100 ? 0.0f : 100.0f; }), 0, 0,
         0, 100, U, 100000.0 / 3600},
        {"only crossings not later than the newest sample", Curve([](int j) { return j <= 40 ? 100.0f : 50.0f; }),
         40000, 50, -1, 100, N, 0.0},
        {"a crossing at the newest sample, then after it", Curve([](int j) { return j >= 40 ? 100.0f : 50.0f; }),
         40000, 50, -1, 100, U, 1000.0 / 3600},
        {"never reaching a limit", Curve([](int) { return 50.0f; }), 0, 50, 0, 100, N, -1.0},
        {"no limits at all", Curve([](int j) { return 1000.0f * j - 500; }), 0, 50, -1, -1, N, -1.0},
        {"a curve of not-a-numbers", Curve([](int) { return nanf(""); }), 0, 50, 0, 100, N, -1.0},
        {"a newest sample that is not a number", Curve([](int j) { return 50.0f - j; }), 0, NaN, 0, -1, N, -1.0},
        {"both limits: the earlier crossing wins", Curve([](int j) { return j == 30 ? -1.0f : j == 60 ? 101.0f : 50; }),
         0, 50, 0, 100, L, 30000.0 / 3600},
        {"both limits: the upper one first", Curve([](int j) { return j == 30 ? 101.0f : j == 60 ? -1.0f : 50; }),
         0, 50, 0, 100, U, 30000.0 / 3600},
    };
    for (const Case& c : cases) {
        double hours = 123;
        EXPECT_EQ(c.crossing, findLimitCrossing(PREDICTION_POINTS, c.curve.xp, c.curve.yp, c.newest, c.value,
                                                c.lower, c.upper, &hours))
            << c.what;
        EXPECT_NEAR(c.hours, hours, 1e-9) << c.what;
    }
}

// One cycle of the notification state: this cycle's crossing and newest
// sample, and what must follow.
struct Step {
    int crossing;
    float newest;
    int fire, intent, count;
    float level;
    const char* message;
};

// One cycle by the halfway rule, with the figures that rule looks at.
int halfway(Link* link, int crossing, float newest, float lower, float upper) {
    float x = 0.0f;
    NotificationCycle c = {crossing, 10.0, 1, &x, &newest, lower, upper, 86400.0f, 1700000000, EVENT_RULE_HALFWAY};
    return updateNotificationState(link, &c);
}

template <size_t N>
void runSteps(Link* link, LogReader* log, float lower, float upper, const Step (&steps)[N], const char* what) {
    for (size_t i = 0; i < N; ++i) {
        const Step& s = steps[i];
        EXPECT_EQ(s.fire, halfway(link, s.crossing, s.newest, lower, upper)) << what << " step " << i;
        EXPECT_EQ(s.intent, link->IntentToNotify) << what << " step " << i;
        EXPECT_EQ(s.count, link->HysteresisCount) << what << " step " << i;
        EXPECT_EQ(s.level, link->NotificationLevel) << what << " step " << i;
        EXPECT_EQ(s.message, log->next()) << what << " step " << i;
    }
}

TEST_F(DecisionTest, NotificationFiresOnlyOnceTheNewestSampleReachesTheLevelSetAtOnset) {
    const int U = CROSSING_UPPER;
    const Step steps[] = {
        {0, 50, 0, 0, 0, 0, "No exhaustion imminent in the given time limits\n"},
        {U, 60, 0, 1, 5, 80,
         "Onset of exhaustion detected, setting notification level to 80.000000\n"
         "Onset of exhaustion is toward the upper limit of 100.000000\n"},
        {U, 79.9f, 0, 1, 5, 80,
         "Exhaustion notification pending, prediction is TRUE, will fire event at level 80.000000\n"},
        {U, 80, 1, 1, 5, 80,
         "Exhaustion notification pending, prediction is TRUE, will fire event at level 80.000000\n"},
        // after an event the notification stays pending with its level
        {U, 95, 1, 1, 5, 80,
         "Exhaustion notification pending, prediction is TRUE, will fire event at level 80.000000\n"},
        {0, 96, 0, 1, 4, 80,
         "Exhaustion notification pending, prediction if FALSE, decrementing hysteresis count to 4\n"},
        {0, 96, 0, 1, 3, 80,
         "Exhaustion notification pending, prediction if FALSE, decrementing hysteresis count to 3\n"},
        {0, 96, 0, 1, 2, 80,
         "Exhaustion notification pending, prediction if FALSE, decrementing hysteresis count to 2\n"},
        {0, 96, 0, 1, 1, 80,
         "Exhaustion notification pending, prediction if FALSE, decrementing hysteresis count to 1\n"},
        {U, 70, 0, 1, 5, 80,
         "Exhaustion notification pending, prediction is TRUE, will fire event at level 80.000000\n"},
        {0, 70, 0, 1, 4, 80,
         "Exhaustion notification pending, prediction if FALSE, decrementing hysteresis count to 4\n"},
        {0, 70, 0, 1, 3, 80,
         "Exhaustion notification pending, prediction if FALSE, decrementing hysteresis count to 3\n"},
        {0, 70, 0, 1, 2, 80,
         "Exhaustion notification pending, prediction if FALSE, decrementing hysteresis count to 2\n"},
        {0, 70, 0, 1, 1, 80,
         "Exhaustion notification pending, prediction if FALSE, decrementing hysteresis count to 1\n"},
        {0, 70, 0, 0, 0, 80,
         "Exhaustion notification pending, prediction if FALSE, decrementing hysteresis count to 0\n"
         "Clearing intent to notify\n"},
        {0, 70, 0, 0, 0, 80, "No exhaustion imminent in the given time limits\n"},
        // a new onset takes a new level, and never fires itself
        {U, 90, 0, 1, 5, 95,
         "Onset of exhaustion detected, setting notification level to 95.000000\n"
         "Onset of exhaustion is toward the upper limit of 100.000000\n"},
        {U, 94.9f, 0, 1, 5, 95,
         "Exhaustion notification pending, prediction is TRUE, will fire event at level 95.000000\n"},
        {U, 95, 1, 1, 5, 95,
         "Exhaustion notification pending, prediction is TRUE, will fire event at level 95.000000\n"},
    };
    runSteps(&link, &log, -1, 100, steps, "rising");
}

TEST_F(DecisionTest, AFallingResourceFiresOnceItHasFallenHalfwayToTheLowerLimit) {
    const int L = CROSSING_LOWER;
    // The figures of a falling resource whose crossing of 0 is predicted
    // every cycle: the level lies halfway between 60.1 and 0.
    const Step steps[] = {
        {0, 70, 0, 0, 0, 0, "No exhaustion imminent in the given time limits\n"},
        {L, 60.1f, 0, 1, 5, 30.05f,
         "Onset of exhaustion detected, setting notification level to 30.049999\n"
         "Onset of exhaustion is toward the lower limit of 0.000000\n"},
        {L, 38.1f, 0, 1, 5, 30.05f,
         "Exhaustion notification pending, prediction is TRUE, will fire event at level 30.049999\n"},
        {L, 30.06f, 0, 1, 5, 30.05f,
         "Exhaustion notification pending, prediction is TRUE, will fire event at level 30.049999\n"},
        // the firing cycle: at the level, and again below it
        {L, 30.05f, 1, 1, 5, 30.05f,
         "Exhaustion notification pending, prediction is TRUE, will fire event at level 30.049999\n"},
        {L, 12, 1, 1, 5, 30.05f,
         "Exhaustion notification pending, prediction is TRUE, will fire event at level 30.049999\n"},
        // rising again above the level while still predicted: no event
        {L, 31, 0, 1, 5, 30.05f,
         "Exhaustion notification pending, prediction is TRUE, will fire event at level 30.049999\n"},
        {0, 31, 0, 1, 4, 30.05f,
         "Exhaustion notification pending, prediction if FALSE, decrementing hysteresis count to 4\n"},
        {0, 31, 0, 1, 3, 30.05f,
         "Exhaustion notification pending, prediction if FALSE, decrementing hysteresis count to 3\n"},
        {0, 31, 0, 1, 2, 30.05f,
         "Exhaustion notification pending, prediction if FALSE, decrementing hysteresis count to 2\n"},
        {0, 31, 0, 1, 1, 30.05f,
         "Exhaustion notification pending, prediction if FALSE, decrementing hysteresis count to 1\n"},
        {0, 31, 0, 0, 0, 30.05f,
         "Exhaustion notification pending, prediction if FALSE, decrementing hysteresis count to 0\n"
         "Clearing intent to notify\n"},
        // a new onset lower down takes a new level
        {L, 20, 0, 1, 5, 10,
         "Onset of exhaustion detected, setting notification level to 10.000000\n"
         "Onset of exhaustion is toward the lower limit of 0.000000\n"},
        {L, 10, 1, 1, 5, 10,
         "Exhaustion notification pending, prediction is TRUE, will fire event at level 10.000000\n"},
    };
    // the same with the lower limit alone and with both limits
    runSteps(&link, &log, 0, -1, steps, "lower only");
    Link both{};
    strcpy(both.NameIs, link.NameIs);
    runSteps(&both, &log, 0, 100, steps, "both limits");
}

TEST_F(DecisionTest, TheLevelLiesHalfwayToTheLowerLimitWhereverThatIs) {
    struct Case {
        float newest, lower, level;
        float above, at;  // a newest sample above the level (no event), one at it (event)
    } cases[] = {
        {60, 20, 40, 40.01f, 40},
        {-10, -30, -20, -19.9f, -20},
        {0.02f, 0, 0.01f, 0.015f, 0.01f},
    };
    for (const Case& c : cases) {
        Link l{};
        EXPECT_EQ(0, halfway(&l, CROSSING_LOWER, c.newest, c.lower, -1)) << c.newest;
        EXPECT_EQ(c.level, l.NotificationLevel) << c.newest;
        EXPECT_EQ(0, halfway(&l, CROSSING_LOWER, c.above, c.lower, -1)) << c.newest;
        EXPECT_EQ(1, halfway(&l, CROSSING_LOWER, c.at, c.lower, -1)) << c.newest;
    }
}

TEST_F(DecisionTest, AnOnsetAtOrAboveTheLimitFiresOnTheNextTrueCycle) {
    // The level lies halfway to 100 also beyond it; newest >= level decides.
    const int U = CROSSING_UPPER;
    EXPECT_EQ(0, halfway(&link, U, 100, -1, 100));
    EXPECT_EQ(100.0f, link.NotificationLevel);
    EXPECT_EQ(1, halfway(&link, U, 100, -1, 100));
    Link low{};
    EXPECT_EQ(0, halfway(&low, U, 120, -1, 100));
    EXPECT_EQ(110.0f, low.NotificationLevel);
    EXPECT_EQ(0, halfway(&low, U, 109, -1, 100));
    EXPECT_EQ(1, halfway(&low, U, 110, -1, 100));
}

// With both limits the crossing of a cycle may be of the other limit than
// the onset's: the level was set toward the onset's limit, and the event
// fires when the newest sample has reached it from that side.
TEST_F(DecisionTest, APendingNotificationFiresAgainstTheSideThatSetItsLevel) {
    const int U = CROSSING_UPPER, L = CROSSING_LOWER;
    struct Case {
        const char* what;
        int onsetCrossing;
        float onsetNewest, level;
        int side;
        int crossing;  // of the later cycle
        float newest;
        int fire;
    } cases[] = {
        {"toward the lower limit, a later upper crossing, below the level", L, 60, 30, L, U, 25, 1},
        {"toward the lower limit, a later upper crossing, above the level", L, 60, 30, L, U, 35, 0},
        {"toward the upper limit, a later lower crossing, above the level", U, 60, 80, U, L, 85, 1},
        {"toward the upper limit, a later lower crossing, below the level", U, 60, 80, U, L, 20, 0},
    };
    for (const Case& c : cases) {
        Link l{};
        EXPECT_EQ(0, halfway(&l, c.onsetCrossing, c.onsetNewest, 0, 100)) << c.what;
        EXPECT_EQ(c.level, l.NotificationLevel) << c.what;
        EXPECT_EQ(c.side, l.NotificationSide) << c.what;
        EXPECT_EQ(c.fire, halfway(&l, c.crossing, c.newest, 0, 100)) << c.what;
        EXPECT_EQ(c.side, l.NotificationSide) << c.what;
        // Cleared, the notification is for no limit; the next onset sets one anew.
        for (int i = 0; i < 5; ++i) halfway(&l, CROSSING_NONE, c.newest, 0, 100);
        EXPECT_EQ(0, l.IntentToNotify) << c.what;
        EXPECT_EQ(CROSSING_NONE, l.NotificationSide) << c.what;
        EXPECT_EQ(0, halfway(&l, c.crossing, c.newest, 0, 100)) << c.what;
        EXPECT_EQ(c.crossing, l.NotificationSide) << c.what;
    }
}

TEST(MedianEndingAt, TakesTheMiddleOfTheNumbersEndingAtATime) {
    struct Case {
        std::vector<float> y;  // a sample a minute from time 0
        double t;
        int count;
        float median;  // NaN: none
    } cases[] = {
        {{1, 2, 3, 50, 99, 51, 52}, 1e9, 5, 51},  // a spike at the newest but one
        {{10, 20, 30, 40, 99}, 240, 5, 30},       // a spike at the newest
        {{10, 20, 30, 40, 99}, 239, 3, 30},       // ending before the newest
        {{10, 20, 30, 40, 99}, 0, 5, 10},         // the oldest alone
        {{10, 20, 30, 40, 99}, -1, 5, NaN},       // before the oldest
        {{7, 1, 3}, 1e9, 5, 3},                   // fewer than asked
        {{1, 2, 3, 4}, 1e9, 4, 2.5f},
        {{5, NaN, 1, NaN, 3}, 1e9, 5, 3},
        {{NaN, NaN}, 1e9, 5, NaN},
        {{}, 1e9, 5, NaN},
    };
    for (const Case& c : cases) {
        std::vector<float> x;
        for (size_t i = 0; i < c.y.size(); ++i) x.push_back(60.0f * i);
        float m = medianEndingAt((int)c.y.size(), x.data(), c.y.data(), c.t, c.count);
        if (c.median != c.median)
            EXPECT_TRUE(m != m) << m;
        else
            EXPECT_EQ(c.median, m) << c.y.size() << " " << c.t;
    }
}

TEST(MedianBetween, TakesTheMiddleOfTheNumbersInATimeRange) {
    struct Case {
        const char* what;
        std::vector<float> y;  // a sample a minute from time 0
        double t0, t1;
        float median;  // NaN: none
    } cases[] = {
        {"after t0, up to and with t1", {10, 20, 30, 40, 99}, 60, 180, 35},
        {"a spike in the range", {10, 20, 99, 40, 50}, 0, 240, 45},
        {"a range beyond the samples", {10, 20, 30}, 100, 1e9, 30},
        {"a range before the oldest", {10, 20, 30}, -100, -1, NaN},
        {"no sample inside", {10, 20, 30}, 0, 59, NaN},
        {"not a number is passed over", {5, NaN, 1, NaN, 3}, -1, 1e9, 3},
        {"numbers only that are not", {NaN, NaN}, -1, 1e9, NaN},
        {"no samples", {}, -1, 1e9, NaN},
    };
    for (const Case& c : cases) {
        std::vector<float> x;
        for (size_t i = 0; i < c.y.size(); ++i) x.push_back(60.0f * i);
        float m = medianBetween((int)c.y.size(), x.data(), c.y.data(), c.t0, c.t1);
        if (c.median != c.median)
            EXPECT_TRUE(m != m) << c.what << ": " << m;
        else
            EXPECT_EQ(c.median, m) << c.what;
    }
    // 2000 samples in the range: every 4th, from the newest (1999, 1995,
    // ..., 3), within the bound of 512.
    std::vector<float> x, y;
    for (int i = 0; i < 2000; ++i) {
        x.push_back((float)i);
        y.push_back((float)i);
    }
    EXPECT_EQ(1001.0f, medianBetween(2000, x.data(), y.data(), -1, 1e9));
}

// The samples of the sustained rule's cycles: the 300 samples a minute (or
// `spacing` seconds) apart that end at time t, of a function of the time.
struct SampleWindow {
    std::vector<float> x, y;
    SampleWindow(int t, const std::function<double(double)>& value, double spacing = 60.0) {
        for (int k = 0; k < 300; ++k) {
            x.push_back((float)(spacing * k));
            y.push_back((float)value(t - spacing * (299 - k)));
        }
    }
};

// One cycle of the sustained rule, 24-hour horizon, upper limit 100.
int sustained(Link* link, int t, double tte, const std::function<double(double)>& value, int crossing = -1) {
    SampleWindow w(t, value);
    if (crossing < 0) crossing = tte > 0 ? CROSSING_UPPER : CROSSING_NONE;
    NotificationCycle c = {crossing, tte / 3600.0, 300, w.x.data(), w.y.data(), -1, 100, 86400.0f, t,
                           EVENT_RULE_SUSTAINED};
    return updateNotificationState(link, &c);
}

// The sustained rule over a run of cycles a fixed interval apart from t = 0:
// each cycle's crossing time (seconds from now; not positive: no crossing)
// and the samples. A steady leak rises by 4 an hour, from 70 at t = 0, and
// its crossing, 7.5 hours ahead then, comes nearer by a second a second.
// With a 24-hour horizon the hold takes half an hour, the level is 64.5.
struct SustainedCase {
    const char* what;
    int interval;
    std::function<double(int t)> tte;
    std::function<double(double t)> value;
    int firstEvent;  // -1: none within two hours
};

double steady(int t) { return 27000.0 - t; }
double leak(double t) { return 70.0 + t / 900.0; }

TEST_F(DecisionTest, TheSustainedRuleFiresOnceTheCrossingHasHeldAndTheSamplesBearItOut) {
    const SustainedCase cases[] = {
        {"a steady leak, a cycle a minute: half an hour after the onset", 60, steady, leak, 1800},
        {"a cycle every 400 s: the first after the half hour", 400, steady, leak, 2000},
        {"a cycle every 1000 s: five cycles are needed", 1000, steady, leak, 4000},
        // The median of five a minute apart lags two minutes behind: it
        // reaches 64.5 at 4170 s.
        {"the filtered sample below the level holds it off", 60, steady, [](double t) { return leak(t) - 10; }, 4200},
        {"one spike above the level does not bring it on", 60, steady,
         [](double t) { return t == 3000 ? 99.0 : leak(t) - 10; }, 4200},
        {"a spike as the newest sample waits for the next cycle", 60, steady,
         [](double t) { return t == 1800 ? 99.0 : leak(t); }, 1860},
        {"a crossing that jumps 30 % later starts the hold afresh", 60,
         [](int t) { return t < 900 ? steady(t) : steady(t) + 0.3 * 27000; }, leak, 2700},
        {"a crossing that jumps 15 % later still holds", 60,
         [](int t) { return t < 900 ? steady(t) : steady(t) + 0.15 * 27000; }, leak, 1800},
        {"a crossing that jumps 30 % earlier starts the hold afresh", 60,
         [](int t) { return t < 900 ? steady(t) : steady(t) - 0.3 * 27000; }, leak, 2700},
        {"a crossing that comes nearer by less than a fifth holds", 60, [](int t) { return 27000.0 - 3.0 * t; },
         leak, 1800},
        {"a trend levelling off never holds", 60, [](int t) { return 14400.0 + 2.0 * t; }, leak, -1},
        // A pending notification survives an hour (60 cycles) without a
        // crossing; the hold goes on over the gap.
        {"59 cycles without a crossing do not end the hold", 60,
         [](int t) { return t >= 600 && t <= 600 + 58 * 60 ? -1.0 : steady(t); }, leak, 600 + 59 * 60},
        {"60 do: the notification clears, and a new onset holds anew", 60,
         [](int t) { return t >= 600 && t <= 600 + 59 * 60 ? -1.0 : steady(t); }, leak, 600 + 60 * 60 + 1800},
        // The median of the hold's second half must lie above that of its
        // first half by half of what the prediction adds in a quarter hour.
        {"samples that stay level (a step) never", 60, steady, [](double) { return 75.0; }, -1},
        {"a bulk write, then level samples over the whole hold: never", 60,
         [](int t) { return t < 1200 ? -1.0 : steady(t); }, [](double t) { return t < 1200 ? 72.0 + t / 100.0 : 84.0; },
         -1},
        {"samples rising at 60 % of the predicted rate", 60, steady, [](double t) { return 70.0 + 0.6 * t / 900.0; },
         1800},
        {"samples rising at 40 % of it: never", 60, steady, [](double t) { return 70.0 + 0.4 * t / 900.0; }, -1},
    };
    for (const SustainedCase& c : cases) {
        Link l{};
        int first = -1;
        for (int t = 0; t <= 2 * 3600 && first < 0; t += c.interval)
            if (sustained(&l, t, c.tte(t), c.value)) first = t;
        EXPECT_EQ(c.firstEvent, first) << c.what;
    }
    log.next();
}

// What the sustained rule logs and keeps: the level it waits for is the
// filtered sample's, 64.5 % of the way along the scale to the limit; it
// fires again on every cycle that holds, and a crossing of the other limit
// starts the hold afresh.
TEST_F(DecisionTest, TheSustainedRuleLogsItsHoldAndFiresAgainWhileItHolds) {
    // Falling from 40 to 0 in half an hour, a sample a second; the crossing
    // is predicted where it lies.
    auto falling = [](double t) { return 40.0 - t / 45.0; };
    auto cycle = [&](int crossing, int t, double value = -1) {
        SampleWindow w(t, value < 0 ? std::function<double(double)>(falling) : [value](double) { return value; }, 1.0);
        NotificationCycle c = {crossing, (1800.0 - t) / 3600.0, 300, w.x.data(), w.y.data(), 0, 100, 3600.0f, t,
                               EVENT_RULE_SUSTAINED};
        return updateNotificationState(&link, &c);
    };
    const int L = CROSSING_LOWER;
    EXPECT_EQ(0, cycle(L, 0));
    EXPECT_EQ("Onset of exhaustion detected, setting notification level to 35.500000\n"
              "Onset of exhaustion is toward the lower limit of 0.000000\n",
              log.next());
    EXPECT_EQ(CROSSING_LOWER, link.NotificationSide);
    // A one-hour horizon: the crossing must hold for 75 s and five cycles,
    // and the filtered sample must have fallen to 35.5 (at 204.5 s).
    for (int t = 30; t <= 180; t += 30) EXPECT_EQ(0, cycle(L, t)) << t;
    const std::string held =
        "Exhaustion notification pending, prediction is TRUE, held for 7 cycles over 180 seconds; will fire event "
        "after 5 cycles over 75 seconds with the filtered sample (";
    const std::string borne = ") at level 35.500000 and the samples bearing the prediction out (they do)\n";
    std::string logged = log.next();
    size_t at = logged.rfind(held);
    ASSERT_NE(std::string::npos, at) << logged;
    char filtered[32];
    snprintf(filtered, sizeof filtered, "%f", (double)(float)falling(178));  // the median of the newest five
    EXPECT_EQ(filtered + borne, logged.substr(at + held.size()));
    EXPECT_EQ(1, cycle(L, 210));
    EXPECT_EQ(1, cycle(L, 240));
    // Level samples bear no fall out.
    EXPECT_EQ(0, cycle(L, 270, 30.0));
    EXPECT_NE(std::string::npos, log.next().find("bearing the prediction out (not yet)\n"));
    // A crossing of the upper limit is no crossing of the onset's: afresh.
    EXPECT_EQ(0, cycle(CROSSING_UPPER, 300));
    EXPECT_NE(std::string::npos, log.next().find("for the other limit: holding afresh from 300\n"));
    EXPECT_EQ(0, cycle(L, 330));
    EXPECT_EQ(300, link.HoldSince);
    EXPECT_EQ(2, link.HoldCycles);
    // The crossing jumps from 1500 s ahead to 1000 s: earlier by a third of
    // the time to it when the hold began.
    NotificationCycle c = {L, 640.0 / 3600.0, 1, nullptr, nullptr, 0, 100, 3600.0f, 360, EVENT_RULE_SUSTAINED};
    SampleWindow w(360, falling, 1.0);
    c.x = w.x.data();
    c.y = w.y.data();
    c.n = 300;
    EXPECT_EQ(0, updateNotificationState(&link, &c));
    EXPECT_NE(std::string::npos, log.next().find("the crossing moved earlier: holding afresh from 360\n"));
}

// The spike that would have raised the event is logged as such.
TEST_F(DecisionTest, TheSustainedRuleRaisesNoEventOnALoneSpike) {
    Link l = namedLink(nullptr, "PercentSwapSpaceUsed", "inst");
    for (int t = 0; t < 1800; t += 60) EXPECT_EQ(0, sustained(&l, t, steady(t), leak)) << t;
    log.next();
    EXPECT_EQ(0, sustained(&l, 1800, steady(1800), [](double t) { return t == 1800 ? 99.0 : leak(t); }));
    EXPECT_NE(std::string::npos,
              log.next().find("The newest sample (99.000000) stands out from the 4 before it: no event on this "
                              "cycle\n"));
    EXPECT_EQ(1, sustained(&l, 1860, steady(1860), [](double t) { return t == 1800 ? 99.0 : leak(t); }));
}

// Onsets are the same by either rule. A pending notification clears after
// five cycles in a row without a crossing by the halfway rule; by the
// sustained rule after as many cycles of the window's interval as fill a
// 24th of the horizon, and no fewer than five.
TEST_F(DecisionTest, APendingNotificationClearsAfterFiveCyclesOrAHorizonsTwentyFourth) {
    struct Case {
        int rule;
        float outer;     // the horizon's end, seconds
        double spacing;  // of the window's samples, seconds
        int survives;    // cycles without a crossing after which it is still pending
    } cases[] = {
        {EVENT_RULE_HALFWAY, 86400.0f, 60.0, 4},
        {EVENT_RULE_HALFWAY, 86400.0f, 1.0, 4},
        {EVENT_RULE_SUSTAINED, 86400.0f, 60.0, 59},  // an hour of minutes
        {EVENT_RULE_SUSTAINED, 3600.0f, 1.0, 149},   // 150 s of seconds
        {EVENT_RULE_SUSTAINED, 7200.0f, 60.0, 4},    // 300 s of minutes: five cycles
        {EVENT_RULE_SUSTAINED, 3600.0f, 60.0, 4},    // 150 s of minutes: still five
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.rule) + " " + std::to_string(c.outer) + " " + std::to_string(c.spacing));
        SampleWindow w(0, leak, c.spacing);
        auto cycle = [&](Link* l, int crossing) {
            NotificationCycle nc = {crossing, 10.0, 300, w.x.data(), w.y.data(), -1, 100, c.outer, 0, c.rule};
            return updateNotificationState(l, &nc);
        };
        Link l{};
        cycle(&l, CROSSING_UPPER);
        ASSERT_EQ(1, l.IntentToNotify);
        for (int k = 0; k < c.survives; ++k) cycle(&l, CROSSING_NONE);
        EXPECT_EQ(1, l.IntentToNotify);
        // A cycle with a crossing restores the whole count.
        cycle(&l, CROSSING_UPPER);
        for (int k = 0; k < c.survives; ++k) cycle(&l, CROSSING_NONE);
        EXPECT_EQ(1, l.IntentToNotify);
        EXPECT_EQ(CROSSING_UPPER, l.NotificationSide);
        cycle(&l, CROSSING_NONE);
        EXPECT_EQ(0, l.IntentToNotify);
        EXPECT_EQ(CROSSING_NONE, l.NotificationSide);
    }
    log.next();
}

}  // namespace
