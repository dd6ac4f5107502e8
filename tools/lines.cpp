/*
 * Reads input one line at a time into a buffer that doubles as needed and is reused from call to
 * call, stopping at the caller's limit; the memory stays with the InputLine until freeInputLine.
 */
#include "tools/lines.h"

#include <errno.h>
#include <stdlib.h>

static int grow(InputLine* line, size_t need) {
    if (need <= line->room) return 1;
    size_t room = line->room ? line->room : 256;
    while (room < need) room *= 2;
    char* text = static_cast<char*>(realloc(line->text, room));
    if (text == nullptr) {
        errno = ENOMEM;
        return 0;
    }
    line->text = text;
    line->room = room;
    return 1;
}

int readInputLine(FILE* in, InputLine* line, size_t limit) {
    line->length = 0;
    if (!grow(line, 1)) return INPUT_FAILED;
    line->text[0] = '\0';
    int c = EOF;
    while ((c = getc_unlocked(in)) != EOF && c != '\n') {
        if (line->length == limit) return INPUT_TOO_LONG;
        // Room for this byte and the closing NUL: with 255 bytes held, 257 are needed and 256
        // becomes 512.
        if (!grow(line, line->length + 2)) return INPUT_FAILED;
        line->text[line->length++] = (char)c;
    }
    line->text[line->length] = '\0';
    if (c == EOF) {
        if (ferror(in)) return INPUT_FAILED;
        if (line->length == 0) return INPUT_END;
    }
    return INPUT_LINE;
}

void freeInputLine(InputLine* line) {
    free(line->text);
    *line = InputLine{};
}
