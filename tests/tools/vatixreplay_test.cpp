// The replay command on synthetic histories, on a real agent run's archive,
// on a run killed and restarted, and on bad input. Each case runs the built
// vatixreplay as a process.
#include <gtest/gtest.h>
#include <math.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <dirent.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "agent/Vatixagent.h"
#include "base/procfs.h"
#include "bridge/javaThreadSync.h"
#include "prediction/cycleReport.h"
#include "support/scratch.h"

namespace {

const std::string kFixtures = std::string(VATIX_FIXTURES) + "/vatixreplay/";

struct Outcome {
    int status = -1;
    std::string out, err;
};

std::string quote(const std::string& s) {
    std::string q = "'";
    for (char c : s) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return q + "'";
}

// Runs the tool (by default the one built for use) in directory `dir` with
// the arguments.
Outcome replay(const std::string& dir, const std::vector<std::string>& args, const char* tool = VATIXREPLAY_PATH) {
    ScratchDir capture(false, false);
    std::string command = "cd " + quote(dir) + " && " + quote(tool);
    for (const std::string& a : args) command += " " + quote(a);
    command += " >" + quote(capture.data + "out") + " 2>" + quote(capture.data + "err");
    Outcome run;
    int rc = system(command.c_str());
    run.status = WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
    run.out = readFile(capture.data + "out");
    run.err = readFile(capture.data + "err");
    return run;
}

// A small deterministic noise in [-0.25, 0.25].
struct Noise {
    unsigned state = 12345;
    double next() {
        state = state * 1103515245u + 12345u;
        return ((state >> 8) % 1000) / 1000.0 * 0.5 - 0.25;
    }
};

// One-minute samples from 1700000000.
std::string series(int count, const std::function<double(int, Noise&)>& value) {
    Noise noise;
    std::ostringstream s;
    char line[64];
    for (int i = 0; i < count; ++i) {
        snprintf(line, sizeof line, "%d %.2f\n", 1700000000 + 60 * i, value(i, noise));
        s << line;
    }
    return s.str();
}

// The field "key=value" of the summary line, or "".
std::string summaryField(const std::string& out, const std::string& key) {
    size_t at = out.find("\nsummary ");
    if (at == std::string::npos && out.rfind("summary ", 0) == 0) at = 0;
    if (at == std::string::npos) return "";
    size_t end = out.find('\n', at + 1);
    std::string line = out.substr(at, end == std::string::npos ? std::string::npos : end - at);
    size_t k = line.find(" " + key + "=");
    if (k == std::string::npos) return "";
    k += key.size() + 2;
    return line.substr(k, line.find(' ', k) == std::string::npos ? std::string::npos : line.find(' ', k) - k);
}

// The times of the lines of one kind ("onset", "event", ...).
std::vector<std::string> timesOf(const std::string& out, const std::string& kind) {
    std::vector<std::string> times;
    std::istringstream in(out);
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream words(line);
        std::string k, t;
        words >> k >> t;
        if (k == kind) times.push_back(t);
    }
    return times;
}

// One-minute samples in a ring of 300 (5 hours), alerting 0 to 24 hours ahead.
const std::vector<std::string> kMinuteRing = {"--msec", "60000", "--window-hours", "5", "--min-hours", "0",
                                              "--max-hours", "24"};

struct History {
    const char* name;
    int count;
    std::function<double(int, Noise&)> value;
    std::vector<std::string> extra;
    // What the history must show. The step of a bulk write starts
    // notifications that clear without an event; the sawtooth's climbs
    // raise events that its cleanups prove wrong.
    bool onsets, events, reached;
};

const std::vector<History> kHistories = {
    {"linear_leak", 1000, [](int i, Noise& n) { return 20 + 0.1 * i + n.next(); }, {}, true, true, true},
    {"late_leak", 1000, [](int i, Noise& n) { return (i < 400 ? 30 : 30 + 0.15 * (i - 400)) + n.next(); }, {},
     true, true, true},
    {"exponential", 950, [](int i, Noise& n) { return 5 * exp(i / 300.0) + n.next(); }, {}, true, true, true},
    {"flat_noise", 800, [](int, Noise& n) { return 40 + n.next(); }, {}, false, false, false},
    {"sawtooth", 1000, [](int i, Noise& n) { return 30 + 0.2 * (i % 250) + n.next(); }, {}, true, true, false},
    {"bulk_write", 900, [](int i, Noise& n) { return (i < 400 ? 30 : 70) + n.next(); }, {}, true, false, false},
    {"falling_lower", 1000, [](int i, Noise& n) { return fmax(0.0, 90 - 0.1 * i + n.next()); }, {"--method", "2"},
     true, true, true},
};

// Every history's whole output against its fixture, and what each must show.
TEST(VatixReplay, SyntheticHistoriesGiveTheirDecisionsAndSummaries) {
    for (const History& h : kHistories) {
        SCOPED_TRACE(h.name);
        ScratchDir scratch;
        ASSERT_TRUE(writeFile(scratch.data + "series.txt", series(h.count, h.value)));
        std::vector<std::string> args = kMinuteRing;
        args.insert(args.end(), h.extra.begin(), h.extra.end());
        args.insert(args.end(), {"--resource", "Synthetic", "--series", scratch.data + "series.txt"});
        Outcome run = replay(scratch.work, args);
        ASSERT_EQ(0, run.status) << run.err;
        const std::string fixture = kFixtures + h.name + ".out";
        if (getenv("VATIXREPLAY_WRITE_FIXTURES") != nullptr) {
            writeFile(fixture, run.out);
            ADD_FAILURE() << "fixture written: " << fixture;
            continue;
        }
        EXPECT_EQ(readFile(fixture), run.out);
        EXPECT_EQ(std::to_string(h.count), summaryField(run.out, "cycles"));
        EXPECT_EQ(h.onsets, summaryField(run.out, "onsets") != "0") << run.out;
        EXPECT_EQ(h.events, summaryField(run.out, "events") != "0") << run.out;
        EXPECT_EQ(h.reached, summaryField(run.out, "reached") != "none") << run.out;
        // No event before an onset; the first event is the summary's.
        std::vector<std::string> onsets = timesOf(run.out, "onset"), events = timesOf(run.out, "event");
        if (!events.empty()) {
            ASSERT_FALSE(onsets.empty());
            EXPECT_LT(std::stol(onsets[0]), std::stol(events[0]));
            EXPECT_EQ(events[0], summaryField(run.out, "first_event"));
        }
    }
}

// The ring follows the window and the interval as the agent sizes them.
TEST(VatixReplay, WhatIfOptionsSizeTheRingAsTheAgentDoes) {
    ScratchDir scratch;
    ASSERT_TRUE(writeFile(scratch.data + "series.txt", series(1000, kHistories[1].value)));
    auto run = [&](std::vector<std::string> args) {
        args.insert(args.end(), {"--min-hours", "0", "--series", scratch.data + "series.txt"});
        Outcome r = replay(scratch.work, args);
        EXPECT_EQ(0, r.status) << r.err;
        return r.out;
    };
    std::string ring300 = run({"--max-hours", "24", "--msec", "60000", "--window-hours", "5"});
    ASSERT_NE("0", summaryField(ring300, "onsets"));
    // 180 slots (3 hours of minutes), or 150 (5 hours at two minutes): never
    // the 200 samples of a model, so no decision at all.
    for (auto args : std::vector<std::vector<std::string>>{{"--msec", "60000", "--window-hours", "3"},
                                                            {"--msec", "120000", "--window-hours", "5"}}) {
        args.insert(args.end(), {"--max-hours", "24"});
        std::string out = run(args);
        EXPECT_EQ("0", summaryField(out, "onsets")) << out;
        EXPECT_EQ(std::string::npos, out.find("\nonset ")) << out;
    }
    // 600 slots: the leak is fitted on a window that still holds its flat
    // start, so the decisions differ.
    std::string ring600 = run({"--max-hours", "24", "--msec", "60000", "--window-hours", "10"});
    EXPECT_NE(ring300, ring600);
    // The automatic window (a tenth of the horizon) and the automatic
    // interval (300 samples in it) give the same 300 slots as the explicit figures.
    EXPECT_EQ(run({"--max-hours", "50", "--msec", "60000", "--window-hours", "5"}),
              run({"--max-hours", "50", "--msec", "-1", "--window-hours", "-1"}));
    // An interval longer than the window is corrected to a tenth of the
    // horizon (2.4 hours, 144 slots): no model.
    std::string corrected = run({"--max-hours", "24", "--msec", "60000", "--window-hours", "0.01"});
    EXPECT_EQ("0", summaryField(corrected, "onsets")) << corrected;
}

// The timeline of one resource, drawn by the real gnuplot.
TEST(VatixReplay, PngDrawsTheTimelineOfOneResource) {
    ScratchDir scratch;
    ASSERT_TRUE(writeFile(scratch.data + "series.txt", series(600, kHistories[0].value)));
    std::vector<std::string> args = kMinuteRing;
    args.insert(args.end(), {"--png", scratch.data + "timeline.png", "--series", scratch.data + "series.txt"});
    Outcome run = replay(scratch.work, args);
    ASSERT_EQ(0, run.status) << run.err;
    EXPECT_EQ(0u, readFile(scratch.data + "timeline.png").rfind("\x89PNG\r\n", 0));
    EXPECT_NE(std::string::npos, run.out.find("\nsummary ")) << run.out;
}

// The image's name and the resource's names reach gnuplot as they are: a
// quote, a backquote, a line break or a leading "|" runs nothing, and the
// image is drawn under exactly its name.
TEST(VatixReplay, PngNamesThatHoldQuotesOrCommandsRunNothing) {
    ScratchDir scratch;
    ASSERT_TRUE(writeFile(scratch.data + "series.txt", series(600, kHistories[0].value)));
    struct Case {
        std::string png, resource, instance;
    } cases[] = {
        {scratch.data + "it's\n`touch PWNED`.png", "x\"`touch PWNED`\"", "a'`touch PWNED`'b"},
        {"|touch PWNED", "'", "@x;$y"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.png);
        std::vector<std::string> args = kMinuteRing;
        args.insert(args.end(), {"--png", c.png, "--resource", c.resource, "--instance", c.instance, "--series",
                                 scratch.data + "series.txt"});
        Outcome run = replay(scratch.work, args);
        EXPECT_EQ(0, run.status) << run.err;
        std::string drawn = c.png[0] == '/' ? c.png : scratch.work + "/" + c.png;
        EXPECT_EQ(0u, readFile(drawn).rfind("\x89PNG\r\n", 0));
        EXPECT_FALSE(fileExists(scratch.work + "/PWNED"));
    }
}

// ---- the real agent run -------------------------------------------------

// A fixture /proc of a quiet machine (load, memory and swap, the task
// limit) for a live run whose file table the test then fills.
bool layOutQuietProc(const std::string& proc) {
    for (const char* dir : {"", "/sys", "/sys/fs", "/sys/kernel"}) mkdir((proc + dir).c_str(), 0755);
    return writeFile(proc + "/loadavg", "0.10 0.20 0.30 3/97 12345\n") &&
           writeFile(proc + "/meminfo", "MemTotal: 1000 kB\nSwapTotal: 1000 kB\nSwapFree: 900 kB\n") &&
           writeFile(proc + "/sys/kernel/threads-max", "4096\n");
}

// Replaces the fixture's file-nr whole, so that the agent never reads half of it.
bool setFileTable(const std::string& proc, int used) {
    std::string path = proc + "/sys/fs/file-nr";
    return writeFile(path + ".new", std::to_string(used) + "\t0\t10000\n") &&
           rename((path + ".new").c_str(), path.c_str()) == 0;
}

// Copies the recorded run into a scratch tree laid out as the agent's.
void layOutLiveRun(const ScratchDir& scratch) {
    for (const char* name : {"arch.dat", "scratch.txt", "res.txt", "AutoConfig.ini"})
        ASSERT_TRUE(writeFile(scratch.data + name, readFile(kFixtures + "live-run/" + name))) << name;
}

// The decisions the agent logged, per kind, with the cycle's time stamp.
std::map<std::string, std::vector<std::string>> loggedDecisions(const std::string& log) {
    std::map<std::string, std::vector<std::string>> decisions;
    std::istringstream in(log);
    std::string line, stamp;
    const std::string cycle = "************ TimeStamp = ";
    while (std::getline(in, line)) {
        if (line.rfind(cycle, 0) == 0) stamp = line.substr(cycle.size(), line.find(' ', cycle.size()) - cycle.size());
        if (line.rfind("Onset of exhaustion detected", 0) == 0) decisions["onset"].push_back(stamp);
        if (line == "exhaustion imminent") decisions["event"].push_back(stamp);
        if (line == "Clearing intent to notify") decisions["clear"].push_back(stamp);
    }
    return decisions;
}

TEST(VatixReplay, RealArchiveReplaysToTheLiveRunsDecisions) {
    ScratchDir scratch;
    layOutLiveRun(scratch);
    std::map<std::string, std::vector<std::string>> logged =
        loggedDecisions(readFile(kFixtures + "live-run/VorelAgent.log"));
    ASSERT_FALSE(logged["onset"].empty());
    ASSERT_FALSE(logged["event"].empty());
    Outcome run = replay(scratch.work, {"--config", "../data/AutoConfig.ini", "../data/arch.dat"});
    ASSERT_EQ(0, run.status) << run.err;
    for (const char* kind : {"onset", "event", "clear"}) EXPECT_EQ(logged[kind], timesOf(run.out, kind)) << kind;
    EXPECT_EQ(logged["event"][0], summaryField(run.out, "first_event"));
}

// A disk instance that the agent discovered: its Link comes from the
// declared template and its scratch-pad record. While it is missing from the
// archive the agent had retired it; it comes back with an empty ring and an
// idle notification, so its second onset needs 200 new samples.
TEST(VatixReplay, DiskInstancesComeFromTheScratchPadAndReturnAfresh) {
    ScratchDir scratch;
    layOutLiveRun(scratch);
    std::string declarations = readFile(scratch.data + "res.txt");
    declarations.insert(declarations.rfind("EndResourceDeclaration"),
                        "BeginResourceInput\nFindObject (LogicalDisk)\nFindInstance ()\n"
                        "FindCounter (PercentFreeSpaceUsed)\nWindowSize -1\nNameIs (PercentFreeSpaceUsed)\n"
                        "AnalyticalMethod 1\nUpperLimitAbs 0\nUpperLimitCalc 0\nLowerLimitAbs -1\n"
                        "LowerLimitCalc -1\nCulpritMarker (disk)\nEndResourceInput\n");
    ASSERT_TRUE(writeFile(scratch.data + "res.txt", declarations));
    const char* record = "\nEvent: ResourceDefinition - Informational \n";
    ASSERT_TRUE(writeFile(scratch.data + "scratch.txt",
                          readFile(scratch.data + "scratch.txt") + record +
                              "2   2   (LogicalDisk)   ()   (PercentFreeSpaceUsed)   -1   \n" + record +
                              "2   3   (LogicalDisk)   (/dev/sda1 /)   (PercentFreeSpaceUsed)   -2   \n"));
    std::string archive;
    for (int i = 0; i < 600; ++i) {
        char line[96];
        int n = snprintf(line, sizeof line, "%d 1 0 20.00 ", 1700000000 + i);
        if (i < 300 || i >= 310) snprintf(line + n, sizeof line - n, "3 0 %.2f ", 20 + 0.1 * (i % 300));
        archive += std::string(line) + "\n";
    }
    ASSERT_TRUE(writeFile(scratch.data + "disk.dat", archive));
    Outcome run = replay(scratch.work, {"--config", "../data/AutoConfig.ini", "--resource", "PercentFreeSpaceUsed",
                                        "--instance", "/dev/sda1 /", "../data/disk.dat"});
    ASSERT_EQ(0, run.status) << run.err;
    EXPECT_EQ((std::vector<std::string>{"1700000199", "1700000509"}), timesOf(run.out, "onset")) << run.out;
    EXPECT_NE(std::string::npos, run.out.find("\nsummary PercentFreeSpaceUsed /dev/sda1_/ cycles=590 ")) << run.out;
    EXPECT_EQ(std::string::npos, run.out.find("summary PercentFileDescriptorsUsed")) << run.out;
}

// ---- a run killed and restarted -----------------------------------------

int archiveLines(const std::string& path) {
    std::string archive = readFile(path);
    return (int)std::count(archive.begin(), archive.end(), '\n');
}

// The agent is killed while its file table stays at 10 %; restarted, it
// finds the table filling by 0.4 % a cycle. It samples as fast as it can
// (999 ms per sample: no sleep), into rings of 360 (a 0.1-hour window). The
// restarted run resumes its rings from the archive, so from its first
// cycle it decides what the replay of the whole archive decides, onsets,
// events and clears on the same cycles; a run that started with empty
// rings would decide nothing for 200 cycles. Its disk instance, found again
// at start-up under its recorded RID, resumes too.
TEST(VatixReplay, RunKilledAndRestartedDecidesAsTheReplayOfItsArchive) {
    ScratchDir scratch;
    const std::string proc = scratch.root + "/proc";
    ASSERT_TRUE(layOutQuietProc(proc));
    ASSERT_TRUE(writeFile(proc + "/mounts", "/dev/sdq1 /mnt/q ext4 rw 0 0\n"));
    auto fileTable = [&](int used) { return setFileTable(proc, used); };
    ASSERT_TRUE(fileTable(1000));
    FakeDf df(scratch, "Filesystem 1K-blocks Used Available Use% Mounted on\n/dev/sdq1 1000 250 750 25% /mnt/q\n");
    setProcRootForTesting(proc.c_str());
    setTasksHeaderForTesting((scratch.root + "/no-tasks.h").c_str());
    ASSERT_TRUE(writeFile(scratch.data + "res.txt",
                          "BeginResourceDeclaration\n"
                          "BeginResourceInput FindObject (PercentFileDescriptorsUsed) FindInstance (_Total) "
                          "FindCounter (Pct) WindowSize -1. NameIs (PercentFileDescriptorsUsed) AnalyticalMethod 1 "
                          "UpperLimitAbs 0 UpperLimitCalc 0 LowerLimitAbs 0 LowerLimitCalc 0 CulpritMarker () "
                          "EndResourceInput\n"
                          "BeginResourceInput FindObject (LogicalDisk) FindInstance () "
                          "FindCounter (PercentFreeSpaceUsed) WindowSize -1. NameIs (PercentFreeSpaceUsed) "
                          "AnalyticalMethod 1 UpperLimitAbs 0 UpperLimitCalc 0 LowerLimitAbs -1 LowerLimitCalc -1 "
                          "CulpritMarker () EndResourceInput\n"
                          "EndResourceDeclaration\n"));
    ASSERT_TRUE(writeFile(scratch.data + "AutoConfig.ini",
                          "../data/ arch.dat ../data/scratch.txt analysis.log ../data/res.txt 999 0 1 10 0 0\n"));
    const std::string archive = scratch.data + "arch.dat";
    auto waitFor = [](const std::function<bool()>& done) {
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
        while (!done() && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        return done();
    };

    // The first run, in a process of its own, killed once 260 cycles are archived.
    pid_t first = fork();
    ASSERT_GE(first, 0);
    if (first == 0) {
        runAgentWithoutHost(2, "first", "../data/AutoConfig.ini");
        _exit(0);
    }
    bool filled = waitFor([&] { return archiveLines(archive) >= 260; });
    kill(first, SIGKILL);
    int status = 0;
    ASSERT_EQ(first, waitpid(first, &status, 0));
    ASSERT_TRUE(filled) << readFile(scratch.log + "/VorelAgent.log").substr(0, 4000);
    const int killedAt = archiveLines(archive);
    remove((scratch.log + "/VorelAgent.log.bak").c_str());

    // The second run, on a thread of this process; the file table follows
    // the cycles it has archived.
    std::atomic<bool> ended{false};
    std::thread second([&] {
        runAgentWithoutHost(2, "second", "../data/AutoConfig.ini");
        ended = true;
    });
    int set = 0;
    bool ran = waitFor([&] {
        int cycles = archiveLines(archive) - killedAt;
        int used = std::min(10000, 1000 + 40 * cycles);
        if (used != set && fileTable(used)) set = used;
        return cycles >= 200;
    });
    while (!ended) {
        javaThreadSyncPleaseStop();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    second.join();
    setProcRootForTesting(nullptr);
    setTasksHeaderForTesting(nullptr);
    ASSERT_TRUE(ran);
    std::string log = readFile(scratch.log + "/VorelAgent.log.bak") + readFile(scratch.log + "/VorelAgent.log");

    // The first cycle predicts both resources from resumed rings.
    size_t cycle = log.find("\n************ TimeStamp = ");
    ASSERT_NE(std::string::npos, cycle) << log.substr(0, 4000);
    std::string firstCycle = log.substr(cycle, log.find("\n************ TimeStamp = ", cycle + 1) - cycle);
    EXPECT_NE(std::string::npos, log.substr(0, cycle).find("Warm start from archive ../data/arch.dat: ")) << log.substr(0, cycle);
    for (const char* resource : {"PercentFileDescriptorsUsed _Total Pct: ", "LogicalDisk /dev/sdq1 /mnt/q PercentFreeSpaceUsed: "}) {
        size_t at = firstCycle.find(resource);
        ASSERT_NE(std::string::npos, at) << firstCycle;
        EXPECT_GE(atoi(firstCycle.c_str() + at + strlen(resource)), 201) << firstCycle.substr(at, 80);
    }
    EXPECT_EQ(std::string::npos, firstCycle.find("Not enough data")) << firstCycle;

    std::map<std::string, std::vector<std::string>> logged = loggedDecisions(log);
    ASSERT_FALSE(logged["onset"].empty()) << log.substr(0, 20000);
    ASSERT_FALSE(logged["event"].empty());
    Outcome run = replay(scratch.work, {"--config", "../data/AutoConfig.ini", "../data/arch.dat"});
    ASSERT_EQ(0, run.status) << run.err;
    for (const char* kind : {"onset", "event", "clear"}) EXPECT_EQ(logged[kind], timesOf(run.out, kind)) << kind;
}

// ---- the cycle report against the replay ------------------------------

// What the replay prints for each cycle, by the cycle's time: "onset",
// "event", "clear" and "tolerance" with the words after the names.
std::map<std::string, std::map<std::string, std::string>> replayedDecisions(const std::string& out) {
    std::map<std::string, std::map<std::string, std::string>> decisions;
    std::istringstream in(out);
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream words(line);
        std::string kind, time, name, instance, rest;
        words >> kind >> time >> name >> instance;
        std::getline(words, rest);
        if (kind == "onset" || kind == "event" || kind == "clear" || kind == "tolerance")
            decisions[time][kind] = rest.empty() ? "" : rest.substr(1);
    }
    return decisions;
}

// A run of the agent, one cycle a second, whose window the archive has
// filled with a flat history; during the run its file table fills by 6 % a
// cycle. The report of every cycle, copied out as a host copies it, says
// what the replay of the run's archive decides on that cycle: the onset
// with its level and time to exhaustion, each event with its time to
// exhaustion, a clear, the tolerance event, and no decision where the
// replay has none.
TEST(VatixReplay, TheCycleReportOfEveryCycleIsWhatTheReplayDecides) {
    ScratchDir scratch;
    const std::string proc = scratch.root + "/proc";
    ASSERT_TRUE(layOutQuietProc(proc));
    auto fileTable = [&](int used) { return setFileTable(proc, used); };
    ASSERT_TRUE(fileTable(1000));
    setProcRootForTesting(proc.c_str());
    setTasksHeaderForTesting((scratch.root + "/no-tasks.h").c_str());
    ASSERT_TRUE(writeFile(scratch.data + "res.txt",
                          "BeginResourceDeclaration\n"
                          "BeginResourceInput FindObject (PercentFileDescriptorsUsed) FindInstance (_Total) "
                          "FindCounter (Pct) WindowSize 0.1 NameIs (Handles) AnalyticalMethod 1 "
                          "UpperLimitAbs 0 UpperLimitCalc 0 LowerLimitAbs 0 LowerLimitCalc 0 CulpritMarker () "
                          "EndResourceInput\n"
                          "EndResourceDeclaration\n"));
    ASSERT_TRUE(writeFile(scratch.data + "scratch.txt", "Event: ResourceDefinition - Informational \n"
                                                        "1   1   (PercentFileDescriptorsUsed)   (_Total)   (Pct)   -2   \n"));
    ASSERT_TRUE(writeFile(scratch.data + "AutoConfig.ini",
                          "../data/ arch.dat ../data/scratch.txt analysis.log ../data/res.txt 1000 0 1 10 0 0\n"));
    long long now = (long long)time(nullptr);
    std::string history;
    for (int i = 250; i >= 1; --i) history += std::to_string(now - i) + " 1 0 10.00 \n";
    ASSERT_TRUE(writeFile(scratch.data + "arch.dat", history));

    struct Seen {
        long long time;
        int intent;  // the hysteresis count runs while the agent holds its intent
        double level, tte;
        long long exhaustionTime, toleranceTime;
        double exhaustionSeconds;
    };
    std::vector<Seen> seen;
    std::atomic<bool> ended{false};
    std::thread agent([&] {
        runAgentWithoutHost(2, "report", "../data/AutoConfig.ini");
        ended = true;
    });
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    int64_t copied = 0;
    // Until a cycle after the tolerance event (the table is full on the 15th).
    auto done = [&] { return seen.size() >= 2 && seen[seen.size() - 2].toleranceTime >= 0; };
    while (!ended && !done() && seen.size() < 25 && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        int64_t count = publishedCycleCount();
        if (count == copied) continue;
        CycleReport report;
        if (copyCycleReport(&report) != 1) continue;
        EXPECT_EQ(copied + 1, report.Cycle) << "a cycle's report was missed";
        copied = report.Cycle;
        ASSERT_EQ(1, report.Count);
        const ResourceReport& r = report.pResources[0];
        EXPECT_STREQ("Handles", r.NameIs);
        seen.push_back({report.PassTime, r.HysteresisCount > 0, r.NotificationLevel, r.TteSeconds, r.ExhaustionTime,
                        r.ToleranceTime, r.ExhaustionSeconds});
        freeCycleReportCopy(&report);
        fileTable(std::min(10000, 1000 + 600 * (int)seen.size()));
    }
    while (!ended) {
        javaThreadSyncPleaseStop();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    agent.join();
    setProcRootForTesting(nullptr);
    setTasksHeaderForTesting(nullptr);
    ASSERT_TRUE(done()) << readFile(scratch.log + "/VorelAgent.log").substr(0, 4000);

    Outcome run = replay(scratch.work, {"--config", "../data/AutoConfig.ini", "../data/arch.dat"});
    ASSERT_EQ(0, run.status) << run.err;
    std::map<std::string, std::map<std::string, std::string>> replayed = replayedDecisions(run.out);
    int onsets = 0, events = 0, tolerances = 0;
    for (size_t k = 0; k < seen.size(); ++k) {
        const Seen& c = seen[k];
        const std::string at = std::to_string(c.time);
        std::map<std::string, std::string> expected = replayed.count(at) ? replayed[at] : std::map<std::string, std::string>{};
        replayed.erase(at);
        std::map<std::string, std::string> reported;
        bool before = k > 0 && seen[k - 1].intent;
        if (c.intent && !before) {
            char text[160];
            snprintf(text, sizeof text, "level=%.2f tte=%lld", c.level, (long long)llround(c.tte));
            reported["onset"] = text;
            ++onsets;
        }
        if (!c.intent && before) reported["clear"] = "";
        if (c.exhaustionTime == c.time) {
            reported["event"] = "tte=" + std::to_string((long long)llround(c.exhaustionSeconds));
            ++events;
        }
        if (c.toleranceTime == c.time) {
            reported["tolerance"] = "limit=100.00";
            ++tolerances;
        }
        // The onset line goes on with the model's name, which the report gives too.
        if (expected.count("onset") && reported.count("onset"))
            expected["onset"] = expected["onset"].substr(0, reported["onset"].size());
        EXPECT_EQ(expected, reported) << "cycle " << k << " at " << at << "\n" << run.out;
    }
    // The replay decided nothing before the run's cycles, nor after them.
    for (const auto& left : replayed) ADD_FAILURE() << "the replay decided at " << left.first << " alone\n" << run.out;
    EXPECT_GE(onsets, 1) << run.out;
    EXPECT_GE(events, 1) << run.out;
    EXPECT_EQ(1, tolerances) << run.out;
}

// Every file under dir with its content.
void snapshot(const std::string& dir, std::map<std::string, std::string>* files) {
    DIR* d = opendir(dir.c_str());
    if (d == nullptr) return;
    while (struct dirent* e = readdir(d)) {
        std::string name = e->d_name;
        if (name == "." || name == "..") continue;
        std::string path = dir + "/" + name;
        struct stat st;
        if (stat(path.c_str(), &st) != 0) continue;
        if (S_ISDIR(st.st_mode))
            snapshot(path, files);
        else
            (*files)[path] = readFile(path);
    }
    closedir(d);
}

// The declaration file names a resource the scratch-pad does not know and
// a disk template: the agent's reader records the resource, but into a
// copy, and looks for no disk of this machine (which would run df into
// ../tempdata); the agent's tree stays as it was, and no debug log, trend
// file or culprit report appears in it.
TEST(VatixReplay, WritesNothingIntoTheAgentsTree) {
    ScratchDir scratch;
    layOutLiveRun(scratch);
    std::string declarations = readFile(scratch.data + "res.txt");
    size_t end = declarations.rfind("EndResourceDeclaration");
    ASSERT_NE(std::string::npos, end);
    declarations.insert(end,
                        "BeginResourceInput\n\tFindObject (PercentSwapSpaceUsed)\n\tFindInstance (_Total)\n"
                        "\tFindCounter (Pct)\n\tWindowSize -1.\n\tNameIs (PercentSwapSpaceUsed)\n"
                        "\tAnalyticalMethod 1\n\tUpperLimitAbs 0.0\n\tUpperLimitCalc 0.0\n\tLowerLimitAbs 0.0\n"
                        "\tLowerLimitCalc 0.0\n\tCulpritMarker ()\nEndResourceInput\n\n"
                        "BeginResourceInput\nFindObject (LogicalDisk)\nFindInstance ()\n"
                        "FindCounter (PercentFreeSpaceUsed)\nWindowSize -1\nNameIs (PercentFreeSpaceUsed)\n"
                        "AnalyticalMethod 1\nUpperLimitAbs 0\nUpperLimitCalc 0\nLowerLimitAbs -1\n"
                        "LowerLimitCalc -1\nCulpritMarker (disk)\nEndResourceInput\n");
    ASSERT_TRUE(writeFile(scratch.data + "res.txt", declarations));
    std::map<std::string, std::string> before, after;
    snapshot(scratch.root, &before);
    Outcome run = replay(scratch.work, {"--config", "../data/AutoConfig.ini", "../data/arch.dat"});
    EXPECT_EQ(0, run.status) << run.err;
    EXPECT_NE(std::string::npos, run.out.find("\nevent ")) << run.out;
    snapshot(scratch.root, &after);
    EXPECT_EQ(before, after);
}

// ---- the event rules --------------------------------------------------------

// A window of 6 hours of minutes, alerting 1 to 24 hours ahead.
const std::vector<std::string> kSixHours = {"--msec", "60000", "--window-hours", "6", "--min-hours", "1",
                                            "--max-hours", "24"};

// Both rules on a few days of minutes. The sustained rule warns of a
// straight leak, toward either limit, about as soon as its crossing is
// inside the horizon, where the halfway rule waits until half the way to
// the limit is covered; a spike on a rise that stops short of the level
// trips the halfway rule and not the sustained one. Onsets come on the same
// cycles by either rule, but a pending notification survives an hour
// without a crossing by the sustained rule and five cycles by the halfway
// rule, so every clear by the sustained rule comes 55 cycles after one by
// the halfway rule.
TEST(VatixReplay, TheSustainedRuleWarnsEarlierIgnoresASpikeAndClearsAfterAnHour) {
    const int spikeAt = 500;
    struct Case {
        const char* name;
        const char* method;
        int count;
        std::function<double(int, Noise&)> value;
        bool leak;
    } cases[] = {
        // 20 % to 100 % in 60 hours: the limit is reached after 3600 minutes.
        {"straight leak", "1", 3 * 1440, [](int i, Noise& n) { return fmin(100.0, 20 + 80.0 * i / 3600 + n.next()); },
         true},
        // Free swap falling from 85 % by 1.5 % an hour: 0 after 3400 minutes.
        {"fall to the lower limit", "2", 3 * 1440, [](int i, Noise& n) { return fmax(0.0, 85 - i / 40.0 + n.next()); },
         true},
        // 2.8 % an hour for 10 hours, then level at 58 %; one sample of 99 %.
        {"spike on a rise that stops", "1", 1440,
         [](int i, Noise& n) { return i == spikeAt ? 99.0 : (i < 600 ? 30 + 28.0 * i / 600 : 58.0) + n.next(); },
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScratchDir scratch;
        ASSERT_TRUE(writeFile(scratch.data + "series.txt", series(c.count, c.value)));
        std::map<std::string, std::string> out;
        for (const char* rule : {"halfway", "sustained"}) {
            std::vector<std::string> args = kSixHours;
            args.insert(args.end(),
                        {"--method", c.method, "--event-rule", rule, "--series", scratch.data + "series.txt"});
            Outcome run = replay(scratch.work, args);
            ASSERT_EQ(0, run.status) << run.err;
            out[rule] = run.out;
        }
        const std::string& halfway = out["halfway"];
        const std::string& sustained = out["sustained"];
        std::vector<std::string> halfwayOnsets = timesOf(halfway, "onset");
        for (const std::string& t : timesOf(sustained, "onset"))
            EXPECT_NE(halfwayOnsets.end(), std::find(halfwayOnsets.begin(), halfwayOnsets.end(), t)) << t;
        std::vector<std::string> halfwayClears = timesOf(halfway, "clear");
        for (const std::string& t : timesOf(sustained, "clear")) {
            std::string before = std::to_string(std::stol(t) - 55 * 60);
            EXPECT_NE(halfwayClears.end(), std::find(halfwayClears.begin(), halfwayClears.end(), before)) << t;
        }
        if (c.leak) {
            ASSERT_NE("none", summaryField(sustained, "reached"));
            ASSERT_NE("none", summaryField(halfway, "first_event")) << halfway;
            ASSERT_NE("none", summaryField(sustained, "first_event")) << sustained;
            long halfwayLead = std::stol(summaryField(halfway, "lead"));
            long sustainedLead = std::stol(summaryField(sustained, "lead"));
            // The crossing enters the 24-hour horizon a day ahead; half an
            // hour's hold.
            EXPECT_GE(sustainedLead, 20 * 3600) << sustained;
            EXPECT_GT(sustainedLead, halfwayLead + 6 * 3600);
            EXPECT_LE(fabs(std::stod(summaryField(sustained, "error"))), 25.0) << sustained;
        } else {
            const std::string spike = std::to_string(1700000000 + 60 * spikeAt);
            std::vector<std::string> events = timesOf(halfway, "event");
            EXPECT_NE(events.end(), std::find(events.begin(), events.end(), spike)) << halfway;
            EXPECT_EQ("0", summaryField(sustained, "events")) << sustained;
            EXPECT_NE("0", summaryField(sustained, "onsets")) << sustained;
        }
    }
}

// The rule comes from the configuration's [settings]; --event-rule
// overrides it.
TEST(VatixReplay, TheEventRuleComesFromTheConfigurationOrTheOption) {
    ScratchDir scratch;
    layOutLiveRun(scratch);
    std::string config = readFile(scratch.data + "AutoConfig.ini");
    ASSERT_TRUE(writeFile(scratch.data + "Sustained.ini", config + "[settings]\nevent_rule=sustained\n"));
    auto run = [&](const std::vector<std::string>& args) {
        Outcome r = replay(scratch.work, args);
        EXPECT_EQ(0, r.status) << r.err;
        return r.out;
    };
    std::string halfway = run({"--config", "../data/AutoConfig.ini", "../data/arch.dat"});
    std::string sustained = run({"--config", "../data/Sustained.ini", "../data/arch.dat"});
    EXPECT_NE(halfway, sustained);
    EXPECT_EQ(sustained, run({"--config", "../data/AutoConfig.ini", "--event-rule", "sustained", "../data/arch.dat"}));
    EXPECT_EQ(halfway, run({"--config", "../data/Sustained.ini", "--event-rule=halfway", "../data/arch.dat"}));
}

// A profile changes how the agent works a cycle, never what it decides: the
// same archive replays to the same output with profile=lean as without it.
TEST(VatixReplay, BothProfilesReplayAnArchiveToTheSameOutput) {
    ScratchDir scratch;
    layOutLiveRun(scratch);
    std::string config = readFile(scratch.data + "AutoConfig.ini");
    ASSERT_TRUE(writeFile(scratch.data + "Lean.ini", config + "[settings]\nprofile=lean\n"));
    Outcome spec = replay(scratch.work, {"--config", "../data/AutoConfig.ini", "../data/arch.dat"});
    Outcome lean = replay(scratch.work, {"--config", "../data/Lean.ini", "../data/arch.dat"});
    ASSERT_EQ(0, spec.status) << spec.err;
    ASSERT_EQ(0, lean.status) << lean.err;
    EXPECT_NE(std::string::npos, spec.out.find("\nevent ")) << spec.out;
    EXPECT_EQ(spec.out, lean.out);
    EXPECT_EQ(spec.err, lean.err);
}

// ---- bad input ------------------------------------------------------------

TEST(VatixReplay, BadInputExitsTwoNamingTheLineOrOption) {
    ScratchDir scratch;
    layOutLiveRun(scratch);
    std::string archive = readFile(scratch.data + "arch.dat");
    std::string firstLine = archive.substr(0, archive.find('\n') + 1);
    std::string secondLine = archive.substr(firstLine.size(), archive.find('\n', firstLine.size()) + 1 - firstLine.size());
    ASSERT_TRUE(writeFile(scratch.data + "unknown.dat", firstLine + secondLine + secondLine.substr(0, 11) + "9999 0 5.00\n"));
    ASSERT_TRUE(writeFile(scratch.data + "cut.dat", firstLine + secondLine + secondLine.substr(0, 11) + "1 0\n"));
    ASSERT_TRUE(writeFile(scratch.data + "back.dat", secondLine + firstLine));
    ASSERT_TRUE(writeFile(scratch.data + "letters.txt", "1 5\n# a comment\n2 x\n"));
    ASSERT_TRUE(writeFile(scratch.data + "backwards.txt", "100 5\n\n50 6\n"));
    ASSERT_TRUE(writeFile(scratch.data + "three.txt", "100 5 7\n"));
    ASSERT_TRUE(writeFile(scratch.data + "huge.txt", "100 1e39\n"));
    // A line without end, as /dev/zero gives it, and a NUL byte in a line.
    ASSERT_TRUE(writeFile(scratch.data + "zeros.txt", "100 5\n" + std::string(3000000, '\0')));
    ASSERT_TRUE(writeFile(scratch.data + "nul.dat", firstLine + secondLine.substr(0, 11) + std::string(1, '\0') +
                                                     secondLine.substr(11)));
    ASSERT_TRUE(writeFile(scratch.data + "badsetting.ini",
                          readFile(scratch.data + "AutoConfig.ini") + "[settings] event_rule=soonest\n"));
    const std::string config = "../data/AutoConfig.ini";
    struct Case {
        std::vector<std::string> args;
        const char* named;
    } cases[] = {
        {{"--config", config, "../data/unknown.dat"}, "unknown.dat:3: unknown RID"},
        {{"--config", config, "../data/cut.dat"}, "cut.dat:3:"},
        {{"--config", config, "../data/back.dat"}, "back.dat:2: the time goes backwards"},
        {{"--series", "../data/letters.txt"}, "letters.txt:3:"},
        {{"--series", "../data/backwards.txt"}, "backwards.txt:3: the time goes backwards"},
        {{"--series", "../data/three.txt"}, "three.txt:1:"},
        {{"--series", "../data/huge.txt"}, "huge.txt:1:"},
        {{"--series", "../data/zeros.txt"}, "zeros.txt:2: the line is longer than 1048576 bytes"},
        {{"--config", config, "../data/nul.dat"}, "nul.dat:2: the line holds a NUL byte"},
        {{"--msec", "0", "--series", "../data/letters.txt"}, "--msec"},
        {{"--msec", "-2", "--series", "../data/letters.txt"}, "--msec"},
        {{"--window-hours", "abc", "--series", "../data/letters.txt"}, "--window-hours"},
        {{"--window-hours", "0", "--series", "../data/letters.txt"}, "--window-hours"},
        {{"--min-hours", "-1", "--series", "../data/letters.txt"}, "--min-hours"},
        {{"--max-hours", "9999999", "--series", "../data/letters.txt"}, "--max-hours"},
        {{"--min-hours", "30", "--max-hours", "20", "--series", "../data/letters.txt"}, "--min-hours"},
        {{"--method", "x", "--series", "../data/letters.txt"}, "--method"},
        {{"--frobnicate", "--series", "../data/letters.txt"}, "--frobnicate"},
        {{"../data/arch.dat"}, "--config"},
        {{"--config", "../data/missing.ini", "../data/arch.dat"}, "--config"},
        {{"--config", config, "--resource", "NoSuchThing", "../data/arch.dat"}, "--resource"},
        {{"--series", "../data/none.txt"}, "none.txt"},
        {{"--event-rule", "soonest", "--series", "../data/letters.txt"}, "--event-rule: \"soonest\" is not a rule"},
        {{"--config", "../data/badsetting.ini", "../data/arch.dat"}, "Bad Setting Value In Configuration File"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.named);
        Outcome run = replay(scratch.work, c.args);
        EXPECT_EQ(2, run.status) << run.out;
        EXPECT_NE(std::string::npos, run.err.find(c.named)) << run.err;
    }
}

// Built with a bound of 3 cycles: an input of 3 is replayed, the 4th line
// with samples is refused, naming it (blank and comment lines do not count).
TEST(VatixReplay, InputOfMoreCyclesThanTheBoundExitsTwo) {
    ScratchDir scratch;
    ASSERT_TRUE(writeFile(scratch.data + "three.txt", "# t v\n100 5\n\n160 6\n220 7\n"));
    ASSERT_TRUE(writeFile(scratch.data + "four.txt", "# t v\n100 5\n\n160 6\n220 7\n280 8\n"));
    Outcome three = replay(scratch.work, {"--series", "../data/three.txt"}, VATIXREPLAY_SMALL_BOUNDS_PATH);
    EXPECT_EQ(0, three.status) << three.err;
    EXPECT_EQ("3", summaryField(three.out, "cycles")) << three.out;
    Outcome four = replay(scratch.work, {"--series", "../data/four.txt"}, VATIXREPLAY_SMALL_BOUNDS_PATH);
    EXPECT_EQ(2, four.status) << four.out;
    EXPECT_NE(std::string::npos, four.err.find("four.txt:6: more than 3 cycles")) << four.err;
    EXPECT_EQ("", four.out);
}

}  // namespace
