// Cost of one sampling cycle against the df runs it must make, and cost of
// trimming a 200 MB archive against a plain copy of the part it keeps.
#include <benchmark/benchmark.h>

#include "base/fields.h"
#include "support/links.h"
#include "support/scratch.h"
#include <fcntl.h>
#include <ftw.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <string>

#include "acquisition/sampling.h"
#include "acquisition/trim.h"
#include "base/DEBUGMSG.h"
#include "resources/chain.h"

namespace {

double cpuSeconds() {
    struct rusage self, children;
    getrusage(RUSAGE_SELF, &self);
    getrusage(RUSAGE_CHILDREN, &children);
    auto sec = [](const struct timeval& t) { return (double)t.tv_sec + (double)t.tv_usec / 1e6; };
    return sec(self.ru_utime) + sec(self.ru_stime) + sec(children.ru_utime) + sec(children.ru_stime);
}

double wallSeconds() {
    struct timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return (double)t.tv_sec + (double)t.tv_nsec / 1e9;
}

// A declared resource with a one-hour window; a family (type 2) watches
// every instance.
Link declaredLink(Clasp* clasp, int type, const char* object, const char* counter, const char* kind, int rid) {
    Link link = makeLink(type, {object, type == 2 ? "*" : "", counter, kind, object}, rid, clasp);
    link.WindowSize = 1.0;
    return link;
}

void BM_SamplingCycle(benchmark::State& state) {
    ScratchDir scratch;
    std::string data = scratch.root + "/data/";
    std::string archive = data + "arch.dat", pad = data + "scratch.txt";
    Clasp clasp{};
    SamplingRun sampling{};
    clasp.DataHomeDirectory = &data[0];
    clasp.HardDriveArchive = &archive[0];
    clasp.ScratchPad = &pad[0];
    clasp.msecpersample = 10000;
    clasp.MaximumRIDValue = 4;
    publishClasp(&clasp);
    const char* objects[] = {"PercentProcessesUsed", "PercentSwapSpaceUsed", "PercentFileDescriptorsUsed"};
    for (int i = 0; i < 3; ++i) {
        Link link = declaredLink(&clasp, 1, objects[i], "", "-2", i + 1);
        CreateLinkInChainAndCopyData(&link);
    }
    Link disks = declaredLink(&clasp, 2, "LogicalDisk", "PercentFreeSpaceUsed", "-1", 4);
    CreateLinkInChainAndCopyData(&disks);
    RawDataRetrievalAndArchive(&sampling, &clasp);  // discovers the machine's disks

    int diskLinks = 0;
    for (Link* l = clasp.pFirstLink; l; l = l->pNextLink)
        if (l->ResourceType == 2 && strcmp(l->Descriptor3, "-2") == 0) ++diskLinks;
    const int dfRuns = 2 + diskLinks;  // discovery runs df twice, each disk once

    double agent = 0, df = 0;
    for (auto _ : state) {
        double w0 = wallSeconds(), c0 = cpuSeconds();
        RawDataRetrievalAndArchive(&sampling, &clasp);
        double c1 = cpuSeconds(), w1 = wallSeconds();
        for (int i = 0; i < dfRuns; ++i) benchmark::DoNotOptimize(system("df > ../tempdata/VorelDisks.txt"));
        double c2 = cpuSeconds();
        agent += c1 - c0;
        df += c2 - c1;
        state.SetIterationTime(w1 - w0);
    }
    state.counters["disks"] = diskLinks;
    state.counters["df_runs"] = dfRuns;
    state.counters["agent_cpu_ms"] = agent / (double)state.iterations() * 1e3;
    state.counters["df_cpu_ms"] = df / (double)state.iterations() * 1e3;
    state.counters["ratio"] = df > 0 ? agent / df : 0;

    publishClasp(nullptr);
    ScanUpChainDeletingAllLinks(&clasp);
}
BENCHMARK(BM_SamplingCycle)->UseManualTime()->Iterations(20)->Unit(benchmark::kMillisecond);

// Writes `bytes` bytes of archive lines to path.
bool writeArchive(const char* path, long long bytes) {
    FILE* f = fopen(path, "wb");
    if (f == nullptr) return false;
    long long written = 0;
    char line[256];
    for (int i = 0; written < bytes; ++i) {
        int n = snprintf(line, sizeof line, "%d 1 0 %d.%02d 2 0 12.20 3 0 0.00 5 0 17.31 6 0 99.90 \n",
                         1700000000 + i * 10, i % 100, i % 97);
        written += (long long)fwrite(line, 1, (size_t)n, f);
    }
    return fclose(f) == 0;
}

bool copyFile(const char* from, const char* to) {
    int in = open(from, O_RDONLY), out = open(to, O_WRONLY | O_CREAT | O_TRUNC, 0644);
    char block[32768];
    ssize_t n;
    bool ok = in >= 0 && out >= 0;
    while (ok && (n = read(in, block, sizeof block)) > 0) ok = write(out, block, (size_t)n) == n;
    if (in >= 0) close(in);
    if (out >= 0 && close(out) != 0) ok = false;
    return ok;
}

// A plain copy of what trimming keeps: from the first line start at or after
// size - limit to the end, in 32768-byte blocks.
bool copyKeptPart(const char* from, const char* to, long long limit) {
    int in = open(from, O_RDONLY), out = open(to, O_WRONLY | O_CREAT | O_TRUNC, 0644);
    bool ok = in >= 0 && out >= 0;
    struct stat st;
    if (ok) ok = fstat(in, &st) == 0 && lseek(in, st.st_size - limit, SEEK_SET) >= 0;
    char block[32768];
    ssize_t n;
    bool first = true;
    while (ok && (n = read(in, block, sizeof block)) > 0) {
        const char* start = block;
        if (first) {
            const char* nl = static_cast<const char*>(memchr(block, '\n', (size_t)n));
            start = nl ? nl + 1 : block + n;
            first = false;
        }
        ok = write(out, start, (size_t)(block + n - start)) == block + n - start;
    }
    if (in >= 0) close(in);
    if (out >= 0 && close(out) != 0) ok = false;
    return ok;
}

double processCpuSeconds() {
    struct rusage self;
    getrusage(RUSAGE_SELF, &self);
    auto sec = [](const struct timeval& t) { return (double)t.tv_sec + (double)t.tv_usec / 1e6; };
    return sec(self.ru_utime) + sec(self.ru_stime);
}

// Trimming a 200 MB archive to 100 MB against a plain copy of those 100 MB.
// Both are measured in CPU time (the target) and in wall time; the wall
// time of trim also holds the file system's release of the old archive's
// blocks when the new one replaces it, which on a file system mounted with
// "discard" waits for the device. The archive is written back before each
// round, as an archive of long standing is.
void BM_TrimVsCopy(benchmark::State& state) {
    ScratchDir scratch;
    const long long size = 200LL << 20;
    const int maxMB = 100;
    std::string master = scratch.root + "/data/master.dat";
    std::string archive = scratch.root + "/data/arch.dat";
    std::string copy = scratch.root + "/data/copy.dat";
    if (!writeArchive(master.c_str(), size)) {
        state.SkipWithError("cannot write the 200 MB archive");
        return;
    }
    double trimWall = 0, copyWall = 0, trimCpu = 0, copyCpu = 0;
    TrimRun trimming{};
    for (auto _ : state) {
        state.PauseTiming();
        copyFile(master.c_str(), archive.c_str());
        remove(copy.c_str());
        sync();  // the archive is an old file, written back long ago
        state.ResumeTiming();

        double w0 = wallSeconds(), c0 = processCpuSeconds();
        copyKeptPart(master.c_str(), copy.c_str(), (long long)maxMB << 20);
        double w1 = wallSeconds(), c1 = processCpuSeconds();
        trim(&trimming, archive.c_str(), maxMB);
        double w2 = wallSeconds(), c2 = processCpuSeconds();
        copyWall += w1 - w0;
        trimWall += w2 - w1;
        copyCpu += c1 - c0;
        trimCpu += c2 - c1;
        state.SetIterationTime(w2 - w1);
    }
    double n = (double)state.iterations();
    state.counters["trim_cpu_ms"] = trimCpu / n * 1e3;
    state.counters["copy_cpu_ms"] = copyCpu / n * 1e3;
    state.counters["ratio"] = copyCpu > 0 ? trimCpu / copyCpu : 0;
    state.counters["trim_wall_ms"] = trimWall / n * 1e3;
    state.counters["copy_wall_ms"] = copyWall / n * 1e3;
    state.counters["ratio_wall"] = copyWall > 0 ? trimWall / copyWall : 0;
}
BENCHMARK(BM_TrimVsCopy)->UseManualTime()->Iterations(5)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
