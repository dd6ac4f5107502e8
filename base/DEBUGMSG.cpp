#include "base/DEBUGMSG.h"

#include <stdarg.h>

FILE* fLog = nullptr;
int debugLogDropped = 0;
int debugLogLevel = DEBUG_LOG_FULL;
int debugLogToStdout = 0;

// Counts the runs' logs (initLogFile starts each run): 0 before the first.
static unsigned logRun = 0;

// A log still open from an earlier run (one that ended in a failed
// start-up) is closed rather than dropped, so restarts do not leak streams.
void initLogFile() {
    if (fLog != nullptr) fclose(fLog);
    fLog = nullptr;
    ++logRun;
}

// "w+c" and "a+c": the trailing c keeps the stream's operations from being
// thread-cancellation points.
void openLogFile() {
    if (fLog == nullptr) fLog = fopen(LOG_FILE_PATH, "w+c");
}

// In "a+" mode the stream's position starts at 0 until the first write;
// it is moved to the end so that the size test of the first message sees
// the log as it is.
void openLogFileAppend() {
    if (fLog != nullptr) return;
    fLog = fopen(LOG_FILE_PATH, "a+c");
    if (fLog != nullptr) fseek(fLog, 0, SEEK_END);
}

int closeLogFile() {
    if (fLog == nullptr) return 0;
    int rc = fclose(fLog);
    fLog = nullptr;
    return rc;
}

void backupFile() {
    closeLogFile();
    remove(LOG_BACKUP_PATH);
    rename(LOG_FILE_PATH, LOG_BACKUP_PATH);
    openLogFile();
}

int DEBUGMSG(const char* format, ...) {
    if (debugLogDropped) return 0;
    // Messages longer than 2047 characters are cut to fit the buffer.
    char buffer[2048];
    va_list args;
    va_start(args, format);
    vsnprintf(buffer, sizeof buffer, format, args);
    va_end(args);
    // The copy on standard output does not depend on the file: it is also
    // written when "..//log" is missing.
    if (debugLogToStdout) {
        fputs(buffer, stdout);
        fflush(stdout);
    }
    if (fLog == nullptr) openLogFileAppend();
    if (fLog == nullptr) return EOF;  // "..//log" missing: the message is dropped
    if (ftell(fLog) > LOG_ROTATE_BYTES) {
        backupFile();
        if (fLog == nullptr) return EOF;
    }
    fputs(buffer, fLog);
    return fflush(fLog);
}

int DEBUGFLUSH() { return fLog ? fflush(fLog) : 0; }

int conditionBegins(LogCondition* condition) {
    if (condition->active && condition->run == logRun) return 0;
    condition->active = 1;
    condition->run = logRun;
    return 1;
}

int conditionEnds(LogCondition* condition) {
    int logged = condition->active && condition->run == logRun;
    condition->active = 0;
    return logged;
}
