// df runs without system(): in a multithreaded host, system() sets SIGINT
// and SIGQUIT to ignored for the whole process and blocks SIGCHLD while it
// waits, and where the C library's system() forks, the fork copies the page
// tables of the whole host (slow for a large heap, ENOMEM under strict
// overcommit). posix_spawnp shares the memory of the parent until the exec
// (glibc uses clone with CLONE_VM and CLONE_VFORK), so its cost does not
// grow with the host, and it changes nothing in the parent's signal state.
//
// Descriptors: the host may hold descriptors without close-on-exec. The
// child closes everything above 2 with posix_spawn_file_actions_addclosefrom_np
// (glibc 2.34 and later; close_range in the child). Without it the open
// descriptors are listed from /proc/self/fd just before the spawn and each
// is closed in the child; one that another thread opens in between, without
// close-on-exec, would then still reach df.
//
// The wait: df may block in the kernel on a stale network mount. The wait
// watches a process descriptor (pidfd; where the kernel has none, a short
// poll of waitid) and df's output in slices of at most 50 ms, so that a
// deadline or a stop request is seen at once.
//
// The output: df writes into a pipe, and the wait copies it into the capture
// file, at most DF_CAPTURE_FILE_LIMIT bytes: a df that prints without end is
// killed there instead of filling the file system. The pipe also tells when
// every process that df started has let go of its output: it reaches its
// end only once no process holds its writing end.
//
// What df starts: df runs in a process group of its own, and the whole
// group is killed when the wait ends, so a child that df left behind in its
// group dies with it. A process that left the group (setsid) is found in two
// ways. While df still runs (cut off, stopped, or too long), its descendants
// are found through their parents in /proc; the group and every descendant
// found are stopped before the next look, so that none can fork or lose its
// parent while the tree is walked, and then all are killed. Once df has
// ended, its children have lost their parent to init; those that still hold
// the pipe's writing end (the pipe's inode in /proc/PID/fd, open for
// writing) are killed. A process that df left behind, that holds nothing of
// the capture and whose parent is gone can no longer be told from any other
// process of the machine, and can no longer touch the capture: it is left
// alone. Making the agent a child subreaper would keep every such orphan in
// reach, but that is a property of the whole host process: every orphaned
// descendant of any child of the JVM would then be reparented to the JVM,
// which reaps only the children it started itself, and they would stay as
// zombies.
#include "acquisition/dfcapture.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include "acquisition/dfRows.h"
#include "base/DEBUGMSG.h"

// The capture never holds more than its readers read.
static_assert(DF_CAPTURE_FILE_LIMIT == DF_CAPTURE_TEXT_LIMIT, "the capture file's limit is the reader's");

extern char** environ;

// Longest wait between two looks at the deadline and the stop query.
#define WAIT_SLICE_MS 50
// How long a killed df may take to end before it is left to a later reap.
#define REAP_GRACE_MS 2000
// Killed df runs that had not ended within the grace (blocked in the kernel).
#define ABANDONED_MAX 16
// How long the pipe may stay open once df's group is killed before the
// processes that still hold it are looked for, how long those killed then
// have to let go of it, and how often they are looked for.
#define HOLDER_GRACE_MS 20
#define HOLDER_KILLED_GRACE_MS 200
#define HOLDER_SEARCHES 3
// The most processes outside df's group that one capture looks after, and
// the most looks at the process tree while df's descendants are stopped.
#define STRAYS_MAX 256
#define TREE_LOOKS 16
// Bytes copied from the pipe at a time, and at most between two looks at the
// deadline.
#define COPY_CHUNK 16384
#define COPY_PER_LOOK (1u << 20)

// Killed df runs that had not ended within their grace, for a later capture
// to reap. They are children of the process, whichever run started them, so
// they are remembered process-wide; only the agent thread captures.
static pid_t abandoned[ABANDONED_MAX];

void SetDfCaptureDeadline(DfCapture* c, int milliseconds) { c->deadlineMs = milliseconds > 0 ? milliseconds : 1; }

int DfCaptureDeadlineForInterval(int msecpersample) {
    if (msecpersample < 0) return DF_CAPTURE_LONGEST_MS;
    if (msecpersample < DF_CAPTURE_SHORTEST_MS) return DF_CAPTURE_SHORTEST_MS;
    return msecpersample < DF_CAPTURE_LONGEST_MS ? msecpersample : DF_CAPTURE_LONGEST_MS;
}

void SetDfCaptureHangDeadline(DfCapture* c, int milliseconds) { c->hangDeadlineMs = milliseconds > 0 ? milliseconds : 1; }

// A fifth of the sleep keeps a cycle at five sixths of its pace while df
// hangs: each cycle then loses only that to the capture that is cut off.
int DfCaptureHangDeadlineForInterval(int msecpersample) {
    int longest = DfCaptureDeadlineForInterval(msecpersample);
    if (msecpersample < 0) return longest / 5;
    int fifth = msecpersample / 1000 * 1000 / 5;
    if (fifth < DF_CAPTURE_HANG_SHORTEST_MS) fifth = DF_CAPTURE_HANG_SHORTEST_MS;
    return fifth < longest ? fifth : longest;
}

// The deadlines, with those of a record never set at their defaults.
static int deadline(const DfCapture* c) { return c->deadlineMs > 0 ? c->deadlineMs : DF_CAPTURE_LONGEST_MS; }
static int hangDeadline(const DfCapture* c) {
    int hang = c->hangDeadlineMs > 0 ? c->hangDeadlineMs : DF_CAPTURE_LONGEST_MS / 5;
    return hang < deadline(c) ? hang : deadline(c);
}

void SetDfCaptureStopQuery(DfCapture* c, DfStopQuery query) {
    c->stopQuery = query;
    c->endedByStop = 0;
    c->lastOpenError = 0;
    c->lastSpawnError = 0;
    c->lastWriteError = 0;
    c->lastTooLong = 0;
    c->dfHangs = 0;
}

int DfCaptureEndedByStop(const DfCapture* c) { return c->endedByStop; }

void SetDfCapturesShared(DfCapture* c, int shared) { c->shared = shared != 0; }

const char* DfCapturePath(const DfCapture* c, int inodes) {
    return c->shared && inodes ? DISK_INODE_CAPTURE_PATH : DISK_CAPTURE_PATH;
}

void BeginDfCaptureCycle(DfCapture* c) {
    c->cycleTaken[0] = c->cycleTaken[1] = 0;
    c->inCycle = 1;
    c->cycleStarted = 0;
    c->cycleCutOff = 0;
    c->cycleSkipped = 0;
}

void EndDfCaptureCycle(DfCapture* c) {
    if (c->inCycle && c->cycleSkipped > 0)
        DEBUGMSG("df captures: %d more of this cycle skipped, its %d ms for captures being used up; their disks keep "
                 "their previous values\n",
                 c->cycleSkipped, c->cycleMs);
    c->inCycle = 0;
}

static long long nowMs() {
    struct timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return (long long)t.tv_sec * 1000 + t.tv_nsec / 1000000;
}

static void sleepMs(int ms) {
    struct timespec t = {ms / 1000, (long)(ms % 1000) * 1000000L};
    while (nanosleep(&t, &t) != 0 && errno == EINTR) {
    }
}

static int stopRequested(const DfCapture* c) { return c->stopQuery != nullptr && c->stopQuery() != 0; }

// Reaps killed df runs that have ended since they were given up on.
static void reapAbandoned() {
    for (pid_t& pid : abandoned) {
        if (pid == 0) continue;
        pid_t r = waitpid(pid, nullptr, WNOHANG);
        if (r == pid || (r < 0 && errno == ECHILD)) pid = 0;
    }
}

static void abandon(pid_t pid) {
    for (pid_t& slot : abandoned) {
        if (slot == 0) {
            slot = pid;
            return;
        }
    }
    abandoned[0] = pid;  // all slots taken: the oldest is no longer watched
}

// 1 once the child has ended (it stays unreaped), also when it was reaped
// by someone else (a host that ignores SIGCHLD has its children reaped by
// the kernel).
static int hasEnded(pid_t pid) {
    siginfo_t info;
    memset(&info, 0, sizeof info);
    if (waitid(P_PID, (id_t)pid, &info, WEXITED | WNOHANG | WNOWAIT) != 0) return errno == ECHILD;
    return info.si_pid == pid;
}

static int openProcessDescriptor(pid_t pid) {
#ifdef SYS_pidfd_open
    int fd = (int)syscall(SYS_pidfd_open, pid, 0);
    if (fd >= 0) fcntl(fd, F_SETFD, FD_CLOEXEC);
    return fd;
#else
    (void)pid;
    errno = ENOSYS;
    return -1;
#endif
}

// ---- df's output ----------------------------------------------------------

struct Output {
    int pipe;           // the reading end, non-blocking
    int file;           // the capture file
    size_t written;     // bytes in the file
    int atEnd;          // no process holds the writing end any more
    int tooLong;        // more came than the file takes; the rest is dropped
    int writeError;     // errno of a write that failed, or 0
};

static int writeAll(int fd, const char* data, size_t n) {
    while (n > 0) {
        ssize_t put = write(fd, data, n);
        if (put < 0 && errno == EINTR) continue;
        if (put <= 0) return put < 0 ? errno : EIO;
        data += put;
        n -= (size_t)put;
    }
    return 0;
}

// Copies what the pipe holds now into the file, at most COPY_PER_LOOK bytes,
// and never the file past DF_CAPTURE_FILE_LIMIT.
static void copyOutput(Output* o) {
    char chunk[COPY_CHUNK];
    size_t moved = 0;
    while (!o->atEnd && moved < COPY_PER_LOOK) {
        ssize_t got = read(o->pipe, chunk, sizeof chunk);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return;
        if (got <= 0) {
            o->atEnd = 1;
            return;
        }
        moved += (size_t)got;
        size_t keep = (size_t)got;
        if (keep > DF_CAPTURE_FILE_LIMIT - o->written) {
            keep = DF_CAPTURE_FILE_LIMIT - o->written;
            o->tooLong = 1;
        }
        if (keep > 0 && o->writeError == 0) o->writeError = writeAll(o->file, chunk, keep);
        o->written += keep;
    }
}

// Waits at most ms for df to end or to write: on its process descriptor
// and the pipe; without a process descriptor, in slices that grow from 1 ms.
static void waitSlice(int pidfd, const Output* o, int ms, int* step) {
    if (ms <= 0) return;
    struct pollfd p[2];
    int n = 0;
    if (pidfd >= 0) p[n++] = {pidfd, POLLIN, 0};
    if (!o->atEnd) p[n++] = {o->pipe, POLLIN, 0};
    int wait = ms;
    if (pidfd < 0) {
        wait = *step < ms ? *step : ms;
        if (*step < WAIT_SLICE_MS) *step *= 2;
    }
    if (n == 0) {
        sleepMs(wait);
        return;
    }
    poll(p, (nfds_t)n, wait);
}

enum { ENDED, TIMED_OUT, STOPPED, TOO_LONG };

static int waitForEnd(DfCapture* c, pid_t pid, int pidfd, Output* o, long long deadline) {
    int step = 1;
    for (;;) {
        copyOutput(o);
        if (o->tooLong) return TOO_LONG;
        if (hasEnded(pid)) return ENDED;
        if (stopRequested(c)) return STOPPED;
        long long left = deadline - nowMs();
        if (left <= 0) return TIMED_OUT;
        waitSlice(pidfd, o, left < WAIT_SLICE_MS ? (int)left : WAIT_SLICE_MS, &step);
    }
}

// ---- what df started ------------------------------------------------------

// One process found in /proc, with a process descriptor where the kernel
// has them, so that a signal cannot reach another process that took its
// number meanwhile.
struct Stray {
    pid_t pid;
    int pidfd;
    int inGroup;  // in df's group: stopped and killed with it
};

struct ProcStat {
    pid_t ppid, pgrp;
    unsigned long long start;  // clock ticks after boot
};

// The parent, group and start time of a process, from /proc/PID/stat; the
// name in parentheses may hold anything, so the fields are read after its
// last ')'. 0 when the process is gone or its line does not read.
static int readProcStat(pid_t pid, ProcStat* st) {
    char path[64], line[1024];
    snprintf(path, sizeof path, "/proc/%d/stat", (int)pid);
    int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return 0;
    ssize_t n = read(fd, line, sizeof line - 1);
    close(fd);
    if (n <= 0) return 0;
    line[n] = '\0';
    const char* p = strrchr(line, ')');
    if (p == nullptr) return 0;
    // state ppid pgrp session tty tpgid flags minflt cminflt majflt cmajflt
    // utime stime cutime cstime priority nice threads itrealvalue starttime
    long long ppid = 0, pgrp = 0;
    unsigned long long start = 0;
    if (sscanf(p + 1, " %*c %lld %lld %*s %*s %*s %*s %*s %*s %*s %*s %*s %*s %*s %*s %*s %*s %*s %*s %llu", &ppid,
               &pgrp, &start) != 3)
        return 0;
    st->ppid = (pid_t)ppid;
    st->pgrp = (pid_t)pgrp;
    st->start = start;
    return 1;
}

static int isNumber(const char* name) {
    if (*name == '\0') return 0;
    for (const char* c = name; *c != '\0'; ++c)
        if (*c < '0' || *c > '9') return 0;
    return 1;
}

static int sendSignal(const Stray& s, int sig) {
#ifdef SYS_pidfd_send_signal
    if (s.pidfd >= 0) return (int)syscall(SYS_pidfd_send_signal, s.pidfd, sig, nullptr, 0);
#endif
    return kill(s.pid, sig);
}

// Takes the process named `pid` into the list, with a process descriptor
// opened while it is still the process that was read (same start time).
// 1 when taken.
static int takeStray(Stray* strays, int* count, pid_t pid, const ProcStat& seen, int inGroup) {
    if (*count >= STRAYS_MAX) return 0;
    Stray s = {pid, openProcessDescriptor(pid), inGroup};
    if (s.pidfd < 0 && errno != ENOSYS) return 0;  // gone: its number may be another's now
    ProcStat now;
    if (s.pidfd >= 0 && (!readProcStat(pid, &now) || now.start != seen.start)) {
        close(s.pidfd);
        return 0;
    }
    strays[(*count)++] = s;
    return 1;
}

static int listed(const Stray* strays, int count, pid_t pid) {
    for (int i = 0; i < count; ++i)
        if (strays[i].pid == pid) return 1;
    return 0;
}

// Kills df's group and every descendant of df, also those that left the
// group: the group is stopped, then each look at /proc stops the
// descendants that the one before did not know, until a look finds none.
// Returns how many descendants outside the group were killed.
static int killDescendants(pid_t df) {
    Stray strays[STRAYS_MAX];
    int count = 0;
    kill(-df, SIGSTOP);
    const pid_t self = getpid();
    for (int look = 0; look < TREE_LOOKS; ++look) {
        DIR* proc = opendir("/proc");
        if (proc == nullptr) break;
        int added = 0;
        for (struct dirent* e; (e = readdir(proc)) != nullptr;) {
            if (!isNumber(e->d_name)) continue;
            pid_t pid = (pid_t)atoi(e->d_name);
            ProcStat st;
            if (pid == self || pid == df || listed(strays, count, pid) || !readProcStat(pid, &st)) continue;
            int inGroup = st.pgrp == df;
            if (!inGroup && st.ppid != df && !listed(strays, count, st.ppid)) continue;
            if (!takeStray(strays, &count, pid, st, inGroup)) continue;
            if (!inGroup) sendSignal(strays[count - 1], SIGSTOP);
            ++added;
        }
        closedir(proc);
        if (added == 0) break;
    }
    kill(-df, SIGKILL);
    int killed = 0;
    for (int i = 0; i < count; ++i) {
        if (!strays[i].inGroup && sendSignal(strays[i], SIGKILL) == 0) ++killed;
        if (strays[i].pidfd >= 0) close(strays[i].pidfd);
    }
    return killed;
}

// 1 when the process holds the pipe (its inode) open for writing.
static int holdsPipe(pid_t pid, const char* pipeName) {
    char path[64];
    snprintf(path, sizeof path, "/proc/%d/fd", (int)pid);
    DIR* fds = opendir(path);
    if (fds == nullptr) return 0;
    int holds = 0;
    for (struct dirent* e; !holds && (e = readdir(fds)) != nullptr;) {
        if (!isNumber(e->d_name)) continue;
        int fdNumber = atoi(e->d_name);
        char link[64], target[64];
        snprintf(link, sizeof link, "/proc/%d/fd/%d", (int)pid, fdNumber);
        ssize_t n = readlink(link, target, sizeof target - 1);
        if (n <= 0) continue;
        target[n] = '\0';
        if (strcmp(target, pipeName) != 0) continue;
        // The writing end: a reading end could only be the agent's own, in a
        // child that the host forks and that has not yet run its program.
        char info[64], text[256];
        snprintf(info, sizeof info, "/proc/%d/fdinfo/%d", (int)pid, fdNumber);
        int fd = open(info, O_RDONLY | O_CLOEXEC);
        if (fd < 0) continue;
        ssize_t got = read(fd, text, sizeof text - 1);
        close(fd);
        if (got <= 0) continue;
        text[got] = '\0';
        const char* flags = strstr(text, "flags:");
        if (flags != nullptr && (strtoul(flags + 6, nullptr, 8) & O_ACCMODE) == O_WRONLY) holds = 1;
    }
    closedir(fds);
    return holds;
}

// Kills the processes outside df's group that hold the pipe's writing end.
// Returns how many.
static int killPipeHolders(pid_t df, const char* pipeName) {
    DIR* proc = opendir("/proc");
    if (proc == nullptr) return 0;
    const pid_t self = getpid();
    int killed = 0;
    for (struct dirent* e; (e = readdir(proc)) != nullptr;) {
        if (!isNumber(e->d_name)) continue;
        pid_t pid = (pid_t)atoi(e->d_name);
        ProcStat st;
        if (pid == self || !readProcStat(pid, &st) || st.pgrp == df || !holdsPipe(pid, pipeName)) continue;
        Stray s;
        int count = 0;
        if (!takeStray(&s, &count, pid, st, 0)) continue;
        if (sendSignal(s, SIGKILL) == 0) ++killed;
        if (s.pidfd >= 0) close(s.pidfd);
    }
    closedir(proc);
    return killed;
}

// Copies the rest of the output once df's group was killed, until the pipe
// reaches its end. While it does not, the processes outside the group that
// still hold it are looked for and killed, a few times; then the pipe is
// given up. Returns how many processes were killed.
static int finishOutput(pid_t df, Output* o, const char* pipeName) {
    int killed = 0, searches = 0;
    long long until = nowMs() + HOLDER_GRACE_MS;
    for (;;) {
        copyOutput(o);
        if (o->atEnd) break;
        long long left = until - nowMs();
        if (left <= 0) {
            // A df that outlives its SIGKILL (blocked in the kernel) holds
            // the pipe itself; it is left to the reap.
            if (searches == HOLDER_SEARCHES || !hasEnded(df)) break;
            killed += killPipeHolders(df, pipeName);
            ++searches;
            until = nowMs() + HOLDER_KILLED_GRACE_MS;
            continue;
        }
        struct pollfd p = {o->pipe, POLLIN, 0};
        poll(&p, 1, left < 10 ? (int)left : 10);
    }
    return killed;
}

// Reaps df, which was killed. Returns its wait status, or -1 when it could
// not be reaped (left for a later call).
static int reap(pid_t pid, int pidfd, const char* command, const char* forWhat) {
    long long until = nowMs() + REAP_GRACE_MS;
    int step = 1;
    for (;;) {
        int status = 0;
        pid_t r = waitpid(pid, &status, WNOHANG);
        if (r == pid) return status;
        if (r < 0 && errno == ECHILD) return 0;  // reaped elsewhere; its status is unknown
        long long left = until - nowMs();
        if (left <= 0) {
            abandon(pid);
            DEBUGMSG("df capture \"%s\" for %s: df (process %d) did not end within %d ms of SIGKILL; "
                     "it is reaped later\n",
                     command, forWhat, (int)pid, REAP_GRACE_MS);
            return -1;
        }
        int wait = left < 10 ? (int)left : 10;
        if (pidfd >= 0) {
            struct pollfd p = {pidfd, POLLIN, 0};
            poll(&p, 1, wait);
        } else {
            sleepMs(step < wait ? step : wait);
            if (step < 10) step *= 2;
        }
    }
}

// ---- the start ------------------------------------------------------------

// A descriptor above 2, so that no descriptor of the child's standard three
// is one of the agent's; close-on-exec, so that no other program started
// meanwhile inherits it. Closes fd when it has to move it.
static int aboveStandardThree(int fd) {
    if (fd < 0 || fd > 2) return fd;
    int moved = fcntl(fd, F_DUPFD_CLOEXEC, 3);
    int saved = errno;
    close(fd);
    errno = saved;
    return moved;
}

// The capture file as a shell's ">" opens it.
static int openCaptureFile(const char* path) {
    return aboveStandardThree(open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666));
}

// The pipe for df's output: its reading end non-blocking. Returns 0 or an
// error number.
static int openOutputPipe(int ends[2]) {
    if (pipe2(ends, O_CLOEXEC) != 0) return errno;
    ends[0] = aboveStandardThree(ends[0]);
    ends[1] = aboveStandardThree(ends[1]);
    if (ends[0] < 0 || ends[1] < 0) {
        int error = errno;
        if (ends[0] >= 0) close(ends[0]);
        if (ends[1] >= 0) close(ends[1]);
        return error;
    }
    fcntl(ends[0], F_SETFL, fcntl(ends[0], F_GETFL) | O_NONBLOCK);
    return 0;
}

// The child's descriptors: 0 and 2 on /dev/null, 1 on the pipe, nothing
// else. Returns 0 or an error number.
static int setUpDescriptors(posix_spawn_file_actions_t* actions, int out) {
    int rc = posix_spawn_file_actions_addopen(actions, 0, "/dev/null", O_RDONLY, 0);
    if (rc == 0) rc = posix_spawn_file_actions_adddup2(actions, out, 1);
    if (rc == 0) rc = posix_spawn_file_actions_addopen(actions, 2, "/dev/null", O_WRONLY, 0);
    if (rc != 0) return rc;
#if defined(__GLIBC__) && (__GLIBC__ > 2 || (__GLIBC__ == 2 && __GLIBC_MINOR__ >= 34))
    return posix_spawn_file_actions_addclosefrom_np(actions, 3);
#else
    DIR* dir = opendir("/proc/self/fd");
    if (dir == nullptr) return errno;
    int own = dirfd(dir);
    for (struct dirent* entry; rc == 0 && (entry = readdir(dir)) != nullptr;) {
        char* end = nullptr;
        long fd = strtol(entry->d_name, &end, 10);
        if (end == entry->d_name || *end != '\0' || fd <= 2 || fd == own) continue;
        rc = posix_spawn_file_actions_addclose(actions, (int)fd);
    }
    closedir(dir);
    return rc;
#endif
}

// Empty signal mask, default dispositions, a process group of its own.
// Returns 0 or an error number.
static int setUpAttributes(posix_spawnattr_t* attr) {
    sigset_t none, all;
    sigemptyset(&none);
    // Every signal at its default in df, also those the host ignores (an
    // ignored disposition would otherwise survive the exec).
    sigfillset(&all);
    sigdelset(&all, SIGKILL);
    sigdelset(&all, SIGSTOP);
    short flags = POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETPGROUP;
#ifdef POSIX_SPAWN_USEVFORK
    flags |= POSIX_SPAWN_USEVFORK;
#endif
    int rc = posix_spawnattr_setsigmask(attr, &none);
    if (rc == 0) rc = posix_spawnattr_setsigdefault(attr, &all);
    if (rc == 0) rc = posix_spawnattr_setpgroup(attr, 0);
    if (rc == 0) rc = posix_spawnattr_setflags(attr, flags);
    return rc;
}

// Starts df with its standard output on the pipe's writing end. Returns 0
// with *pid set, or an error number.
static int startDf(int inodes, int pipeEnd, pid_t* pid) {
    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attr;
    int rc = posix_spawn_file_actions_init(&actions);
    if (rc != 0) return rc;
    rc = posix_spawnattr_init(&attr);
    if (rc != 0) {
        posix_spawn_file_actions_destroy(&actions);
        return rc;
    }
    rc = setUpDescriptors(&actions, pipeEnd);
    if (rc == 0) rc = setUpAttributes(&attr);
    if (rc == 0) {
        char* argv[] = {const_cast<char*>("df"), const_cast<char*>(inodes ? "-i" : nullptr), nullptr};
        rc = posix_spawnp(pid, "df", &actions, &attr, argv, environ);
    }
    posix_spawnattr_destroy(&attr);
    posix_spawn_file_actions_destroy(&actions);
    return rc;
}

// The deadline of a capture that starts now: its own outside a cycle; in a
// cycle, the one its captures share, which the first of them sets.
static long long captureDeadline(DfCapture* c, long long now) {
    if (!c->inCycle) return now + deadline(c);
    if (!c->cycleStarted) {
        c->cycleStarted = 1;
        c->cycleMs = c->dfHangs ? hangDeadline(c) : deadline(c);
        c->cycleEnd = now + c->cycleMs;
    }
    return c->cycleEnd;
}

// Logs what became of a capture and returns its result.
static int captureResult(DfCapture* c, int end, int status, const Output* o, int allowedMs, int strays, const char* command,
                         const char* path, const char* forWhat) {
    if (end == TIMED_OUT)
        DEBUGMSG("df capture \"%s\" for %s: no end within %d ms; df killed, the read counts as failed\n", command,
                 forWhat, allowedMs);
    if (end == STOPPED) DEBUGMSG("df capture \"%s\" for %s: ended by a stop request; df killed\n", command, forWhat);
    if (strays > 0)
        DEBUGMSG("df capture \"%s\" for %s: %d process(es) that df started outside its process group killed\n",
                 command, forWhat, strays);
    if (end == TIMED_OUT) {
        if (!c->inCycle) return DF_CAPTURE_CUT_OFF;
        c->cycleCutOff = 1;
        // A capture that had less than a hanging cycle gives may only have
        // been the last of many; one that had more is a df that hangs.
        if (!c->dfHangs && allowedMs >= hangDeadline(c)) {
            c->dfHangs = 1;
            DEBUGMSG("df captures: df hangs; until a capture ends in time, the captures of a cycle get %d ms "
                     "together\n",
                     hangDeadline(c));
        }
        return DF_CAPTURE_CUT_OFF;
    }
    if (end == STOPPED) {
        c->endedByStop = 1;
        return DF_CAPTURE_CUT_OFF;
    }
    if (c->dfHangs) {
        c->dfHangs = 0;
        DEBUGMSG("df captures: df ends in time again; the captures of a cycle get %d ms together\n", deadline(c));
    }
    if (o->writeError != 0) {
        if (o->writeError != c->lastWriteError)
            DEBUGMSG("df capture \"%s\" for %s: cannot write %s (%s); the capture is emptied, "
                     "no capture until it can be written\n",
                     command, forWhat, path, strerror(o->writeError));
        c->lastWriteError = o->writeError;
        return DF_CAPTURE_NOT_RUN;
    }
    c->lastWriteError = 0;
    if (o->tooLong) {
        if (!c->lastTooLong)
            DEBUGMSG("df capture \"%s\" for %s: df wrote more than %u bytes; the capture is cut there and df killed, "
                     "and the discovery finds no disks in it; said once until a capture is shorter\n",
                     command, forWhat, DF_CAPTURE_FILE_LIMIT);
        c->lastTooLong = 1;
        return DF_CAPTURE_TOO_LONG;
    }
    c->lastTooLong = 0;
    return status < 0 ? 0 : status;
}

int RunDfCapture(DfCapture* c, int inodes, const char* forWhat) {
    return RunDfCaptureInto(c, inodes, DISK_CAPTURE_PATH, forWhat);
}

int DfCaptureForReader(DfCapture* c, int inodes, const char* forWhat, const char** path) {
    *path = DfCapturePath(c, inodes);
    if (!c->shared || !c->inCycle) return RunDfCaptureInto(c, inodes, *path, forWhat);
    int kind = inodes ? 1 : 0;
    if (!c->cycleTaken[kind]) {
        c->cycleResult[kind] = RunDfCaptureInto(c, inodes, *path, forWhat);
        c->cycleTaken[kind] = 1;
    }
    return c->cycleResult[kind];
}

int RunDfCaptureInto(DfCapture* c, int inodes, const char* path, const char* forWhat) {
    const char* command = inodes ? "df -i" : "df";
    if (forWhat == nullptr) forWhat = "";
    reapAbandoned();
    if (stopRequested(c)) {
        c->endedByStop = 1;
        DEBUGMSG("df capture \"%s\" for %s: not started, the agent is stopping\n", command, forWhat);
        return DF_CAPTURE_CUT_OFF;
    }
    if (c->inCycle && c->cycleStarted && (c->cycleCutOff || nowMs() >= c->cycleEnd)) {
        // Counted and logged once, at the cycle's end.
        c->cycleCutOff = 1;
        ++c->cycleSkipped;
        return DF_CAPTURE_CUT_OFF;
    }

    int file = openCaptureFile(path);
    if (file < 0) {
        int error = errno;
        if (error != c->lastOpenError)
            DEBUGMSG("df capture \"%s\" for %s: cannot open %s (%s); no capture until it opens\n", command, forWhat,
                     path, strerror(error));
        c->lastOpenError = error;
        return DF_CAPTURE_NOT_RUN;
    }
    c->lastOpenError = 0;

    int ends[2];
    int rc = openOutputPipe(ends);
    if (rc != 0) {
        close(file);
        DEBUGMSG("df capture \"%s\" for %s: cannot make a pipe for df's output (%s)\n", command, forWhat, strerror(rc));
        return DF_CAPTURE_NOT_RUN;
    }
    pid_t pid = 0;
    rc = startDf(inodes, ends[1], &pid);
    close(ends[1]);
    if (rc != 0) {
        close(ends[0]);
        close(file);
        if (rc != c->lastSpawnError)
            DEBUGMSG("df capture \"%s\" for %s: cannot run df (%s)%s; no capture until it runs\n", command, forWhat,
                     strerror(rc), rc == ENOENT ? ", df is not on PATH" : "");
        c->lastSpawnError = rc;
        return DF_CAPTURE_NOT_RUN;
    }
    c->lastSpawnError = 0;

    long long started = nowMs();
    long long ends_at = captureDeadline(c, started);
    int allowedMs = ends_at > started ? (int)(ends_at - started) : 0;
    int pidfd = openProcessDescriptor(pid);
    Output output = {ends[0], file, 0, 0, 0, 0};
    int end = waitForEnd(c, pid, pidfd, &output, ends_at);

    // The pipe is known by its inode to every process that holds it.
    char pipeName[64] = "";
    struct stat st;
    if (fstat(ends[0], &st) == 0) snprintf(pipeName, sizeof pipeName, "pipe:[%llu]", (unsigned long long)st.st_ino);
    int strays = 0;
    if (end == ENDED)
        kill(-pid, SIGKILL);  // what df left in its group
    else
        strays += killDescendants(pid);
    strays += finishOutput(pid, &output, pipeName);
    int status = reap(pid, pidfd, command, forWhat);
    if (pidfd >= 0) close(pidfd);
    close(ends[0]);
    // A capture that could not be written whole is emptied: a row cut short
    // in its mount point would read as another disk.
    if (output.writeError != 0 && ftruncate(file, 0) != 0) output.writeError = errno;
    close(file);
    return captureResult(c, end, status, &output, allowedMs, strays, command, path, forWhat);
}
