// The nine natives the host calls, under their JNI names. research_main
// does the JNI half of a run here (the host's texts copied, the host's
// references saved for the events and dropped again), so that the agent
// itself works with C types only; the stop request and the five viewer
// natives forward to the system's own functions, and the two cycle-report
// natives copy the latest pass's report out (jni/cycleReportObjects.h). The declarations come from the headers that javac generates
// from the host classes, so a native whose Java declaration changes no
// longer compiles instead of failing at load.
#include <jni.h>

#include "agent/Vatixagent.h"
#include "bridge/events.h"
#include "bridge/hostinterface.h"
#include "bridge/javaThreadSync.h"
#include "bridge/jniutil.h"
#include "jni/cycleReportObjects.h"
#include "com_norq_sysmgt_tesk_VorelAgent_ExecPrediction.h"
#include "com_norq_sysmgt_tesk_VorelAgent_VorelSubagent.h"
#include "trendviewer/trendViewer.h"

// A host text for the run, kept whole: a longer configuration path still
// names its own file, not a shortened one. A null string gives an empty
// text; null when it cannot be read or copied, with the failed read's
// exception cleared, since the run makes further JNI calls.
static char* argumentText(JNIEnv* env, jstring text) {
    char* copy = copyJavaString(env, text);
    if (copy == nullptr) clearPendingException(env, "GetStringUTFChars", 0);
    return copy;
}

// The whole run of the agent on the calling host thread; returns when the
// host has asked it to stop, or after a failed start-up.
static jint research_main(JNIEnv* env, jobject self, jobject events, jint argc, jstring programName,
                          jstring configPath) {
    startRunLog();
    char* program = argumentText(env, programName);
    char* config = argumentText(env, configPath);
    gJEnv = env;
    gJObj = self;
    gJEvents = events;
    followHostLogChoice();
    jint rc = runAgent(argc, program, config);
    // The saved references are valid only inside this call.
    gJEnv = nullptr;
    gJObj = nullptr;
    gJEvents = nullptr;
    return rc;
}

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

JNIEXPORT jlong JNICALL Java_com_norq_sysmgt_tesk_VorelAgent_VorelSubagent_cycleReportCount(JNIEnv*, jobject) {
    return cycleReportCount();
}

JNIEXPORT jobject JNICALL Java_com_norq_sysmgt_tesk_VorelAgent_VorelSubagent_cycleReport(JNIEnv* env, jobject) {
    return cycleReportObject(env);
}

}  // extern "C"
