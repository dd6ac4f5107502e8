// Names and places of a resource's trend files: the one rule that the
// writer, the viewer's readers and the deletion all follow.
//
// The trend files of a resource are
//     HOME NAME INSTANCE "BM.ini"
//     HOME NAME INSTANCE "BM" SERIES ".gnp"     (SERIES "PRD" or "SMP")
// joined with nothing in between, where HOME is the Clasp's
// DataHomeDirectory, NAME the resource's NameIs and INSTANCE its instance
// name in file-safe form (cleanfilename). HOME is a plain prefix: the files
// lie in the directory part of HOME (up to and including its last '/', the
// working directory when it has none), and their names begin with the rest
// of HOME.
//
// NAME, INSTANCE and SERIES must not hold a '/': a '/' there would name a
// file in another directory. Such a resource has no trend files; nothing is
// written, read or deleted for it.
//
// All functions are pure: they only look at and fill the texts they are
// given.
#ifndef VATIX_PREDICTION_TRENDNAMES_H
#define VATIX_PREDICTION_TRENDNAMES_H

#include <stddef.h>

#define TREND_SCRIPT_ENDING "BM.ini"
#define TREND_POINTS_PREFIX "BM"
#define TREND_POINTS_ENDING ".gnp"

// 1 when text may stand inside a trend-file name (it is not null and holds
// no '/'), else 0.
int trendNamePartIsSafe(const char* text);

// Writes the path of one trend file into out (size bytes):
// home + name + safeInstance + "BM.ini" when series is null, else
// home + name + safeInstance + "BM" + series + ".gnp". safeInstance is
// joined as it stands (the writer passes cleanfilename's form of the
// instance, the host passes the form it made).
// Returns 1; 0 with out empty (when size > 0) when home, name or
// safeInstance is null, when name, safeInstance or series holds a '/', or
// when the path needs more than size - 1 characters (a cut path could name
// another resource's file).
int formatTrendPath(char* out, size_t size, const char* home, const char* name, const char* safeInstance,
                    const char* series);

// Where the trend files of the resource (name, instance) lie: the directory
// to list (directory, dirSize bytes: the part of home up to and including
// its last '/', "." when home has none) and the beginning that their names
// share inside it (prefix, prefixSize bytes: the rest of home, name,
// cleanfilename's form of instance, "BM"). instance is taken raw.
// Returns 1; 0 with both outputs empty (when their sizes are > 0) when a
// text is null, name holds a '/', or a result does not fit: the resource
// then has no trend files to find.
int locateTrendFiles(const char* home, const char* name, const char* instance, char* directory, size_t dirSize,
                     char* prefix, size_t prefixSize);

// 1 when fileName, a name listed in the directory of locateTrendFiles, is
// one of the trend files with that prefix: it begins with the prefix
// (compared literally, so '*' and '?' match only themselves) and is neither
// "." nor "..". Else 0.
int isTrendFileOf(const char* fileName, const char* prefix);

#endif
