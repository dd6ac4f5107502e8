// One df capture: "df" or "df -i" run without a shell, its standard output
// written to the capture file, with a deadline and a way to stop it early.
#ifndef VATIX_ACQUISITION_DFCAPTURE_H
#define VATIX_ACQUISITION_DFCAPTURE_H

// The file every capture writes; while a cycle's captures are shared
// (below), "df -i" writes the second one, so that the cycle's plain capture
// stays readable beside it.
#define DISK_CAPTURE_PATH "../tempdata/VorelDisks.txt"
#define DISK_INODE_CAPTURE_PATH "../tempdata/VorelDisksInodes.txt"

// Results of RunDfCapture besides df's own wait status (0 or more, as
// waitpid gives it).
//   DF_CAPTURE_NOT_RUN: df did not run. The capture file could not be opened
//     (it is then left as it was), or it was created empty but df could not
//     be started (not on PATH, not executable), or the capture could not be
//     written whole (it is then emptied again). Readers find no rows in it,
//     as after a failed shell redirection.
//   DF_CAPTURE_CUT_OFF: df did not finish by its deadline, or a stop request
//     came while it ran (or before it started), or it was not started at all
//     because the cycle's captures were cut off (below). A df that ran was
//     killed; the capture may hold part of its output and must not be read.
//   DF_CAPTURE_TOO_LONG: df wrote more than DF_CAPTURE_FILE_LIMIT bytes. The
//     capture holds the first DF_CAPTURE_FILE_LIMIT of them, the reader keeps
//     its whole lines; df was killed once it reached the limit.
#define DF_CAPTURE_NOT_RUN (-1)
#define DF_CAPTURE_CUT_OFF (-2)
#define DF_CAPTURE_TOO_LONG (-3)

// The most of df's output that goes into the capture file: what the
// capture's readers read of it (16 MiB). More is never written.
#define DF_CAPTURE_FILE_LIMIT (16u << 20)

// Deadline of a capture: 10 s, or the sampling interval where that is
// shorter, but never under 1 s; an interval below 0 (still automatic)
// gives 10 s.
#define DF_CAPTURE_LONGEST_MS 10000
#define DF_CAPTURE_SHORTEST_MS 1000
// While df hangs, a cycle's captures get a fifth of the sleep after the
// cycle (the interval in whole seconds), at least this, at most the deadline
// above.
#define DF_CAPTURE_HANG_SHORTEST_MS 200

// Non-zero once the agent is to stop. Called on the capturing thread, often
// (every 50 ms while df runs), so it must be cheap.
typedef int (*DfStopQuery)(void);

// The df captures of one run: their settings and what they remember from
// one capture to the next. All zero is a record with the settings outside
// a run: the DF_CAPTURE_LONGEST_MS deadline, a fifth of it while df hangs,
// no stop query. Each capture takes the record of its run.
struct DfCapture {
    int deadlineMs;      // of every capture, in ms; 0: DF_CAPTURE_LONGEST_MS
    int hangDeadlineMs;  // of a cycle's captures while df hangs; 0: a fifth of the longest
    DfStopQuery stopQuery;
    int endedByStop;     // a capture was ended or refused by a stop request
    // errno of the last capture that could not open its file, start df or
    // write its output, and whether the last output was too long: a failure
    // that repeats capture after capture is logged once.
    int lastOpenError;
    int lastSpawnError;
    int lastWriteError;
    int lastTooLong;
    // The sampling cycle's captures: their shared deadline, set by the first
    // of them, and whether they were cut off.
    int inCycle;
    int cycleStarted;
    long long cycleEnd;
    int cycleMs;
    int cycleCutOff;
    int cycleSkipped;
    // Set when a capture of a cycle is cut off by its deadline, cleared when
    // a capture ends in time: while it is set, a cycle's captures get the
    // hang deadline.
    int dfHangs;
    // Whether a cycle's readers share its captures (SetDfCapturesShared),
    // and, for plain df [0] and df -i [1], whether the cycle took its
    // capture yet and what became of it.
    int shared;
    int cycleTaken[2];
    int cycleResult[2];
};

// Runs "df" (inodes 0) or "df -i" (inodes 1), found on PATH, its standard
// output copied through a pipe into "../tempdata/VorelDisks.txt" (opened
// as a shell's ">" opens it: write-only, created with 0666 less the umask,
// truncated) up to DF_CAPTURE_FILE_LIMIT bytes, its standard input and
// standard error on /dev/null, every other descriptor closed, an empty
// signal mask, default dispositions and a process group of its own. Waits
// for it until the deadline or a stop request, then kills its group (also
// after a normal end: what df left behind in its group is killed with it),
// and every process df started that left the group (as setsid does): its
// descendants while df still runs, and whatever still holds the pipe once
// df is gone; then reaps df. The process's own dispositions and masks are
// not touched. forWhat names the capture in the log lines (an instance,
// "disk discovery"). Returns df's wait status, DF_CAPTURE_NOT_RUN,
// DF_CAPTURE_CUT_OFF or DF_CAPTURE_TOO_LONG. Agent thread only.
int RunDfCapture(DfCapture* capture, int inodes, const char* forWhat);
// The same capture into the file at path instead of DISK_CAPTURE_PATH.
int RunDfCaptureInto(DfCapture* capture, int inodes, const char* path, const char* forWhat);

// The capture a reader of plain df (inodes 0) or df -i (inodes 1) reads,
// with *path the file it is in. Without sharing, and outside a cycle, a
// fresh capture (RunDfCapture). While a cycle's captures are shared, the
// first reader of each kind in the cycle takes its capture and every later
// one gets the same result and file without a df run: a capture that
// failed, was cut off or skipped fails for every reader of the cycle, as
// it would for each reader that took its own.
int DfCaptureForReader(DfCapture* capture, int inodes, const char* forWhat, const char** path);
// The file of the captures of a kind: DISK_CAPTURE_PATH, or
// DISK_INODE_CAPTURE_PATH for df -i while captures are shared.
const char* DfCapturePath(const DfCapture* capture, int inodes);
// Shares (1) or does not share (0) the captures of each later cycle among
// its readers; set before BeginDfCaptureCycle.
void SetDfCapturesShared(DfCapture* capture, int shared);

// The deadline of every later capture, in milliseconds (at least 1).
void SetDfCaptureDeadline(DfCapture* capture, int milliseconds);
// The deadline for a sampling interval, by the rule above.
int DfCaptureDeadlineForInterval(int msecpersample);
// The deadline of a cycle's captures while df hangs (at least 1, and never
// more than the one above), and its value for a sampling interval.
void SetDfCaptureHangDeadline(DfCapture* capture, int milliseconds);
int DfCaptureHangDeadlineForInterval(int msecpersample);

// The captures of one sampling cycle, from BeginDfCaptureCycle to
// EndDfCaptureCycle, share one deadline, counted from the first of them:
// the capture deadline, or the hang deadline while df hangs (from a capture
// cut off by its deadline until a capture ends in time). Once a capture of
// the cycle is cut off, or the cycle's time is used up, its further captures
// are not started (DF_CAPTURE_CUT_OFF), and EndDfCaptureCycle logs how many
// were skipped, once. Captures outside a cycle each have the capture
// deadline. BeginDfCaptureCycle also forgets the shared captures of the
// cycle before: each cycle takes its own.
void BeginDfCaptureCycle(DfCapture* capture);
void EndDfCaptureCycle(DfCapture* capture);

// Installs the stop query (null: captures are never stopped) at the start
// of a run, and clears the mark of DfCaptureEndedByStop, the memory of
// failures already logged and of a df that hangs.
void SetDfCaptureStopQuery(DfCapture* capture, DfStopQuery query);
// 1 when a capture was ended or refused by a stop request since the query
// was installed, else 0.
int DfCaptureEndedByStop(const DfCapture* capture);

#endif
