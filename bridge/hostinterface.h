// The boundary to the Java host: the saved JNI references of the agent
// thread. The natives themselves are in jni/natives.cpp.
#ifndef VATIX_BRIDGE_HOSTINTERFACE_H
#define VATIX_BRIDGE_HOSTINTERFACE_H

#include <jni.h>

// Saved by research_main at its entry; valid only on the agent thread.
extern JNIEnv* gJEnv;
extern jobject gJObj;
extern jobject gJEvents;

#endif
