// A JVM embedded in a unit-test program, started once with -Xcheck:jni and
// the host and JVM-test jars on its class path. Every line the JVM prints
// goes through captureOutput into gJvmOutput (under gOutputMutex), where a
// test looks for JNI warnings. Include it from one source file of a program
// that links libjvm and defines VATIX_HOST_JAR and VATIX_JVM_TEST_JAR.
#ifndef VATIX_TESTS_SUPPORT_EMBEDDED_JVM_H
#define VATIX_TESTS_SUPPORT_EMBEDDED_JVM_H

#include <gtest/gtest.h>
#include <jni.h>
#include <stdarg.h>
#include <stdio.h>

#include <mutex>
#include <string>

// The JVM handles SIGSEGV itself; in a sanitizer build the sanitizer must
// leave it alone, and the JVM's own allocations are not ours to report.
extern "C" const char* __asan_default_options() {
    return "handle_segv=0:allow_user_segv_handler=1:detect_leaks=0:use_sigaltstack=0";
}

inline std::mutex gOutputMutex;
inline std::string gJvmOutput;

inline jint JNICALL captureOutput(FILE*, const char* format, va_list args) {
    char line[4096];
    int n = vsnprintf(line, sizeof line, format, args);
    std::lock_guard<std::mutex> lock(gOutputMutex);
    gJvmOutput += line;
    return n;
}

// The JNI environment of this thread in the program's one JVM, started on
// the first call; null when the JVM cannot be started.
inline JNIEnv* startJvm() {
    static JNIEnv* env = nullptr;
    if (env != nullptr) return env;
    std::string classpath = std::string("-Djava.class.path=") + VATIX_HOST_JAR + ":" + VATIX_JVM_TEST_JAR;
    JavaVMOption options[3];
    options[0].optionString = const_cast<char*>(classpath.c_str());
    options[1].optionString = const_cast<char*>("-Xcheck:jni");
    options[2].optionString = const_cast<char*>("vfprintf");
    options[2].extraInfo = reinterpret_cast<void*>(captureOutput);
    JavaVMInitArgs init{};
    init.version = JNI_VERSION_1_8;
    init.nOptions = 3;
    init.options = options;
    JavaVM* vm = nullptr;
    if (JNI_CreateJavaVM(&vm, reinterpret_cast<void**>(&env), &init) != JNI_OK) env = nullptr;
    return env;
}

// The end of a test that pushed one local frame: no exception may be left
// pending (one is cleared either way), the frame is popped, and the JVM may
// have printed no JNI warning since the previous test.
inline void endJvmTest(JNIEnv* env) {
    if (env != nullptr) {
        EXPECT_FALSE(env->ExceptionCheck());
        env->ExceptionClear();
        env->PopLocalFrame(nullptr);
    }
    std::lock_guard<std::mutex> lock(gOutputMutex);
    EXPECT_EQ(std::string::npos, gJvmOutput.find("WARNING")) << gJvmOutput;
    gJvmOutput.clear();
}

#endif
