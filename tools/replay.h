// vatixreplay: recorded samples, cycle by cycle, through the agent's own
// prediction pass, with sinks that record the events instead of raising
// them. The whole tool is this one call, so that tests and benchmarks run
// exactly what the command runs.
#ifndef VATIX_TOOLS_REPLAY_H
#define VATIX_TOOLS_REPLAY_H

#include <stdio.h>

#define REPLAY_EXIT_OK 0
#define REPLAY_EXIT_OUTPUT 1     // the output could not be written
#define REPLAY_EXIT_BAD_INPUT 2  // a bad line, option or file, named in the message

// Runs the tool with its command line (argv[0] is the program name),
// writing decisions and summaries to out and messages to err. Returns the
// exit status. Leaves no process-wide state of the agent changed behind it.
int vatixreplay(int argc, char** argv, FILE* out, FILE* err);

#endif
