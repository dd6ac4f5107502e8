// Viewer threads against the agent thread, without a JVM, for ThreadSanitizer.
//
// The agent thread does what research_main does to the chain and the Clasp:
// it publishes a Clasp before filling in its texts, builds a chain, and in
// every cycle discovers disk instances (inserted in RID order) and retires
// the ones that are gone (trend files removed, unlinked, freed), then
// rewrites the trend files of every resource under the trend-file lock. At
// the end of a run it stops, frees every Link, withdraws and frees the Clasp,
// and starts again. Viewer threads meanwhile list the descriptors and read
// whole charts in the host's calling order, through the same code the
// natives use. Every status must be one the natives may return.
//
// A second case runs the agent's own cycle instead: the declaration file is
// read into the chain, and every cycle samples, discovers and retires file
// systems from a df whose rows change at every call, predicts, and rewrites
// the declaration file, as research_main does between its JNI calls.
//
// The cases fail on an invalid status or when the viewers read nothing;
// under ThreadSanitizer (ctest -L tsan in a thread-sanitizer build) also on
// a data race or a lock-order inversion.
#include <gtest/gtest.h>
#include <errno.h>
#include <ftw.h>
#include <pthread.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <atomic>
#include <optional>
#include <string>

#include "acquisition/discovery.h"
#include "acquisition/sampling.h"
#include "base/fields.h"
#include "bridge/javaThreadSync.h"
#include "base/cleanfilename.h"
#include "prediction/predictor.h"
#include "resources/chain.h"
#include "resources/declarations.h"
#include "resources/rewrite.h"
#include "resources/windows.h"
#include "support/links.h"
#include "support/scratch.h"
#include "trendviewer/trendFiles.h"
#include "trendviewer/trendRead.h"
#include "trendviewer/trendViewer.h"

namespace {

const int kRuns = 3;
// A run lasts at least kMinCycles cycles and goes on until the viewers have
// read kMinCharts charts in it (at most kMaxCycles cycles).
const int kMinCycles = 40;
const int kMaxCycles = 4000;
const long kMinCharts = 15;
const int kDisks = 6;
// Viewers that read charts (they contend for the trend-file lock, whose busy
// retry sleeps a second) and viewers that only list descriptors and build
// paths, which take no trend-file lock and so hit the chain hardest.
const int kChartViewers = 2;
const int kListViewers = 3;
const int kViewers = kChartViewers + kListViewers;

std::atomic<bool> agentDone{false};
std::atomic<long> failures{0};
std::atomic<long> chartsRead{0}, listsRead{0}, noResources{0}, stoppingSeen{0};
std::string dataDir;

void fail(const char* format, ...) {
    va_list args;
    va_start(args, format);
    vfprintf(stderr, format, args);
    va_end(args);
    failures++;
}

const char* const kSingleNames[] = {"PercentProcessesUsed", "PercentSwapSpaceUsed", "PercentFileDescriptorsUsed"};
const char* const kDiskName = "PercentFreeSpaceUsed";

bool knownName(const char* name) {
    for (const char* n : kSingleNames)
        if (strcmp(n, name) == 0) return true;
    return strcmp(name, kDiskName) == 0 || strcmp(name, "Swap") == 0 || strcmp(name, "Disk") == 0;
}

Link stressLink(Clasp* clasp, int type, int rid, const char* object, const char* instance, const char* key,
               const char* name) {
    Link l = makeLink(type, {object, instance, "PercentFreeSpaceUsed", key, name}, rid, clasp);
    l.WindowSize = 0.01;
    l.AnalyticalMethod = 1;
    return l;
}

void diskInstance(int d, char* out, size_t size) { snprintf(out, size, "/dev/disk%d /mnt/d%d", d, d); }

bool mounted(int d, int cycle) { return (d + cycle) % 3 != 0; }

// Rewrites a resource's three trend files in place, as the prediction pass
// does.
void writeTrendFiles(const Link* l, int cycle) {
    char safe[LINK_TEXT_SIZE];
    cleanfilename(l->Descriptor1, safe);
    const char* home = l->pClasp->DataHomeDirectory;
    char path[512];
    snprintf(path, sizeof path, "%s%s%sBM.ini", home, l->NameIs, safe);
    FILE* f = fopen(path, "w");
    if (f == nullptr) return fail("cannot write %s\n", path);
    fprintf(f,
            "limit(x) = %e\n set label '@ %d, %.2f hours to exhaustion, %s, notif level=%.2f' at graph .1,.5\n"
            "show label\nplot '%s%s%sBMPRD.gnp' with lines, '%s%s%sBMSMP.gnp' with linespoints, limit(x)",
            100.0, 1766000000 + cycle, 12.5, "hinge regression", 80.0, home, l->NameIs, safe, home, l->NameIs, safe);
    fclose(f);
    const char* series[] = {"PRD", "SMP"};
    for (const char* s : series) {
        snprintf(path, sizeof path, "%s%s%sBM%s.gnp", home, l->NameIs, safe, s);
        f = fopen(path, "w");
        if (f == nullptr) return fail("cannot write %s\n", path);
        for (int i = 0; i < 20; i++) fprintf(f, "%f %f \n", 60.0 * i, 10.0 + i);
        fclose(f);
    }
}

bool predicted(const Link* l) { return !(l->ResourceType == 2 && strcmp(l->Descriptor3, "-1") == 0); }

void* agentThread(void*) {
    for (int run = 0; run < kRuns; run++) {
        setContinueExecuting(1);
        // The Clasp is published zero-filled and filled in afterwards, as
        // the start-up does; readers see it only once it has a first Link.
        Clasp* clasp = static_cast<Clasp*>(calloc(1, sizeof(Clasp)));
        publishClasp(clasp);
        clasp->DataHomeDirectory = strdup(dataDir.c_str());
        clasp->msecpersample = 1000;
        for (int i = 0; i < 3; i++) {
            Link l = stressLink(clasp, 1, i + 1, kSingleNames[i], "", "-2", kSingleNames[i]);
            CreateLinkInChainAndCopyData(&l);
        }
        Link disks = stressLink(clasp, 2, 4, "LogicalDisk", "", "-1", kDiskName);
        CreateLinkInChainAndCopyData(&disks);

        long chartsAtStart = chartsRead;
        for (int cycle = 0; cycle < kMinCycles || (chartsRead - chartsAtStart < kMinCharts && cycle < kMaxCycles);
             cycle++) {
            // Discovery: every mounted disk not yet in the chain.
            for (int d = 0; d < kDisks; d++) {
                if (!mounted(d, cycle)) continue;
                Link w = disks;
                copyField(w.Descriptor3, "-2", sizeof w.Descriptor3);
                diskInstance(d, w.Descriptor1, sizeof w.Descriptor1);
                w.RID = 10 + d;
                if (CheckForDuplicateLinkInChain(&w) == -2) CreateLinkInChainAndCopyData(&w);
            }
            // Retirement of the disks that are gone.
            for (Link* l = clasp->pFirstLink; l != nullptr;) {
                Link* next = l->pNextLink;
                if (l->ResourceType == 2 && strcmp(l->Descriptor3, "-1") != 0 && !mounted(l->RID - 10, cycle)) {
                    deleteResourceTrendFilesSynchronized(l);
                    UnlinkFromChain(l);
                    DeleteType2Resource(l);
                }
                l = next;
            }
            // The prediction pass rewrites trend files under the trend-file
            // lock, a third of the resources in each cycle: the lock is then
            // mostly free, and viewers seldom wait out their one-second retry.
            pthread_mutex_lock(&tvmut);
            for (Link* l = clasp->pFirstLink; l != nullptr; l = l->pNextLink)
                if (predicted(l) && l->RID % 3 == cycle % 3) writeTrendFiles(l, cycle);
            pthread_mutex_unlock(&tvmut);
            usleep(5000);  // the cycle's sleep
        }

        javaThreadSyncPleaseStop();
        deleteTrendFilesSynchronized(clasp);
        ScanUpChainDeletingAllLinks(clasp);
        publishClasp(nullptr);
        ReleaseClasp(clasp);
        usleep(20000);  // viewers meet an agent that is not running
    }
    agentDone = true;
    return nullptr;
}

// The declaration file of the real cycle: swap, and the file-system family.
const char kDeclarations[] =
    "BeginResourceDeclaration\n"
    "BeginResourceInput FindObject (PercentSwapSpaceUsed) FindInstance (_Total) FindCounter (Pct)\n"
    " WindowSize 24. NameIs (Swap) AnalyticalMethod 1 UpperLimitAbs 0. UpperLimitCalc 0.\n"
    " LowerLimitAbs -1. LowerLimitCalc -1. CulpritMarker (none) EndResourceInput\n"
    "BeginResourceInput FindObject (LogicalDisk) FindInstance (_Total) FindCounter (PercentFreeSpaceUsed)\n"
    " WindowSize 24. NameIs (Disk) AnalyticalMethod 1 UpperLimitAbs 0. UpperLimitCalc 0.\n"
    " LowerLimitAbs -1. LowerLimitCalc -1. CulpritMarker (none) EndResourceInput\n"
    "EndResourceDeclaration\n";

// Swap's trend files, written under the lock in the prediction pass: the
// real pass needs 200 samples before it writes any.
void writeSwapTrendFiles(Clasp* clasp, int cycle) {
    Link swap = namedLink(clasp, "Swap", "_Total");
    writeTrendFiles(&swap, cycle);
}

void* realCycleAgentThread(void*) {
    char token[256];
    for (int run = 0; run < kRuns; run++) {
        setContinueExecuting(1);
        Clasp* clasp = static_cast<Clasp*>(calloc(1, sizeof(Clasp)));
        SamplingRun sampling{};
        PredictionRun prediction{};
        RewriteRun rewrite{};
        const FamilyDiscovery discovery = familyDiscoveryOf(&sampling.disks);
        publishClasp(clasp);
        clasp->DataHomeDirectory = strdup(dataDir.c_str());
        clasp->HardDriveArchive = strdup((dataDir + "arch.dat").c_str());
        clasp->ScratchPad = strdup((dataDir + "scratch.txt").c_str());
        clasp->ResourceText = strdup((dataDir + "res.txt").c_str());
        clasp->msecpersample = 1000;
        clasp->MinForecastHours = 24;
        clasp->MaxForecastHours = 168;
        if (validateResourceText(clasp, token, &discovery) != 1) fail("validateResourceText failed in run %d\n", run);
        AutoSizeWindows(clasp);
        SanityCheckChain(clasp);
        if (allocatecircularbuffers(clasp) != 1) fail("allocatecircularbuffers failed in run %d\n", run);
        deleteTrendFilesSynchronized(clasp);

        long chartsAtStart = chartsRead;
        for (int cycle = 0; cycle < kMinCycles / 4 || (chartsRead - chartsAtStart < kMinCharts && cycle < kMaxCycles);
             cycle++) {
            if (RawDataRetrievalAndArchive(&sampling, clasp, deleteResourceTrendFilesSynchronized) != 1) fail("RawDataRetrievalAndArchive failed\n");
            int locked = trendViewerLockFiles() == 0;
            if (predictor(&prediction, clasp, TimeStamp) != 1) fail("predictor failed\n");
            if (locked) {
                writeSwapTrendFiles(clasp, cycle);
                trendViewerUnlockFiles();
            }
            update_autoresource_file(&rewrite, clasp);
            usleep(5000);  // the cycle's sleep
        }

        javaThreadSyncPleaseStop();
        deleteTrendFilesSynchronized(clasp);
        ScanUpChainDeletingAllLinks(clasp);
        publishClasp(nullptr);
        ReleaseClasp(clasp);
        releasePredictionRun(&prediction);
        usleep(20000);
    }
    agentDone = true;
    return nullptr;
}

// One chart in the host's calling order: label (takes the lock), limit,
// both point files, unlock after 0 or 3.
void readChart(const TrendDescriptor& d) {
    char home[TV_PATH_SIZE];
    if (copyHomeDirectory(home, sizeof home) == 0) {
        noResources++;
        return;
    }
    char safe[LINK_TEXT_SIZE];
    cleanfilename(d.Descriptor1, safe);
    char path[TV_PATH_SIZE];
    if (!buildTrendPath(path, sizeof path, home, d.NameIs, safe, nullptr)) return fail("path of %s\n", d.NameIs);

    int stamp = -1;
    float level = -2.0f;
    char label[TV_LABEL_SIZE];
    int rc = lockFindTimeStampLabel(path, &stamp, label, &level);
    if (rc == 2) {
        stoppingSeen++;
        return;
    }
    if (rc == 5) return;
    if (rc != 0 && rc != 3) return fail("lockFindTimeStampLabel gave %d\n", rc);
    if (rc == 0 && strncmp(label, "Algorithm: ", 11) != 0 && strcmp(label, TV_DEFAULT_LABEL) != 0)
        fail("label text %s\n", label);

    int limit = 0;
    int lrc = findLimit(path, &limit);
    if (lrc != 0 && lrc != 3) fail("findLimit gave %d\n", lrc);
    if (lrc == 0 && limit != 100 && limit != 0) fail("limit %d\n", limit);
    const char* series[] = {"PRD", "SMP"};
    for (const char* s : series) {
        char points[TV_PATH_SIZE];
        if (!buildTrendPath(points, sizeof points, home, d.NameIs, safe, s)) fail("path of %s\n", s);
        int n = forEachWord(points, [](const char*, void*) { return 1; }, nullptr);
        if (n < -1) fail("point count %d\n", n);
    }
    int urc = trendViewerUnlockFiles();
    if (urc != 0) fail("trendViewerUnlockFiles gave %d\n", urc);
    if (rc == 0) chartsRead++;
}

// The path of a chart, as the natives build it; returns 0 without resources.
int chartPath(const TrendDescriptor& d) {
    char home[TV_PATH_SIZE];
    if (copyHomeDirectory(home, sizeof home) == 0) return 0;
    char safe[LINK_TEXT_SIZE];
    cleanfilename(d.Descriptor1, safe);
    char path[TV_PATH_SIZE];
    if (!buildTrendPath(path, sizeof path, home, d.NameIs, safe, "PRD")) fail("path of %s\n", d.NameIs);
    if (strncmp(path, dataDir.c_str(), dataDir.size()) != 0) fail("path %s outside the data directory\n", path);
    return 1;
}

void* viewerThread(void* arg) {
    unsigned seed = (unsigned)(uintptr_t)arg;
    bool readsCharts = seed <= (unsigned)kChartViewers;
    while (!agentDone) {
        TrendDescriptor* list = nullptr;
        int count = 0;
        if (collectDescriptors(&list, &count) == 1) {
            listsRead++;
            for (int i = 0; i < count; i++)
                if (!knownName(list[i].NameIs)) fail("descriptor name %s\n", list[i].NameIs);
            const TrendDescriptor& d = list[rand_r(&seed) % count];
            if (readsCharts)
                readChart(d);
            else if (chartPath(d) == 0)
                noResources++;
        } else {
            noResources++;
            if (list != nullptr || count != 0) fail("empty list with %d entries\n", count);
        }
        free(list);
        usleep(readsCharts ? 5000 : 1000);
    }
    return nullptr;
}

int removeEntry(const char* path, const struct stat*, int, struct FTW*) { return remove(path); }

// Runs the agent thread against the viewers in a scratch directory whose
// data directory holds the given declaration file, with the df script at
// dfScript (if any) first on PATH.
void runAgainstViewers(void* (*agent)(void*), const char* declarations, const char* dfScript = nullptr) {
    agentDone = false;
    failures = chartsRead = listsRead = noResources = stoppingSeen = 0;
    ScratchDir scratch;
    std::optional<FakeDf> df;
    if (dfScript != nullptr) df.emplace(scratch, "").install(dfScript);
    // Trend files go to a memory file system where there is one: rewriting
    // a file in place on a disk file system can take a millisecond, which
    // would keep the trend-file lock busy for most of every cycle.
    char shm[] = "/dev/shm/vatix-stress-XXXXXX";
    bool inMemory = mkdtemp(shm) != nullptr;
    dataDir = inMemory ? std::string(shm) + "/" : scratch.data;
    if (declarations != nullptr) ASSERT_TRUE(writeFile(dataDir + "res.txt", declarations));

    pthread_t agentId, viewers[kViewers];
    pthread_create(&agentId, nullptr, agent, nullptr);
    for (int i = 0; i < kViewers; i++)
        pthread_create(&viewers[i], nullptr, viewerThread, reinterpret_cast<void*>(static_cast<uintptr_t>(i + 1)));
    pthread_join(agentId, nullptr);
    for (pthread_t& v : viewers) pthread_join(v, nullptr);

    printf("charts %ld, lists %ld, no resources %ld, stopping %ld\n", chartsRead.load(), listsRead.load(),
           noResources.load(), stoppingSeen.load());
    std::string scratchPad = readFile(dataDir + "scratch.txt");
    if (inMemory) nftw(shm, removeEntry, 16, FTW_DEPTH | FTW_PHYS);
    EXPECT_EQ(0, failures.load()) << "invalid statuses or texts, listed above";
    EXPECT_EQ(nullptr, pResourceClasp);
    EXPECT_GT(chartsRead.load(), 0);
    EXPECT_GT(listsRead.load(), 0);
    EXPECT_GT(noResources.load(), 0);
    if (declarations != nullptr) {
        // File systems were discovered (their records are in the scratch
        // pad) and retired again.
        EXPECT_NE(std::string::npos, scratchPad.find("vatix-gone-"));
    }
}

TEST(ViewerStress, ViewersReadWhileTheAgentChangesAndFreesTheChain) { runAgainstViewers(agentThread, nullptr); }

TEST(ViewerStress, ViewersReadWhileTheRealCycleDiscoversAndRetiresDisks) {
    // The df of the fixtures prints a new unmounted file system at every call.
    runAgainstViewers(realCycleAgentThread, kDeclarations, VATIX_FIXTURES "/trendviewer/fakedf/df");
}

}  // namespace
