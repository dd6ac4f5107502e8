// df captures run without a shell: what df is given (descriptors, signals,
// the capture file), what the host keeps (its signal state), and what
// happens when df hangs, leaves a child behind (also outside its process
// group), prints without end or is missing; the captures of one cycle and
// their shared deadline.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <stdio.h>
#include <string.h>
#include <sys/resource.h>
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

int countOf(const std::string& text, const std::string& part) {
    int n = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
    return n;
}

std::atomic<int> stopNow{0};
int testStopQuery() { return stopNow.load(); }

struct DfCaptureTest : ::testing::Test {
    ScratchDir scratch;
    DiskRun disks{};
    FakeDf df{scratch, kCapture};
    Link link{};
    void SetUp() override {
        closeLogFile();
        SetDfCaptureDeadline(&disks.df, 300);
        stopNow = 0;
        SetDfCaptureStopQuery(&disks.df, testStopQuery);
        link = diskLink("/dev/hda1 /");
        setLinkSample(&link, kPrevious);
    }
    void TearDown() override {
        SetDfCaptureStopQuery(&disks.df, nullptr);
        SetDfCaptureDeadline(&disks.df, DF_CAPTURE_LONGEST_MS);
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
// says why, and no df, child of df or zombie is left, also of those that
// left df's process group (setsid), whether they hold df's output or not.
TEST_F(DfCaptureTest, MisbehavingDfLeavesNothingBehind) {
    const std::string row = std::string(kCapture);
    // A child that left the group says so in a file, and df waits for it.
    const std::string fresh = "rm -f ../tempdata/detached; ";
    const std::string detached = "echo > ../tempdata/detached; ";
    const std::string untilDetached = "while [ ! -f ../tempdata/detached ]; do sleep 0.01; done; ";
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
        {"hangs with a child in a session of its own",
         fresh + "setsid sh -c '" + detached + "exec sleep 120' & " + untilDetached + "sleep 600", 155, kPrevious,
         "df capture \"df\" for /dev/hda1 /: 1 process(es) that df started outside its process group killed\n"},
        {"hangs with a session of its own whose grandchild holds none of its output",
         fresh + "setsid sh -c 'sleep 120 & " + detached + "wait' </dev/null >/dev/null 2>&1 & " + untilDetached +
             "sleep 600",
         155, kPrevious,
         "df capture \"df\" for /dev/hda1 /: 2 process(es) that df started outside its process group killed\n"},
        {"ends, leaving a child in a session of its own that holds its output",
         fresh + "printf '%s' '" + row + "'; setsid sh -c '" + detached + "exec sleep 120' & " + untilDetached +
             "exit 0",
         1, 80.0, "df capture \"df\" for /dev/hda1 /: 1 process(es) that df started outside its process group killed\n"},
        {"ends, leaving an orphan in a session of its own that holds its output",
         "printf '%s' '" + row + "'; setsid sh -c 'sleep 120 & exit 0'; exit 0", 1, 80.0,
         "df capture \"df\" for /dev/hda1 /: 1 process(es) that df started outside its process group killed\n"},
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
        EXPECT_EQ(c.result, ReadRawData(&disks, &link));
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
    for (int i = 0; i < 3; ++i) EXPECT_EQ(DF_CAPTURE_NOT_RUN, RunDfCapture(&disks.df, 0, "disk discovery"));
    EXPECT_EQ("", capture()) << "created empty, as a shell's redirection leaves it";
    df.script("printf 'x\\n'");
    EXPECT_EQ(0, RunDfCapture(&disks.df, 0, "disk discovery"));
    df.hide();
    EXPECT_EQ(DF_CAPTURE_NOT_RUN, RunDfCapture(&disks.df, 0, "disk discovery"));
    const std::string line =
        "df capture \"df\" for disk discovery: cannot run df (No such file or directory), df is not on PATH; no "
        "capture until it runs\n";
    EXPECT_EQ(line + line, log());
}

// The discovery's two captures are killed like the others and give nothing.
TEST_F(DfCaptureTest, KilledCaptureGivesNoDisks) {
    df.script(std::string("printf '%s' '") + kCapture + "'; sleep 600");
    EXPECT_EQ(-1, GetNumberOfdisks(&disks));
    char entries[2 * DISK_ENTRY_SIZE] = {};
    EXPECT_EQ(-1, Retrievedisks(&disks, 2, entries));
    EXPECT_STREQ("", entries);
    EXPECT_EQ(std::string::npos, log().find("fopen")) << "the half capture is not read: " << log();
    EXPECT_EQ("", leftoverProcesses(scratch.work));
}

// A df that prints without end, or more than the readers read: the capture
// file stops at their limit and df is killed there. Its whole lines still
// give the disk's sample, but discovery finds no disks in it.
TEST_F(DfCaptureTest, OutputStopsAtTheReadersLimit) {
    // The cap must end these captures, not the deadline: 16 MiB through the
    // pipe can take longer than the fixture's 300 ms in a sanitizer build
    // on a loaded machine.
    SetDfCaptureDeadline(&disks.df, DF_CAPTURE_LONGEST_MS);
    const std::string rows = std::string("printf '%s' '") + kCapture + "'; ";
    const std::string junk = "yes '/dev/junk 1 1 1 1% /junk'";
    const struct {
        const char* what;
        std::string script;
    } cases[] = {
        {"prints 20 MiB, then ends", rows + junk + " | head -c 20971520"},
        {"prints without end", rows + "exec " + junk},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        df.script(c.script);
        setLinkSample(&link, kPrevious);
        EXPECT_EQ(1, ReadRawData(&disks, &link));
        EXPECT_DOUBLE_EQ(80.0, getLinkSample(&link));
        struct stat st;
        ASSERT_EQ(0, stat((scratch.tempdata + "/VorelDisks.txt").c_str(), &st));
        EXPECT_EQ((off_t)DF_CAPTURE_FILE_LIMIT, st.st_size);
        EXPECT_EQ(-1, GetNumberOfdisks(&disks));
        char entries[2 * DISK_ENTRY_SIZE] = {};
        EXPECT_EQ(-1, Retrievedisks(&disks, 2, entries));
        EXPECT_STREQ("", entries);
        EXPECT_EQ("", leftoverProcesses(scratch.work));
    }
    EXPECT_EQ(1, countOf(log(), "df wrote more than 16777216 bytes; the capture is cut there and df killed"))
        << "said once while it lasts: " << log();
}

// A capture that cannot be written whole (a full disk, here a file size
// limit) is emptied and logged once: its last row, cut short in its mount
// point, would name a disk that does not exist.
TEST_F(DfCaptureTest, CaptureThatCannotBeWrittenWholeGivesNothing) {
    std::string rows = "Filesystem     1K-blocks      Used Available Use% Mounted on\n";
    for (int i = 0; i < 200; ++i) rows += "df: a message that is no row\n";
    rows += "/dev/hda1            800       600       150  80% /\n";
    rows += "/dev/hda2           1000       100       900  10% /boot\n";
    df.set(rows);
    signal(SIGXFSZ, SIG_IGN);
    struct rlimit old;
    ASSERT_EQ(0, getrlimit(RLIMIT_FSIZE, &old));
    struct rlimit small = old;
    small.rlim_cur = rows.size() - 4;  // the last row ends in "/b"
    ASSERT_EQ(0, setrlimit(RLIMIT_FSIZE, &small));
    char entries[2 * DISK_ENTRY_SIZE] = {};
    int listed = Retrievedisks(&disks, 2, entries);
    int read = ReadRawData(&disks, &link);
    ASSERT_EQ(0, setrlimit(RLIMIT_FSIZE, &old));
    signal(SIGXFSZ, SIG_DFL);
    EXPECT_EQ(-1, listed);
    EXPECT_STREQ("", entries);
    EXPECT_EQ(155, read);
    EXPECT_DOUBLE_EQ(kPrevious, getLinkSample(&link));
    EXPECT_EQ("", capture());
    EXPECT_EQ(1, countOf(log(), "cannot write ../tempdata/VorelDisks.txt (File too large); the capture is emptied"))
        << log();
    EXPECT_EQ(1, ReadRawData(&disks, &link)) << "whole again";
    EXPECT_DOUBLE_EQ(80.0, getLinkSample(&link));
}

// The captures of one cycle share one deadline. A capture cut off with only
// the rest of it left ends the cycle's captures, but shows no df that hangs;
// one cut off with more than the hang deadline does: from then on a cycle's
// captures get the hang deadline together, until a capture ends in time.
// Each cycle logs its skipped captures once, and a skipped capture runs no df.
TEST_F(DfCaptureTest, CapturesOfACycleShareOneDeadline) {
    SetDfCaptureDeadline(&disks.df, 1000);
    SetDfCaptureHangDeadline(&disks.df, 500);
    const std::string runs = scratch.tempdata + "/runs";
    const std::string counted = "echo run >> ../tempdata/runs; ";
    const int cut = DF_CAPTURE_CUT_OFF;
    // The results of one cycle of three captures, and the df runs it made.
    auto cycle = [&](int* ran) {
        remove(runs.c_str());
        std::vector<int> results;
        BeginDfCaptureCycle(&disks.df);
        for (const char* what : {"first", "second", "third"}) results.push_back(RunDfCapture(&disks.df, 0, what));
        EndDfCaptureCycle(&disks.df);
        *ran = countOf(readFile(runs), "run\n");
        return results;
    };
    int ran = 0;

    df.script(counted + "sleep 0.7; printf x");
    EXPECT_EQ((std::vector<int>{0, cut, cut}), cycle(&ran)) << "slow, but not hanging";
    EXPECT_EQ(2, ran);
    EXPECT_NE(std::string::npos, log().find("df capture \"df\" for second: no end within ")) << log();
    EXPECT_NE(std::string::npos, log().find("df captures: 1 more of this cycle skipped, its 1000 ms for captures being "
                                            "used up; their disks keep their previous values\n"))
        << log();
    EXPECT_EQ(std::string::npos, log().find("df hangs")) << log();

    df.script(counted + "sleep 600");
    EXPECT_EQ((std::vector<int>{cut, cut, cut}), cycle(&ran)) << "df hangs";
    EXPECT_EQ(1, ran);
    EXPECT_NE(std::string::npos,
              log().find("df capture \"df\" for first: no end within 1000 ms; df killed, the read counts as failed\n"
                         "df captures: df hangs; until a capture ends in time, the captures of a cycle get 500 ms "
                         "together\n"
                         "df captures: 2 more of this cycle skipped, its 1000 ms for captures being used up"))
        << log();
    EXPECT_EQ((std::vector<int>{cut, cut, cut}), cycle(&ran)) << "df still hangs";
    EXPECT_EQ(1, ran);
    EXPECT_NE(std::string::npos,
              log().find("df capture \"df\" for first: no end within 500 ms; df killed, the read counts as failed\n"
                         "df captures: 2 more of this cycle skipped, its 500 ms for captures being used up"))
        << log();

    df.script(counted + "printf x");
    EXPECT_EQ((std::vector<int>{0, 0, 0}), cycle(&ran)) << "df works again";
    EXPECT_EQ(3, ran);
    EXPECT_NE(std::string::npos,
              log().find("df captures: df ends in time again; the captures of a cycle get 1000 ms together\n"))
        << log();
    EXPECT_EQ(1, countOf(log(), "df hangs")) << log();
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
    int status = RunDfCapture(&disks.df, 1, "/dev/hda1 /");
    const std::string signals = capture();
    EXPECT_EQ(0, RunDfCapture(&disks.df, 0, "/dev/hda1 /"));
    const std::string out = capture();
    remove((scratch.tempdata + "/VorelDisks.txt").c_str());
    df.script("true");
    RunDfCapture(&disks.df, 0, "/dev/hda1 /");  // a new capture file, under the umask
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
    // Standard output is the pipe that the capture copies into the file
    // (what the file holds here came through it).
    EXPECT_NE(std::string::npos, out.find("fd 1 pipe:[")) << out;
    EXPECT_NE(std::string::npos, out.find("fd 2 /dev/null\n")) << out;
    EXPECT_EQ(std::string::npos, out.find(sentinel)) << out;
    EXPECT_EQ(1, countOf(out, "pipe:")) << "the host's pipe is not df's: " << out;
    ASSERT_EQ(0, made);
    EXPECT_EQ(0640u, st.st_mode & 0777u) << "0666 less the umask";
}

// While df runs, the process's dispositions and the capturing thread's mask
// stay as the host set them (system() would ignore SIGINT and SIGQUIT and
// block SIGCHLD until df ends).
TEST_F(DfCaptureTest, HostSignalStateStaysAsItIsDuringTheCapture) {
    df.script("sleep 0.4");
    SetDfCaptureDeadline(&disks.df, 5000);
    std::atomic<pid_t> capturingThread{0};
    std::atomic<bool> done{false};
    std::thread capturing([&] {
        capturingThread = (pid_t)gettid();
        RunDfCapture(&disks.df, 0, "signals");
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
    SetDfCaptureDeadline(&disks.df, DF_CAPTURE_LONGEST_MS);
    df.script("echo started > ../tempdata/started; sleep 600");
    std::thread stopper([&] {
        for (int i = 0; i < 500 && !fileExists(scratch.tempdata + "/started"); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        stopNow = 1;
    });
    EXPECT_EQ(0, DfCaptureEndedByStop(&disks.df));
    auto begin = std::chrono::steady_clock::now();
    EXPECT_EQ(DF_CAPTURE_CUT_OFF, RunDfCapture(&disks.df, 0, "/dev/hda1 /"));
    double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
    stopper.join();
    EXPECT_LT(seconds, 5.0) << "ended by the stop, not by the 10 s deadline";
    EXPECT_EQ(1, DfCaptureEndedByStop(&disks.df));
    EXPECT_NE(std::string::npos, log().find("df capture \"df\" for /dev/hda1 /: ended by a stop request; df killed\n"))
        << log();
    EXPECT_EQ("", leftoverProcesses(scratch.work));

    remove((scratch.tempdata + "/started").c_str());
    EXPECT_EQ(DF_CAPTURE_CUT_OFF, RunDfCapture(&disks.df, 1, "/dev/hda1 /"));
    EXPECT_FALSE(fileExists(scratch.tempdata + "/started")) << "no df after the stop";
    EXPECT_NE(std::string::npos, log().find("df capture \"df -i\" for /dev/hda1 /: not started, the agent is stopping\n"));

    SetDfCaptureStopQuery(&disks.df, testStopQuery);
    EXPECT_EQ(0, DfCaptureEndedByStop(&disks.df)) << "a new query starts unmarked";
}

// The deadline of a capture, and that of a cycle's captures while df hangs:
// a fifth of the whole seconds slept after the cycle, between 0.2 s and the
// capture's own deadline.
TEST(DfCaptureDeadline, FollowsTheInterval) {
    const struct {
        int interval, deadline, whileHanging;
    } cases[] = {{-1, 10000, 2000},   {0, 1000, 200},      {999, 1000, 200},     {1000, 1000, 200},
                 {1999, 1999, 200},   {2500, 2500, 400},   {5000, 5000, 1000},   {10000, 10000, 2000},
                 {49999, 10000, 9800}, {60000, 10000, 10000}};
    for (const auto& c : cases) {
        EXPECT_EQ(c.deadline, DfCaptureDeadlineForInterval(c.interval)) << c.interval;
        EXPECT_EQ(c.whileHanging, DfCaptureHangDeadlineForInterval(c.interval)) << c.interval;
    }
}

}  // namespace
