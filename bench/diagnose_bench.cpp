// The culprit report against the least work its scan can be: a minimal
// reader that makes the same opens, reads and listings on the same process
// table (list /proc twice; per process open its directory, read its stat
// file whole, list its fd directory, read its status file whole), and
// nothing else. Both run in the same process on the same table, alternating,
// for process tables of 200 to 2000 entries (sleeping children are forked to
// reach the size, and stopped by their process ids). The figure is the CPU
// time of the calling thread per call, kernel time included, as the median
// over the iterations.
//
// Targets: diagnose takes at most 1.5 times the reader's time for every
// section and size; counting children takes below 10 % of the child-process
// section's call.
//
// The lean profile's reports beside them: one scan of the cycle serving the
// three reports (scanProcessTable, then culpritReportFromScan for each)
// against the three calls of diagnose that the default profile makes, and the
// descriptor report alone from its own scan (which reads no status file)
// against its diagnose. Targets: the three reports from one scan take at
// most 0.45 of the three calls; the descriptor report alone at most 0.85 of
// its call. The program prints its figures with "ok" or "MISSED".
#include <benchmark/benchmark.h>

#include "support/links.h"
#include "support/scratch.h"
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "base/DEBUGMSG.h"
#include "diagnosis/diagnose.h"
#include "resources/records.h"

namespace {

const double kRatioTarget = 1.5;
const double kChildrenShareTarget = 0.10;
const double kOneScanTarget = 0.45;
const double kDescriptorsAloneTarget = 0.85;

double threadSeconds() {
    struct timespec t;
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return (double)t.tv_sec + (double)t.tv_nsec * 1e-9;
}

// ------------------------------------------------------- the minimal reader

struct Dirent64 {
    uint64_t ino;
    int64_t off;
    unsigned short reclen;
    unsigned char type;
    char name[1];
};

alignas(8) char listingBuf[32768];
alignas(8) char entryBuf[32768];
char textBuf[65536];

long entries(int fd, char* buf, size_t size) { return syscall(SYS_getdents64, fd, buf, size); }

bool numeric(const char* name) { return name[0] >= '1' && name[0] <= '9'; }

int countListing(int fd) {
    int n = 0;
    for (long got; (got = entries(fd, listingBuf, sizeof listingBuf)) > 0;)
        for (long o = 0; o < got; o += reinterpret_cast<Dirent64*>(listingBuf + o)->reclen)
            n += numeric(reinterpret_cast<Dirent64*>(listingBuf + o)->name);
    return n;
}

void readWhole(int dir, const char* name) {
    int fd = openat(dir, name, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return;
    while (read(fd, textBuf, sizeof textBuf) > 0) {}
    close(fd);
}

int countDir(int dir, const char* name) {
    int fd = openat(dir, name, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return 0;
    int n = 0;
    for (long got; (got = entries(fd, entryBuf, sizeof entryBuf)) > 0;)
        for (long o = 0; o < got; o += reinterpret_cast<Dirent64*>(entryBuf + o)->reclen) ++n;
    close(fd);
    return n;
}

// One scan as diagnose makes it; returns the processes read.
int minimalReader() {
    int fd = open("/proc", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return 0;
    int numprocs = countListing(fd);
    close(fd);
    fd = open("/proc", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return 0;
    int done = 0;
    for (long got; done < numprocs && (got = entries(fd, listingBuf, sizeof listingBuf)) > 0;) {
        for (long o = 0; o < got && done < numprocs; o += reinterpret_cast<Dirent64*>(listingBuf + o)->reclen) {
            const char* name = reinterpret_cast<Dirent64*>(listingBuf + o)->name;
            if (!numeric(name)) continue;
            ++done;
            int dir = openat(fd, name, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
            if (dir < 0) continue;
            readWhole(dir, "stat");
            benchmark::DoNotOptimize(countDir(dir, "fd"));
            readWhole(dir, "status");
            close(dir);
        }
    }
    close(fd);
    return done;
}

int processCount() {
    int fd = open("/proc", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return 0;
    int n = countListing(fd);
    close(fd);
    return n;
}

// ------------------------------------------------------- the process table

// Sleeping children that bring the process table to `total` entries (none
// when it holds that many already). They die with the benchmark if it does;
// otherwise each is stopped by its process id and reaped.
struct Sleepers {
    std::vector<pid_t> pids;
    explicit Sleepers(int total) {
        pid_t parent = getpid();
        for (int missing = total - processCount(); missing > 0; --missing) {
            pid_t pid = fork();
            if (pid == 0) {
                prctl(PR_SET_PDEATHSIG, SIGKILL);
                if (getppid() != parent) _exit(0);
                for (;;) pause();
            }
            if (pid < 0) break;
            pids.push_back(pid);
        }
    }
    ~Sleepers() {
        for (pid_t pid : pids) kill(pid, SIGKILL);
        for (pid_t pid : pids)
            while (waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {}
    }
    Sleepers(const Sleepers&) = delete;
    Sleepers& operator=(const Sleepers&) = delete;
};

// ------------------------------------------------------- the benchmark

const char* const kSections[] = {"PercentFileDescriptorsUsed", "PercentSwapSpaceUsed", "PercentProcessesUsed"};

struct Row {
    std::string section;
    int target, processes;
    double reader, diagnose, childrenShare;  // seconds; share only for children
};
std::vector<Row> rows;

double median(std::vector<double> v) {
    if (v.empty()) return 0.0;
    std::sort(v.begin(), v.end());
    size_t n = v.size();
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

// Empties the debug log between calls without closing it, as the agent
// keeps it open across its cycles.
void emptyLog() {
    if (fLog == nullptr) return;
    fflush(fLog);
    if (ftruncate(fileno(fLog), 0) != 0) perror("ftruncate");
    fseek(fLog, 0, SEEK_SET);
}

void BM_Culprits(benchmark::State& state, int sectionIndex) {
    ScratchDir scratch;
    int target = (int)state.range(0);
    Sleepers sleepers(target);
    Clasp clasp = claspWithHome(&scratch.data[0]);
    Link link = namedLink(&clasp, kSections[sectionIndex]);
    static char culprits[CULPRIT_TEXT_SIZE];
    char* text = culprits;
    DiagnoseRun* diagnosis = newDiagnoseRun();  // the working memory of one run

    // A first call of each opens the debug log and warms the caches.
    culprits[0] = '\0';
    diagnose(diagnosis, &link, &text);
    emptyLog();
    minimalReader();

    std::vector<double> readerTimes, diagnoseTimes;
    int processes = 0;
    for (auto _ : state) {
        culprits[0] = '\0';
        bool readerFirst = readerTimes.size() % 2 == 0;
        double reader = 0.0, call = 0.0;
        for (int turn = 0; turn < 2; ++turn) {
            double start = threadSeconds();
            if ((turn == 0) == readerFirst) {
                processes = minimalReader();
                reader = threadSeconds() - start;
            } else {
                benchmark::DoNotOptimize(diagnose(diagnosis, &link, &text));
                call = threadSeconds() - start;
            }
        }
        readerTimes.push_back(reader);
        diagnoseTimes.push_back(call);
        state.SetIterationTime(call);
        emptyLog();
    }
    Row row{kSections[sectionIndex], target, processes, median(readerTimes), median(diagnoseTimes), -1.0};

    if (sectionIndex == 2) {
        // The child count alone, on a table of the same size.
        int n = processes;
        std::vector<PROCESS_RESOURCE_INFORMATION> records((size_t)n);
        for (int i = 0; i < n; ++i) {
            records[i].pid = 1000 + i;
            records[i].ppid = 1000 + (i * 7919) % (n ? n : 1);
        }
        const int rounds = 50;
        double start = threadSeconds();
        for (int r = 0; r < rounds; ++r) calculateimmediatechildren(n, records.data());
        double childSeconds = (threadSeconds() - start) / rounds;
        row.childrenShare = row.diagnose > 0 ? childSeconds / row.diagnose : 0.0;
        state.counters["children_share"] = row.childrenShare;
    }
    freeDiagnoseRun(diagnosis);
    state.counters["processes"] = processes;
    state.counters["reader_ms"] = row.reader * 1e3;
    state.counters["diagnose_ms"] = row.diagnose * 1e3;
    state.counters["ratio"] = row.reader > 0 ? row.diagnose / row.reader : 0.0;
    state.counters["us_per_process"] = processes ? row.diagnose / processes * 1e6 : 0.0;
    state.SetComplexityN(processes);
    // The library runs a benchmark more than once while it settles the
    // iteration count; the last run is the one it reports.
    for (Row& r : rows)
        if (r.section == row.section && r.target == row.target) {
            r = row;
            return;
        }
    rows.push_back(row);
}

// ------------------------------------------------------- one scan a cycle

struct LeanRow {
    std::string what;
    int target, processes;
    double spec, lean;  // seconds per cycle, median
    double goal;        // the target of lean / spec
};
std::vector<LeanRow> leanRows;

// A cycle's reports both ways on the same table, alternating which goes
// first: `reports` sections (the first `reports` of kSections), spec making
// each by diagnose, lean from one scan of the cycle.
void BM_OneScan(benchmark::State& state, int reports) {
    ScratchDir scratch;
    int target = (int)state.range(0);
    Sleepers sleepers(target);
    Clasp clasp = claspWithHome(&scratch.data[0]);
    std::vector<Link> links;
    for (int i = 0; i < reports; ++i) links.push_back(namedLink(&clasp, kSections[i]));
    static char culprits[CULPRIT_TEXT_SIZE];
    DiagnoseRun* diagnosis = newDiagnoseRun();
    auto spec = [&] {
        char* text = culprits;
        culprits[0] = '\0';
        for (Link& l : links) benchmark::DoNotOptimize(diagnose(diagnosis, &l, &text));
    };
    auto lean = [&] {
        char* text = culprits;
        culprits[0] = '\0';
        forgetProcessScan(diagnosis);
        int files = 0;
        for (Link& l : links) files |= culpritFiles(&l);
        benchmark::DoNotOptimize(scanProcessTable(diagnosis, files));
        for (Link& l : links) benchmark::DoNotOptimize(culpritReportFromScan(diagnosis, &l, &text, 1, 1797670001));
    };
    spec();
    lean();
    emptyLog();

    std::vector<double> specTimes, leanTimes;
    for (auto _ : state) {
        bool specFirst = specTimes.size() % 2 == 0;
        for (int turn = 0; turn < 2; ++turn) {
            double start = threadSeconds();
            if ((turn == 0) == specFirst) {
                spec();
                specTimes.push_back(threadSeconds() - start);
            } else {
                lean();
                leanTimes.push_back(threadSeconds() - start);
            }
        }
        state.SetIterationTime(leanTimes.back());
        emptyLog();
    }
    freeDiagnoseRun(diagnosis);
    LeanRow row{reports == 1 ? "descriptor report alone" : "three reports", target, processCount(),
                median(specTimes), median(leanTimes), reports == 1 ? kDescriptorsAloneTarget : kOneScanTarget};
    state.counters["processes"] = row.processes;
    state.counters["spec_ms"] = row.spec * 1e3;
    state.counters["lean_ms"] = row.lean * 1e3;
    state.counters["ratio"] = row.spec > 0 ? row.lean / row.spec : 0.0;
    for (LeanRow& r : leanRows)
        if (r.what == row.what && r.target == row.target) {
            r = row;
            return;
        }
    leanRows.push_back(row);
}

void summary() {
    bool allOk = true;
    printf("\ndiagnose against the minimal reader (thread CPU time per call, median; target ratio at most %.1f):\n",
           kRatioTarget);
    for (const Row& r : rows) {
        double ratio = r.reader > 0 ? r.diagnose / r.reader : 0.0;
        bool ok = r.reader > 0 && ratio <= kRatioTarget;
        allOk = allOk && ok;
        printf("  %-27s %5d processes (asked %4d): reader %8.3f ms, diagnose %8.3f ms, %5.1f us per process, "
               "ratio %.2f %s\n",
               r.section.c_str(), r.processes, r.target, r.reader * 1e3, r.diagnose * 1e3,
               r.processes ? r.diagnose / r.processes * 1e6 : 0.0, ratio, ok ? "ok" : "MISSED");
    }
    for (const Row& r : rows) {
        if (r.childrenShare < 0) continue;
        bool ok = r.childrenShare < kChildrenShareTarget;
        allOk = allOk && ok;
        printf("  counting children at %5d processes: %.2f %% of the call (target below %.0f %%) %s\n", r.processes,
               r.childrenShare * 100, kChildrenShareTarget * 100, ok ? "ok" : "MISSED");
    }
    printf("\nreports from one scan (lean) against a scan each (spec), thread CPU time per cycle, median:\n");
    for (const LeanRow& r : leanRows) {
        double ratio = r.spec > 0 ? r.lean / r.spec : 0.0;
        bool ok = r.spec > 0 && ratio <= r.goal;
        allOk = allOk && ok;
        printf("  %-24s %5d processes (asked %4d): spec %8.3f ms, lean %8.3f ms, ratio %.2f (target at most %.2f) %s\n",
               r.what.c_str(), r.processes, r.target, r.spec * 1e3, r.lean * 1e3, ratio, r.goal, ok ? "ok" : "MISSED");
    }
    printf("%s\n", allOk ? "ok" : "MISSED");
}

}  // namespace

#define VATIX_CULPRIT_SIZES Arg(200)->Arg(500)->Arg(1000)->Arg(2000)
BENCHMARK_CAPTURE(BM_Culprits, descriptors, 0)->VATIX_CULPRIT_SIZES->UseManualTime()->MinTime(0.5)
    ->Unit(benchmark::kMillisecond)->Complexity(benchmark::oN);
BENCHMARK_CAPTURE(BM_Culprits, memory, 1)->VATIX_CULPRIT_SIZES->UseManualTime()->MinTime(0.5)
    ->Unit(benchmark::kMillisecond)->Complexity(benchmark::oN);
BENCHMARK_CAPTURE(BM_Culprits, children, 2)->VATIX_CULPRIT_SIZES->UseManualTime()->MinTime(0.5)
    ->Unit(benchmark::kMillisecond)->Complexity(benchmark::oN);

BENCHMARK_CAPTURE(BM_OneScan, three_reports, 3)->VATIX_CULPRIT_SIZES->UseManualTime()->MinTime(0.5)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_OneScan, descriptors_alone, 1)->VATIX_CULPRIT_SIZES->UseManualTime()->MinTime(0.5)
    ->Unit(benchmark::kMillisecond);

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    summary();
    return 0;
}
