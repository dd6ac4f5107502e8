// One df capture: "df" or "df -i" run without a shell, its standard output
// written to the capture file, with a deadline and a way to stop it early.
#ifndef VATIX_ACQUISITION_DFCAPTURE_H
#define VATIX_ACQUISITION_DFCAPTURE_H

// Results of RunDfCapture besides df's own wait status (0 or more, as
// waitpid gives it).
//   DF_CAPTURE_NOT_RUN: df did not run. The capture file could not be opened
//     (it is then left as it was), or it was created empty but df could not
//     be started (not on PATH, not executable). Readers find no rows in it,
//     as after a failed shell redirection.
//   DF_CAPTURE_CUT_OFF: df did not finish by its deadline, or a stop request
//     came while it ran (or before it started). It was killed; the capture
//     may hold part of its output and must not be read.
#define DF_CAPTURE_NOT_RUN (-1)
#define DF_CAPTURE_CUT_OFF (-2)

// Deadline of a capture: 10 s, or the sampling interval where that is
// shorter, but never under 1 s; an interval below 0 (still automatic)
// gives 10 s.
#define DF_CAPTURE_LONGEST_MS 10000
#define DF_CAPTURE_SHORTEST_MS 1000

// Non-zero once the agent is to stop. Called on the capturing thread, often
// (every 50 ms while df runs), so it must be cheap.
typedef int (*DfStopQuery)(void);

// Runs "df" (inodes 0) or "df -i" (inodes 1), found on PATH, with its
// standard output in "../tempdata/VorelDisks.txt" (opened as a shell's ">"
// opens it: write-only, created with 0666 less the umask, truncated), its
// standard input and standard error on /dev/null, every other descriptor
// closed, an empty signal mask, default dispositions and a process group of
// its own. Waits for it until the deadline or a stop request, then kills the
// group (also after a normal end: what df left behind in its group is
// killed with it) and reaps df. The process's own dispositions and masks
// are not touched. forWhat names the capture in the log lines (an instance,
// "disk discovery"). Returns df's wait status, DF_CAPTURE_NOT_RUN or
// DF_CAPTURE_CUT_OFF. Agent thread only.
int RunDfCapture(int inodes, const char* forWhat);

// The deadline of every later capture, in milliseconds (at least 1).
void SetDfCaptureDeadline(int milliseconds);
// The deadline for a sampling interval, by the rule above.
int DfCaptureDeadlineForInterval(int msecpersample);

// Installs the stop query (null: captures are never stopped) at the start
// of a run, and clears the mark of DfCaptureEndedByStop and the memory of
// failures already logged.
void SetDfCaptureStopQuery(DfStopQuery query);
// 1 when a capture was ended or refused by a stop request since the query
// was installed, else 0.
int DfCaptureEndedByStop(void);

#endif
