// The JNI-free half of the trend viewer: copying the descriptor list out of
// the chain, building trend-file paths, and reading the label, the limit and
// the point files back. trendViewer.cpp wraps these for the host; the stress
// harness drives them directly.
#ifndef VATIX_TRENDVIEWER_TRENDREAD_H
#define VATIX_TRENDVIEWER_TRENDREAD_H

#include <stddef.h>

#include "resources/records.h"

// A trend-file path, a word of a trend file, a label field and the label
// text each hold at most 255 characters.
#define TV_PATH_SIZE 256
#define TV_WORD_SIZE 256
#define TV_LABEL_SIZE 256

#define TV_DEFAULT_LABEL "Unknown hours to exhaustion."

// One entry of the descriptor list: a Link's display name and instance name.
struct TrendDescriptor {
    char NameIs[LINK_TEXT_SIZE];
    char Descriptor1[LINK_TEXT_SIZE];
};

// Copies (NameIs, Descriptor1) of every Link of the running agent's chain,
// in chain order, into a newly allocated array (the caller frees it) while
// holding the chain lock, so the agent can insert, retire and free Links at
// the same time. Returns 1 with *out and *count set (count >= 1), or 0 when
// there is no Clasp, the chain is empty or the copy cannot be allocated
// (*out null, *count 0).
int collectDescriptors(TrendDescriptor** out, int* count);

// out = home + name + instance + "BM.ini" (series null) or
// home + name + instance + "BM" + series + ".gnp", by the trend-file naming
// rule that the writer and the deletion follow (prediction/trendNames.h).
// The host's texts are joined unchanged, but a text holding a '/' is
// refused, so a path never leaves the data home directory. Returns 1, or 0 (out empty) when a text is
// null, holds a '/', or the path would be longer than size - 1 characters:
// a cut path could name another resource's file.
int buildTrendPath(char* out, size_t size, const char* home, const char* name, const char* instance,
                   const char* series);

// Reads the label of a BM.ini file without taking any lock: the first word
// "label" followed by " '@ time stamp, time to exhaustion, model, notif
// level=L'". On success the time stamp, the label text ("Algorithm: %s.
// %s.", at most 255 characters, into a buffer of TV_LABEL_SIZE) and the level
// (-3.0 when the last field holds no number) are stored; a file without such
// a label leaves all three as the caller set them. Numbers are read with a
// point as the decimal separator whatever the process locale. Returns 0, or
// 3 when the file cannot be opened.
int readTimeStampLabel(const char* path, int* timeStamp, char* label, float* level);

// Calls each(word, ctx) for every whitespace-separated word of the file (at
// most 255 characters each; longer runs come as several words) until the
// end of the file or until each returns 0. Returns the number of calls that
// returned non-zero, or -1 when the file cannot be opened.
int forEachWord(const char* path, int (*each)(const char* word, void* ctx), void* ctx);

// Truncates toward zero into the int range; NaN gives 0.
int truncateToInt(double value);

// Reads the limit of a BM.ini script: the word after the "=" that follows
// "limit(x)", truncated toward zero into *limit (left as it was when the
// script has none). Returns 0, or 3 when the file cannot be opened.
int findLimit(const char* path, int* limit);

#endif
