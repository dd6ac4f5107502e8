#include <errno.h>
#include <gtest/gtest.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <thread>

#include "bridge/javaThreadSync.h"
#include "trendviewer/trendViewer.h"

namespace {

double monotonicNow() {
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return ts.tv_sec + ts.tv_nsec / 1e9;
}

struct TrendLockTest : ::testing::Test {
    void SetUp() override { setContinueExecuting(1); }
};

TEST_F(TrendLockTest, AFreeLockIsTakenAndReleased) {
    EXPECT_EQ(0, trendViewerLockFiles());
    EXPECT_EQ(EBUSY, pthread_mutex_trylock(&tvmut));  // really held
    EXPECT_EQ(0, trendViewerUnlockFiles());
    EXPECT_EQ(0, pthread_mutex_trylock(&tvmut));
    pthread_mutex_unlock(&tvmut);
}

TEST_F(TrendLockTest, OnceAStopWasRequestedEveryTakeIsRefused) {
    javaThreadSyncPleaseStop();
    EXPECT_EQ(2, trendViewerLockFiles());
    EXPECT_EQ(0, pthread_mutex_trylock(&tvmut));  // left untouched
    pthread_mutex_unlock(&tvmut);
}

// A holder on another thread keeps the lock for `holdSeconds`, then releases it.
struct Holder {
    std::atomic<bool> holding{false};
    std::thread thread;
    explicit Holder(double holdSeconds) {
        thread = std::thread([this, holdSeconds] {
            pthread_mutex_lock(&tvmut);
            holding = true;
            double until = monotonicNow() + holdSeconds;
            while (monotonicNow() < until) usleep(10 * 1000);
            pthread_mutex_unlock(&tvmut);
        });
        while (!holding) usleep(1000);
    }
    ~Holder() { thread.join(); }
};

TEST_F(TrendLockTest, ABusyLockIsTriedFourTimesOverThreeSeconds) {
    Holder holder(4.5);
    double start = monotonicNow();
    EXPECT_EQ(5, trendViewerLockFiles());
    double waited = monotonicNow() - start;
    EXPECT_GE(waited, 2.95);  // three sleeps of a second between the four tries
    EXPECT_LT(waited, 4.4);   // and no sleep after the last
}

TEST_F(TrendLockTest, AThreadThatDoesNotHoldTheLockCannotReleaseIt) {
    EXPECT_EQ(5, trendViewerUnlockFiles());  // nobody holds it
    ASSERT_EQ(0, trendViewerLockFiles());
    int result = -1;
    std::thread other([&] { result = trendViewerUnlockFiles(); });
    other.join();
    EXPECT_EQ(5, result);
    EXPECT_EQ(EBUSY, pthread_mutex_trylock(&tvmut));  // still held by this thread
    EXPECT_EQ(0, trendViewerUnlockFiles());
}

TEST_F(TrendLockTest, ALockReleasedDuringTheTriesIsTaken) {
    Holder holder(1.5);
    EXPECT_EQ(0, trendViewerLockFiles());
    EXPECT_EQ(0, trendViewerUnlockFiles());
}

}  // namespace
