#include <gtest/gtest.h>
#include <math.h>
#include <stdlib.h>
#include <string.h>

#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "base/DEBUGMSG.h"
#include "bridge/events.h"
#include "prediction/predict_exhaustion.h"
#include "support/links.h"
#include "support/scratch.h"

// The whole decision of one resource and cycle, with the real model
// selection. There is no host here: every event the decision raises is
// visible in the debug log as the bridge's "no events object" line.
namespace {

struct Window {
    std::vector<float> x, y;
    // n samples a minute apart rising linearly from `from` to `to`.
    static Window line(int n, float from, float to) {
        Window w;
        for (int i = 0; i < n; ++i) {
            w.x.push_back(60.0f * i);
            w.y.push_back(from + (to - from) * i / (n - 1));
        }
        return w;
    }
};

struct PredictTest : ::testing::Test {
    ScratchDir scratch;
    std::string home = scratch.data;
    Clasp clasp = claspWithHome(&home[0]);
    Link link = namedLink(&clasp, "PercentSwapSpaceUsed", "inst");
    ModelParams params{5, 5, 10, 50, 0.95f, nullptr};
    char method[8] = "penalty";
    size_t seen = 0;
    ExhaustionRun run{};
    const int& shownUpper = run.events.shownUpper;
    void setInitialEventStates() { ::setInitialEventStates(&run.events); }
    void SetUp() override {
        closeLogFile();
        params.method = method;
        setInitialEventStates();
    }
    void TearDown() override {
        closeLogFile();
        setInitialEventStates();
    }
    int predict(const Window& w, float lower, float upper, const char* culprit = " a(1)2") {
        return predictOver(w, lower, upper, 0.0f, 172800.0f, culprit);
    }
    int predictOver(const Window& w, float lower, float upper, float inner, float outer,
                    const char* culprit = " a(1)2") {
        return predict_exhaustion(&run, &link, (int)w.x.size(), w.x.data(), w.y.data(), lower, upper, inner, outer, &params,
                                  culprit, 1700000000);
    }
    // What was logged since the last call.
    std::string logged() {
        std::string all = readFile(scratch.log + "/VorelAgent.log");
        std::string piece = all.substr(seen < all.size() ? seen : all.size());
        seen = all.size();
        return piece;
    }
    std::string ini() { return readFile(home + "PercentSwapSpaceUsedinstBM.ini"); }
};

size_t lineCount(const std::string& text) {
    size_t n = 0;
    for (char c : text) n += c == '\n';
    return n;
}

TEST_F(PredictTest, OnsetThenAnEventOnceTheLevelIsReached) {
    // 300 samples from 40 to 70: the line reaches 100 about 5 hours later.
    EXPECT_EQ(0, predict(Window::line(300, 40, 70), -1, 100));
    std::string log = logged();
    EXPECT_NE(std::string::npos, log.find("Selected model:"));
    EXPECT_NE(std::string::npos, log.find("Onset of exhaustion detected, setting notification level to 85.000000\n"));
    EXPECT_EQ(std::string::npos, log.find("start sendEvent"));
    EXPECT_EQ(1, link.IntentToNotify);
    std::string first = ini();
    EXPECT_EQ(0u, first.find("limit(x) = 1.000000e+02\n set label '@ 1700000000, "));
    EXPECT_NE(std::string::npos, first.find(" hours to exhaustion, "));
    EXPECT_NE(std::string::npos, first.find(", notif level=85.00' at graph .1,.5\n"));
    EXPECT_EQ(300u, lineCount(readFile(home + "PercentSwapSpaceUsedinstBMSMP.gnp")));
    std::string prd = readFile(home + "PercentSwapSpaceUsedinstBMPRD.gnp");
    EXPECT_EQ(200u, lineCount(prd));
    std::istringstream points(prd);
    double t, v, lastT = -1;
    while (points >> t >> v) {
        EXPECT_LE(v, 100.0);
        EXPECT_GE(v, 0.0);
        EXPECT_GT(t, lastT);
        lastT = t;
    }

    // Still rising, newest 84.9: pending, no event.
    EXPECT_EQ(0, predict(Window::line(300, 55, 84.9f), -1, 100));
    log = logged();
    EXPECT_NE(std::string::npos,
              log.find("Exhaustion notification pending, prediction is TRUE, will fire event at level 85.000000\n"));
    EXPECT_EQ(std::string::npos, log.find("start sendEvent"));

    // Newest 90: the event, with the time to exhaustion and the culprits.
    EXPECT_EQ(1, predict(Window::line(300, 60, 90), -1, 100, " leaker(42)900"));
    log = logged();
    size_t at = log.find(" seconds (");
    ASSERT_NE(std::string::npos, at) << log;
    double seconds = 0, hours = 0;
    ASSERT_EQ(2, sscanf(log.c_str() + log.rfind("In ", at), "In %lf seconds (%lf hours) from NOW,\n", &seconds, &hours))
        << log;
    EXPECT_NEAR(hours * 3600.0, seconds, 0.005 * 3600);  // both printed with two decimals
    // 90 rising by 30 over 299 minutes reaches 100 about 1.66 hours after the newest sample; the grid
    // step (48 h / 199) decides the rest
    EXPECT_GT(hours, 1.66);
    EXPECT_LT(hours, 1.66 + 48.0 / 199 + 0.01);
    EXPECT_NE(std::string::npos, log.find(" from NOW,\nexhaustion imminent\n")) << log;
    EXPECT_NE(std::string::npos, log.find("start sendEvent 0 day(s) 1 hr(s) ")) << log;
    EXPECT_NE(std::string::npos, log.find(" PercentSwapSpaceUsed inst\n"));
    char label[64];
    snprintf(label, sizeof label, ", %.2f hours to exhaustion, ", hours);
    EXPECT_NE(std::string::npos, ini().find(label)) << ini();
}

TEST_F(PredictTest, AFallingResourceIsRaisedOnceHalfwayToTheLowerLimit) {
    // Falling from 70 to 60 over 300 minutes: the line reaches 0 about 30
    // hours after the newest sample, inside the 48-hour horizon.
    EXPECT_EQ(0, predict(Window::line(300, 70, 60), 0, -1));
    std::string log = logged();
    EXPECT_NE(std::string::npos, log.find("Onset of exhaustion detected, setting notification level to 30.000000\n"
                                          "Onset of exhaustion is toward the lower limit of 0.000000\n"))
        << log;
    EXPECT_EQ(std::string::npos, log.find("start sendEvent"));
    std::string first = ini();
    EXPECT_EQ(0u, first.find("limit(x) = 0.000000e+00\n set label '@ 1700000000, ")) << first;
    EXPECT_NE(std::string::npos, first.find(" hours to exhaustion, ")) << first;
    EXPECT_NE(std::string::npos, first.find(", notif level=30.00' at graph .1,.5\n")) << first;

    // Still falling, newest 40: above the level, no event.
    EXPECT_EQ(0, predict(Window::line(300, 50, 40), 0, -1));
    log = logged();
    EXPECT_NE(std::string::npos,
              log.find("Exhaustion notification pending, prediction is TRUE, will fire event at level 30.000000\n"));
    EXPECT_EQ(std::string::npos, log.find("start sendEvent")) << log;

    // Newest 30, at the level: the event. Both limits, as a resource with
    // AnalyticalMethod 3 has them.
    EXPECT_EQ(1, predict(Window::line(300, 40, 30), 0, 100, " leaker(42)900"));
    log = logged();
    EXPECT_NE(std::string::npos, log.find(" from NOW,\nexhaustion imminent\n")) << log;
    EXPECT_NE(std::string::npos, log.find("start sendEvent 0 day(s) 1")) << log;
    size_t at = log.find("In ");
    ASSERT_NE(std::string::npos, at) << log;
    double seconds = 0, hours = 0;
    ASSERT_EQ(2, sscanf(log.c_str() + at, "In %lf seconds (%lf hours) from NOW,\n", &seconds, &hours)) << log;
    // 30 falling by 10 in 299 minutes reaches 0 after 897 minutes (14.95
    // hours); the grid step (48 h / 199) from the newest sample decides the
    // rest, and the log's two decimals may round it down to 14.95
    EXPECT_GE(hours, 14.95);
    EXPECT_LT(hours, 14.95 + 48.0 / 199 + 0.01);
    EXPECT_EQ(0u, ini().find("limit(x) = 0.000000e+00\n")) << ini();

    // Level: five cycles without a crossing clear the notification.
    for (int cycle = 1; cycle <= 5; ++cycle) {
        EXPECT_EQ(0, predict(Window::line(300, 30, 30), 0, -1)) << cycle;
        log = logged();
        char pending[128];
        snprintf(pending, sizeof pending,
                 "Exhaustion notification pending, prediction if FALSE, decrementing hysteresis count to %d\n",
                 5 - cycle);
        EXPECT_NE(std::string::npos, log.find(pending)) << log;
        EXPECT_EQ(cycle == 5, log.find("Clearing intent to notify\n") != std::string::npos) << cycle;
        EXPECT_NE(std::string::npos, ini().find(", notif level=-1.00' at graph")) << cycle;
    }
    EXPECT_EQ(0, link.IntentToNotify);
}

// The grid counts the horizon from the newest sample, so a window as long
// as the horizon predicts, and the time to exhaustion of a straight leak is
// the truth (to within a grid step), not cut at the horizon less the
// window's span.
TEST_F(PredictTest, TheHorizonCountsFromTheNewestSample) {
    struct Case {
        const char* what;
        int samples;  // a minute apart
        float from, to;
        float inner, outer;  // hours
        double truth;        // hours from the newest sample to 100
    } cases[] = {
        {"a window of 24 hours, a horizon of 0 to 24 hours", 1441, 30, 70, 0, 24, 18},
        {"a 5-hour window, exhaustion 22 hours ahead", 301, 50, 60, 0, 24, 20},
        {"a 5-hour window, exhaustion 3 hours ahead", 301, 50, 80, 1, 24, 10.0 / 3.0},
        {"a 5-hour window, exhaustion an hour before the horizon starts", 301, 50, 90, 2, 24, 1.25},
    };
    for (const Case& c : cases) {
        link.IntentToNotify = 0;
        Window w = Window::line(c.samples, c.from, c.to);
        predictOver(w, -1, 100, c.inner * 3600, c.outer * 3600);
        std::string log = logged();
        ASSERT_NE(std::string::npos, log.find("Onset of exhaustion detected")) << c.what << "\n" << log;
        std::string label = ini();
        size_t at = label.find(" hours to exhaustion");
        ASSERT_NE(std::string::npos, at) << c.what << "\n" << label;
        double hours = atof(label.c_str() + label.rfind(", ", at) + 2);
        double step = (c.outer - c.inner) / 199.0;
        // A crossing before the horizon starts is reported at its start.
        double expected = c.truth > c.inner ? c.truth : c.inner;
        EXPECT_GE(hours, expected - 0.005) << c.what;
        EXPECT_LE(hours, expected + step + 0.005) << c.what;

        // The predicted curve starts at the newest sample's time plus the
        // horizon's start, in seconds since the oldest sample.
        std::istringstream points(readFile(home + "PercentSwapSpaceUsedinstBMPRD.gnp"));
        double t = -1, v = 0;
        ASSERT_TRUE(points >> t >> v) << c.what;
        EXPECT_NEAR(w.x.back() + c.inner * 3600.0, t, 0.01) << c.what;
        size_t lines = 1;
        double last = t;
        while (points >> t >> v) ++lines, last = t;
        EXPECT_EQ(200u, lines) << c.what;
        EXPECT_NEAR(w.x.back() + c.outer * 3600.0, last, 1.0) << c.what;
    }
}

// A lower limit means that the resource falls to it: a resource at or below
// its lower limit, or moving away from it, has no crossing of it to predict,
// and never raises an exhaustion event (the tolerance event is for that).
// Both limits, as AnalyticalMethod 3 gives them; ten cycles each.
TEST_F(PredictTest, OnlyAFallToTheLowerLimitIsAnExhaustion) {
    auto flat = [](float level) {
        Window w = Window::line(300, 0, 0);
        for (float& y : w.y) y = level;
        return w;
    };
    struct Case {
        const char* what;
        std::function<Window(int cycle)> window;
        bool onset, event;
    } cases[] = {
        {"flat at the limit", [&](int) { return flat(0); }, false, false},
        {"flat above it", [&](int) { return flat(30); }, false, false},
        {"flat below it", [&](int) { return flat(-2); }, false, false},
        {"falling into it", [](int cycle) { return Window::line(300, 30 - 2 * cycle, 20 - 2 * cycle); }, true,
         true},
        {"rising away from it", [](int cycle) { return Window::line(300, 0.1f * cycle, 5 + 0.1f * cycle); }, false,
         false},
        {"fallen to it, and staying there", [](int cycle) { return Window::line(300, 2 - 0.2f * cycle, 0); }, false,
         false},
    };
    for (const Case& c : cases) {
        clearNotificationState(&link);
        logged();
        int events = 0;
        for (int cycle = 0; cycle < 10; ++cycle) events += predictOver(c.window(cycle), 0, 100, 0, 86400);
        std::string log = logged();
        EXPECT_EQ(c.onset, log.find("Onset of exhaustion detected") != std::string::npos) << c.what << "\n" << log;
        EXPECT_EQ(c.event, events > 0) << c.what;
        EXPECT_EQ(c.event, log.find("exhaustion imminent\n") != std::string::npos) << c.what;
        if (c.onset) EXPECT_NE(std::string::npos, log.find("toward the lower limit of 0.000000")) << c.what;
    }
}

TEST_F(PredictTest, TooFewSamplesChangeNeitherStateNorFiles) {
    EXPECT_EQ(0, predict(Window::line(300, 40, 70), -1, 100));
    ASSERT_EQ(1, link.IntentToNotify);
    std::string before = ini();
    std::string samples = readFile(home + "PercentSwapSpaceUsedinstBMSMP.gnp");
    Link saved = link;
    logged();
    EXPECT_EQ(0, predict(Window::line(199, 90, 99), -1, 100));
    EXPECT_EQ("Selected model:Not enough data: no model selected\n", logged());
    EXPECT_EQ(saved.IntentToNotify, link.IntentToNotify);
    EXPECT_EQ(saved.HysteresisCount, link.HysteresisCount);
    EXPECT_EQ(saved.NotificationLevel, link.NotificationLevel);
    EXPECT_EQ(before, ini());
    EXPECT_EQ(samples, readFile(home + "PercentSwapSpaceUsedinstBMSMP.gnp"));
    // no samples at all
    EXPECT_EQ(0, predict(Window{}, -1, 100));
    EXPECT_EQ("Selected model:Not enough data: no model selected\n", logged());
}

TEST_F(PredictTest, AToleranceEventIsRaisedOnlyWhileNoneHasBeenShown) {
    Window w = Window::line(50, 10, 20);
    w.y.back() = 99.96f;
    EXPECT_EQ(0, predict(w, -1, 100));
    std::string log = logged();
    EXPECT_NE(std::string::npos, log.find("Resource PercentSwapSpaceUsed inst is at level 99.959999, equal to or above "
                                          "upper tolerance of 100.000000\n"
                                          "sendUpperToleranceEvent: no events object"))
        << log;
    EXPECT_EQ(1, shownUpper);
    // another crossing: logged, no event
    strcpy(link.Descriptor1, "other");
    EXPECT_EQ(0, predict(w, -1, 100));
    log = logged();
    EXPECT_NE(std::string::npos, log.find("Resource PercentSwapSpaceUsed other is at level 99.959999"));
    EXPECT_EQ(std::string::npos, log.find("sendUpperToleranceEvent"));
    // the lower limit raises the same event, with the lower limit
    setInitialEventStates();
    Window down = Window::line(50, 20, 10);
    down.y.back() = 0.0f;
    EXPECT_EQ(0, predict(down, 0, -1));
    log = logged();
    EXPECT_NE(std::string::npos, log.find("Resource PercentSwapSpaceUsed other is at level 0.000000, equal to or below "
                                          "lower tolerance of 0.000000\nsendUpperToleranceEvent: no events object"));
    EXPECT_EQ(1, shownUpper);
}

TEST_F(PredictTest, WithoutLimitsNothingIsEverImminent) {
    for (int cycle = 0; cycle < 2; ++cycle) {
        EXPECT_EQ(0, predict(Window::line(300, 40, 170), -1, -1));
        std::string log = logged();
        EXPECT_NE(std::string::npos, log.find("No exhaustion imminent in the given time limits\n"));
        EXPECT_EQ(std::string::npos, log.find("tolerance"));
    }
    EXPECT_EQ(0, link.IntentToNotify);
    EXPECT_EQ(0u, ini().find("limit(x) = -1.000000e+00\n set label '@ 1700000000, no exhaustion within horizon, "));
    // unclipped: the curve may leave the 0 to 100 scale
    std::istringstream points(readFile(home + "PercentSwapSpaceUsedinstBMPRD.gnp"));
    double t, v, top = 0;
    while (points >> t >> v) top = v > top ? v : top;
    EXPECT_GT(top, 100.0);
}

TEST_F(PredictTest, SamplesThatAreNotNumbersDoNotUpsetTheDecision) {
    Window w = Window::line(300, 40, 70);
    for (int i = 0; i < 300; i += 37) w.y[i] = nanf("");
    w.y.back() = nanf("");
    int fired = predict(w, -1, 100);
    EXPECT_EQ(0, fired);  // an onset at most, and never an event on a newest sample that is not a number
    std::string log = logged();
    EXPECT_NE(std::string::npos, log.find("Selected model:"));
    EXPECT_EQ(std::string::npos, log.find("tolerance"));
    EXPECT_EQ(std::string::npos, log.find("start sendEvent"));
}

}  // namespace
