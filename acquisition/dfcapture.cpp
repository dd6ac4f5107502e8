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
// poll of waitid) in slices of at most 50 ms, so that a deadline or a stop
// request is seen at once. df runs in a process group of its own, and the
// whole group is killed when the wait ends, so a child that df left behind
// (one that may still hold the capture open) dies with it.
#include "acquisition/dfcapture.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <string.h>
#include <sys/syscall.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include "acquisition/LX_DAQ_Subs.h"
#include "base/DEBUGMSG.h"

extern char** environ;

// Longest wait between two looks at the deadline and the stop query.
#define WAIT_SLICE_MS 50
// How long a killed df may take to end before it is left to a later reap.
#define REAP_GRACE_MS 2000
// Killed df runs that had not ended within the grace (blocked in the kernel).
#define ABANDONED_MAX 16

static int deadlineMs = DF_CAPTURE_LONGEST_MS;
static DfStopQuery stopQuery = nullptr;
static int endedByStop = 0;
// errno of the last capture that could not open its file or start df; a
// failure that repeats cycle after cycle is logged once.
static int lastOpenError = 0;
static int lastSpawnError = 0;
static pid_t abandoned[ABANDONED_MAX];

void SetDfCaptureDeadline(int milliseconds) { deadlineMs = milliseconds > 0 ? milliseconds : 1; }

int DfCaptureDeadlineForInterval(int msecpersample) {
    if (msecpersample < 0) return DF_CAPTURE_LONGEST_MS;
    if (msecpersample < DF_CAPTURE_SHORTEST_MS) return DF_CAPTURE_SHORTEST_MS;
    return msecpersample < DF_CAPTURE_LONGEST_MS ? msecpersample : DF_CAPTURE_LONGEST_MS;
}

void SetDfCaptureStopQuery(DfStopQuery query) {
    stopQuery = query;
    endedByStop = 0;
    lastOpenError = 0;
    lastSpawnError = 0;
}

int DfCaptureEndedByStop(void) { return endedByStop; }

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

static int stopRequested() { return stopQuery != nullptr && stopQuery() != 0; }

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
    return -1;
#endif
}

// Waits at most ms for the child to end: on its process descriptor when
// there is one, else in short sleeps that grow from 1 ms.
static void waitSlice(int pidfd, int ms, int* step) {
    if (ms <= 0) return;
    if (pidfd >= 0) {
        struct pollfd p = {pidfd, POLLIN, 0};
        poll(&p, 1, ms);
        return;
    }
    sleepMs(*step < ms ? *step : ms);
    if (*step < WAIT_SLICE_MS) *step *= 2;
}

enum { ENDED, TIMED_OUT, STOPPED };

static int waitForEnd(pid_t pid, int pidfd, long long deadline) {
    int step = 1;
    for (;;) {
        if (hasEnded(pid)) return ENDED;
        if (stopRequested()) return STOPPED;
        long long left = deadline - nowMs();
        if (left <= 0) return TIMED_OUT;
        waitSlice(pidfd, left < WAIT_SLICE_MS ? (int)left : WAIT_SLICE_MS, &step);
    }
}

// Kills df's process group and reaps df. Returns its wait status, or -1 when
// it could not be reaped (left for a later call).
static int killAndReap(pid_t pid, int pidfd, const char* command, const char* forWhat) {
    kill(-pid, SIGKILL);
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
        waitSlice(pidfd, left < 10 ? (int)left : 10, &step);
    }
}

// The capture file as a shell's ">" opens it, on a descriptor above 2 that
// no other program started meanwhile inherits.
static int openCaptureFile() {
    int fd = open(DISK_CAPTURE_PATH, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd >= 0 && fd <= 2) {
        int moved = fcntl(fd, F_DUPFD_CLOEXEC, 3);
        int saved = errno;
        close(fd);
        errno = saved;
        fd = moved;
    }
    return fd;
}

// The child's descriptors: 0 and 2 on /dev/null, 1 on the capture, nothing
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

int RunDfCapture(int inodes, const char* forWhat) {
    const char* command = inodes ? "df -i" : "df";
    if (forWhat == nullptr) forWhat = "";
    reapAbandoned();
    if (stopRequested()) {
        endedByStop = 1;
        DEBUGMSG("df capture \"%s\" for %s: not started, the agent is stopping\n", command, forWhat);
        return DF_CAPTURE_CUT_OFF;
    }

    int out = openCaptureFile();
    if (out < 0) {
        int error = errno;
        if (error != lastOpenError)
            DEBUGMSG("df capture \"%s\" for %s: cannot open " DISK_CAPTURE_PATH " (%s); no capture until it opens\n",
                     command, forWhat, strerror(error));
        lastOpenError = error;
        return DF_CAPTURE_NOT_RUN;
    }
    lastOpenError = 0;

    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attr;
    int rc = posix_spawn_file_actions_init(&actions);
    if (rc == 0) {
        rc = posix_spawnattr_init(&attr);
        if (rc != 0) posix_spawn_file_actions_destroy(&actions);
    }
    if (rc != 0) {
        close(out);
        DEBUGMSG("df capture \"%s\" for %s: cannot prepare the start of df (%s)\n", command, forWhat, strerror(rc));
        return DF_CAPTURE_NOT_RUN;
    }
    pid_t pid = 0;
    rc = setUpDescriptors(&actions, out);
    if (rc == 0) rc = setUpAttributes(&attr);
    if (rc == 0) {
        char* argv[] = {const_cast<char*>("df"), const_cast<char*>(inodes ? "-i" : nullptr), nullptr};
        rc = posix_spawnp(&pid, "df", &actions, &attr, argv, environ);
    }
    posix_spawnattr_destroy(&attr);
    posix_spawn_file_actions_destroy(&actions);
    close(out);
    if (rc != 0) {
        if (rc != lastSpawnError)
            DEBUGMSG("df capture \"%s\" for %s: cannot run df (%s)%s; no capture until it runs\n", command, forWhat,
                     strerror(rc), rc == ENOENT ? ", df is not on PATH" : "");
        lastSpawnError = rc;
        return DF_CAPTURE_NOT_RUN;
    }
    lastSpawnError = 0;

    long long deadline = nowMs() + deadlineMs;
    int pidfd = openProcessDescriptor(pid);
    int end = waitForEnd(pid, pidfd, deadline);
    int status = killAndReap(pid, pidfd, command, forWhat);
    if (pidfd >= 0) close(pidfd);
    if (end == TIMED_OUT) {
        DEBUGMSG("df capture \"%s\" for %s: no end within %d ms; df killed, the read counts as failed\n", command,
                 forWhat, deadlineMs);
        return DF_CAPTURE_CUT_OFF;
    }
    if (end == STOPPED) {
        endedByStop = 1;
        DEBUGMSG("df capture \"%s\" for %s: ended by a stop request; df killed\n", command, forWhat);
        return DF_CAPTURE_CUT_OFF;
    }
    return status < 0 ? 0 : status;
}
