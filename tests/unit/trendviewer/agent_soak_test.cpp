// A long run of the agent's own cycle, with a viewer reading alongside:
// declarations read into the chain, then every cycle samples, discovers a
// file system and retires it again (a df whose rows change at every call,
// from a set of forty), predicts once the windows hold enough samples, rewrites the
// declaration file and trims the archive, as research_main does between its
// JNI calls. The resident size must stay flat from cycle 500 to the end;
// in a build with AddressSanitizer its leak check at exit covers the rest.
#include <gtest/gtest.h>
#include <pthread.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <atomic>
#include <string>

#include "acquisition/sampling.h"
#include "acquisition/trim.h"
#include "bridge/javaThreadSync.h"
#include "prediction/predictor.h"
#include "resources/chain.h"
#include "resources/declarations.h"
#include "resources/rewrite.h"
#include "resources/windows.h"
#include "support/scratch.h"
#include "trendviewer/trendFiles.h"
#include "trendviewer/trendRead.h"
#include "trendviewer/trendViewer.h"

namespace {

const int kCycles = 2000;
const int kMeasureFrom = 500;

const char kDeclarations[] =
    "BeginResourceDeclaration\n"
    "BeginResourceInput FindObject (PercentSwapSpaceUsed) FindInstance (_Total) FindCounter (Pct)\n"
    " WindowSize 24. NameIs (Swap) AnalyticalMethod 1 UpperLimitAbs 0. UpperLimitCalc 0.\n"
    " LowerLimitAbs -1. LowerLimitCalc -1. CulpritMarker (none) EndResourceInput\n"
    "BeginResourceInput FindObject (LogicalDisk) FindInstance (_Total) FindCounter (PercentFreeSpaceUsed)\n"
    " WindowSize 24. NameIs (Disk) AnalyticalMethod 1 UpperLimitAbs 0. UpperLimitCalc 0.\n"
    " LowerLimitAbs -1. LowerLimitCalc -1. CulpritMarker (none) EndResourceInput\n"
    "EndResourceDeclaration\n";

// Resident set size of this process in KiB, from /proc/self/status.
long residentKiB() {
    FILE* f = fopen("/proc/self/status", "r");
    if (f == nullptr) return -1;
    char line[256];
    long kib = -1;
    while (fgets(line, sizeof line, f) != nullptr)
        if (sscanf(line, "VmRSS: %ld kB", &kib) == 1) break;
    fclose(f);
    return kib;
}

std::atomic<bool> soaking{true};
std::atomic<long> viewerReads{0};

// Lists the descriptors and reads the first resource's label and limit,
// releasing the lock whenever its take left it held.
void* viewer(void*) {
    while (soaking) {
        TrendDescriptor* list = nullptr;
        int count = 0;
        if (collectDescriptors(&list, &count) == 1) {
            char home[TV_PATH_SIZE], path[TV_PATH_SIZE];
            if (copyHomeDirectory(home, sizeof home) == 1 &&
                buildTrendPath(path, sizeof path, home, list[0].NameIs, "_Total", nullptr) == 1) {
                int stamp = -1, limit = 0;
                float level = -2.0f;
                char label[TV_LABEL_SIZE];
                int rc = lockFindTimeStampLabel(path, &stamp, label, &level);
                if (rc == 0 || rc == 3) {
                    findLimit(path, &limit);
                    trendViewerUnlockFiles();
                }
                viewerReads++;
            }
        }
        free(list);
        usleep(20000);
    }
    return nullptr;
}

TEST(AgentSoak, TwoThousandCyclesStayFlat) {
    ScratchDir scratch;
    const char* oldPathText = getenv("PATH");
    std::string oldPath = oldPathText ? oldPathText : "";
    setenv("PATH", (std::string(VATIX_FIXTURES "/trendviewer/fakedf:") + oldPath).c_str(), 1);
    // Forty unmounted file systems that come and go: each returns under its
    // recorded RID, and the scratch pad stays short.
    setenv("VATIX_FAKEDF_NAMES", "40", 1);
    ASSERT_TRUE(writeFile(scratch.data + "res.txt", kDeclarations));

    setContinueExecuting(1);
    Clasp* clasp = static_cast<Clasp*>(calloc(1, sizeof(Clasp)));
    publishClasp(clasp);
    clasp->DataHomeDirectory = strdup(scratch.data.c_str());
    clasp->HardDriveArchive = strdup((scratch.data + "arch.dat").c_str());
    clasp->ScratchPad = strdup((scratch.data + "scratch.txt").c_str());
    clasp->ResourceText = strdup((scratch.data + "res.txt").c_str());
    clasp->msecpersample = 1000;
    clasp->MinForecastHours = 24;
    clasp->MaxForecastHours = 168;
    char token[256];
    ASSERT_EQ(1, validateResourceText(clasp, token));
    AutoSizeWindows(clasp);
    SanityCheckChain(clasp);
    ASSERT_EQ(1, allocatecircularbuffers(clasp));
    deleteTrendFilesSynchronized(clasp);

    pthread_t reader;
    pthread_create(&reader, nullptr, viewer, nullptr);
    long atMeasureStart = -1;
    int failedCycles = 0;
    for (int cycle = 1; cycle <= kCycles; cycle++) {
        if (RawDataRetrievalAndArchive(clasp) != 1) failedCycles++;
        int locked = trendViewerLockFiles() == 0;
        if (predictor(clasp) != 1) failedCycles++;
        if (locked) trendViewerUnlockFiles();
        update_autoresource_file(clasp);
        trim(clasp->HardDriveArchive, 1);
        if (cycle == kMeasureFrom) atMeasureStart = residentKiB();
    }
    long atEnd = residentKiB();
    soaking = false;
    pthread_join(reader, nullptr);

    // The prediction pass ran: the ring of swap holds a window's worth of
    // samples and its trend files are there.
    EXPECT_EQ(0, failedCycles);
    EXPECT_TRUE(fileExists(scratch.data + "Swap_TotalBM.ini"));
    EXPECT_LE(getfilesize(clasp->HardDriveArchive), 1024LL * 1024LL);
    std::string scratchPad = readFile(scratch.data + "scratch.txt");
    EXPECT_NE(std::string::npos, scratchPad.find("vatix-gone-39"));
    EXPECT_EQ(std::string::npos, scratchPad.find("vatix-gone-40"));
    EXPECT_GT(viewerReads.load(), 0);

    javaThreadSyncPleaseStop();
    deleteTrendFilesSynchronized(clasp);
    ScanUpChainDeletingAllLinks(clasp);
    publishClasp(nullptr);
    ReleaseClasp(clasp);
    setenv("PATH", oldPath.c_str(), 1);
    unsetenv("VATIX_FAKEDF_NAMES");

    printf("resident size at cycle %d: %ld KiB, at cycle %d: %ld KiB\n", kMeasureFrom, atMeasureStart, kCycles,
           atEnd);
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    // The sanitizers hold freed memory back (quarantine, shadow), so the
    // resident size says nothing there; the leak check at exit does.
#else
    ASSERT_GT(atMeasureStart, 0);
    EXPECT_LE(atEnd - atMeasureStart, 2048) << "the resident size grew by more than 2 MiB";
#endif
}

}  // namespace
