// df captures run without a shell: what df is given (descriptors, signals,
// the capture file), what the host keeps (its signal state), and what
// happens when df hangs, leaves a child behind or is missing.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "acquisition/LX_DAQ_Subs.h"
#include "acquisition/dfcapture.h"
#include "base/DEBUGMSG.h"
#include "base/fields.h"
#include "support/links.h"
#include "support/scratch.h"

namespace {

const char kCapture[] =
    "Filesystem     1K-blocks      Used Available Use% Mounted on\n"
    "/dev/hda1            800       600       150  80% /\n";
const double kPrevious = -7.5;

std::atomic<int> stopNow{0};
int testStopQuery() { return stopNow.load(); }

struct DfCaptureTest : ::testing::Test {
    ScratchDir scratch;
    FakeDf df{scratch, kCapture};
    Link link{};
    void SetUp() override {
        closeLogFile();
        SetDfCaptureDeadline(300);
        stopNow = 0;
        SetDfCaptureStopQuery(testStopQuery);
        link = diskLink("/dev/hda1 /");
        setLinkSample(&link, kPrevious);
    }
    void TearDown() override {
        SetDfCaptureStopQuery(nullptr);
        SetDfCaptureDeadline(DF_CAPTURE_LONGEST_MS);
        closeLogFile();
    }
    std::string log() { return readFile(scratch.log + "/VorelAgent.log"); }
    std::string capture() { return readFile(scratch.tempdata + "/VorelDisks.txt"); }
};

struct Misbehaviour {
    const char* what;
    std::string script;  // empty: df is not on PATH
    int result;          // of ReadRawData
    double value;
    const char* logged;  // null: nothing about the capture
};

// Each misbehaving df: the read fails or succeeds as it should, the log
// says why, and no df, child of df or zombie is left.
TEST_F(DfCaptureTest, MisbehavingDfLeavesNothingBehind) {
    const std::string row = std::string(kCapture);
    const Misbehaviour cases[] = {
        {"sleeps for ever", "sleep 600", 155, kPrevious,
         "df capture \"df\" for /dev/hda1 /: no end within 300 ms; df killed, the read counts as failed\n"},
        {"prints half a row, then hangs",
         "printf 'Filesystem 1K-blocks Used Available Use%% Mounted on\\n/dev/hda1 800 600 15'; sleep 600", 155,
         kPrevious, "df capture \"df\" for /dev/hda1 /: no end within 300 ms"},
        {"leaves a child that holds its output open",
         "printf '%s' '" + row + "'; sleep 600 & exit 0", 1, 80.0, nullptr},
        {"leaves a child, then hangs", "printf '%s' '" + row + "'; sleep 600 & sleep 600", 155, kPrevious,
         "no end within 300 ms"},
        {"is missing from PATH", "", 155, kPrevious,
         "df capture \"df\" for /dev/hda1 /: cannot run df (No such file or directory), df is not on PATH; "
         "no capture until it runs\n"},
    };
    for (const Misbehaviour& c : cases) {
        SCOPED_TRACE(c.what);
        closeLogFile();
        remove((scratch.log + "/VorelAgent.log").c_str());
        if (!c.script.empty()) {
            df.script(c.script);
        } else {
            df.hide();
        }
        setLinkSample(&link, kPrevious);
        EXPECT_EQ(c.result, ReadRawData(&link));
        EXPECT_DOUBLE_EQ(c.value, getLinkSample(&link));
        if (c.logged != nullptr) {
            EXPECT_NE(std::string::npos, log().find(c.logged)) << log();
        } else {
            EXPECT_EQ(std::string::npos, log().find("df capture")) << log();
        }
        EXPECT_EQ("", leftoverProcesses(scratch.work));
    }
}

// A df that is missing keeps failing without a line in every cycle; once it
// is back, the next failure is logged again.
TEST_F(DfCaptureTest, RepeatedStartFailureIsLoggedOnce) {
    df.hide();
    for (int i = 0; i < 3; ++i) EXPECT_EQ(DF_CAPTURE_NOT_RUN, RunDfCapture(0, "disk discovery"));
    EXPECT_EQ("", capture()) << "created empty, as a shell's redirection leaves it";
    df.script("printf 'x\\n'");
    EXPECT_EQ(0, RunDfCapture(0, "disk discovery"));
    df.hide();
    EXPECT_EQ(DF_CAPTURE_NOT_RUN, RunDfCapture(0, "disk discovery"));
    const std::string line =
        "df capture \"df\" for disk discovery: cannot run df (No such file or directory), df is not on PATH; no "
        "capture until it runs\n";
    EXPECT_EQ(line + line, log());
}

// The discovery's two captures are killed like the others and give nothing.
TEST_F(DfCaptureTest, KilledCaptureGivesNoDisks) {
    df.script(std::string("printf '%s' '") + kCapture + "'; sleep 600");
    EXPECT_EQ(-1, GetNumberOfdisks());
    char entries[2 * DISK_ENTRY_SIZE] = {};
    EXPECT_EQ(-1, Retrievedisks(2, entries));
    EXPECT_STREQ("", entries);
    EXPECT_EQ(std::string::npos, log().find("fopen")) << "the half capture is not read: " << log();
    EXPECT_EQ("", leftoverProcesses(scratch.work));
}

// What df gets: its arguments, the capture as a shell's ">" writes it, no
// descriptor of the host, an empty signal mask and default dispositions.
TEST_F(DfCaptureTest, DfGetsACleanStart) {
    const std::string sentinel = scratch.root + "/host-secret";
    ASSERT_TRUE(writeFile(sentinel, "x"));
    int hostFile = open(sentinel.c_str(), O_RDONLY);  // without close-on-exec, as a host may hold it
    int hostPipe[2];
    ASSERT_GE(hostFile, 0);
    ASSERT_EQ(0, pipe(hostPipe));
    ASSERT_TRUE(writeFile(scratch.tempdata + "/VorelDisks.txt", std::string(5000, 'o')));

    struct sigaction ignore = {}, previousPipe = {}, previousHup = {};
    ignore.sa_handler = SIG_IGN;
    sigaction(SIGPIPE, &ignore, &previousPipe);
    sigaction(SIGHUP, &ignore, &previousHup);
    sigset_t block, previousMask;
    sigemptyset(&block);
    sigaddset(&block, SIGUSR1);
    pthread_sigmask(SIG_BLOCK, &block, &previousMask);
    mode_t previousUmask = umask(027);

    // The signal state df was started with, read by a program that takes
    // its place (the shell itself blocks every signal while it forks). Then
    // the descriptors, listed by ls from outside the shell (which keeps its
    // script open on a descriptor of its own, with close-on-exec); ls writes
    // through a shell of its own, since a pipe or a redirection made by this
    // shell would show in its list.
    df.script(
        "if [ \"$1\" = -i ]; then echo \"args $*\"; exec grep -E '^(SigBlk|SigIgn):' /proc/self/status; fi\n"
        "sh -c \"ls -l /proc/$$/fd/ > ../tempdata/fds\"\n"
        "sed -n 's/.* \\([0-9][0-9]*\\) -> /fd \\1 /p' ../tempdata/fds\n");
    int status = RunDfCapture(1, "/dev/hda1 /");
    const std::string signals = capture();
    EXPECT_EQ(0, RunDfCapture(0, "/dev/hda1 /"));
    const std::string out = capture();
    remove((scratch.tempdata + "/VorelDisks.txt").c_str());
    df.script("true");
    RunDfCapture(0, "/dev/hda1 /");  // a new capture file, under the umask
    struct stat st;
    int made = stat((scratch.tempdata + "/VorelDisks.txt").c_str(), &st);

    umask(previousUmask);
    pthread_sigmask(SIG_SETMASK, &previousMask, nullptr);
    sigaction(SIGPIPE, &previousPipe, nullptr);
    sigaction(SIGHUP, &previousHup, nullptr);
    close(hostFile);
    close(hostPipe[0]);
    close(hostPipe[1]);

    EXPECT_EQ(0, status);
    EXPECT_EQ(0u, signals.find("args -i\n")) << signals;
    EXPECT_NE(std::string::npos, signals.find("SigBlk:\t0000000000000000\n")) << signals;
    // Signals 1 to 31 at their default (glibc's spawn leaves its two
    // internal real-time signals ignored in the child, as system() does).
    size_t ignored = signals.find("SigIgn:\t");
    ASSERT_NE(std::string::npos, ignored) << signals;
    EXPECT_EQ(0ull, strtoull(signals.c_str() + ignored + 8, nullptr, 16) & 0x7fffffffull) << signals;
    EXPECT_EQ(std::string::npos, signals.find("ooo")) << "the old capture is truncated";
    EXPECT_NE(std::string::npos, out.find("fd 0 /dev/null\n")) << out;
    EXPECT_NE(std::string::npos, out.find("fd 1 " + scratch.tempdata + "/VorelDisks.txt\n")) << out;
    EXPECT_NE(std::string::npos, out.find("fd 2 /dev/null\n")) << out;
    EXPECT_EQ(std::string::npos, out.find(sentinel)) << out;
    EXPECT_EQ(std::string::npos, out.find("pipe:")) << out;
    ASSERT_EQ(0, made);
    EXPECT_EQ(0640u, st.st_mode & 0777u) << "0666 less the umask";
}

// While df runs, the process's dispositions and the capturing thread's mask
// stay as the host set them (system() would ignore SIGINT and SIGQUIT and
// block SIGCHLD until df ends).
TEST_F(DfCaptureTest, HostSignalStateStaysAsItIsDuringTheCapture) {
    df.script("sleep 0.4");
    SetDfCaptureDeadline(5000);
    std::atomic<pid_t> capturingThread{0};
    std::atomic<bool> done{false};
    std::thread capturing([&] {
        capturingThread = (pid_t)gettid();
        RunDfCapture(0, "signals");
        done = true;
    });
    std::string changed;
    int looks = 0;
    while (!done) {
        for (int sig : {SIGINT, SIGQUIT, SIGCHLD}) {
            struct sigaction now = {};
            sigaction(sig, nullptr, &now);
            if (now.sa_handler != SIG_DFL) changed += std::string(strsignal(sig)) + " disposition changed; ";
        }
        pid_t tid = capturingThread;
        if (tid != 0) {
            std::string status = readFile("/proc/self/task/" + std::to_string(tid) + "/status");
            size_t at = status.find("SigBlk:\t");
            if (at != std::string::npos) {
                // glibc's spawn blocks every signal for the instant of the
                // child's start; only a mask that singles out SIGCHLD counts.
                unsigned long long mask = strtoull(status.c_str() + at + 8, nullptr, 16);
                if ((mask & (1ull << (SIGCHLD - 1))) && !(mask & (1ull << (SIGTERM - 1))))
                    changed += "SIGCHLD blocked in the capturing thread (SigBlk " + status.substr(at + 8, 16) + "); ";
            }
        }
        ++looks;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    capturing.join();
    EXPECT_GT(looks, 10);
    EXPECT_EQ("", changed);
}

// A stop request ends a capture at once and marks it; after it, no df is
// started at all.
TEST_F(DfCaptureTest, StopRequestEndsTheCapture) {
    SetDfCaptureDeadline(DF_CAPTURE_LONGEST_MS);
    df.script("echo started > ../tempdata/started; sleep 600");
    std::thread stopper([&] {
        for (int i = 0; i < 500 && !fileExists(scratch.tempdata + "/started"); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        stopNow = 1;
    });
    EXPECT_EQ(0, DfCaptureEndedByStop());
    auto begin = std::chrono::steady_clock::now();
    EXPECT_EQ(DF_CAPTURE_CUT_OFF, RunDfCapture(0, "/dev/hda1 /"));
    double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
    stopper.join();
    EXPECT_LT(seconds, 5.0) << "ended by the stop, not by the 10 s deadline";
    EXPECT_EQ(1, DfCaptureEndedByStop());
    EXPECT_NE(std::string::npos, log().find("df capture \"df\" for /dev/hda1 /: ended by a stop request; df killed\n"))
        << log();
    EXPECT_EQ("", leftoverProcesses(scratch.work));

    remove((scratch.tempdata + "/started").c_str());
    EXPECT_EQ(DF_CAPTURE_CUT_OFF, RunDfCapture(1, "/dev/hda1 /"));
    EXPECT_FALSE(fileExists(scratch.tempdata + "/started")) << "no df after the stop";
    EXPECT_NE(std::string::npos, log().find("df capture \"df -i\" for /dev/hda1 /: not started, the agent is stopping\n"));

    SetDfCaptureStopQuery(testStopQuery);
    EXPECT_EQ(0, DfCaptureEndedByStop()) << "a new query starts unmarked";
}

TEST(DfCaptureDeadline, FollowsTheIntervalBetweenOneAndTenSeconds) {
    const struct {
        int interval, deadline;
    } cases[] = {{-1, 10000}, {0, 1000}, {999, 1000}, {1000, 1000}, {2500, 2500}, {10000, 10000}, {60000, 10000}};
    for (const auto& c : cases) EXPECT_EQ(c.deadline, DfCaptureDeadlineForInterval(c.interval)) << c.interval;
}

}  // namespace
