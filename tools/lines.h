// The input of the offline tools, read line by line with bounds: a line's
// length and the number of samples (or cycles) of one input, so that an
// input without line breaks (/dev/zero) or without end ends with a message
// instead of taking all memory.
#ifndef VATIX_TOOLS_LINES_H
#define VATIX_TOOLS_LINES_H

#include <stddef.h>
#include <stdio.h>

// The longest line taken, its line break not counted: 1 MiB holds an
// archive line of some 50,000 resources. Test builds set smaller bounds.
#ifndef VATIX_TOOL_LINE_MAX
#define VATIX_TOOL_LINE_MAX (1u << 20)
#endif
// The most samples (vatixpredict) or cycles (vatixreplay) of one input.
#ifndef VATIX_TOOL_SAMPLES_MAX
#define VATIX_TOOL_SAMPLES_MAX 100000000L
#endif

// One line: its text, NUL-terminated and without its line break, and its
// length (a NUL byte inside the line shows as length > strlen(text)).
struct InputLine {
    char* text = nullptr;
    size_t length = 0;
    size_t room = 0;
};

#define INPUT_LINE 1
#define INPUT_END 0
#define INPUT_TOO_LONG (-1)  // longer than the bound; the rest is not read
#define INPUT_FAILED (-2)    // reading failed (errno tells) or memory ran out

// Reads the next line of at most `limit` bytes. A last line without a line
// break counts as a line.
int readInputLine(FILE* in, InputLine* line, size_t limit);
void freeInputLine(InputLine* line);

#endif
