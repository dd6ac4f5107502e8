#include "bridge/jniutil.h"

#include <stdlib.h>
#include <string.h>

#include "base/DEBUGMSG.h"
#include "base/fields.h"

// Length of the well-formed sequence starting at s, or 0 when the byte at s
// does not start one: stray continuation bytes, the overlong leads C0 and
// C1, overlong three- and four-byte forms, lone encoded surrogates, code
// points above U+10FFFF and truncated sequences. 1 to 4 for UTF-8; 6 for a
// high and a low surrogate of three bytes each, which is how texts read
// from Java strings (GetStringUTFChars) carry characters beyond U+FFFF.
static int utf8SequenceLength(const unsigned char* s) {
    unsigned char c = s[0];
    if (c < 0x80) return 1;
    auto cont = [](unsigned char b) { return (b & 0xC0) == 0x80; };
    if (c >= 0xC2 && c <= 0xDF) return cont(s[1]) ? 2 : 0;
    if (c >= 0xE0 && c <= 0xEF) {
        unsigned char lo = 0x80, hi = 0xBF;
        if (c == 0xE0) lo = 0xA0;  // overlong below U+0800
        if (c == 0xED && s[1] >= 0xA0 && s[1] <= 0xAF && cont(s[2]) && s[3] == 0xED && s[4] >= 0xB0 &&
            s[4] <= 0xBF && cont(s[5]))
            return 6;  // a surrogate pair as Java's own modified UTF-8 writes it
        if (c == 0xED) hi = 0x9F;  // other encoded surrogates stand alone
        if (s[1] < lo || s[1] > hi) return 0;
        return cont(s[2]) ? 3 : 0;
    }
    if (c >= 0xF0 && c <= 0xF4) {
        unsigned char lo = 0x80, hi = 0xBF;
        if (c == 0xF0) lo = 0x90;  // overlong below U+10000
        if (c == 0xF4) hi = 0x8F;  // above U+10FFFF
        if (s[1] < lo || s[1] > hi) return 0;
        if (!cont(s[2])) return 0;
        return cont(s[3]) ? 4 : 0;
    }
    return 0;
}

// Three-byte form of one UTF-16 unit (a surrogate, as modified UTF-8 wants).
static void putUnit(char* out, unsigned unit) {
    out[0] = (char)(0xE0 | (unit >> 12));
    out[1] = (char)(0x80 | ((unit >> 6) & 0x3F));
    out[2] = (char)(0x80 | (unit & 0x3F));
}

char* makeModifiedUtf8(const char* in, char* out, size_t size) {
    if (out == nullptr || size == 0) return out;
    size_t o = 0;
    if (in != nullptr) {
        const unsigned char* s = reinterpret_cast<const unsigned char*>(in);
        while (*s != '\0') {
            int n = utf8SequenceLength(s);
            if (n == 0) {
                // One '?' per byte that is not part of a valid sequence.
                if (o + 1 >= size) break;
                out[o++] = '?';
                s += 1;
            } else if (n != 4) {
                if (o + n >= size) break;  // never split a sequence
                memcpy(out + o, s, n);
                o += n;
                s += n;
            } else {
                // A supplementary character becomes a surrogate pair, each
                // half in three bytes.
                if (o + 6 >= size) break;
                unsigned cp = ((s[0] & 0x07u) << 18) | ((s[1] & 0x3Fu) << 12) | ((s[2] & 0x3Fu) << 6) | (s[3] & 0x3Fu);
                cp -= 0x10000;
                putUnit(out + o, 0xD800 | (cp >> 10));
                putUnit(out + o + 3, 0xDC00 | (cp & 0x3FF));
                o += 6;
                s += 4;
            }
        }
    }
    out[o] = '\0';
    return out;
}

char* copyJavaString(JNIEnv* env, jstring text) {
    ScopedUtfChars chars(env, text);
    if (text != nullptr && chars.c_str() == nullptr) return nullptr;  // OutOfMemoryError pending
    const char* from = text != nullptr ? chars.c_str() : "";
    size_t n = strlen(from);
    char* copy = static_cast<char*>(malloc(n + 1));
    if (copy != nullptr) memcpy(copy, from, n + 1);
    return copy;
}

jstring newStringSafe(JNIEnv* env, const char* text, StringFailure onFailure) {
    if (text == nullptr) return nullptr;
    // Every input byte yields at most 1.5 output bytes (4 bytes -> 6).
    size_t size = strlen(text) * 3 / 2 + 8;
    char small[512];
    char* buffer = size <= sizeof small ? small : static_cast<char*>(malloc(size));
    if (buffer == nullptr) return nullptr;
    makeModifiedUtf8(text, buffer, size);
    jstring result = env->NewStringUTF(buffer);
    if (buffer != small) free(buffer);
    if (onFailure == CLEAR_STRING_FAILURE && clearPendingException(env, "NewStringUTF", 0)) return nullptr;
    return result;
}

// Writes the description of `thrown` by its toString() into text (size
// bytes), or leaves text as it is when there is none: a lookup, a call or
// a read that fails on the way is cleared.
static void describeThrowable(JNIEnv* env, jthrowable thrown, char* text, size_t size) {
    if (thrown == nullptr) return;
    ScopedLocalRef<jclass> cls(env, env->GetObjectClass(thrown));
    jmethodID toString = cls.get() ? env->GetMethodID(cls.get(), "toString", "()Ljava/lang/String;") : nullptr;
    if (toString == nullptr) {
        env->ExceptionClear();
        return;
    }
    ScopedLocalRef<jstring> description(env, static_cast<jstring>(env->CallObjectMethod(thrown, toString)));
    if (env->ExceptionCheck()) {
        env->ExceptionClear();
        return;
    }
    if (description.get() == nullptr) return;
    char* chars = copyJavaString(env, description.get());
    if (chars == nullptr) {
        env->ExceptionClear();
        return;
    }
    copyField(text, chars, size);
    free(chars);
}

int clearPendingException(JNIEnv* env, const char* where, int logIt) {
    if (!env->ExceptionCheck()) return 0;
    ScopedLocalRef<jthrowable> thrown(env, env->ExceptionOccurred());
    env->ExceptionClear();
    if (logIt) {
        char text[1024] = "(no description)";
        describeThrowable(env, thrown.get(), text, sizeof text);
        DEBUGMSG("%s: the host left a Java exception pending: %s (cleared)\n", where ? where : "JNI call", text);
    }
    return 1;
}
