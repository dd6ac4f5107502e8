// Records a real agent run for the replay's fixture. The agent runs as it
// does under a host (one-second cycles, a 0.1-hour window, an alert horizon
// of 0 to 1 hour) on a /proc tree of this program's making, whose file
// table fills by 0.3 % of its size every second from 10 % until it is full,
// and 5 cycles on. Run it in ROOT/work with ROOT/log, ROOT/tempdata and
// ROOT/data beside it (about six minutes):
//
//   replay_live_run
//
// It leaves data/arch.dat, data/scratch.txt, data/res.txt,
// data/AutoConfig.ini and log/VorelAgent.log. No host is attached: every
// event is logged and skipped, so the debug log is never moved.
#include <stdio.h>
#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

#include "base/procfs.h"
#include "agent/Vatixagent.h"
#include "bridge/javaThreadSync.h"

static bool writeText(const std::string& path, const std::string& text) {
    std::string temporary = path + ".new";
    FILE* f = fopen(temporary.c_str(), "w");
    if (f == nullptr) return false;
    bool ok = fputs(text.c_str(), f) >= 0;
    ok = fclose(f) == 0 && ok;
    return ok && rename(temporary.c_str(), path.c_str()) == 0;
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
    const std::string proc = "../tempdata/proc";
    const long long size = 100000;
    mkdir(proc.c_str(), 0755);
    mkdir((proc + "/sys").c_str(), 0755);
    mkdir((proc + "/sys/fs").c_str(), 0755);
    mkdir((proc + "/sys/kernel").c_str(), 0755);
    auto fill = [&](double percent) {
        return writeText(proc + "/sys/fs/file-nr", std::to_string((long long)(size * percent / 100.0)) + "\t0\t" +
                                                        std::to_string(size) + "\n");
    };
    if (!fill(10.0) || !writeText(proc + "/loadavg", "0.10 0.20 0.30 1/100 4321\n") ||
        !writeText(proc + "/sys/kernel/threads-max", "100000\n") ||
        !writeText(proc + "/meminfo", "MemTotal: 1000 kB\nSwapTotal: 1000 kB\nSwapFree: 900 kB\n")) {
        fprintf(stderr, "replay_live_run: run me in ROOT/work with ROOT/tempdata beside it\n");
        return 2;
    }
    setProcRootForTesting(proc.c_str());
    std::string declarations =
        "BeginResourceDeclaration\n"
        "BeginResourceInput\n\tFindObject (PercentFileDescriptorsUsed)\n\tFindInstance (_Total)\n"
        "\tFindCounter (Pct)\n\tWindowSize -1.\n\tNameIs (PercentFileDescriptorsUsed)\n"
        "\tAnalyticalMethod 1\n\tUpperLimitAbs 0.0\n\tUpperLimitCalc 0.0\n"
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
    auto start = std::chrono::steady_clock::now();
    int full = -1;
    for (;;) {
        double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        double percent = 10.0 + 0.3 * seconds;
        if (percent > 100.0) percent = 100.0;
        fill(percent);
        int lines = archiveLines();
        if (percent >= 100.0 && full < 0) full = lines;
        if (full >= 0 && lines >= full + 5) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    javaThreadSyncPleaseStop();
    agent.join();
    setProcRootForTesting(nullptr);
    printf("replay_live_run: %d archive lines, research_main %d\n", archiveLines(), result.load());
    return result.load() == 0 ? 0 : 1;
}
