#include "acquisition/dfRows.h"

#include <fcntl.h>
#include <string.h>

#include "base/decimal.h"
#include "base/tokens.h"

int dfReadCaptureFile(const char* path, FileText* capture) {
    long got = readFileAt(AT_FDCWD, path, capture);
    if (got == READ_FILE_NOT_OPENED) return 0;
    // Rows beyond the limit are not seen, and the one it cut is no row.
    if (capture->cut) fileTextWholeLines(capture);
    return got == READ_FILE_FAILED ? -1 : 1;
}

int dfCaptureLines(const char* text, size_t length) {
    int lines = 0;
    for (size_t i = 0; i < length; ++i)
        if (text[i] == '\n') ++lines;
    if (length > 0 && text[length - 1] != '\n') ++lines;
    return lines;
}

int dfSkipHeader(const char* text, size_t length, size_t* offset) {
    const char* end = static_cast<const char*>(memchr(text, '\n', length));
    if (end == nullptr) return 0;
    *offset = (size_t)(end - text) + 1;
    return 1;
}

namespace {

// A cursor over one line of the capture: the text up to its line break.
TextCursor lineAt(const char* text, size_t length, size_t offset) {
    const char* start = text + offset;
    const char* stop = static_cast<const char*>(memchr(start, '\n', length - offset));
    return textCursor(start, (size_t)((stop != nullptr ? stop : text + length) - start));
}

// The next blank-separated word of the line; 0 when the line has no more.
int nextWord(TextCursor* line, const char** word, size_t* n) { return cursorNextWord(line, TEXT_SPACE_LINE, word, n); }

int isDash(const char* w, size_t n) { return n == 1 && w[0] == '-'; }

int isDigits(const char* w, size_t n) {
    if (n == 0) return 0;
    for (size_t i = 0; i < n; ++i)
        if (w[i] < '0' || w[i] > '9') return 0;
    return 1;
}

// A figure column: digits, or "-" for no figure (*known 0).
int readFigure(TextCursor* line, long long* value, int* known) {
    const char* w;
    size_t n;
    if (!nextWord(line, &w, &n)) return 0;
    *value = 0;
    if (isDash(w, n)) {
        *known = 0;
        return 1;
    }
    if (!isDigits(w, n)) return 0;
    parseDecimal(w, n, TEXT_SPACE_LINE, value);
    return 1;
}

// The percentage column: digits with or without '%', or "-" (*known 0).
int readPercentage(TextCursor* line, int* known) {
    const char* w;
    size_t n;
    if (!nextWord(line, &w, &n)) return 0;
    *known = !isDash(w, n);
    if (!*known) return 1;
    if (n > 1 && w[n - 1] == '%') --n;
    return isDigits(w, n);
}

// Whether the line is the continuation of a name that df printed alone on
// the line before: indented (df aligns the figures under their columns),
// with a figure as its first word.
int isContinuation(TextCursor line) {
    const char* w;
    size_t n;
    if (line.length == 0 || !isTextSpace((unsigned char)line.text[0], TEXT_SPACE_LINE) || !nextWord(&line, &w, &n))
        return 0;
    return isDash(w, n) || isDigits(w, n);
}

// Reads the columns after the name, all on `line`. 1 when all are there.
int readColumns(TextCursor* line, DfRow* row) {
    int sizeKnown = 1, usedKnown = 1, availableKnown = 1;
    if (!readFigure(line, &row->size, &sizeKnown) || !readFigure(line, &row->used, &usedKnown) ||
        !readFigure(line, &row->available, &availableKnown) || !readPercentage(line, &row->percentageKnown))
        return 0;
    row->figuresKnown = sizeKnown && usedKnown && availableKnown;
    return nextWord(line, &row->mount, &row->mountLength);
}

size_t afterLine(const char* text, size_t length, const TextCursor& line) {
    size_t end = (size_t)(line.text + line.length - text);
    return end < length ? end + 1 : length;
}

}  // namespace

int dfNextRow(const char* text, size_t length, size_t* offset, DfRow* row) {
    while (*offset < length) {
        TextCursor line = lineAt(text, length, *offset);
        size_t next = afterLine(text, length, line);
        *row = DfRow{};
        if (!nextWord(&line, &row->name, &row->nameLength)) {
            *offset = next;  // a blank line
            continue;
        }
        TextCursor rest = line;
        const char* w;
        size_t n;
        if (!nextWord(&rest, &w, &n) && next < length) {
            // The name alone: its columns are on the next line, if that
            // line continues it; otherwise the next line is a row of its
            // own and this one is passed over.
            TextCursor continuation = lineAt(text, length, next);
            if (isContinuation(continuation)) {
                if (readColumns(&continuation, row)) {
                    *offset = afterLine(text, length, continuation);
                    return 1;
                }
                *offset = afterLine(text, length, continuation);
                continue;
            }
            *offset = next;
            continue;
        }
        *offset = next;
        if (readColumns(&line, row)) return 1;
    }
    *offset = length;
    return 0;
}

size_t dfRowIdentity(const DfRow* row, char* out, size_t size) {
    size_t whole = row->nameLength + 1 + row->mountLength;
    if (size == 0) return whole;
    size_t n = 0;
    for (size_t i = 0; i < row->nameLength && n + 1 < size; ++i) out[n++] = row->name[i];
    if (n + 1 < size) out[n++] = ' ';
    for (size_t i = 0; i < row->mountLength && n + 1 < size; ++i) out[n++] = row->mount[i];
    out[n] = '\0';
    return whole;
}

int diskIdentityMountPoint(const char* identity, char* out, size_t size) {
    if (size == 0) return 0;
    out[0] = '\0';
    if (identity == nullptr) return 0;
    TextCursor line = textCursor(identity, strlen(identity));
    const char* w;
    size_t n;
    if (!nextWord(&line, &w, &n) || !nextWord(&line, &w, &n)) return 0;
    if (n > size - 1) n = size - 1;
    memcpy(out, w, n);
    out[n] = '\0';
    return 1;
}
