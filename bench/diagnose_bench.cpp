// The culprit report on this machine's real process table, with a number of
// extra sleeping processes started by the benchmark (the argument). Reported
// per process of the table; BM_DiagnoseChildren also gives the share of the
// call spent counting children ("children_share", target below 0.10 at 2000
// extra processes) and the complexity fit over the process count (target:
// linear).
#include <benchmark/benchmark.h>

#include "bench_scratch.h"
#include <dirent.h>
#include <ftw.h>
#include <limits.h>
#include <stdlib.h>
#include <string.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <vector>

#include "agent/DEBUGMSG.h"
#include "diagnosis/diagnose.h"
#include "resources/records.h"

namespace {

// `count` child processes that sleep until the pipe closes.
struct Sleepers {
    std::vector<pid_t> pids;
    int hold = -1;
    explicit Sleepers(int count) {
        int fds[2];
        if (pipe(fds) != 0) return;
        for (int i = 0; i < count; ++i) {
            pid_t pid = fork();
            if (pid == 0) {
                close(fds[1]);
                char b;
                while (read(fds[0], &b, 1) > 0) {}
                _exit(0);
            }
            if (pid > 0) pids.push_back(pid);
        }
        close(fds[0]);
        hold = fds[1];
    }
    ~Sleepers() {
        if (hold >= 0) close(hold);
        for (pid_t pid : pids) waitpid(pid, nullptr, 0);
    }
};

int processCount() {
    DIR* dir = opendir("/proc");
    if (!dir) return 0;
    int n = 0;
    while (struct dirent* e = readdir(dir))
        if (atoi(e->d_name) != 0) ++n;
    closedir(dir);
    return n;
}

// Runs diagnose for `name`; returns the mean seconds of one call and the
// size of the process table.
double runDiagnose(benchmark::State& state, const char* name, int* tableSize) {
    Scratch scratch;
    Sleepers sleepers((int)state.range(0));
    Clasp clasp{};
    clasp.DataHomeDirectory = &scratch.data[0];
    Link link{};
    strcpy(link.NameIs, name);
    link.pClasp = &clasp;
    static char culprits[CULPRIT_TEXT_SIZE];
    int processes = processCount();
    double total = 0.0;
    for (auto _ : state) {
        culprits[0] = '\0';
        char* text = culprits;
        auto start = std::chrono::steady_clock::now();
        benchmark::DoNotOptimize(diagnose(&link, &text));
        total += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        state.PauseTiming();
        closeLogFile();  // keep the debug log from growing across iterations
        remove("..//log//VorelAgent.log");
        state.ResumeTiming();
    }
    double call = state.iterations() ? total / (double)state.iterations() : 0.0;
    state.counters["processes"] = processes;
    state.counters["us_per_process"] = processes ? call / processes * 1e6 : 0.0;
    state.SetComplexityN(processes);
    *tableSize = processes;
    return call;
}

void BM_DiagnoseDescriptors(benchmark::State& state) {
    int n = 0;
    runDiagnose(state, "PercentFileDescriptorsUsed", &n);
}

void BM_DiagnoseChildren(benchmark::State& state) {
    int n = 0;
    double callSeconds = runDiagnose(state, "PercentProcessesUsed", &n);
    // The child count alone, on a table of the same size.
    std::vector<PROCESS_RESOURCE_INFORMATION> records((size_t)n);
    for (int i = 0; i < n; ++i) {
        records[i].pid = 1000 + i;
        records[i].ppid = 1000 + (i * 7919) % (n ? n : 1);
    }
    const int rounds = 50;
    auto start = std::chrono::steady_clock::now();
    for (int r = 0; r < rounds; ++r) calculateimmediatechildren(n, records.data());
    double childSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() / rounds;
    state.counters["children_us"] = childSeconds * 1e6;
    state.counters["children_share"] = callSeconds > 0 ? childSeconds / callSeconds : 0.0;
}

}  // namespace

BENCHMARK(BM_DiagnoseDescriptors)->Arg(0)->Arg(500)->Arg(1000)->Arg(2000)->Unit(benchmark::kMillisecond)
    ->Complexity(benchmark::oN);
BENCHMARK(BM_DiagnoseChildren)->Arg(0)->Arg(500)->Arg(1000)->Arg(2000)->Unit(benchmark::kMillisecond)
    ->Complexity(benchmark::oN);
BENCHMARK_MAIN();
