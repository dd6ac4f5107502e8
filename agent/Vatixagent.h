// The agent's entry: start-up, cycle and shutdown, and the configuration file.
#ifndef VATIX_AGENT_VATIXAGENT_H
#define VATIX_AGENT_VATIXAGENT_H

#include <stdio.h>

#include "acquisition/sampling.h"
#include "acquisition/trim.h"
#include "agent/settings.h"
#include "prediction/predictor.h"
#include "resources/records.h"
#include "resources/rewrite.h"

// The numbers of the configuration file that the Clasp does not hold.
struct ConfigNumbers {
    int maxfilesizeinMB;        // the archive's size limit, handed to trim every cycle
    int enablepooltaggingflag;  // read and logged; nothing else uses it
    int grace_period;           // hours; read and logged; nothing else uses it
};

// One run of the agent: everything a run keeps from its start-up to its
// shutdown. runAgent owns it and hands each step the parts it works on.
struct AgentRun {
    Clasp* pClasp;           // the configuration, its paths and the chain; owned
    ConfigNumbers numbers;   // the configuration's other numbers
    SamplingRun sampling;    // the cycle's time, the df settings and the sampling step's memory
    PredictionRun prediction;  // the horizon, the window, the culprit and duration texts, the tolerance flags
    RewriteRun rewrite;        // what the declaration file's rewrite said last
    TrimRun trimming;          // the archive trim's failures in force
};

// The first steps of every run: the debug log starts afresh (the previous
// run's log is overwritten) and the start is announced on stdout and in it.
void startRunLog();

// A run after startRunLog and after the caller has copied its arguments
// and saved whatever host references the events need: the stop flag is set,
// then start-up, cycle and shutdown. Takes ownership of program and config
// (malloc'd texts; either may be null when its copy failed, which fails
// the start-up) and frees them. Returns the result of closing the debug log
// after a normal run, or of writing the last log line after a failed
// start-up; 0 when that succeeded.
int runAgent(int argc, char* program, char* config);

// The whole agent run without a Java host, for native test harnesses:
// startRunLog, then runAgent with copies of the two texts (null gives an
// empty text). The host references stay as they are outside
// research_main, null, so every event is logged and skipped. Stop it with javaThreadSyncPleaseStop().
int runAgentWithoutHost(int argc, const char* programName, const char* configPath);

// Makes every directory that path names up to its last '/' (only its first
// 255 characters are walked), passing over those that exist or cannot be
// made. Returns 1.
int smart_mkdir(const char* path);

// Reads the eleven tokens of the open configuration file into the Clasp
// and *numbers, creating the data home directory
// on the way, then the [settings] section if the token after the numbers
// opens one (agent/settings.h) into the Clasp's Settings; other text after
// the numbers is ignored. `token` is the caller's buffer of
// CONFIG_TOKEN_SIZE bytes. Returns 1 when tokens 1 to 9 and the section, if
// any, were read. On an end of file among tokens 1 to 9 it logs the
// premature-EOF line, on a bad setting a line naming it, and returns -1 with
// *eventMessage set to the text of the fatal event to raise (null when none
// is due). The stream is
// left open for the caller to close. With makeDataHome 0 the data home
// directory is not created (for readers that must leave the agent's files
// as they are).
int readConfiguration(FILE* config, Clasp* clasp, const char* configPath, char* token, ConfigNumbers* numbers,
                      const char** eventMessage, int makeDataHome = 1);

#endif
