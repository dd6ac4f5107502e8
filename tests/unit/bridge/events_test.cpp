// The event functions against a real JVM embedded in this program, started
// with -Xcheck:jni; every line the JVM prints goes through a hook, and any
// JNI warning fails the test.
#include <gtest/gtest.h>
#include <jni.h>
#include <stdarg.h>
#include <stdio.h>

#include <string>

#include "base/DEBUGMSG.h"
#include "bridge/events.h"
#include "bridge/hostinterface.h"
#include "support/embedded_jvm.h"
#include "support/scratch.h"

namespace {

// The event functions reach the host through the globals gJEnv and gJEvents, which each test sets
// up and clears again. The object in gJEvents is a local reference of the frame pushed in SetUp,
// so it must not be used once that frame is gone.
struct EventsTest : ::testing::Test {
    ScratchDir scratch;
    JNIEnv* env = startJvm();
    jclass recording = nullptr;

    void SetUp() override {
        ASSERT_NE(nullptr, env) << "no JVM";
        ASSERT_EQ(0, env->PushLocalFrame(32));
        recording = env->FindClass("vatix/jvmtest/RecordingEvents");
        // With -Xcheck:jni the JVM warns when a call that may throw is followed by another JNI
        // call without an exception check, and a warning fails the test; hence the checks between
        // the steps.
        ASSERT_FALSE(env->ExceptionCheck());
        ASSERT_NE(nullptr, recording);
        jmethodID ctor = env->GetMethodID(recording, "<init>", "()V");
        ASSERT_FALSE(env->ExceptionCheck());
        gJEnv = env;
        gJEvents = env->NewObject(recording, ctor);
        ASSERT_FALSE(env->ExceptionCheck());
        // The answer and the record are reached through static methods of the class, not through
        // the new object, so an earlier test may have left its own behind. Setting the one and
        // emptying the other gives a known start.
        setAnswer(true);
        take();
        initLogFile();
        openLogFile();
    }
    void TearDown() override {
        closeLogFile();
        gJEvents = nullptr;
        gJEnv = nullptr;
        endJvmTest(env);
    }
    void setAnswer(bool value) {
        jmethodID m = env->GetStaticMethodID(recording, "setAnswer", "(Z)V");
        env->CallStaticVoidMethod(recording, m, (jboolean)value);
        EXPECT_FALSE(env->ExceptionCheck());
    }
    // The host's record of the calls since the last take.
    std::string take() {
        jmethodID m = env->GetStaticMethodID(recording, "take", "()Ljava/lang/String;");
        jstring s = static_cast<jstring>(env->CallStaticObjectMethod(recording, m));
        // Returning a marker text instead of asserting lets the caller's comparison fail with a
        // visible reason.
        if (env->ExceptionCheck() || s == nullptr) return "(take failed)";
        const char* chars = env->GetStringUTFChars(s, nullptr);
        // The copy must be made before the release, after which chars is no longer valid. The
        // characters are modified UTF-8, so one beyond U+FFFF shows up as six bytes.
        std::string text = chars;
        env->ReleaseStringUTFChars(s, chars);
        env->DeleteLocalRef(s);
        return text;
    }
};

TEST_F(EventsTest, AFatalEventReachesTheHostWithNullInstanceAndNoCulprit) {
    // In the record, a missing instance arrives as the text "Null" while a missing culprit is a
    // real Java null, written "null". The three getters are called on the host before the event
    // itself, so their order is part of the expectation.
    reportFatalToHost("fatal", "Call To predictor Failed");
    EXPECT_EQ("getOs_support\ngetPrev_time\ngetPrev_tte\nsendEvent|fatal|0.0|Call To predictor Failed|Null|null", take());
}

TEST_F(EventsTest, AnExhaustionEventCarriesAllItsTextsAndTheHostsAnswer) {
    EXPECT_EQ(1, sendEvent("1 days 1 hours", 90000.0, "SwapSpace", "swap", " init(1) 42"));
    EXPECT_EQ("getOs_support\ngetPrev_time\ngetPrev_tte\nsendEvent|1 days 1 hours|90000.0|SwapSpace|swap| init(1) 42",
              take());
    setAnswer(false);
    // The return value is the host's answer, so a refusal gives 0 although the call went through.
    EXPECT_EQ(0, sendEvent("x", 1.0, "n", nullptr, nullptr));
}

TEST_F(EventsTest, ToleranceEventsPassNullNameAndNullInstanceAsTheHostExpects) {
    // A null name stays a Java null, but a null instance becomes the text "Null". Taking the
    // record after each call also shows that tolerance events, unlike sendEvent, call no getters
    // first.
    struct Case {
        int upper;
        const char* name;
        const char* instance;
        bool answer;
        const char* call;
    } cases[] = {
        {1, "SwapSpace", "swap", true, "upper|SwapSpace|swap|95.5"},
        {1, "SwapSpace", nullptr, false, "upper|SwapSpace|Null|95.5"},
        {1, nullptr, "swap", true, "upper|null|swap|95.5"},
        {0, "Disk", nullptr, true, "inner|Disk|Null|95.5"},
    };
    for (const Case& c : cases) {
        setAnswer(c.answer);
        int rc = c.upper ? sendUpperToleranceEvent(c.name, c.instance, 95.5)
                         : sendInnerToleranceEvent(c.name, c.instance, 95.5);
        EXPECT_EQ(c.answer ? 1 : 0, rc) << c.call;
        EXPECT_EQ(c.call, take());
    }
    // Tolerance events log nothing.
    EXPECT_EQ("", readFile(scratch.log + "/VorelAgent.log"));
}

TEST_F(EventsTest, TextsOfArbitraryBytesReachTheHostAsValidStrings) {
    // The first \xE9 is followed by a space and the last by the end of the text, so neither starts
    // a valid sequence and both become '?', while \xC3\xA9 is kept. The four-byte character comes
    // back as a surrogate pair of three bytes each.
    EXPECT_EQ(1, sendEvent("t", 0.0, "caf\xE9 \xF0\x9F\x98\x80", "/mnt/\xC3\xA9t\xE9", nullptr));
    std::string calls = take();
    EXPECT_NE(std::string::npos,
              calls.find("sendEvent|t|0.0|caf? \xED\xA0\xBD\xED\xB8\x80|/mnt/\xC3\xA9t?|null"))
        << calls;
}

TEST_F(EventsTest, ManyEventsInOneNativeFrameLeaveNoLocalReferences) {
    // The agent's native frame lasts its whole run; a reference kept per
    // event would pass the frame's capacity and make -Xcheck:jni warn.
    ASSERT_EQ(0, env->PushLocalFrame(16));
    // 600 events against a capacity of 16: even one reference kept in a single one of the three
    // functions would pile up to 200.
    for (int i = 0; i < 200; ++i) {
        sendEvent("t", i, "n", "i", "c");
        sendUpperToleranceEvent("n", nullptr, i);
        sendInnerToleranceEvent(nullptr, "i", i);
    }
    env->PopLocalFrame(nullptr);
    take();
}

TEST_F(EventsTest, AnAcceptedEventSavesTheLogAndASecondReplacesIt) {
    DEBUGMSG("before the first event\n");
    ASSERT_EQ(1, sendEvent("fatal", 0.0, "first", nullptr, nullptr));
    std::string saved = readFile(scratch.log + "/VorelAgent.log.event");
    EXPECT_EQ(0u, saved.find("before the first event\nstart sendEvent fatal 0.000000 first Null\n")) << saved;
    EXPECT_NE(std::string::npos, saved.find("EXHAUSTION will occur within fatal\tfrom "));
    EXPECT_EQ("VorelAgent.log.event saved. Opening new log file.\n", readFile(scratch.log + "/VorelAgent.log"));

    // A refused event leaves the saved file alone and its lines stay in the current log. The next
    // accepted event saves that log, which is why the new file holds "refused" and "second" but no
    // longer "first".
    setAnswer(false);
    sendEvent("fatal", 0.0, "refused", nullptr, nullptr);
    EXPECT_EQ(saved, readFile(scratch.log + "/VorelAgent.log.event"));
    setAnswer(true);
    sendEvent("fatal", 0.0, "second", nullptr, nullptr);
    saved = readFile(scratch.log + "/VorelAgent.log.event");
    EXPECT_EQ(std::string::npos, saved.find("first Null"));
    EXPECT_NE(std::string::npos, saved.find("refused Null"));
    EXPECT_NE(std::string::npos, saved.find("second Null"));
    take();
}

TEST_F(EventsTest, WithoutAnEventsObjectNothingIsCalled) {
    gJEvents = nullptr;
    EXPECT_EQ(0, sendEvent("fatal", 0.0, "lost", nullptr, nullptr));
    EXPECT_EQ(0, sendUpperToleranceEvent("n", "i", 1.0));
    // take works through the fixture's own env and class, so the record can still be read while
    // gJEvents is null.
    EXPECT_EQ("", take());
    EXPECT_NE(std::string::npos, readFile(scratch.log + "/VorelAgent.log").find("no events object"));
}

}  // namespace
