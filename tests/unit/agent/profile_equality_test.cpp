// The two profiles on the same machine: a fixture /proc and a fake df whose
// figures change from cycle to cycle, run through the start-up and the
// cycles of each profile on the same clock. The archive, the scratch-pad,
// the trend files, every cycle's report and every event are equal; only the
// number of df runs differs: the lean profile runs df and df -i once per
// cycle, the default profile twice per disk family and once per disk counter.
#include <gtest/gtest.h>
#include <dirent.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>

#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "acquisition/discovery.h"
#include "acquisition/sampling.h"
#include "agent/Vatixagent.h"
#include "base/DEBUGMSG.h"
#include "base/procfs.h"
#include "prediction/cycleReport.h"
#include "prediction/predictionSinks.h"
#include "prediction/predictor.h"
#include "resources/chain.h"
#include "resources/declarations.h"
#include "resources/scratchpad.h"
#include "resources/windows.h"
#include "support/scratch.h"

namespace {

const int kCycles = 238;
const int32_t kFirstCycle = 1700000000;

// ---- the machine, cycle by cycle ------------------------------------------

// Handles in use out of 10000: from 30 % by 0.3 % a cycle, full from the
// 234th cycle on (an onset once the window holds 200 samples, the event
// halfway to the limit, then the tolerance event).
int handlesInUse(int k) { return k >= 234 ? 10000 : 3000 + 30 * k; }

// The third disk is mounted from cycle 60 to 119 and again from 180 on: it
// is discovered, retired and found again under its recorded RID.
bool thirdDiskMounted(int k) { return (k >= 60 && k < 120) || k >= 180; }

// On cycle 50 df fails and prints nothing: no disk has a sample and no
// disk is discovered on that cycle.
bool dfFails(int k) { return k == 50; }

struct Disk {
    const char* name;
    const char* mount;
};
const Disk kDisks[] = {{"/dev/sdq1", "/mnt/q"}, {"/dev/sdq2", "/mnt/r"}, {"/dev/sdq3", "/mnt/s"}};

bool mounted(int disk, int k) { return disk < 2 || thirdDiskMounted(k); }

// df's figures of a disk at cycle k: the first fills by 0.15 % a cycle, the
// others wander a little.
void figures(int disk, int k, bool inodes, long long* used, long long* available) {
    const long long size = inodes ? 65536 : 1000000;
    long long u;
    if (disk == 0)
        u = inodes ? 6000 + 3 * k : 200000 + 1500 * k;
    else
        u = (inodes ? 800 : 300000) + disk * 1000 + (k * 7) % 13;
    *used = u;
    *available = size - u;
}

std::string dfOutput(int k, bool inodes) {
    std::string out = inodes ? "Filesystem      Inodes  IUsed   IFree IUse% Mounted on\n"
                             : "Filesystem     1K-blocks    Used Available Use% Mounted on\n";
    for (int d = 0; d < 3; ++d) {
        if (!mounted(d, k)) continue;
        long long used, available;
        figures(d, k, inodes, &used, &available);
        char row[160];
        snprintf(row, sizeof row, "%s %lld %lld %lld %lld%% %s\n", kDisks[d].name, used + available, used, available,
                 used * 100 / (used + available), kDisks[d].mount);
        out += row;
    }
    return out;
}

std::string mountTable(int k) {
    std::string table = "proc /proc proc rw 0 0\n";
    for (int d = 0; d < 3; ++d)
        if (mounted(d, k)) table += std::string(kDisks[d].name) + " " + kDisks[d].mount + " ext4 rw 0 0\n";
    return table;
}

// Writes a file under another name and renames it into place.
bool replace(const std::string& path, const std::string& text) {
    return writeFile(path + ".new", text) && rename((path + ".new").c_str(), path.c_str()) == 0;
}

// The df on PATH, after a line that sets d to its directory: prints the
// file of its kind, or fails with no output while "fails" exists, and notes
// each run ("" or "-i") in "runs". Only shell builtins, so that a run costs
// one program.
const char kFakeDf[] =
    "echo \"x$1\" >>\"$d/runs\"\n"
    "[ -e \"$d/fails\" ] && exit 1\n"
    "if [ \"$1\" = -i ]; then f=\"$d/inodes.out\"; else f=\"$d/space.out\"; fi\n"
    "while IFS= read -r line; do printf '%s\\n' \"$line\"; done <\"$f\"\n";

const char kDeclarations[] =
    "BeginResourceDeclaration\n"
    "BeginResourceInput FindObject (PercentFileDescriptorsUsed) FindInstance (_Total) FindCounter (Pct) "
    "WindowSize 0.1 NameIs (PercentFileDescriptorsUsed) AnalyticalMethod 1 UpperLimitAbs 0 UpperLimitCalc 0 "
    "LowerLimitAbs 0 LowerLimitCalc 0 CulpritMarker () EndResourceInput\n"
    "BeginResourceInput FindObject (PercentSwapSpaceUsed) FindInstance (_Total) FindCounter (Pct) "
    "WindowSize 0.1 NameIs (PercentSwapSpaceUsed) AnalyticalMethod 1 UpperLimitAbs 0 UpperLimitCalc 0 "
    "LowerLimitAbs 0 LowerLimitCalc 0 CulpritMarker () EndResourceInput\n"
    "BeginResourceInput FindObject (PercentProcessesUsed) FindInstance (_Total) FindCounter (Pct) "
    "WindowSize 0.1 NameIs (PercentProcessesUsed) AnalyticalMethod 1 UpperLimitAbs 0 UpperLimitCalc 0 "
    "LowerLimitAbs 0 LowerLimitCalc 0 CulpritMarker () EndResourceInput\n"
    "BeginResourceInput FindObject (LogicalDisk) FindInstance () FindCounter (PercentFreeSpaceUsed) "
    "WindowSize 0.1 NameIs (PercentFreeSpaceUsed) AnalyticalMethod 1 UpperLimitAbs 0 UpperLimitCalc 0 "
    "LowerLimitAbs -1 LowerLimitCalc -1 CulpritMarker () EndResourceInput\n"
    "BeginResourceInput FindObject (LogicalDisk) FindInstance () FindCounter (PercentFreeInodesUsed) "
    "WindowSize 0.1 NameIs (PercentFreeInodesUsed) AnalyticalMethod 1 UpperLimitAbs 0 UpperLimitCalc 0 "
    "LowerLimitAbs -1 LowerLimitCalc -1 CulpritMarker () EndResourceInput\n"
    "EndResourceDeclaration\n";

// The fixture machine in a scratch tree: /proc with the counter files and
// the process table of the culprit reports' fixture, the mount table and
// the fake df.
struct Machine {
    const ScratchDir& scratch;
    std::string proc, bin;

    explicit Machine(const ScratchDir& s) : scratch(s), proc(s.root + "/proc"), bin(s.root + "/bin") {}

    bool layOut() {
        std::string copy = "cp -a '" VATIX_FIXTURES "/diagnosis/proc' '" + proc + "'";
        if (system(copy.c_str()) != 0) return false;
        for (const char* dir : {"/sys", "/sys/fs", "/sys/kernel"}) mkdir((proc + dir).c_str(), 0755);
        mkdir(bin.c_str(), 0755);
        return writeFile(proc + "/sys/kernel/threads-max", "4096\n") &&
               writeFile(bin + "/df", "#!/bin/sh\nd='" + bin + "'\n" + kFakeDf) && chmod((bin + "/df").c_str(), 0755) == 0;
    }

    // The machine as it is at cycle k.
    bool at(int k) {
        char loadavg[64], meminfo[128], fileNr[64];
        snprintf(loadavg, sizeof loadavg, "0.10 0.20 0.30 %d/97 12345\n", 200 + (k * 5) % 11);
        snprintf(meminfo, sizeof meminfo, "MemTotal: 1000000 kB\nSwapTotal: 1000 kB\nSwapFree: %d kB\n",
                 900 - (k * 3) % 17);
        snprintf(fileNr, sizeof fileNr, "%d\t0\t10000\n", handlesInUse(k));
        // A process opens a descriptor every tenth cycle: the culprit
        // reports change over the run.
        if (k % 10 == 0) writeFile(proc + "/100/fd/" + std::to_string(10 + k / 10), "");
        if (dfFails(k))
            writeFile(bin + "/fails", "");
        else
            remove((bin + "/fails").c_str());
        return replace(proc + "/loadavg", loadavg) && replace(proc + "/meminfo", meminfo) &&
               replace(proc + "/sys/fs/file-nr", fileNr) && replace(proc + "/mounts", mountTable(k)) &&
               replace(bin + "/space.out", dfOutput(k, false)) && replace(bin + "/inodes.out", dfOutput(k, true));
    }

    // The df runs since the last call: plain and with -i.
    void takeRuns(int* plain, int* inodes) {
        std::string runs = readFile(bin + "/runs");
        remove((bin + "/runs").c_str());
        *plain = *inodes = 0;
        std::istringstream in(runs);
        for (std::string line; std::getline(in, line);) (line == "x-i" ? *inodes : *plain) += 1;
    }
};

// ---- what a run decided ------------------------------------------------------

// The events of the run being recorded, each with its cycle.
std::vector<std::string>* recordedEvents = nullptr;
int32_t recordingCycle = 0;

int recordTolerance(const char* name, const char* instance, double level) {
    char line[512];
    snprintf(line, sizeof line, "%d tolerance %s %s %.17g", recordingCycle, name, instance, level);
    recordedEvents->push_back(line);
    return 1;
}

int recordExhaustion(const char* text, double seconds, const char* name, const char* instance, const char* culprit) {
    recordedEvents->push_back(std::to_string(recordingCycle) + " exhaustion " + text + " " + std::to_string(seconds) +
                              " " + name + " " + instance + " culprits:" + culprit);
    return 1;
}

// Events are recorded and taken; culprit reports and trend files are the
// agent's own.
// Each profile keeps its own way of making culprit reports.
const PredictionSinks kRecordingSinks = {agentPredictionSinks.diagnose, recordTolerance, recordExhaustion,
                                         agentPredictionSinks.trendFiles, nullptr, nullptr};
const PredictionSinks kLeanRecordingSinks = {leanPredictionSinks.diagnose,      recordTolerance,
                                             recordExhaustion,                  leanPredictionSinks.trendFiles,
                                             leanPredictionSinks.eventCulprits, leanPredictionSinks.passCulprits};

std::string number(double v) {
    char text[40];
    snprintf(text, sizeof text, "%.17g", v);
    return text;
}

// Every figure of a cycle's report, as text.
std::string describe(const CycleReport& report) {
    std::ostringstream s;
    s << "cycle " << report.Cycle << " at " << report.PassTime << " interval " << report.IntervalMs << "\n";
    for (int i = 0; i < report.Count; ++i) {
        const ResourceReport& r = report.pResources[i];
        s << r.RID << " " << r.Object << " " << r.Instance << " " << r.Counter << " " << r.NameIs
          << " method=" << r.AnalyticalMethod << " predicted=" << r.Predicted << " value=" << number(r.Value) << "@"
          << r.ValueTime << " raw=" << number(r.RawValue) << "/" << number(r.RawLimit) << r.RawUnit
          << " held=" << r.SamplesHeld << "/" << r.SamplesNeeded << "/" << r.WindowSlots
          << " hours=" << number(r.WindowHours) << " short=" << r.ShortWindow << " span=" << number(r.WindowSpan)
          << " model=" << r.Model << " nomodel=" << r.NoModel << " tte=" << number(r.TteSeconds)
          << " approached=" << r.LimitApproached << " limits=" << number(r.Lower) << "," << number(r.Upper)
          << " pending=" << r.Pending << " level=" << number(r.NotificationLevel) << " hysteresis=" << r.HysteresisCount
          << " fired=" << r.Fired << " exhaustion=" << r.ExhaustionTime << "," << number(r.ExhaustionSeconds) << ","
          << r.ExhaustionAccepted << "," << r.ExhaustionText << "," << r.ExhaustionCulprits
          << " tolerance=" << r.ToleranceTime << "," << number(r.ToleranceLevel) << "," << r.ToleranceAccepted
          << " oldest=" << number(r.OldestTime) << " curve";
        for (int j = 0; j < r.CurvePoints; ++j) s << " " << number(r.CurveX[j]) << ":" << number(r.CurveY[j]);
        s << " samples";
        for (int j = 0; j < r.SampleCount; ++j) s << " " << number(r.pSamples[2 * j]) << ":" << number(r.pSamples[2 * j + 1]);
        s << "\n";
    }
    return s.str();
}

// Every file under dir (relative name and content), but the culprit
// reports ("*.cul"), which are compared on their own.
void dataFiles(const std::string& dir, const std::string& prefix, std::map<std::string, std::string>* files,
               std::map<std::string, std::string>* culpritReports) {
    DIR* d = opendir(dir.c_str());
    if (d == nullptr) return;
    while (struct dirent* e = readdir(d)) {
        std::string name = e->d_name;
        if (name == "." || name == "..") continue;
        std::string path = dir + "/" + name;
        struct stat st;
        if (stat(path.c_str(), &st) != 0) continue;
        if (S_ISDIR(st.st_mode)) {
            dataFiles(path, prefix + name + "/", files, culpritReports);
            continue;
        }
        bool culprits = name.size() > 4 && name.compare(name.size() - 4, 4, ".cul") == 0;
        (culprits ? *culpritReports : *files)[prefix + name] = readFile(path);
    }
    closedir(d);
}

// What one run through a profile gives to compare with the other.
struct ProfileRun {
    bool started = false;
    std::vector<std::string> reports;  // every cycle's report
    std::vector<std::string> events;   // every event, with its cycle
    std::vector<std::map<std::string, std::string>> culprits;  // per cycle, the culprit reports after it
    std::vector<std::set<std::string>> pending;  // per cycle, the display names whose notification is in
                                                 // force after it: pending, or its event taken
    std::vector<long> scans;                     // per cycle, the scans of /proc it made
    std::vector<int> plainRuns, inodeRuns;  // df runs per cycle
    std::vector<int> diskLinks;         // disk instances after each cycle: 100 x space + inodes
    std::vector<std::string> captureFiles;  // the df capture files at the end
    std::map<std::string, std::string> files;  // the data directory at the end, the culprit reports apart
    std::map<std::string, std::string> culpritReports;  // the culprit reports at the end
    std::string log;
};

int32_t clockNow = 0;
time_t fixedClock() { return clockNow; }

// The disk instances in the chain: space and inode counters.
void diskCounts(const Clasp* clasp, int* spaceLinks, int* inodeLinks) {
    *spaceLinks = *inodeLinks = 0;
    for (const Link* l = clasp->pFirstLink; l != nullptr; l = l->pNextLink) {
        if (strcmp(l->Descriptor0, "LogicalDisk") != 0 || strcmp(l->Descriptor3, "-2") != 0) continue;
        (strcmp(l->Descriptor2, "PercentFreeInodesUsed") == 0 ? *inodeLinks : *spaceLinks) += 1;
    }
}

// The start-up and kCycles cycles of the agent with the profile `settings`
// ("" for none, as in every file written before the profiles) on the
// fixture machine, one cycle a second from kFirstCycle.
ProfileRun runProfile(const std::string& settings, const PredictionSinks* sinks) {
    ProfileRun out;
    ScratchDir scratch;
    Machine machine(scratch);
    if (!machine.layOut() || !machine.at(0)) return out;
    const char* oldPath = getenv("PATH");
    std::string savedPath = oldPath ? oldPath : "";
    setenv("PATH", (machine.bin + ":" + savedPath).c_str(), 1);
    setProcRootForTesting(machine.proc.c_str());
    setTasksHeaderForTesting((scratch.root + "/no-tasks.h").c_str());
    writeFile(scratch.data + "res.txt", kDeclarations);
    writeFile(scratch.data + "AutoConfig.ini",
              "../data/ arch.dat ../data/scratch.txt analysis.log ../data/res.txt 1000 0 1 10 0 0\n" + settings);

    AgentRun run = {};
    run.sampling.clock = fixedClock;
    run.pClasp = static_cast<Clasp*>(calloc(1, sizeof(Clasp)));
    Clasp* clasp = run.pClasp;
    char token[CONFIG_TOKEN_SIZE];
    const char* eventMessage = nullptr;
    FILE* config = fopen("../data/AutoConfig.ini", "r");
    bool ready = config != nullptr &&
                 readConfiguration(config, clasp, "../data/AutoConfig.ini", token, &run.numbers, &eventMessage) == 1;
    if (config != nullptr) fclose(config);
    if (ready) {
        publishClasp(clasp);
        debugLogLevel = clasp->Settings.LogLevel;
        const FamilyDiscovery discovery = familyDiscoveryOf(&run.sampling.disks);
        ready = validateResourceText(clasp, token, &discovery) == 1;
    }
    if (ready) {
        AutoSizeWindows(clasp);
        SanityCheckChain(clasp);
        ready = allocatecircularbuffers(clasp) == 1;
    }
    std::vector<std::string> events;
    recordedEvents = &events;
    setPredictionSinks(&run.prediction.exhaustion, sinks);
    setInitialEventStates(&run.prediction.exhaustion.events);
    int plain, inodes;
    machine.takeRuns(&plain, &inodes);  // the start-up's own

    for (int k = 0; ready && k < kCycles; ++k) {
        if (!machine.at(k)) {
            ready = false;
            break;
        }
        clockNow = kFirstCycle + k;
        recordingCycle = clockNow;
        RawDataRetrievalAndArchive(&run.sampling, clasp);
        long scansBefore = run.prediction.pDiagnosis != nullptr ? run.prediction.pDiagnosis->counts.scans : 0;
        predictor(&run.prediction, clasp, run.sampling.TimeStamp);
        out.scans.push_back((run.prediction.pDiagnosis != nullptr ? run.prediction.pDiagnosis->counts.scans : 0) -
                            scansBefore);
        publishCycleReport(&run.prediction.report);
        CycleReport report;
        if (copyCycleReport(&report) == 1) {
            out.reports.push_back(describe(report));
            std::set<std::string> pending;
            for (int i = 0; i < report.Count; ++i)
                if (report.pResources[i].Pending || report.pResources[i].Fired)
                    pending.insert(report.pResources[i].NameIs);
            out.pending.push_back(pending);
            freeCycleReportCopy(&report);
        }
        machine.takeRuns(&plain, &inodes);
        out.plainRuns.push_back(plain);
        out.inodeRuns.push_back(inodes);
        int space, inode;
        diskCounts(clasp, &space, &inode);
        out.diskLinks.push_back(space * 100 + inode);
        std::map<std::string, std::string> files, reports;
        dataFiles(scratch.data, "", &files, &reports);
        out.culprits.push_back(reports);
    }
    out.started = ready;
    out.events = events;
    recordedEvents = nullptr;
    dataFiles(scratch.data, "", &out.files, &out.culpritReports);
    // The configuration differs by its setting, and the debug log by its level.
    out.files.erase("AutoConfig.ini");
    out.log = readFile(scratch.log + "/VorelAgent.log");
    out.captureFiles = listing(scratch.tempdata);

    publishClasp(nullptr);
    ScanUpChainDeletingAllLinks(clasp);
    ReleaseClasp(clasp);
    releasePredictionRun(&run.prediction);
    closeLogFile();
    debugLogLevel = DEBUG_LOG_FULL;
    setHighestRIDForTesting(0);
    setProcRootForTesting(nullptr);
    setTasksHeaderForTesting(nullptr);
    setenv("PATH", savedPath.c_str(), 1);
    return out;
}

// Counts the lines of `text` that start with `prefix`.
int linesStarting(const std::string& text, const std::string& prefix) {
    int n = 0;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) n += line.rfind(prefix, 0) == 0;
    return n;
}

TEST(ProfileEquality, BothProfilesSampleAndDecideAlikeWithOneDfOfEachKindPerCycleInLean) {
    ProfileRun spec = runProfile("", &kRecordingSinks);
    ProfileRun lean = runProfile("[settings]\nprofile=lean\n", &kLeanRecordingSinks);
    ASSERT_TRUE(spec.started) << spec.log.substr(0, 4000);
    ASSERT_TRUE(lean.started) << lean.log.substr(0, 4000);
    ASSERT_EQ((size_t)kCycles, spec.reports.size());
    ASSERT_EQ(spec.reports.size(), lean.reports.size());

    // The run did what the comparison needs: disks discovered, retired and
    // found again, predictions, an onset, an exhaustion event and the
    // tolerance event.
    EXPECT_EQ(202, spec.diskLinks[0]);
    EXPECT_EQ(303, spec.diskLinks[60]);
    EXPECT_EQ(202, spec.diskLinks[120]);
    EXPECT_EQ(303, spec.diskLinks[180]);
    const std::string& last = spec.reports.back();
    EXPECT_NE(std::string::npos, last.find(" PercentFreeSpaceUsed method=1 predicted=1 ")) << last.substr(0, 2000);
    bool exhaustion = false, tolerance = false;
    for (const std::string& e : spec.events) {
        // An exhaustion event carries the culprits of its cycle.
        exhaustion = exhaustion || (e.find(" exhaustion ") != std::string::npos && e.find(" Web(100)") != std::string::npos);
        tolerance = tolerance || e.find(" tolerance PercentFileDescriptorsUsed ") != std::string::npos;
    }
    EXPECT_TRUE(exhaustion && tolerance) << ::testing::PrintToString(spec.events);
    EXPECT_NE(std::string::npos, spec.files["arch.dat"].find(std::to_string(kFirstCycle + kCycles - 1) + " "));
    EXPECT_FALSE(spec.culpritReports.empty());

    // The same samples, archive, identifiers, trend files and decisions.
    EXPECT_EQ(spec.files, lean.files);
    for (size_t k = 0; k < spec.reports.size(); ++k) {
        EXPECT_EQ(spec.reports[k], lean.reports[k]) << "cycle " << k;
        if (spec.reports[k] != lean.reports[k]) break;
    }
    EXPECT_EQ(spec.events, lean.events);
    EXPECT_EQ(spec.diskLinks, lean.diskLinks);

    // df runs: lean one of each kind on every cycle, the failed one
    // included; spec two per family and one per disk counter on every
    // cycle that discovers and retires nothing.
    for (int k = 0; k < kCycles; ++k) {
        SCOPED_TRACE("cycle " + std::to_string(k));
        EXPECT_EQ(1, lean.plainRuns[k]);
        EXPECT_EQ(1, lean.inodeRuns[k]);
        if (k > 0 && spec.diskLinks[k] != spec.diskLinks[k - 1]) continue;
        int space = spec.diskLinks[k] / 100, inodes = spec.diskLinks[k] % 100;
        // A failed count of the disks ends each family's discovery there.
        EXPECT_EQ((dfFails(k) ? 1 : 2) * 2 + space, spec.plainRuns[k]);
        EXPECT_EQ(inodes, spec.inodeRuns[k]);
    }
    // No capture was cut off or went wrong beyond the failed df; lean's
    // inode capture has a file of its own.
    EXPECT_EQ(0, linesStarting(spec.log, "df capture"));
    EXPECT_EQ(0, linesStarting(lean.log, "df capture"));
    EXPECT_EQ(std::vector<std::string>{"VorelDisks.txt"}, spec.captureFiles);
    EXPECT_EQ((std::vector<std::string>{"VorelDisks.txt", "VorelDisksInodes.txt"}), lean.captureFiles);

    // Culprit reports: spec rewrites every report on every cycle from a scan
    // each; lean writes a resource's report only on the cycles after which
    // its notification is in force, from at most one scan, and that report is
    // spec's of the same cycle with the line of its cycle added. A
    // notification is in force from its onset through its events until it
    // clears.
    ASSERT_EQ(spec.culprits.size(), lean.culprits.size());
    int leanWritten = 0, quietCycles = 0;
    for (int k = 0; k < kCycles; ++k) {
        SCOPED_TRACE("cycle " + std::to_string(k));
        EXPECT_LE(lean.scans[k], 1);
        if (spec.pending[k].empty()) ++quietCycles;
        for (const auto& f : lean.culprits[k]) {
            const std::string& text = f.second;
            std::string stamp = "Cycle " + std::to_string(kFirstCycle + k) + " (";
            size_t at = text.rfind("\nCycle ");
            bool thisCycle = at != std::string::npos && text.compare(at + 1, stamp.size(), stamp) == 0;
            std::string name = f.first.substr(0, f.first.size() - 4);
            EXPECT_EQ(thisCycle, spec.pending[k].count(name) == 1) << f.first;
            if (!thisCycle) continue;
            ++leanWritten;
            EXPECT_EQ(spec.culprits[k][f.first], text.substr(0, at + 1)) << f.first;
        }
        for (const std::string& name : spec.pending[k])
            if (spec.culprits[k].count(name + ".cul") == 1) EXPECT_EQ(1u, lean.culprits[k].count(name + ".cul")) << name;
    }
    EXPECT_GT(leanWritten, 0);
    EXPECT_GT(quietCycles, 0);
}

}  // namespace
