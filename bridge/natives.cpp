// The seven natives the host calls, under their JNI names. Each one only
// forwards to the system's own function. The declarations come from the
// headers that javac generates from the host classes, so a native whose
// Java declaration changes no longer compiles instead of failing at load.
#include <jni.h>

#include "agent/Vatixagent.h"
#include "bridge/javaThreadSync.h"
#include "com_norq_sysmgt_tesk_VorelAgent_ExecPrediction.h"
#include "com_norq_sysmgt_tesk_VorelAgent_VorelSubagent.h"
#include "trendviewer/trendViewer.h"

extern "C" {

JNIEXPORT jint JNICALL Java_com_norq_sysmgt_tesk_VorelAgent_ExecPrediction_research_1main(
    JNIEnv* env, jobject self, jobject events, jint argc, jstring programName, jstring configPath) {
    return research_main(env, self, events, argc, programName, configPath);
}

JNIEXPORT jint JNICALL Java_com_norq_sysmgt_tesk_VorelAgent_VorelSubagent_javaThreadSyncPleaseStop(JNIEnv*, jobject) {
    return javaThreadSyncPleaseStop();
}

JNIEXPORT jint JNICALL Java_com_norq_sysmgt_tesk_VorelAgent_VorelSubagent_trendViewerGetDescriptors(
    JNIEnv* env, jobject, jobject accumulator) {
    return trendViewerGetDescriptorsImpl(env, accumulator);
}

JNIEXPORT jint JNICALL Java_com_norq_sysmgt_tesk_VorelAgent_VorelSubagent_trendViewerLockAndGetTimeStampLabel(
    JNIEnv* env, jobject, jstring name, jstring instance, jobject intAcc, jobject textAcc, jobject floatAcc) {
    return trendViewerLockAndGetTimeStampLabelImpl(env, name, instance, intAcc, textAcc, floatAcc);
}

JNIEXPORT jint JNICALL Java_com_norq_sysmgt_tesk_VorelAgent_VorelSubagent_trendViewerGetLimit(
    JNIEnv* env, jobject, jstring name, jstring instance, jobject intAcc) {
    return trendViewerGetLimitImpl(env, name, instance, intAcc);
}

JNIEXPORT jint JNICALL Java_com_norq_sysmgt_tesk_VorelAgent_VorelSubagent_trendViewerGetXYPairs(
    JNIEnv* env, jobject, jstring name, jstring instance, jstring series, jobject accumulator) {
    return trendViewerGetXYPairsImpl(env, name, instance, series, accumulator);
}

JNIEXPORT jint JNICALL Java_com_norq_sysmgt_tesk_VorelAgent_VorelSubagent_trendViewerUnlockFiles(JNIEnv*, jobject) {
    return trendViewerUnlockFiles();
}

}  // extern "C"
