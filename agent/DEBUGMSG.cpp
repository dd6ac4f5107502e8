#include "agent/DEBUGMSG.h"

#include <stdarg.h>

FILE* fLog = nullptr;

void initLogFile() { fLog = nullptr; }

// "w+c" and "a+c": the trailing c keeps the stream's operations from being
// thread-cancellation points.
void openLogFile() {
    if (fLog == nullptr) fLog = fopen(LOG_FILE_PATH, "w+c");
}

void openLogFileAppend() {
    if (fLog == nullptr) fLog = fopen(LOG_FILE_PATH, "a+c");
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
    if (fLog == nullptr) openLogFileAppend();
    if (fLog == nullptr) return EOF;  // "..//log" missing: the message is dropped
    if (ftell(fLog) > LOG_ROTATE_BYTES) {
        backupFile();
        if (fLog == nullptr) return EOF;
    }
    // Messages longer than 2047 characters are cut to fit the buffer.
    char buffer[2048];
    va_list args;
    va_start(args, format);
    vsnprintf(buffer, sizeof buffer, format, args);
    va_end(args);
    fputs(buffer, fLog);
    return fflush(fLog);
}

int DEBUGFLUSH() { return fLog ? fflush(fLog) : 0; }
