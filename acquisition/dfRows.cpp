#include "acquisition/dfRows.h"

#include <limits.h>
#include <stdlib.h>
#include <string.h>

int dfReadCapture(FILE* capture, char** text, size_t* length) {
    *text = nullptr;
    *length = 0;
    size_t capacity = 8192, used = 0;
    char* buffer = static_cast<char*>(malloc(capacity));
    if (buffer == nullptr) return 0;
    for (;;) {
        if (capacity - used < 2) {
            char* larger = static_cast<char*>(realloc(buffer, capacity * 2));
            if (larger == nullptr) {
                free(buffer);
                return 0;
            }
            buffer = larger;
            capacity *= 2;
        }
        size_t got = fread(buffer + used, 1, capacity - used - 1, capture);
        used += got;
        if (got == 0) break;
    }
    if (ferror(capture)) {
        free(buffer);
        return 0;
    }
    buffer[used] = '\0';
    *text = buffer;
    *length = used;
    return 1;
}

int dfSkipHeader(const char* text, size_t length, size_t* offset) {
    const char* end = static_cast<const char*>(memchr(text, '\n', length));
    if (end == nullptr) return 0;
    *offset = (size_t)(end - text) + 1;
    return 1;
}

namespace {

// A cursor over one line of the capture.
struct Line {
    const char* p;
    const char* end;  // the line break, or the end of the text
};

int isBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\v' || c == '\f'; }

Line lineAt(const char* text, size_t length, size_t offset) {
    const char* start = text + offset;
    const char* stop = static_cast<const char*>(memchr(start, '\n', length - offset));
    return Line{start, stop != nullptr ? stop : text + length};
}

// The next blank-separated word of the line; 0 when the line has no more.
int nextWord(Line* line, const char** word, size_t* n) {
    while (line->p < line->end && isBlank(*line->p)) ++line->p;
    if (line->p == line->end) return 0;
    *word = line->p;
    while (line->p < line->end && !isBlank(*line->p)) ++line->p;
    *n = (size_t)(line->p - *word);
    return 1;
}

int isDash(const char* w, size_t n) { return n == 1 && w[0] == '-'; }

int isDigits(const char* w, size_t n) {
    if (n == 0) return 0;
    for (size_t i = 0; i < n; ++i)
        if (w[i] < '0' || w[i] > '9') return 0;
    return 1;
}

// A figure column: digits, or "-" for no figure (*known 0).
int readFigure(Line* line, long long* value, int* known) {
    const char* w;
    size_t n;
    if (!nextWord(line, &w, &n)) return 0;
    *value = 0;
    if (isDash(w, n)) {
        *known = 0;
        return 1;
    }
    if (!isDigits(w, n)) return 0;
    unsigned long long magnitude = 0;
    const unsigned long long cap = (unsigned long long)LLONG_MAX;
    for (size_t i = 0; i < n; ++i) {
        unsigned digit = (unsigned)(w[i] - '0');
        magnitude = (magnitude > (cap - digit) / 10) ? cap : magnitude * 10 + digit;
    }
    *value = (long long)magnitude;
    return 1;
}

// The percentage column: digits with or without '%', or "-" (*known 0).
int readPercentage(Line* line, int* known) {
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
int isContinuation(Line line) {
    const char* w;
    size_t n;
    if (line.p == line.end || !isBlank(*line.p) || !nextWord(&line, &w, &n)) return 0;
    return isDash(w, n) || isDigits(w, n);
}

// Reads the columns after the name, all on `line`. 1 when all are there.
int readColumns(Line* line, DfRow* row) {
    int sizeKnown = 1, usedKnown = 1, availableKnown = 1;
    if (!readFigure(line, &row->size, &sizeKnown) || !readFigure(line, &row->used, &usedKnown) ||
        !readFigure(line, &row->available, &availableKnown) || !readPercentage(line, &row->percentageKnown))
        return 0;
    row->figuresKnown = sizeKnown && usedKnown && availableKnown;
    return nextWord(line, &row->mount, &row->mountLength);
}

size_t afterLine(const char* text, size_t length, const Line& line) {
    size_t end = (size_t)(line.end - text);
    return end < length ? end + 1 : length;
}

}  // namespace

int dfNextRow(const char* text, size_t length, size_t* offset, DfRow* row) {
    while (*offset < length) {
        Line line = lineAt(text, length, *offset);
        size_t next = afterLine(text, length, line);
        *row = DfRow{};
        if (!nextWord(&line, &row->name, &row->nameLength)) {
            *offset = next;  // a blank line
            continue;
        }
        Line rest = line;
        const char* w;
        size_t n;
        if (!nextWord(&rest, &w, &n) && next < length) {
            // The name alone: its columns are on the next line, if that
            // line continues it; otherwise the next line is a row of its
            // own and this one is passed over.
            Line continuation = lineAt(text, length, next);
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
    Line line{identity, identity + strlen(identity)};
    const char* w;
    size_t n;
    if (!nextWord(&line, &w, &n) || !nextWord(&line, &w, &n)) return 0;
    if (n > size - 1) n = size - 1;
    memcpy(out, w, n);
    out[n] = '\0';
    return 1;
}
