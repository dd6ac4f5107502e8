// The debug log "..//log//VorelAgent.log": every diagnostic of the agent,
// flushed at once, moved to ".bak" once it passes 1000000 bytes.
// Only the agent thread logs.
#ifndef VATIX_AGENT_DEBUGMSG_H
#define VATIX_AGENT_DEBUGMSG_H

#include <stdio.h>

#define LOG_FILE_PATH "..//log//VorelAgent.log"
#define LOG_BACKUP_PATH "..//log//VorelAgent.log.bak"
#define LOG_EVENT_PATH "..//log//VorelAgent.log.event"
#define LOG_ROTATE_BYTES 1000000L

extern FILE* fLog;
// Non-zero: every message is dropped unformatted and no log file is opened
// (for offline tools that run agent code without a debug log). 0 in the agent.
extern int debugLogDropped;

void initLogFile();
void openLogFile();
void openLogFileAppend();
int closeLogFile();
void backupFile();
int DEBUGMSG(const char* format, ...) __attribute__((format(printf, 1, 2)));
int DEBUGFLUSH();

// Pointer shown as 8 hexadecimal digits in the "0x%08x" trace lines.
#define PTR32(p) ((unsigned)(unsigned long)(const void*)(p))

#endif
