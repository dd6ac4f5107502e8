// The agent's entry: start-up, cycle and shutdown, and the configuration file.
#ifndef VATIX_AGENT_VATIXAGENT_H
#define VATIX_AGENT_VATIXAGENT_H

#include <jni.h>
#include <stdio.h>

#include "resources/records.h"

extern int enablepooltaggingflag;
extern int grace_period;

jint research_main(JNIEnv* env, jobject self, jobject events, jint argc, jstring programName, jstring configPath);

int smart_mkdir(const char* path);

#endif
