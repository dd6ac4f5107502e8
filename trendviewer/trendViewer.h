// The readers behind the viewer natives, and the trend-file lock they take.
#ifndef VATIX_TRENDVIEWER_TRENDVIEWER_H
#define VATIX_TRENDVIEWER_TRENDVIEWER_H

#include <jni.h>

#include "trendviewer/trendLock.h"

// Bodies of the five viewer natives (bridge/natives.cpp forwards to them).
// Status codes: 0 done, 1 no resources, 2 stopping, 3 file cannot be
// opened, 5 lock busy; trendViewerGetXYPairsImpl returns a count on success.
jint trendViewerGetDescriptorsImpl(JNIEnv* env, jobject accumulator);
jint trendViewerLockAndGetTimeStampLabelImpl(JNIEnv* env, jstring name, jstring instance, jobject intAcc,
                                             jobject textAcc, jobject floatAcc);
jint trendViewerGetLimitImpl(JNIEnv* env, jstring name, jstring instance, jobject intAcc);
jint trendViewerGetXYPairsImpl(JNIEnv* env, jstring name, jstring instance, jstring series, jobject accumulator);

// Sets label (TV_LABEL_SIZE bytes) to TV_DEFAULT_LABEL, takes the trend-file
// lock and reads the label of the BM.ini file at path (readTimeStampLabel).
// Returns 0 with the lock held and what the file holds stored, 3 with the
// lock held when the file cannot be opened (the host releases it in both
// cases), or 2 (stopping) or 5 (busy) when the lock was not taken.
int lockFindTimeStampLabel(const char* path, int* timeStamp, char* label, float* level);
// Stores in *limit the number after "limit(x) =" in the BM.ini file at path
// (left as it is when the file holds none). Returns 0, or 3 when the file
// cannot be opened.
int findLimit(const char* path, int* limit);
// Hands every word of the point file at path to the accumulator's
// AppendCompUnicode `method`, stopping at the first that cannot be handed
// over. Returns the number of words handed over, or 3 when the file cannot
// be opened.
int slirpXYPairs(JNIEnv* env, jobject accumulator, jmethodID method, const char* path);

#endif
