// The cycle report as host objects: the published report is copied out of
// the library under the chain lock first, and every JNI call comes after
// that lock is released. After each call that can throw, a pending
// exception ends the work: no further JNI call is made, the copy is freed
// and the exception reaches the host when the native returns.
#include "jni/cycleReportObjects.h"

#include <math.h>

#include "bridge/jniutil.h"
#include "com_norq_sysmgt_tesk_VorelAgent_CycleReport.h"
#include "prediction/cycleReport.h"

// Kept as string literals so that the preprocessor can join them into the nested class name and
// into the constructor signature in reportObject. The slashes are the form that FindClass expects.
#define REPORT_CLASS "com/norq/sysmgt/tesk/VorelAgent/CycleReport"
#define RESOURCE_CLASS REPORT_CLASS "$Resource"

// Pastes a short name onto the prefix of the constants javac generates, so IDX(T_NAME) is the
// host's own T_NAME index and both sides number the array slots alike.
#define IDX(name) com_norq_sysmgt_tesk_VorelAgent_CycleReport_##name

// A new double[] of count values; null with an exception pending when it
// cannot be made.
static jdoubleArray doubles(JNIEnv* env, const double* values, jsize count) {
    jdoubleArray array = env->NewDoubleArray(count);
    if (array == nullptr) return nullptr;
    // A count of 0 skips the copy and still returns an empty array, so null is left to mean
    // failure.
    if (count > 0) env->SetDoubleArrayRegion(array, 0, count, values);
    if (env->ExceptionCheck()) {
        env->DeleteLocalRef(array);
        return nullptr;
    }
    return array;
}

// Every other value of `pairs` from `first` on: the times or the values of
// (time, value) pairs.
static jdoubleArray pairColumn(JNIEnv* env, const double* pairs, jsize count, int first) {
    // The caller may pass null pairs with a count of 0: the loop then never runs, the elements are
    // never fetched and the result is an empty array.
    jdoubleArray array = env->NewDoubleArray(count);
    if (array == nullptr) return nullptr;
    jdouble* out = count > 0 ? env->GetDoubleArrayElements(array, nullptr) : nullptr;
    if (count > 0 && out == nullptr) {
        env->DeleteLocalRef(array);
        return nullptr;
    }
    // With count 2 and pairs {t0, v0, t1, v1}, first 0 reads indexes 0 and 2 (the times) and first
    // 1 reads indexes 1 and 3 (the values).
    for (jsize k = 0; k < count; ++k) out[k] = pairs[2 * k + first];
    // Mode 0 writes the elements back and releases them. The pointer may be to a copy, in which
    // case the array would keep its zeros without this call.
    if (out != nullptr) env->ReleaseDoubleArrayElements(array, out, 0);
    return array;
}

// Widens the floats in a stack buffer, because the host's constructor takes double arrays for the
// curves too. Points beyond REPORT_CURVE_POINTS are dropped, which keeps the loop inside the
// buffer.
static jdoubleArray floats(JNIEnv* env, const float* values, jsize count) {
    double wide[REPORT_CURVE_POINTS];
    if (count > REPORT_CURVE_POINTS) count = REPORT_CURVE_POINTS;
    for (jsize k = 0; k < count; ++k) wide[k] = values[k];
    return doubles(env, wide, count);
}

// The host object of one record; null with an exception pending.
static jobject resourceObject(JNIEnv* env, jclass cls, jmethodID init, const ResourceReport* r) {
    // The three local arrays below are sized by these counts but filled one index at a time. An
    // index added on the host side would leave its slot uninitialised, so a changed count stops
    // the build until the assignments are brought into line.
    static_assert(IDX(TEXTS) == 10 && IDX(DOUBLES) == 12 && IDX(INTS) == 14, "the host's indexes changed");
    ScopedLocalRef<jclass> stringClass(env, env->FindClass("java/lang/String"));
    if (stringClass.get() == nullptr) return nullptr;
    ScopedLocalRef<jobjectArray> texts(env, env->NewObjectArray(IDX(TEXTS), stringClass.get(), nullptr));
    if (texts.get() == nullptr) return nullptr;
    const char* text[IDX(TEXTS)];
    text[IDX(T_NAME)] = r->NameIs;
    text[IDX(T_INSTANCE)] = r->Instance;
    text[IDX(T_OBJECT)] = r->Object;
    text[IDX(T_COUNTER)] = r->Counter;
    text[IDX(T_UNIT)] = r->RawUnit;
    text[IDX(T_MODEL)] = r->Model;
    text[IDX(T_NO_MODEL)] = r->NoModel;
    text[IDX(T_EXHAUSTION_TEXT)] = r->ExhaustionText;
    text[IDX(T_CULPRITS)] = r->ExhaustionCulprits;
    text[IDX(T_SHORT_WINDOW)] = r->ShortWindow;
    for (int k = 0; k < IDX(TEXTS); ++k) {
        // The failure is left pending because the callers take null to mean that an exception is
        // on its way to the host. The reference goes at the end of each turn, so one string
        // reference is held at a time.
        ScopedLocalRef<jstring> s(env, newStringSafe(env, text[k], LEAVE_STRING_FAILURE_PENDING));
        if (s.get() == nullptr) return nullptr;
        env->SetObjectArrayElement(texts.get(), k, s.get());
        if (env->ExceptionCheck()) return nullptr;
    }

    double d[IDX(DOUBLES)];
    d[IDX(D_VALUE)] = r->Value;
    d[IDX(D_RAW_VALUE)] = r->RawValue;
    d[IDX(D_RAW_LIMIT)] = r->RawLimit;
    d[IDX(D_WINDOW_SPAN)] = r->WindowSpan;
    d[IDX(D_TTE)] = r->TteSeconds;
    d[IDX(D_LOWER)] = r->Lower;
    d[IDX(D_UPPER)] = r->Upper;
    d[IDX(D_NOTIFICATION_LEVEL)] = r->NotificationLevel;
    d[IDX(D_EXHAUSTION_SECONDS)] = r->ExhaustionSeconds;
    d[IDX(D_TOLERANCE_LEVEL)] = r->ToleranceLevel;
    d[IDX(D_OLDEST_TIME)] = r->OldestTime;
    d[IDX(D_WINDOW_HOURS)] = r->WindowHours;
    jint i[IDX(INTS)];
    i[IDX(I_RID)] = r->RID;
    i[IDX(I_METHOD)] = r->AnalyticalMethod;
    i[IDX(I_PREDICTED)] = r->Predicted;
    i[IDX(I_VALUE_TIME)] = r->ValueTime;
    i[IDX(I_SAMPLES_HELD)] = r->SamplesHeld;
    i[IDX(I_SAMPLES_NEEDED)] = r->SamplesNeeded;
    i[IDX(I_WINDOW_SLOTS)] = r->WindowSlots;
    i[IDX(I_LIMIT_APPROACHED)] = r->LimitApproached;
    i[IDX(I_PENDING)] = r->Pending;
    i[IDX(I_HYSTERESIS)] = r->HysteresisCount;
    i[IDX(I_EXHAUSTION_TIME)] = r->ExhaustionTime;
    i[IDX(I_EXHAUSTION_ACCEPTED)] = r->ExhaustionAccepted;
    i[IDX(I_TOLERANCE_TIME)] = r->ToleranceTime;
    i[IDX(I_TOLERANCE_ACCEPTED)] = r->ToleranceAccepted;

    ScopedLocalRef<jdoubleArray> numbers(env, doubles(env, d, IDX(DOUBLES)));
    if (numbers.get() == nullptr) return nullptr;
    ScopedLocalRef<jintArray> ints(env, env->NewIntArray(IDX(INTS)));
    if (ints.get() == nullptr) return nullptr;
    env->SetIntArrayRegion(ints.get(), 0, IDX(INTS), i);
    if (env->ExceptionCheck()) return nullptr;
    // A record without samples, or with a null sample pointer, gets two empty arrays rather than
    // failing the whole report.
    jsize count = r->SampleCount > 0 && r->pSamples != nullptr ? r->SampleCount : 0;
    ScopedLocalRef<jdoubleArray> times(env, pairColumn(env, r->pSamples, count, 0));
    if (times.get() == nullptr) return nullptr;
    ScopedLocalRef<jdoubleArray> values(env, pairColumn(env, r->pSamples, count, 1));
    if (values.get() == nullptr) return nullptr;
    ScopedLocalRef<jdoubleArray> curveX(env, floats(env, r->CurveX, r->CurvePoints));
    if (curveX.get() == nullptr) return nullptr;
    ScopedLocalRef<jdoubleArray> curveY(env, floats(env, r->CurveY, r->CurvePoints));
    if (curveY.get() == nullptr) return nullptr;
    // The order must match the signature looked up in reportObject: texts, doubles, ints, then
    // four double arrays. Those last four share a type, so neither the compiler nor the JVM would
    // notice two of them swapped.
    jobject object = env->NewObject(cls, init, texts.get(), numbers.get(), ints.get(), times.get(), values.get(),
                                    curveX.get(), curveY.get());
    if (env->ExceptionCheck()) {
        if (object != nullptr) env->DeleteLocalRef(object);
        return nullptr;
    }
    return object;
}

// The host object of the whole copy; null with an exception pending.
static jobject reportObject(JNIEnv* env, const CycleReport* report) {
    ScopedLocalRef<jclass> resourceClass(env, env->FindClass(RESOURCE_CLASS));
    if (resourceClass.get() == nullptr) return nullptr;
    // The lookup happens once and serves every record. A host constructor with other parameters is
    // found out here at run time, as a null ID with an exception pending, not at compile time.
    jmethodID resourceInit = env->GetMethodID(resourceClass.get(), "<init>", "([Ljava/lang/String;[D[I[D[D[D[D)V");
    if (resourceInit == nullptr) return nullptr;
    ScopedLocalRef<jclass> reportClass(env, env->FindClass(REPORT_CLASS));
    if (reportClass.get() == nullptr) return nullptr;
    jmethodID reportInit =
        env->GetMethodID(reportClass.get(), "<init>", "(JII[L" RESOURCE_CLASS ";)V");
    if (reportInit == nullptr) return nullptr;
    // A report with no resources gives an empty array, not null.
    ScopedLocalRef<jobjectArray> resources(env, env->NewObjectArray(report->Count, resourceClass.get(), nullptr));
    if (resources.get() == nullptr) return nullptr;
    for (int32_t k = 0; k < report->Count; ++k) {
        // Each record's reference is dropped once the array holds the object, so the local
        // references in use do not grow with the number of resources.
        ScopedLocalRef<jobject> one(env, resourceObject(env, resourceClass.get(), resourceInit, &report->pResources[k]));
        if (one.get() == nullptr) return nullptr;
        env->SetObjectArrayElement(resources.get(), k, one.get());
        if (env->ExceptionCheck()) return nullptr;
    }
    jobject object = env->NewObject(reportClass.get(), reportInit, (jlong)report->Cycle, (jint)report->PassTime,
                                    (jint)report->IntervalMs, resources.get());
    if (env->ExceptionCheck()) {
        if (object != nullptr) env->DeleteLocalRef(object);
        return nullptr;
    }
    return object;
}

jobject cycleReportObject(JNIEnv* env) {
    CycleReport copy;
    // The result separates three cases: 0 returns null with nothing pending, 1 means the copy is
    // filled and must be freed, and anything else becomes an OutOfMemoryError.
    int copied = copyCycleReport(&copy);
    if (copied == 0) return nullptr;
    if (copied != 1) {
        jclass oom = env->FindClass("java/lang/OutOfMemoryError");
        // If the class itself cannot be found, FindClass has already left an exception pending, so
        // the host still sees a failure.
        if (oom != nullptr) {
            env->ThrowNew(oom, "the cycle report cannot be copied");
            env->DeleteLocalRef(oom);
        }
        return nullptr;
    }
    jobject object = reportObject(env, &copy);
    // Runs whether or not the object was made, and is allowed with an exception pending because it
    // is no JNI call. The host's arrays hold their own values by now, so nothing there points into
    // the copy.
    freeCycleReportCopy(&copy);
    return object;
}

jlong cycleReportCount() { return (jlong)publishedCycleCount(); }
