#include <errno.h>
#include <gtest/gtest.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <thread>

#include "bridge/javaThreadSync.h"
#include "trendviewer/trendViewer.h"

// A holder on another thread keeps the trend-file lock until it is told to
// let go.
struct Holder {
    std::atomic<bool> holding{false};
    std::atomic<bool> release{false};
    std::thread thread;
    Holder() {
        thread = std::thread([this] {
            pthread_mutex_lock(&tvmut);
            holding = true;
            while (!release) usleep(1000);
            pthread_mutex_unlock(&tvmut);
            holding = false;
        });
        while (!holding) usleep(1000);
    }
    // Returns once the lock is free.
    void letGo() {
        release = true;
        while (holding) usleep(1000);
    }
    ~Holder() {
        release = true;
        thread.join();
    }
};

// Every sleep() of this program, the lock's between its tries among them,
// comes here: it is counted with its seconds, and a holder named in
// gLetGoOnSleep lets go before the first sleep runs its time, so that a
// test never depends on how fast a loaded machine schedules its threads.
static std::atomic<int> gSleeps{0};
static std::atomic<unsigned> gSleptSeconds{0};
static std::atomic<Holder*> gLetGoOnSleep{nullptr};

extern "C" unsigned int sleep(unsigned int seconds) {
    gSleeps++;
    gSleptSeconds += seconds;
    if (Holder* holder = gLetGoOnSleep.exchange(nullptr)) holder->letGo();
    struct timespec left = {(time_t)seconds, 0};
    while (nanosleep(&left, &left) == -1 && errno == EINTR) {}
    return 0;
}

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

TEST_F(TrendLockTest, ABusyLockIsTriedFourTimesOverThreeSeconds) {
    Holder holder;
    int sleeps = gSleeps;
    unsigned seconds = gSleptSeconds;
    double start = monotonicNow();
    EXPECT_EQ(5, trendViewerLockFiles());
    double waited = monotonicNow() - start;
    // three sleeps of a second between the four tries, and none after the last
    EXPECT_EQ(3, gSleeps - sleeps);
    EXPECT_EQ(3u, gSleptSeconds - seconds);
    EXPECT_GE(waited, 2.95);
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
    Holder holder;
    gLetGoOnSleep = &holder;  // during the sleep after the first try
    EXPECT_EQ(0, trendViewerLockFiles());
    EXPECT_EQ(0, trendViewerUnlockFiles());
}

}  // namespace
