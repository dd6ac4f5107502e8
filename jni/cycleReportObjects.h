// The cycle report handed to the host as its own objects.
#ifndef VATIX_JNI_CYCLEREPORTOBJECTS_H
#define VATIX_JNI_CYCLEREPORTOBJECTS_H

#include <jni.h>

// A CycleReport object of the agent's latest published pass, or null when
// none is published (nothing pending) or when an object cannot be made
// (its exception pending, for the host to see when the native returns).
jobject cycleReportObject(JNIEnv* env);

// The passes published by the running agent; 0 when none runs.
jlong cycleReportCount();

#endif
