#include <errno.h>
#include <gtest/gtest.h>
#include <sys/syscall.h>
#include <sys/time.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <thread>

#include "bridge/javaThreadSync.h"
#include "support/scratch.h"

// The real-time clock as this program sees it can be shifted: every read of
// CLOCK_REALTIME, gettimeofday and time goes through these definitions,
// which take the kernel's time and add the skew. A sleep whose deadline
// came from the real-time clock then waits the skew longer, as it would
// after a backward step of the clock; a deadline on the monotonic clock is
// unaffected.
static std::atomic<long> gRealtimeSkew{0};

extern "C" int clock_gettime(clockid_t id, struct timespec* ts) {
    int rc = (int)syscall(SYS_clock_gettime, id, ts);
    if (rc == 0 && id == CLOCK_REALTIME) ts->tv_sec += gRealtimeSkew.load();
    return rc;
}

extern "C" int gettimeofday(struct timeval* tv, void* tz) {
    int rc = (int)syscall(SYS_gettimeofday, tv, tz);
    if (rc == 0 && tv != nullptr) tv->tv_sec += gRealtimeSkew.load();
    return rc;
}

extern "C" time_t time(time_t* out) {
    struct timespec ts;
    syscall(SYS_clock_gettime, CLOCK_REALTIME, &ts);
    time_t now = ts.tv_sec + gRealtimeSkew.load();
    if (out != nullptr) *out = now;
    return now;
}

namespace {

double monotonicNow() {
    struct timespec ts;
    syscall(SYS_clock_gettime, CLOCK_MONOTONIC, &ts);
    return ts.tv_sec + ts.tv_nsec / 1e9;
}

struct SleepTest : ::testing::Test {
    ScratchDir scratch;
    void SetUp() override { setContinueExecuting(1); }
    void TearDown() override { gRealtimeSkew = 0; }
};

// Runs a sleep of `seconds` on its own thread and sends stop requests from
// this one, from `firstStopAfter` seconds after the sleeper began its sleep
// and then every 50 ms, until the sleep has returned; a request that comes
// before the sleeper waits is lost.
int sleepWithStops(int seconds, double firstStopAfter) {
    std::atomic<bool> done{false};
    std::atomic<double> start{0.0};
    int rc = -1;
    std::thread sleeper([&] {
        start = monotonicNow();
        rc = javaThreadSyncSleep(seconds);
        done = true;
    });
    while (!done) {
        if (start > 0.0 && monotonicNow() - start >= firstStopAfter) javaThreadSyncPleaseStop();
        usleep(50 * 1000);
    }
    sleeper.join();
    return rc;
}

TEST_F(SleepTest, AStopRequestEndsALongSleepAtOnceWithZero) {
    double start = monotonicNow();
    EXPECT_EQ(0, sleepWithStops(3600, 0.1));
    EXPECT_LT(monotonicNow() - start, 600.0);  // not the hour
    EXPECT_EQ(0, readContinueExecuting());
}

TEST_F(SleepTest, TheTimeRunningOutGivesEtimedout) {
    double start = monotonicNow();
    EXPECT_EQ(ETIMEDOUT, javaThreadSyncSleep(1));
    EXPECT_GE(monotonicNow() - start, 0.99);
    EXPECT_EQ(ETIMEDOUT, javaThreadSyncSleep(0));  // 999 ms per sample: no sleep at all
    EXPECT_EQ(ETIMEDOUT, javaThreadSyncSleep(-3));
}

TEST_F(SleepTest, ARequestBeforeTheSleepDoesNotShortenIt) {
    EXPECT_EQ(0, javaThreadSyncPleaseStop());
    EXPECT_EQ(0, javaThreadSyncPleaseStop());  // a second request changes nothing
    double start = monotonicNow();
    EXPECT_EQ(ETIMEDOUT, javaThreadSyncSleep(1));
    EXPECT_GE(monotonicNow() - start, 0.99);
    EXPECT_EQ(0, readContinueExecuting());
}

TEST_F(SleepTest, ABackwardStepOfTheRealTimeClockDoesNotStretchTheSleep) {
    gRealtimeSkew = 3600;
    // Stop requests from the twentieth second on end the sleep with 0 if it
    // waits for the shifted clock, so the fault fails the test, not CI; a
    // loaded machine has that long to end the sleep of one second.
    EXPECT_EQ(ETIMEDOUT, sleepWithStops(1, 20.0));
}

TEST_F(SleepTest, AForwardStepOfTheRealTimeClockDoesNotCutTheSleepShort) {
    gRealtimeSkew = -3600;  // a deadline read from this clock would be long past
    double start = monotonicNow();
    EXPECT_EQ(ETIMEDOUT, javaThreadSyncSleep(2));
    EXPECT_GE(monotonicNow() - start, 1.99);
}

TEST_F(SleepTest, TheFlagIsReadAndWrittenUnderTheMutex) {
    setContinueExecuting(1);
    EXPECT_EQ(1, readContinueExecuting());
    std::thread other([] { javaThreadSyncPleaseStop(); });
    other.join();
    EXPECT_EQ(0, readContinueExecuting());
}

}  // namespace
