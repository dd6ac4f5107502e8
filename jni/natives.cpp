// The eleven natives the host calls, under their JNI names. research_main
// does the JNI half of a run here (the host's texts copied, the host's
// references saved for the events and dropped again), so that the agent
// itself works with C types only; the stop request and the five viewer
// natives forward to the system's own functions, and the two cycle-report
// natives copy the latest pass's report out (jni/cycleReportObjects.h); the
// last two give --init the kinds' default declarations and the launcher the
// kinds' warnings before a start. The declarations come from the headers
// that javac generates from the host classes, so a native whose Java
// declaration changes no longer compiles instead of failing at load.
#include <jni.h>
#include <stdlib.h>
#include <string.h>

#include "agent/Vatixagent.h"
#include "bridge/events.h"
#include "bridge/hostinterface.h"
#include "bridge/javaThreadSync.h"
#include "bridge/jniutil.h"
#include "jni/cycleReportObjects.h"
#include "resources/kinds.h"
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

// The kinds' default declarations for the machine at procRoot as a String[]
// of three texts per kind (declaration, note, summary); null, with the
// failure's exception cleared, when the array or a text cannot be made.
static jobjectArray defaultDeclarations(JNIEnv* env, jstring procRoot) {
    char* root = nullptr;
    if (procRoot != nullptr) {
        root = argumentText(env, procRoot);
        if (root == nullptr) return nullptr;
    }
    KindMachine machine = {root != nullptr ? root : "/proc"};
    size_t count = kindDefaultDeclarations(&machine, nullptr, 0);
    KindDeclaration* declarations =
        static_cast<KindDeclaration*>(calloc(count > 0 ? count : 1, sizeof(KindDeclaration)));
    if (declarations == nullptr) {
        free(root);
        return nullptr;
    }
    kindDefaultDeclarations(&machine, declarations, count);
    free(root);

    jobjectArray result = nullptr;
    jclass stringClass = env->FindClass("java/lang/String");
    if (stringClass == nullptr) {
        clearPendingException(env, "FindClass(java/lang/String)", 0);
    } else {
        result = env->NewObjectArray((jsize)(count * 3), stringClass, nullptr);
        env->DeleteLocalRef(stringClass);
        if (result == nullptr) clearPendingException(env, "NewObjectArray", 0);
    }
    for (size_t i = 0; result != nullptr && i < count * 3; ++i) {
        const KindDeclaration& d = declarations[i / 3];
        const char* text = i % 3 == 0 ? d.text : i % 3 == 1 ? d.note : d.summary;
        jstring element = newStringSafe(env, text);
        if (element == nullptr) {
            env->DeleteLocalRef(result);
            result = nullptr;
            break;
        }
        env->SetObjectArrayElement(result, (jsize)i, element);
        env->DeleteLocalRef(element);
    }
    free(declarations);
    return result;
}

// The warning the launcher gives before the agent starts for one
// declaration (its object and counter choose the kind; label names it in the
// text, declarationFile is the file as the configuration names it) on the
// machine at procRoot (null: /proc). Null when the kind has no warning or
// sees nothing to warn of, and, with the failure's exception cleared, when a
// text cannot be copied or made.
static jstring startupWarning(JNIEnv* env, jstring procRoot, jstring object, jstring counter, jstring label,
                              jdouble upperLimitAbs, jstring declarationFile) {
    jstring texts[] = {procRoot, object, counter, label, declarationFile};
    char* copies[5] = {nullptr, nullptr, nullptr, nullptr, nullptr};
    bool copied = true;
    for (size_t i = 0; copied && i < 5; ++i) {
        if (texts[i] == nullptr) continue;
        copies[i] = argumentText(env, texts[i]);
        copied = copies[i] != nullptr;
    }
    jstring result = nullptr;
    const ResourceKind* kind = copied && object != nullptr ? kindOf(copies[1], copies[2]) : nullptr;
    if (kind != nullptr && kind->startupWarning != nullptr) {
        KindMachine machine = {copies[0] != nullptr ? copies[0] : "/proc"};
        KindStartupDeclaration declaration = {copies[3] != nullptr ? copies[3] : "", upperLimitAbs,
                                              copies[4] != nullptr ? copies[4] : ""};
        size_t size = strlen(declaration.label) + strlen(declaration.declarationFile) + KIND_WARNING_TEXT_ROOM;
        char* warning = static_cast<char*>(malloc(size));
        if (warning != nullptr && kind->startupWarning(&machine, &declaration, warning, size))
            result = newStringSafe(env, warning);
        free(warning);
    }
    for (char* copy : copies) free(copy);
    return result;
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

JNIEXPORT jobjectArray JNICALL Java_com_norq_sysmgt_tesk_VorelAgent_VorelSubagent_defaultDeclarations(
    JNIEnv* env, jobject, jstring procRoot) {
    return defaultDeclarations(env, procRoot);
}

JNIEXPORT jstring JNICALL Java_com_norq_sysmgt_tesk_VorelAgent_VorelSubagent_startupWarning(
    JNIEnv* env, jobject, jstring procRoot, jstring object, jstring counter, jstring label, jdouble upperLimitAbs,
    jstring declarationFile) {
    return startupWarning(env, procRoot, object, counter, label, upperLimitAbs, declarationFile);
}

}  // extern "C"
