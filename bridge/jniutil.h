// Helpers for calling into the JVM safely.
#ifndef VATIX_BRIDGE_JNIUTIL_H
#define VATIX_BRIDGE_JNIUTIL_H

#include <jni.h>
#include <stddef.h>

// Copies `in` into `out` (at most size - 1 bytes plus NUL) as valid modified
// UTF-8: well-formed UTF-8 sequences of one to three bytes are kept, a NUL
// never occurs inside, four-byte sequences become surrogate pairs, surrogate
// pairs already in that form (texts that came from Java) are kept, and every
// byte that is not part of a valid sequence becomes '?'. A sequence that
// does not fit whole is left out. Returns out.
char* makeModifiedUtf8(const char* in, char* out, size_t size);

// NewStringUTF of the sanitised text; null `text` gives a null reference.
// Clears and describes (in the debug log) any exception it raises.
jstring newStringSafe(JNIEnv* env, const char* text);

// When an exception is pending: describes it in the debug log (when
// `logIt`), clears it and returns 1; otherwise returns 0.
int clearPendingException(JNIEnv* env, const char* where, int logIt);

#endif
