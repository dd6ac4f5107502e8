// The trend-file lock and the readers behind the viewer natives.
#ifndef VATIX_TRENDVIEWER_TRENDVIEWER_H
#define VATIX_TRENDVIEWER_TRENDVIEWER_H

#include <jni.h>
#include <pthread.h>

extern pthread_mutex_t tvmut;

// 0 lock now held, 2 the agent is stopping, 5 the lock stayed busy.
int trendViewerLockFiles();
// 0 released, 5 the mutex refused.
int trendViewerUnlockFiles();

// Bodies of the five viewer natives (bridge/natives.cpp forwards to them).
// Status codes: 0 done, 1 no resources, 2 stopping, 3 file cannot be
// opened, 5 lock busy; trendViewerGetXYPairsImpl returns a count on success.
jint trendViewerGetDescriptorsImpl(JNIEnv* env, jobject accumulator);
jint trendViewerLockAndGetTimeStampLabelImpl(JNIEnv* env, jstring name, jstring instance, jobject intAcc,
                                             jobject textAcc, jobject floatAcc);
jint trendViewerGetLimitImpl(JNIEnv* env, jstring name, jstring instance, jobject intAcc);
jint trendViewerGetXYPairsImpl(JNIEnv* env, jstring name, jstring instance, jstring series, jobject accumulator);

int lockFindTimeStampLabel(const char* path, int* timeStamp, char* label, float* level);
int findLimit(const char* path, int* limit);
int slirpXYPairs(JNIEnv* env, jobject accumulator, jmethodID method, const char* path);

#endif
