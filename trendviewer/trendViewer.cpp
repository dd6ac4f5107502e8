// The bodies of the trend viewer's natives. They run on host threads while
// the agent thread goes on with its cycle, so they never touch the chain or
// the Clasp directly: collectDescriptors and copyHomeDirectory copy what is
// needed under the chain lock, and every call into the JVM comes after that
// lock is released. Viewer threads do not write the debug log, which belongs
// to the agent thread.
//
// Every native checks for a pending Java exception after each call into the
// JVM and makes no further JNI call once one is pending; the exception then
// reaches the host when the native returns.
#include "trendviewer/trendViewer.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "base/fields.h"
#include "bridge/jniutil.h"
#include "resources/chain.h"
#include "trendviewer/trendRead.h"

// Looks up an accumulator method on the class of `target`. Returns null
// (with the lookup's exception still pending) when the object is null or
// has no such method.
static jmethodID accumulatorMethod(JNIEnv* env, jobject target, const char* name, const char* signature) {
    if (target == nullptr) return nullptr;
    ScopedLocalRef<jclass> cls(env, env->GetObjectClass(target));
    if (cls.get() == nullptr) return nullptr;
    return env->GetMethodID(cls.get(), name, signature);
}

// Hands one text to an AppendCompUnicode method. Returns 1, or 0 when the
// string could not be made or the callback left an exception pending.
static int appendText(JNIEnv* env, jobject accumulator, jmethodID method, const char* text) {
    ScopedLocalRef<jstring> js(env, newStringSafe(env, text, LEAVE_STRING_FAILURE_PENDING));
    if (js.get() == nullptr) return 0;  // OutOfMemoryError pending
    env->CallVoidMethod(accumulator, method, js.get());
    return env->ExceptionCheck() ? 0 : 1;
}

// Turns modified UTF-8 into UTF-8 in place: a character beyond U+FFFF comes
// from Java as a surrogate pair of two three-byte sequences and is written
// as its four-byte sequence, as file names (made by the agent from UTF-8
// texts) hold it. Every other byte stays; the text can only get shorter.
static void joinSurrogatePairs(char* text) {
    unsigned char* in = reinterpret_cast<unsigned char*>(text);
    unsigned char* out = in;
    while (*in != 0) {
        if (in[0] == 0xED && (in[1] & 0xF0) == 0xA0 && (in[2] & 0xC0) == 0x80 && in[3] == 0xED &&
            (in[4] & 0xF0) == 0xB0 && (in[5] & 0xC0) == 0x80) {
            unsigned high = ((in[1] & 0x0Fu) << 6) | (in[2] & 0x3Fu);  // 10 bits each
            unsigned low = ((in[4] & 0x0Fu) << 6) | (in[5] & 0x3Fu);
            unsigned cp = 0x10000u + (high << 10) + low;
            *out++ = (unsigned char)(0xF0 | (cp >> 18));
            *out++ = (unsigned char)(0x80 | ((cp >> 12) & 0x3F));
            *out++ = (unsigned char)(0x80 | ((cp >> 6) & 0x3F));
            *out++ = (unsigned char)(0x80 | (cp & 0x3F));
            in += 6;
        } else {
            *out++ = *in++;
        }
    }
    *out = 0;
}

// Copies a Java string argument into `out` as UTF-8. Returns 1, or 0 (out
// empty) for a null string, a failed read (its OutOfMemoryError pending) or
// a text too long for `out`.
static int copyJavaText(JNIEnv* env, jstring text, char* out, size_t size) {
    out[0] = '\0';
    if (text == nullptr) return 0;
    char* chars = copyJavaString(env, text);
    if (chars == nullptr) return 0;
    size_t n = strlen(chars);
    int fits = n < size;
    if (fits) {
        memcpy(out, chars, n + 1);
        joinSurrogatePairs(out);
    }
    free(chars);
    return fits;
}

// Builds the trend-file path, of TV_PATH_SIZE bytes, from the data home
// directory and the host's texts: the BM.ini file, or with `withSeries` the
// point file of `series`. Returns 1 when the path is in `path`, 0 when the
// agent has no resources, -1 when the path cannot be built (a null, unreadable
// or unsafe text, or a path too long).
static int javaTrendPath(JNIEnv* env, jstring name, jstring instance, int withSeries, jstring series,
                         char* path) {
    path[0] = '\0';
    char home[TV_PATH_SIZE];
    if (copyHomeDirectory(home, sizeof home) == 0) return 0;
    char nameText[TV_PATH_SIZE], instanceText[TV_PATH_SIZE], seriesText[TV_PATH_SIZE];
    if (!copyJavaText(env, name, nameText, sizeof nameText)) return -1;
    if (!copyJavaText(env, instance, instanceText, sizeof instanceText)) return -1;
    if (withSeries && !copyJavaText(env, series, seriesText, sizeof seriesText)) return -1;
    if (!buildTrendPath(path, TV_PATH_SIZE, home, nameText, instanceText, withSeries ? seriesText : nullptr))
        return -1;
    return 1;
}

jint trendViewerGetDescriptorsImpl(JNIEnv* env, jobject accumulator) {
    jmethodID append = accumulatorMethod(env, accumulator, "AppendCompUnicode", "(Ljava/lang/String;)V");
    if (append == nullptr) return 1;

    TrendDescriptor* list = nullptr;
    int count = 0;
    if (collectDescriptors(&list, &count) == 0) return 1;
    for (int i = 0; i < count; i++) {
        if (!appendText(env, accumulator, append, list[i].NameIs)) break;
        if (!appendText(env, accumulator, append, list[i].Descriptor1)) break;
    }
    free(list);
    return 0;
}

int lockFindTimeStampLabel(const char* path, int* timeStamp, char* label, float* level) {
    copyField(label, TV_DEFAULT_LABEL, TV_LABEL_SIZE);
    int rc = trendViewerLockFiles();
    if (rc != 0) return rc;
    // The lock stays held on 0 and on 3; the host releases it.
    return readTimeStampLabel(path, timeStamp, label, level);
}

jint trendViewerLockAndGetTimeStampLabelImpl(JNIEnv* env, jstring name, jstring instance, jobject intAcc,
                                             jobject textAcc, jobject floatAcc) {
    // Each method is looked up on the class of the object it is called on.
    jmethodID appendText_ = accumulatorMethod(env, textAcc, "AppendCompUnicode", "(Ljava/lang/String;)V");
    if (appendText_ == nullptr) return 1;
    jmethodID appendInt = accumulatorMethod(env, intAcc, "AppendInt", "(I)V");
    if (appendInt == nullptr) return 1;
    jmethodID appendFloat = accumulatorMethod(env, floatAcc, "AppendFloat", "(F)V");
    if (appendFloat == nullptr) return 1;

    int timeStamp = -1;
    float level = -2.0f;
    char label[TV_LABEL_SIZE];
    char path[TV_PATH_SIZE];
    int built = javaTrendPath(env, name, instance, 0, nullptr, path);
    if (built == 0) return 1;
    // A path that cannot be built is a file that cannot be opened: the lock
    // is still taken, so that a result of 3 always leaves it held as the
    // host expects before it calls trendViewerUnlockFiles.
    if (env->ExceptionCheck()) return 1;  // a text could not be read; the lock is not taken

    int rc = lockFindTimeStampLabel(path, &timeStamp, label, &level);
    if (rc != 0) return rc;

    env->CallVoidMethod(intAcc, appendInt, (jint)timeStamp);
    if (env->ExceptionCheck()) return 0;
    if (!appendText(env, textAcc, appendText_, label)) return 0;
    env->CallVoidMethod(floatAcc, appendFloat, (jdouble)level);  // a float travels as a double
    return 0;
}

jint trendViewerGetLimitImpl(JNIEnv* env, jstring name, jstring instance, jobject intAcc) {
    jmethodID appendInt = accumulatorMethod(env, intAcc, "AppendInt", "(I)V");
    if (appendInt == nullptr) return 1;

    int limit = 0;
    char path[TV_PATH_SIZE];
    int built = javaTrendPath(env, name, instance, 0, nullptr, path);
    if (built == 0) return 1;
    if (built < 0) return 3;
    int rc = findLimit(path, &limit);
    if (rc != 0) return rc;
    env->CallVoidMethod(intAcc, appendInt, (jint)limit);
    return 0;
}

struct SlirpTarget {
    JNIEnv* env;
    jobject accumulator;
    jmethodID method;
};

static int appendWord(const char* word, void* ctx) {
    SlirpTarget* t = static_cast<SlirpTarget*>(ctx);
    return appendText(t->env, t->accumulator, t->method, word);
}

int slirpXYPairs(JNIEnv* env, jobject accumulator, jmethodID method, const char* path) {
    SlirpTarget target = {env, accumulator, method};
    int count = forEachWord(path, appendWord, &target);
    return count < 0 ? 3 : count;
}

jint trendViewerGetXYPairsImpl(JNIEnv* env, jstring name, jstring instance, jstring series, jobject accumulator) {
    jmethodID append = accumulatorMethod(env, accumulator, "AppendCompUnicode", "(Ljava/lang/String;)V");
    if (append == nullptr) return 1;

    char path[TV_PATH_SIZE];
    int built = javaTrendPath(env, name, instance, 1, series, path);
    if (built == 0) return 1;
    if (built < 0) return 3;
    return slirpXYPairs(env, accumulator, append, path);
}
