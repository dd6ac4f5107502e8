// Helpers for calling into the JVM safely: local references and string
// chars that release themselves when their scope ends, the one copy of a
// Java string into a C text, the one making of a Java string from a C text,
// and the clearing of a pending exception.
//
// The two scope classes call only DeleteLocalRef and ReleaseStringUTFChars
// when they end, which JNI allows while an exception is pending; so a scope
// may end on any path, also one that returns with an exception left for the
// JVM. They throw nothing and cannot be copied.
#ifndef VATIX_BRIDGE_JNIUTIL_H
#define VATIX_BRIDGE_JNIUTIL_H

#include <jni.h>
#include <stddef.h>

// A local reference (of any reference type T: jobject, jclass, jstring,
// jthrowable) that is deleted when the scope ends. A null reference is
// held without a call; the environment is used only when there is a
// reference to delete.
template <typename T>
class ScopedLocalRef {
public:
    ScopedLocalRef(JNIEnv* env, T ref) : env_(env), ref_(ref) {}
    ~ScopedLocalRef() {
        if (ref_ != nullptr) env_->DeleteLocalRef(ref_);
    }
    ScopedLocalRef(const ScopedLocalRef&) = delete;
    ScopedLocalRef& operator=(const ScopedLocalRef&) = delete;

    T get() const { return ref_; }

private:
    JNIEnv* env_;
    T ref_;
};

// The chars of a Java string (modified UTF-8), read with GetStringUTFChars
// and released when the scope ends. c_str() is null for a null string and
// when the read failed; after a failed read its OutOfMemoryError is pending.
class ScopedUtfChars {
public:
    ScopedUtfChars(JNIEnv* env, jstring text)
        : env_(env), text_(text), chars_(text != nullptr ? env->GetStringUTFChars(text, nullptr) : nullptr) {}
    ~ScopedUtfChars() {
        if (chars_ != nullptr) env_->ReleaseStringUTFChars(text_, chars_);
    }
    ScopedUtfChars(const ScopedUtfChars&) = delete;
    ScopedUtfChars& operator=(const ScopedUtfChars&) = delete;

    const char* c_str() const { return chars_; }

private:
    JNIEnv* env_;
    jstring text_;
    const char* chars_;
};

// Copies the chars of a Java string, as GetStringUTFChars gives them
// (modified UTF-8: a character beyond U+FFFF as a six-byte surrogate pair),
// into a new allocation that the caller frees, kept whole whatever its
// length; the chars are released at once. A null string gives an empty
// text. Returns null when the chars cannot be read (the read's
// OutOfMemoryError is then pending; the caller clears it or returns to the
// JVM) or when the copy cannot be allocated (nothing pending).
char* copyJavaString(JNIEnv* env, jstring text);

// Copies `in` into `out` (at most size - 1 bytes plus NUL) as valid modified
// UTF-8: well-formed UTF-8 sequences of one to three bytes are kept, a NUL
// never occurs inside, four-byte sequences become surrogate pairs, surrogate
// pairs already in that form (texts that came from Java) are kept, and every
// byte that is not part of a valid sequence becomes '?'. A sequence that
// does not fit whole is left out. Returns out.
char* makeModifiedUtf8(const char* in, char* out, size_t size);

// What newStringSafe does with the exception of a string it cannot make.
enum StringFailure {
    CLEAR_STRING_FAILURE,       // cleared, so the caller may go on calling into the JVM
    LEAVE_STRING_FAILURE_PENDING  // left pending; the caller makes no further JNI call and returns to the JVM
};

// NewStringUTF of the text made valid by makeModifiedUtf8, kept whole
// whatever its length. A null `text` gives a null reference. When the
// string cannot be made the result is null, and NewStringUTF's exception
// is handled as `onFailure` says (cleared without a log line by default).
jstring newStringSafe(JNIEnv* env, const char* text, StringFailure onFailure = CLEAR_STRING_FAILURE);

// When an exception is pending: describes it in the debug log (when
// `logIt`, by the exception's own toString(), cut to 1023 characters),
// clears it and returns 1. Returns 0, and calls nothing further, when none
// is pending.
int clearPendingException(JNIEnv* env, const char* where, int logIt);

#endif
