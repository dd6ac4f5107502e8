// The JNI helpers against a real JVM embedded in this program, started with
// -Xcheck:jni; any JNI warning the JVM prints fails the test.
#include <gtest/gtest.h>
#include <jni.h>
#include <stdlib.h>

#include <string>

#include "base/DEBUGMSG.h"
#include "bridge/jniutil.h"
#include "support/embedded_jvm.h"
#include "support/scratch.h"

namespace {

// Callers name the type explicitly, since a string literal would otherwise be deduced as a
// character array. A count of zero gives an empty text.
template <typename Text>
Text repeated(const Text& piece, int times) {
    Text text;
    for (int i = 0; i < times; ++i) text += piece;
    return text;
}

// Each test runs in a local frame with room for 32 references and with its own log, which the
// tests compare as a whole. Tests that loop over cases release their strings as they go.
struct JniUtilTest : ::testing::Test {
    ScratchDir scratch;
    JNIEnv* env = startJvm();

    void SetUp() override {
        ASSERT_NE(nullptr, env) << "no JVM";
        ASSERT_EQ(0, env->PushLocalFrame(32));
        initLogFile();
        openLogFile();
    }
    void TearDown() override {
        closeLogFile();
        endJvmTest(env);
    }
    std::string log() { return readFile(scratch.log + "/VorelAgent.log"); }
    // A Java string of exactly these UTF-16 units.
    jstring javaString(const std::u16string& units) {
        // NewString takes UTF-16 units with a length, so inner NULs and surrogates arrive
        // unchanged and the input does not pass through the UTF-8 conversion under test. The cast
        // relies on char16_t and jchar both having 16 bits.
        return env->NewString(reinterpret_cast<const jchar*>(units.data()), (jsize)units.size());
    }
    // The UTF-16 units of a Java string.
    std::u16string unitsOf(jstring s) {
        // The length counts UTF-16 units, not characters: U+1F600 counts as 2. GetStringRegion
        // then copies into our own buffer, so nothing has to be released.
        jsize n = env->GetStringLength(s);
        std::u16string units((size_t)n, u'\0');
        env->GetStringRegion(s, 0, n, reinterpret_cast<jchar*>(&units[0]));
        return units;
    }
    void throwState(const std::string& message) {
        jclass cls = env->FindClass("java/lang/IllegalStateException");
        ASSERT_NE(nullptr, cls);
        env->ThrowNew(cls, message.c_str());
        // DeleteLocalRef is among the few JNI functions allowed while an exception is pending. The
        // exception itself stays pending on return, for the caller to clear.
        env->DeleteLocalRef(cls);
    }
};

TEST_F(JniUtilTest, AJavaStringIsCopiedWholeInModifiedUtf8) {
    // U+1F600 is the unit pair D83D DE00, and each half is encoded by itself as three bytes, ED A0
    // BD and ED B8 80. An inner NUL becomes C0 80, so the copy contains no zero byte before its
    // end and can be compared as a C string.
    struct Case {
        const char* name;
        std::u16string units;
        std::string bytes;
    } cases[] = {
        {"empty", u"", ""},
        {"ascii", u"../data/AutoConfig.ini", "../data/AutoConfig.ini"},
        {"two and three bytes", u"caf\u00e9 \u2713", "caf\xC3\xA9 \xE2\x9C\x93"},
        {"beyond U+FFFF as a surrogate pair", u"\U0001F600", "\xED\xA0\xBD\xED\xB8\x80"},
        {"an inner NUL as two bytes", std::u16string(u"a") + u'\0' + u"b", "a\xC0\x80" "b"},
        {"longer than any buffer", std::u16string(10000, u'p'), std::string(10000, 'p')},
    };
    for (const Case& c : cases) {
        jstring s = javaString(c.units);
        ASSERT_NE(nullptr, s) << c.name;
        char* copy = copyJavaString(env, s);
        ASSERT_NE(nullptr, copy) << c.name;
        EXPECT_EQ(c.bytes, copy) << c.name;
        // The copy belongs to the caller and comes from malloc; that holds for the empty text
        // given for a null string as well.
        free(copy);
        env->DeleteLocalRef(s);
    }
    char* absent = copyJavaString(env, nullptr);
    ASSERT_NE(nullptr, absent);
    EXPECT_STREQ("", absent);
    free(absent);
}

TEST_F(JniUtilTest, ACTextBecomesAValidJavaStringKeptWhole) {
    // C0 80 is how modified UTF-8 writes a NUL, but coming from C text it is refused as two bad
    // bytes, giving two '?'. The long case ends as 2,000 UTF-16 units, two per character.
    struct Case {
        const char* name;
        std::string text;
        std::u16string units;
    } cases[] = {
        {"ascii", "SwapSpace", u"SwapSpace"},
        {"invalid bytes as '?'", "caf\xE9 \xC0\x80", u"caf? ??"},
        {"four bytes to a surrogate pair", "/mnt/\xF0\x9F\x98\x80", u"/mnt/\U0001F600"},
        // Beyond the routine's own small buffer: 1,000 four-byte characters
        // grow to 6,000 bytes of modified UTF-8.
        {"long text of supplementary characters", repeated<std::string>("\xF0\x9F\x98\x80", 1000),
         repeated<std::u16string>(u"\U0001F600", 1000)},
    };
    // The mode matters only when creating the string fails; for these texts, and for a null one,
    // both modes must give the same result.
    for (StringFailure onFailure : {CLEAR_STRING_FAILURE, LEAVE_STRING_FAILURE_PENDING}) {
        for (const Case& c : cases) {
            jstring s = newStringSafe(env, c.text.c_str(), onFailure);
            ASSERT_NE(nullptr, s) << c.name;
            EXPECT_EQ(c.units, unitsOf(s)) << c.name;
            env->DeleteLocalRef(s);
        }
        EXPECT_EQ(nullptr, newStringSafe(env, nullptr, onFailure));
    }
}

TEST_F(JniUtilTest, APendingExceptionIsClearedAndDescribedWhenAsked) {
    // A null where is written as "JNI call", and logIt 0 clears the exception without a log line.
    // In the long case the class name and ": " take 33 characters, so 990 of the 2,000 'm' remain
    // within the limit of 1,023.
    struct Case {
        const char* where;
        int logIt;
        std::string message;
        std::string line;
    } cases[] = {
        {"sendEvent", 1, "host refuses",
         "sendEvent: the host left a Java exception pending: java.lang.IllegalStateException: host refuses (cleared)\n"},
        {nullptr, 1, "x", "JNI call: the host left a Java exception pending: java.lang.IllegalStateException: x (cleared)\n"},
        {"NewStringUTF", 0, "quiet", ""},
        // The description is cut to 1,023 characters.
        {"long", 1, std::string(2000, 'm'),
         "long: the host left a Java exception pending: " +
             ("java.lang.IllegalStateException: " + std::string(2000, 'm')).substr(0, 1023) + " (cleared)\n"},
    };
    for (const Case& c : cases) {
        // Starts an empty log for each case, as the log is compared with that case's line alone.
        initLogFile();
        openLogFile();
        throwState(c.message);
        ASSERT_TRUE(env->ExceptionCheck());
        EXPECT_EQ(1, clearPendingException(env, c.where, c.logIt)) << c.message.substr(0, 20);
        EXPECT_FALSE(env->ExceptionCheck());
        EXPECT_EQ(c.line, log());
    }
    initLogFile();
    openLogFile();
    // With nothing pending the call returns 0 and logs nothing, even though logging was asked for.
    EXPECT_EQ(0, clearPendingException(env, "nothing", 1));
    EXPECT_EQ("", log());
}

TEST_F(JniUtilTest, TheHelpersLeaveNoLocalReferencesBehind) {
    // A long native frame that calls the helpers many times: a reference
    // kept per call would pass the frame's capacity and make -Xcheck:jni warn.
    ASSERT_EQ(0, env->PushLocalFrame(16));
    jstring text = javaString(u"text");
    for (int i = 0; i < 200; ++i) {
        throwState("again");
        // Has to come before copyJavaString, because most JNI functions must not be called while
        // an exception is pending.
        clearPendingException(env, "loop", 1);
        free(copyJavaString(env, text));
    }
    env->PopLocalFrame(nullptr);
    EXPECT_NE(std::string::npos, log().find("loop: the host left a Java exception pending"));
}

}  // namespace
