// Records a real agent run for the replay's fixture: the agent samples this
// machine's file handles (one-second cycles, a 0.1-hour window, an alert
// horizon of 0 to 1 hour) while this process opens /dev/null ten times a
// second toward a limit 3000 handles above the use at the start, until the
// use has passed the limit or 420 cycles have run. Run it in an empty
// directory ROOT with work/ (the working directory), log/, tempdata/ and
// data/ beside it, under the file-handle test lock:
//
//   flock /tmp/vatix-e2e-run.lock replay_live_run
//
// It leaves data/arch.dat, data/scratch.txt, data/res.txt,
// data/AutoConfig.ini and log/VorelAgent.log. No host is attached: every
// event is logged and skipped, so the debug log is never moved.
#include <fcntl.h>
#include <stdio.h>
#include <sys/resource.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "agent/Vatixagent.h"
#include "bridge/javaThreadSync.h"

static long long allocatedHandles() {
    FILE* f = fopen("/proc/sys/fs/file-nr", "r");
    long long allocated = 0;
    if (f != nullptr) {
        if (fscanf(f, "%lld", &allocated) != 1) allocated = 0;
        fclose(f);
    }
    return allocated;
}

static bool writeText(const char* path, const std::string& text) {
    FILE* f = fopen(path, "w");
    if (f == nullptr) return false;
    bool ok = fputs(text.c_str(), f) >= 0;
    return fclose(f) == 0 && ok;
}

static int archiveLines() {
    FILE* f = fopen("../data/arch.dat", "r");
    if (f == nullptr) return 0;
    int lines = 0, c;
    while ((c = getc(f)) != EOF) lines += c == '\n';
    fclose(f);
    return lines;
}

int main() {
    struct rlimit limit;
    if (getrlimit(RLIMIT_NOFILE, &limit) == 0) {
        limit.rlim_cur = limit.rlim_max;
        setrlimit(RLIMIT_NOFILE, &limit);
    }
    long long top = allocatedHandles() + 3000;
    std::string declarations =
        "BeginResourceDeclaration\n"
        "BeginResourceInput\n\tFindObject (PercentFileDescriptorsUsed)\n\tFindInstance (_Total)\n"
        "\tFindCounter (Pct)\n\tWindowSize -1.\n\tNameIs (PercentFileDescriptorsUsed)\n"
        "\tAnalyticalMethod 1\n\tUpperLimitAbs " + std::to_string(top) + ".0\n\tUpperLimitCalc 0.0\n"
        "\tLowerLimitAbs 0.0\n\tLowerLimitCalc 0.0\n\tCulpritMarker ()\nEndResourceInput\n\n"
        "EndResourceDeclaration\n";
    if (!writeText("../data/res.txt", declarations) ||
        !writeText("../data/AutoConfig.ini",
                   "../data/ arch.dat ../data/scratch.txt analysis.log ../data/res.txt 1000 0 1 10 0 0\n")) {
        fprintf(stderr, "replay_live_run: run me in ROOT/work with ROOT/data beside it\n");
        return 2;
    }
    std::atomic<int> result{-100};
    std::thread agent([&] { result = runAgentWithoutHost(2, "native", "../data/AutoConfig.ini"); });
    while (archiveLines() < 10) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    std::vector<int> leaked;
    auto start = std::chrono::steady_clock::now();
    while (archiveLines() < 420 && allocatedHandles() < top + 100) {
        auto due = start + std::chrono::milliseconds(100 * (leaked.size() + 1));
        std::this_thread::sleep_until(due);
        int fd = open("/dev/null", O_RDONLY);
        if (fd < 0) break;
        leaked.push_back(fd);
    }
    // a few cycles beyond the limit
    int end = archiveLines() + 5;
    while (archiveLines() < end) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    javaThreadSyncPleaseStop();
    agent.join();
    for (int fd : leaked) close(fd);
    printf("replay_live_run: %zu handles leaked, limit %lld, research_main %d\n", leaked.size(), top, result.load());
    return result.load() == 0 ? 0 : 1;
}
