// The readers behind the viewer natives, and the trend-file lock they take.
#ifndef VATIX_TRENDVIEWER_TRENDVIEWER_H
#define VATIX_TRENDVIEWER_TRENDVIEWER_H

#include <jni.h>

#include "trendviewer/trendLock.h"
#include "trendviewer/trendRead.h"

// Bodies of the five viewer natives (jni/natives.cpp forwards to them).
// Status codes: 0 done, 1 no resources (no Clasp, an empty chain, or an
// accumulator without its method, whose lookup leaves an exception
// pending), 2 stopping, 3 file cannot be opened (or its path cannot be
// built from the texts), 5 lock busy.
//
// GetDescriptors: 0 (also when the host's accumulator threw part-way; the
// exception is pending), or 1 (also when the list cannot be copied for want
// of memory).
jint trendViewerGetDescriptorsImpl(JNIEnv* env, jobject accumulator);
// LockAndGetTimeStampLabel: 0 and 3 leave the lock held for the host to
// release with trendViewerUnlockFiles; 0 hands over the time stamp, label
// and level (the defaults -1, TV_DEFAULT_LABEL and -2.0 for a file without
// a label). 1 (also for a text that cannot be read), 2 and 5 leave the
// lock free.
jint trendViewerLockAndGetTimeStampLabelImpl(JNIEnv* env, jstring name, jstring instance, jobject intAcc,
                                             jobject textAcc, jobject floatAcc);
// GetLimit: 0 with the limit handed over (0 when the script names none),
// 1 or 3. No lock is taken.
jint trendViewerGetLimitImpl(JNIEnv* env, jstring name, jstring instance, jobject intAcc);
// GetXYPairs: the number of words of the point file handed over (0 for an
// empty file), or 1 or 3. A point file holds pairs, so only a damaged one
// gives a count that reads as 1 or 3. No lock is taken.
jint trendViewerGetXYPairsImpl(JNIEnv* env, jstring name, jstring instance, jstring series, jobject accumulator);

// Sets label to TV_DEFAULT_LABEL and takes the lock. Returns its refusal (2
// or 5, the lock not held), or with the lock held readTimeStampLabel's
// result: 0 read, 3 the file cannot be opened.
int lockFindTimeStampLabel(const char* path, int* timeStamp, char* label, float* level);
// Hands every word of the file to the accumulator's method. Returns the
// number handed over (the count stops at a callback that left an exception
// pending), or 3 when the file cannot be opened.
int slirpXYPairs(JNIEnv* env, jobject accumulator, jmethodID method, const char* path);

#endif
