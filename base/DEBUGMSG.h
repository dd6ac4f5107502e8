// The debug log "..//log//VorelAgent.log": every diagnostic of the agent,
// flushed at once, moved to ".bak" once it passes 1000000 bytes.
// Only the agent thread logs.
#ifndef VATIX_BASE_DEBUGMSG_H
#define VATIX_BASE_DEBUGMSG_H

#include <stdio.h>

#define LOG_FILE_PATH "..//log//VorelAgent.log"
#define LOG_BACKUP_PATH "..//log//VorelAgent.log.bak"
#define LOG_EVENT_PATH "..//log//VorelAgent.log.event"
#define LOG_ROTATE_BYTES 1000000L

extern FILE* fLog;
// Non-zero: every message is dropped unformatted and no log file is opened
// (for offline tools that run agent code without a debug log). 0 in the agent.
extern int debugLogDropped;

// How much the log holds. DEBUG_LOG_FULL: every message. DEBUG_LOG_CYCLE:
// start-up, one line per cycle per resource, every decision, event,
// warning and failure; the traces (the lines before and after each file
// opened, the culprit scan's steps and per-process lines, the sampling's
// steps, the long per-resource lines of each cycle) are left out. The run
// sets it from its configuration; DEBUG_LOG_FULL until then.
#define DEBUG_LOG_FULL 0
#define DEBUG_LOG_CYCLE 1
extern int debugLogLevel;

// Non-zero: every message written to the log also goes to standard output,
// flushed at once (the journal under a service manager). 0 by default.
extern int debugLogToStdout;

// Starts a run's log: closes a log still open and counts a new run.
void initLogFile();
// Opens the log afresh (emptied) when none is open.
void openLogFile();
// Opens the log for appending when none is open.
void openLogFileAppend();
// Closes the log. Returns 0 when it closed cleanly or none was open, EOF
// when the close failed (the stream is gone either way).
int closeLogFile();
// Moves the log to ".bak" and opens a fresh one.
void backupFile();
// Writes one message (cut to 2047 characters) and flushes it, moving the
// log to ".bak" first once it has passed LOG_ROTATE_BYTES. Returns 0 when
// the message was written and flushed, or dropped because debugLogDropped
// is set; EOF when no log could be opened ("..//log" missing) or the flush
// failed.
int DEBUGMSG(const char* format, ...) __attribute__((format(printf, 1, 2)));
// Flushes the log. Returns 0, also when none is open; EOF when it fails.
int DEBUGFLUSH();

// A trace: a message that only the full log holds. The level is checked
// before anything is formatted. Returns what DEBUGMSG does, 0 when left out.
#define DEBUGTRACE(...) (debugLogLevel == DEBUG_LOG_FULL ? DEBUGMSG(__VA_ARGS__) : 0)
// A message that only the cycle log holds: the short form of what the full
// log tells in its traces (the cycle's time, one resource's sample and
// decision).
#define DEBUGCYCLE(...) (debugLogLevel == DEBUG_LOG_CYCLE ? DEBUGMSG(__VA_ARGS__) : 0)

// A condition that lasts over many cycles (a full disk, say) is logged once
// when it begins and once when it ends, not at every cycle while it lasts.
// Each run's log starts afresh, so a condition still in force from an
// earlier run in the same process is logged again in the new run's log.
struct LogCondition {
    unsigned run;  // the run whose log holds the condition's first line
    int active;
};
// 1 when the condition has just begun (the caller logs it), else 0.
int conditionBegins(LogCondition* condition);
// 1 when a condition logged in this run has just ended (the caller logs
// the recovery), else 0.
int conditionEnds(LogCondition* condition);

// Pointer shown as 8 hexadecimal digits in the "0x%08x" trace lines.
#define PTR32(p) ((unsigned)(unsigned long)(const void*)(p))

#endif
