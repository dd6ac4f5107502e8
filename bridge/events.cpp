// Event delivery to the host: every event is a call of a static method of
// the events object's class, made on the agent thread with the environment
// saved by research_main. Method IDs are looked up before each call; a
// lookup that fails is logged and its call skipped. An exception the host
// leaves pending is described in the debug log and cleared before the next
// JNI call, and every local reference made for a callback is deleted when
// its function returns, since research_main does not return while the agent
// runs.
#include "bridge/events.h"

#include <stdio.h>
#include <time.h>

#include "base/DEBUGMSG.h"
#include "bridge/hostinterface.h"
#include "bridge/jniutil.h"

JNIEnv* gJEnv = nullptr;
jobject gJObj = nullptr;
jobject gJEvents = nullptr;

static const char* const kSendEventSignature =
    "(Ljava/lang/String;DLjava/lang/String;Ljava/lang/String;Ljava/lang/String;)Z";
static const char* const kToleranceSignature = "(Ljava/lang/String;Ljava/lang/String;D)Z";

static const char* shown(const char* text) { return text ? text : "Null"; }

// The class of the events object, or null (logged) when there is no host
// to call.
static jclass eventsClass(JNIEnv* env, const char* caller) {
    if (env == nullptr || gJEvents == nullptr) {
        DEBUGMSG("%s: no events object of the host; the callback is skipped\n", caller);
        return nullptr;
    }
    return env->GetObjectClass(gJEvents);
}

// The static method `name` of cls, or null when the host lacks it: the
// NoSuchMethodError that the failed lookup leaves is cleared and the
// failure logged.
static jmethodID staticMethod(JNIEnv* env, jclass cls, const char* name, const char* signature) {
    jmethodID id = env->GetStaticMethodID(cls, name, signature);
    if (id == nullptr) {
        env->ExceptionClear();
        DEBUGMSG("The host's events class has no static method %s%s; the call is skipped\n", name, signature);
    }
    return id;
}

// The three queries whose answers nothing uses; they are still made, since
// a host may rely on being asked.
static void callQuery(JNIEnv* env, jclass cls, const char* name, const char* signature, char kind) {
    jmethodID id = staticMethod(env, cls, name, signature);
    if (id == nullptr) return;
    switch (kind) {
        case 'I': env->CallStaticIntMethod(cls, id); break;
        case 'J': env->CallStaticLongMethod(cls, id); break;
        default: env->CallStaticDoubleMethod(cls, id); break;
    }
    clearPendingException(env, name, 1);
}

// Moves the debug log to "..//log//VorelAgent.log.event" and starts a new one.
static void saveEventLog() {
    closeLogFile();
    remove(LOG_EVENT_PATH);
    rename(LOG_FILE_PATH, LOG_EVENT_PATH);
    openLogFile();
    DEBUGMSG("VorelAgent.log.event saved. Opening new log file.\n");
}

// The host's part of sendEvent: the queries, the two log lines and the
// call. Returns 1 when the host took the event, else 0. Every reference it
// makes is deleted when it returns.
static int callSendEvent(JNIEnv* env, const char* text, double seconds, const char* name, const char* instance,
                         const char* culprit) {
    ScopedLocalRef<jclass> cls(env, eventsClass(env, "sendEvent"));
    DEBUGMSG("start sendEvent %s %f %s %s\n", shown(text), seconds, shown(name), shown(instance));
    if (cls.get() == nullptr) return 0;

    callQuery(env, cls.get(), "getOs_support", "()I", 'I');
    ScopedLocalRef<jstring> jInstance(env, newStringSafe(env, instance ? instance : "Null"));

    char now[256] = "";
    time_t t = time(nullptr);
    struct tm local;
    if (localtime_r(&t, &local) != nullptr) strftime(now, sizeof now, "%H:%M:%S %m/%d/%Y", &local);

    callQuery(env, cls.get(), "getPrev_time", "()J", 'J');
    callQuery(env, cls.get(), "getPrev_tte", "()D", 'D');
    DEBUGMSG("EXHAUSTION will occur within %s\tfrom %s\n", shown(text), now);

    ScopedLocalRef<jstring> jText(env, newStringSafe(env, text));
    ScopedLocalRef<jstring> jName(env, newStringSafe(env, name));
    ScopedLocalRef<jstring> jCulprit(env, newStringSafe(env, culprit));

    jmethodID id = staticMethod(env, cls.get(), "sendEvent", kSendEventSignature);
    if (id == nullptr) return 0;
    jboolean answer = env->CallStaticBooleanMethod(cls.get(), id, jText.get(), (jdouble)seconds, jName.get(),
                                                   jInstance.get(), jCulprit.get());
    // An event whose callback threw is not taken.
    if (clearPendingException(env, "sendEvent", 1)) return 0;
    return answer & 0xFF;
}

int sendEvent(const char* text, double seconds, const char* name, const char* instance, const char* culprit) {
    int result = callSendEvent(gJEnv, text, seconds, name, instance, culprit);
    if (result == 1) saveEventLog();
    return result;
}

static int sendToleranceEvent(const char* method, const char* name, const char* instance, double level) {
    JNIEnv* env = gJEnv;
    ScopedLocalRef<jclass> cls(env, eventsClass(env, method));
    if (cls.get() == nullptr) return 0;
    jmethodID id = staticMethod(env, cls.get(), method, kToleranceSignature);
    if (id == nullptr) return 0;
    ScopedLocalRef<jstring> jName(env, newStringSafe(env, name));
    ScopedLocalRef<jstring> jInstance(env, newStringSafe(env, instance ? instance : "Null"));
    jboolean answer = env->CallStaticBooleanMethod(cls.get(), id, jName.get(), jInstance.get(), (jdouble)level);
    if (clearPendingException(env, method, 1)) return 0;
    return answer & 0xFF;
}

int sendUpperToleranceEvent(const char* name, const char* instance, double level) {
    return sendToleranceEvent("sendUpperToleranceEvent", name, instance, level);
}

int sendInnerToleranceEvent(const char* name, const char* instance, double level) {
    return sendToleranceEvent("sendInnerToleranceEvent", name, instance, level);
}

void setInitialEventStates(EventStates* states) {
    states->shownUpper = 0;
    states->shownInner = 0;
}

void reportFatalToHost(const char* severity, const char* message) { sendEvent(severity, 0.0, message, nullptr, nullptr); }
